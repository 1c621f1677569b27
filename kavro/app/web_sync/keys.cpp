/*
 * Holds the rules and the cryptographic steps behind the web key commands, without storing or
 * sending anything itself. decide_activation and decide_rewrap choose the road from the service's
 * state and the versions known here; the prepare functions then build a PendingKeyChange together
 * with the readable recovery key. The typed group and the age of the password are checked against
 * that change, and the body functions turn key material into JSON for the service. The account id
 * and key version given when a key is wrapped have to agree with those used on opening, or
 * open_password_wrap refuses it.
 */
#include "kavro/app/web_sync/keys.hpp"

#include <sodium.h>

#include "kavro/app/web_access/web_access.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/e2e/recovery.hpp"

namespace kavro::app::web_sync {

namespace {

AppError coded(std::string_view code, std::string_view message) { return AppError::from_coded(code, message); }

// Keeps only the library's error code in the message, never key material.
AppError crypto_failed(const e2e::E2eError& e) {
  return AppError::internal("operazione crittografica non riuscita (" + std::string(e.code()) + ")");
}

e2e::Bytes text_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The next code point of UTF-8 text; a byte that does not start a whole
// sequence is returned as itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Continuation bytes (0x80 to 0xBF) get 0 here like ASCII, and so come back as themselves.
  const std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  // A sequence needs extra + 1 bytes, so a text cut in the middle of one stops here and nothing is
  // read past its end.
  if (extra == 0 || s.size() - i <= extra) {
    ++i;
    return b;
  }
  // The mask strips the length bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes.
  char32_t cp = b & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is used up; what follows is decoded afresh, so a valid character after
      // a broken one is not lost.
      ++i;
      return b;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  i += extra + 1;
  return cp;
}

// White space first, then the dashes: a key pasted from a text program may carry no-break spaces,
// an en dash or a minus sign (0x2212) where a plain hyphen stood.
bool dropped_in_group(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
      c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000) {
    return true;
  }
  return c == 0x2D || (c >= 0x2010 && c <= 0x2015) || c == 0x2212;
}

// The reverse of next_code_point. That function yields at most 21 bits, which the four-byte form
// can hold.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string base64url_nopad(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length sodium reports includes the terminating NUL: 32 bytes need 43 characters, so 44
  // here.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Strict: the whole text must be unpadded base64url. Empty text gives an empty vector and not a
// failure.
std::optional<std::vector<std::uint8_t>> decode_base64url_nopad(std::string_view text) {
  // A little more than needed, since the division rounds down: 43 characters give 32 + 3 = 35
  // bytes of room for 32.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so blanks and line breaks are refused too. Because an end
  // pointer is passed, sodium stops at a foreign character without reporting an error; comparing
  // end with the end of the text is what catches a trailing "=".
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Chooses between making a key and joining the existing one, before any login or wrap is involved.
// The stored version and the floor count only in state "active"; in "rewrap_pending" it matters
// just whether a key is stored.
std::expected<ActivationRoad, AppError> decide_activation(std::string_view key_state, std::int64_t adk_version,
                                                          std::optional<std::uint32_t> stored_version,
                                                          std::uint32_t version_floor) {
  if (key_state == "none" || key_state == "reset") {
    const bool reset = key_state == "reset";
    // "none" at 0 gives version 1, while "reset" at 5 gives 5, the number taken as the service
    // states it.
    const std::int64_t next = reset ? adk_version : adk_version + 1;
    // The version travels as 32 bits: "none" at 0xFFFFFFFF would need one more than fits and is
    // refused.
    if (adk_version == std::numeric_limits<std::int64_t>::max() || next < 0 || next > 0xFFFF'FFFFLL) {
      return std::unexpected(AppError::internal(key_text::kBadVersion));
    }
    return ActivationRoad{ActivationRoad::Kind::NewKey, static_cast<std::uint32_t>(next), reset};
  }
  if (key_state == "active") {
    if (stored_version && static_cast<std::int64_t>(*stored_version) == adk_version) {
      return std::unexpected(coded("web_already_active", key_text::kAlreadyActive));
    }
    // Only a newer key is joined: an older one would replace this PC's key
    // with one the service has already retired.
    if (stored_version && static_cast<std::int64_t>(*stored_version) > adk_version) {
      return std::unexpected(key_rollback_refused(adk_version, *stored_version));
    }
    // Nor one older than a key this PC held before it forgot it: the road
    // back to a key the service retired stays shut after the forgetting.
    if (adk_version < static_cast<std::int64_t>(version_floor)) {
      return std::unexpected(key_rollback_refused(adk_version, version_floor));
    }
    // The 0 is no version to store: for a join, open_password_wrap checks the number inside the
    // envelope against the service's.
    return ActivationRoad{ActivationRoad::Kind::Join, 0, false};
  }
  if (key_state == "rewrap_pending" && stored_version) {
    return std::unexpected(coded("web_rewrap_needed", key_text::kRewrapNeeded));
  }
  // Reached by "rewrap_pending" without a stored key, and by any state not named above.
  return std::unexpected(coded("web_key_elsewhere", key_text::kKeyElsewhere).with_remediation(key_text::kKeyElsewhereHint));
}

// Seals the same data key once under a key derived from the password login and, if a recovery
// secret is given, once more under a key derived from that secret. The purpose constant differs
// between the two wraps. Without a secret recovery_wrap stays empty.
std::expected<DataKeyWraps, AppError> wrap_data_key(std::span<const std::uint8_t> export_key,
                                                    std::span<const std::uint8_t> data_key,
                                                    std::optional<std::span<const std::uint8_t>> secret,
                                                    std::string_view account_id, std::uint32_t version) {
  auto pkek = e2e::password_kek(export_key, account_id);
  if (!pkek) return std::unexpected(crypto_failed(pkek.error()));
  DataKeyWraps out;
  auto pw = e2e::wrap_key(data_key, pkek->span(), text_bytes(account_id), e2e::kWrapPassword, version);
  if (!pw) return std::unexpected(crypto_failed(pw.error()));
  out.password_wrap = std::move(*pw);
  if (secret) {
    auto rkek = e2e::recovery_kek(*secret, account_id);
    if (!rkek) return std::unexpected(crypto_failed(rkek.error()));
    auto rw = e2e::wrap_key(data_key, rkek->span(), text_bytes(account_id), e2e::kWrapRecovery, version);
    if (!rw) return std::unexpected(crypto_failed(rw.error()));
    out.recovery_wrap = std::move(*rw);
  }
  return out;
}

// Makes a data key and a recovery secret and returns them as a change to be confirmed, next to the
// recovery key to show. Any failing step returns before a change exists, so there is never a
// half-filled one.
std::expected<PreparedKeyChange, AppError> prepare_new_data_key(std::span<const std::uint8_t> export_key,
                                                                std::string_view account_id,
                                                                security::SecretString ticket, std::uint32_t version,
                                                                bool after_reset, std::int64_t now) {
  auto key = e2e::generate_data_key();
  if (!key) return std::unexpected(crypto_failed(key.error()));
  auto secret = e2e::generate_recovery_secret();
  if (!secret) return std::unexpected(crypto_failed(secret.error()));
  auto wraps = wrap_data_key(export_key, key->span(), secret->span(), account_id, version);
  if (!wraps) return std::unexpected(wraps.error());
  PreparedKeyChange out;
  out.recovery_key = e2e::format_recovery_key(secret->span());
  PendingKeyChange& c = out.change;
  c.account_id = std::string(account_id);
  c.ticket = std::move(ticket);
  // Always present here, because a secret was passed to wrap_data_key. The key and the secret are
  // moved only now: the wraps above were made from spans into them.
  c.recovery_wrap = std::move(*wraps->recovery_wrap);
  c.password_wrap = std::move(wraps->password_wrap);
  c.data_key = std::move(*key);
  c.recovery_secret = std::move(*secret);
  // password_at is the time password_still_fresh later measures from.
  c.password_at = now;
  c.created_at = now;
  c.adk_version = version;
  c.kind = KeyChangeKind::NewDataKey;
  c.after_reset = after_reset;
  return out;
}

// Replaces only the recovery wrap. The data key and its version stay, so what was encrypted with
// it stays readable, and password_wrap is left empty because no new one is needed.
std::expected<PreparedKeyChange, AppError> prepare_new_recovery_key(std::string_view account_id,
                                                                    security::SecretString ticket,
                                                                    std::span<const std::uint8_t> data_key,
                                                                    std::uint32_t version, std::int64_t now) {
  auto secret = e2e::generate_recovery_secret();
  if (!secret) return std::unexpected(crypto_failed(secret.error()));
  auto rkek = e2e::recovery_kek(secret->span(), account_id);
  if (!rkek) return std::unexpected(crypto_failed(rkek.error()));
  auto wrap = e2e::wrap_key(data_key, rkek->span(), text_bytes(account_id), e2e::kWrapRecovery, version);
  if (!wrap) return std::unexpected(crypto_failed(wrap.error()));
  PreparedKeyChange out;
  out.recovery_key = e2e::format_recovery_key(secret->span());
  PendingKeyChange& c = out.change;
  c.account_id = std::string(account_id);
  c.ticket = std::move(ticket);
  c.recovery_wrap = std::move(*wrap);
  c.data_key = security::SecretBytes(data_key);
  c.recovery_secret = std::move(*secret);
  c.password_at = now;
  c.created_at = now;
  c.adk_version = version;
  c.kind = KeyChangeKind::NewRecoveryKey;
  return out;
}

// Opens the wrap with the key derived from the login. Both failures share one code but differ in
// text: the first means the envelope did not open, the second that it opened and holds another
// version than announced.
std::expected<e2e::UnwrappedKey, AppError> open_password_wrap(std::span<const std::uint8_t> export_key,
                                                              std::string_view account_id,
                                                              std::span<const std::uint8_t> envelope,
                                                              std::int64_t adk_version) {
  auto kek = e2e::password_kek(export_key, account_id);
  if (!kek) return std::unexpected(crypto_failed(kek.error()));
  auto key = e2e::unwrap_key(kek->span(), envelope, text_bytes(account_id), e2e::kWrapPassword);
  if (!key) {
    return std::unexpected(coded("web_unwrap_failed", key_text::kUnwrapFailed).with_remediation(key_text::kUnwrapFailedHint));
  }
  // Compared as 64 bits, so a service number too large for 32 is not cut down to a match:
  // 4294967299 would otherwise become 3.
  if (static_cast<std::int64_t>(key->version) != adk_version) {
    return std::unexpected(coded("web_unwrap_failed", key_text::kKeyChangedMeanwhile));
  }
  return std::move(*key);
}

std::string normalize_confirm_group(std::string_view typed) {
  std::string out;
  for (std::size_t i = 0; i < typed.size();) {
    char32_t c = next_code_point(typed, i);
    if (dropped_in_group(c)) continue;
    // Before the look-alikes, which are tested in upper case only; otherwise a small l or o would
    // stay a letter.
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // Other characters are kept, not dropped, so a stray letter makes the group differ.
    append_utf8(out, c);
  }
  return out;
}

// Compares with the group computed from the secret itself, so the readable key need not be kept.
// False also when that group cannot be computed.
bool confirm_group_matches(std::string_view typed, std::span<const std::uint8_t> recovery_secret) {
  const auto expected = e2e::recovery_key_group(recovery_secret, kConfirmGroupIndex);
  if (!expected) return false;
  const std::string got = normalize_confirm_group(typed);
  const bool same = got == expected->view();
  // The copy of the typed group is part of a secret, so it is overwritten before its memory is
  // released; the result is taken first.
  security::wipe(const_cast<char*>(got.data()), got.size());
  return same;
}

AppError group_mismatch_error() {
  // The index counts from 0 and the reader from 1. The words "quarto trattino" are fixed text and
  // fit index 4 only, so they must change along with the index.
  return coded("web_group_mismatch", "Il gruppo non corrisponde: scrivi il " + std::to_string(kConfirmGroupIndex + 1) +
                                         "° gruppo della chiave, quello dopo il quarto trattino.");
}

// The limit itself still counts as fresh. A now earlier than password_at gives a negative age and
// passes.
bool password_still_fresh(std::int64_t now, std::int64_t password_at) {
  std::int64_t age = 0;
  // When the difference does not fit 64 bits, its sign still decides: far in the past is stale,
  // far ahead is fresh, as in the normal case.
  if (__builtin_sub_overflow(now, password_at, &age)) return now < password_at;
  return age <= kPasswordWindowMs;
}

// The body that announces a new data key. key_check is computed from the data key and the account
// id, before any text is written, so a failure leaves no partial body.
std::expected<std::string, AppError> keys_init_body(const PendingKeyChange& c) {
  auto check = e2e::data_key_check(c.data_key.span(), c.account_id);
  if (!check) return std::unexpected(crypto_failed(check.error()));
  std::string out;
  core::json::ObjectWriter w(out);
  core::json::write_string_field(w, "ticket", c.ticket.view());
  core::json::write_u32_field(w, "adk_version", c.adk_version);
  // A change made by prepare_new_recovery_key has no password wrap; the field would then be
  // written empty.
  core::json::write_string_field(w, "password_wrap", c.password_wrap ? base64url_nopad(*c.password_wrap) : "");
  core::json::write_string_field(w, "recovery_wrap", base64url_nopad(c.recovery_wrap));
  core::json::write_string_field(w, "key_check", *check);
  w.close();
  return out;
}

// The body that replaces one wrap of an existing data key; kind says which, "password" or
// "recovery". Its key_check comes from the same calculation as in keys_init_body.
std::expected<std::string, AppError> keys_wrap_body(std::string_view kind, std::uint32_t version,
                                                    std::span<const std::uint8_t> wrap,
                                                    std::span<const std::uint8_t> data_key,
                                                    std::string_view account_id, std::string_view ticket) {
  auto check = e2e::data_key_check(data_key, account_id);
  if (!check) return std::unexpected(crypto_failed(check.error()));
  std::string out;
  core::json::ObjectWriter w(out);
  core::json::write_string_field(w, "kind", kind);
  core::json::write_u32_field(w, "adk_version", version);
  core::json::write_string_field(w, "wrap", base64url_nopad(wrap));
  core::json::write_string_field(w, "key_check", *check);
  core::json::write_string_field(w, "ticket", ticket);
  w.close();
  return out;
}

// The state is looked at first, so outside "rewrap_pending" the answer is NotNeeded, a success,
// even if the versions differ. Within it, a stored 2 against the service's 3 is refused, because
// wrapping the older key would not restore access to the current one.
std::expected<RewrapStep, AppError> decide_rewrap(std::string_view key_state, std::uint32_t stored_version,
                                                  std::int64_t adk_version) {
  if (key_state != "rewrap_pending") return RewrapStep::NotNeeded;
  if (static_cast<std::int64_t>(stored_version) != adk_version) {
    return std::unexpected(coded("web_stale_key", key_text::kStaleKeyRewrap));
  }
  return RewrapStep::Rewrap;
}

}  // namespace kavro::app::web_sync
