/*
 * Turns the bodies of service answers into typed records, and refusals and failed calls into the
 * errors the user sees. Each read_ function hands the body to reply::whole with a reader that
 * gives reply::object its keys, a bit mask of the required ones and a handler that receives the
 * key's index; the small readers in namespace reply fill the fields. The rest deals with failures:
 * transport_outcome sorts a network error into refused or failed, and map_call_error turns either
 * into an AppError. No state is kept between calls.
 */
#include "kavro/app/service_account/replies.hpp"

#include <array>

#include <fmt/format.h>

#include "kavro/app/platform_texts.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/service_account/signer.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::app {

namespace {

using core::json::Kind;
using reply::TextReader;

// The position of a name is the numeric value of its ServiceErrorCode, and casts go both ways
// without a check: 0 is bad_request, 32 is remember_required. A name added, removed or moved here
// needs the same change in the enum, or codes silently take each other's names.
constexpr std::array<std::string_view, 33> kCodeNames{
    "bad_request",     "invalid_email",     "invalid_credentials", "login_expired",
    "step_up_required", "invalid_code",     "ticket_invalid",      "email_taken",
    "unauthorized",    "recent_auth_required", "cool_down",        "origin_refused",
    "approval_pending", "account_disabled", "rate_limited",        "device_auth",
    "device_revoked",  "device_limit",      "not_found",           "expired",
    "revoked",         "not_configured",    "internal",            "not_publisher",
    "key_state",       "stale_key",         "key_check_failed",    "generation_conflict",
    "quota_exceeded",  "blob_too_large",    "upload_budget",       "busy",
    "remember_required",
};

// Builds the mask that makes the first N keys required: all_of<6>() is 0b111111. Shifting a 64-bit
// value by 64 is undefined, hence the separate branch for a full mask.
template <std::size_t N>
constexpr std::uint64_t all_of() {
  return N >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << N) - 1);
}

ReadResult<std::vector<core::BrowserView>> browser_list(TextReader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  // The kind is checked before the array is opened so that null or an object is reported as a
  // wrong type, with "a sequence" as what was expected. In the loop below the first bad element
  // ends the reading, and the elements read so far are dropped with it.
  if (*kind != Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  std::vector<core::BrowserView> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto v = reply::browser_view(r);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Reads one PC of the account. All six keys are required, and the order of the names must match
// the case numbers below, since the handler sees only the index.
ReadResult<PcView> pc_view(TextReader& r) {
  static constexpr std::array<std::string_view, 6> keys{"handle", "name", "app_version", "created_at", "last_seen",
                                                         "current"};
  PcView v;
  auto done = reply::object(r, keys, all_of<6>(), [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
    switch (i) {
      case 0: { auto t = reply::text(rd); if (!t) return std::unexpected(t.error()); v.handle = std::move(*t); return {}; }
      case 1: { auto t = reply::text(rd); if (!t) return std::unexpected(t.error()); v.name = std::move(*t); return {}; }
      case 2: { auto t = reply::text(rd); if (!t) return std::unexpected(t.error()); v.app_version = std::move(*t); return {}; }
      case 3: { auto t = reply::i64(rd); if (!t) return std::unexpected(t.error()); v.created_at = *t; return {}; }
      case 4: { auto t = reply::i64(rd); if (!t) return std::unexpected(t.error()); v.last_seen = *t; return {}; }
      default: { auto t = reply::boolean(rd); if (!t) return std::unexpected(t.error()); v.current = *t; return {}; }
    }
  });
  if (!done) return std::unexpected(done.error());
  return v;
}

// Works like browser_list with pc_view for each element; an empty array gives an empty list, not
// an error.
ReadResult<std::vector<PcView>> pc_list(TextReader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  std::vector<PcView> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto v = pc_view(r);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Assigns a read value to `slot` or passes the error on.
template <class T, class U>
ReadResult<void> put(ReadResult<T> v, U& slot) {
  // On an error the slot keeps its old value and the error moves on with its type changed to
  // ReadResult<void>, which is what the key handlers return.
  if (!v) return std::unexpected(v.error());
  slot = std::move(*v);
  return {};
}

ReadResult<DeviceFlags> device_flags(TextReader& r) {
  static constexpr std::array<std::string_view, 6> keys{"key_state", "password_reset_at", "publisher",
                                                         "require_pc_approval", "new_browsers", "storage"};
  DeviceFlags f;
  // Bit i stands for keys[i], counted from the right: bits 0, 3, 4 and 5 are key_state,
  // require_pc_approval, new_browsers and storage. The zeros at 1 and 2 let password_reset_at and
  // publisher be absent, and their opt_ readers accept null as well.
  constexpr std::uint64_t required = 0b111001;
  auto done = reply::object(r, keys, required, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
    switch (i) {
      case 0: return put(reply::text(rd), f.key_state);
      case 1: return put(reply::opt_i64(rd), f.password_reset_at);
      case 2: return put(reply::opt_text(rd), f.publisher);
      case 3: return put(reply::boolean(rd), f.require_pc_approval);
      case 4: return put(browser_list(rd), f.new_browsers);
      default: return put(reply::storage(rd), f.storage);
    }
  });
  if (!done) return std::unexpected(done.error());
  return f;
}

}  // namespace

std::string_view service_error_name(ServiceErrorCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }

// The match is exact, case included; an unknown name gives nullopt and not a general code.
std::optional<ServiceErrorCode> service_error_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i] == name) return static_cast<ServiceErrorCode>(i);
  }
  return std::nullopt;
}

// Gives the advice shown next to a refusal. Codes without a case of their own return an empty
// string, which service_refusal_error reads as no advice, so a new code works without an entry
// here.
std::string service_error_remediation(ServiceErrorCode code) {
  using C = ServiceErrorCode;
  switch (code) {
    case C::InvalidCredentials: return "Controlla email e password. Se non la ricordi usa «Password dimenticata?».";
    case C::LoginExpired:
    case C::TicketInvalid: return "Ricomincia la procedura.";
    case C::StepUpRequired: return "Inserisci il codice di sicurezza ricevuto via email e premi di nuovo Accedi.";
    case C::InvalidCode: return "Controlla il codice dell'ultima email ricevuta, oppure richiedine uno nuovo.";
    case C::EmailTaken: return "Accedi con questo indirizzo oppure usa «Password dimenticata?».";
    case C::AccountDisabled:
    case C::Revoked: return "Scrivi a " + service_support_email() + ".";
    case C::RateLimited: return "Riprova tra qualche minuto.";
    case C::DeviceAuth: return std::string(platform::text(platform::kDeviceClockRemediation));
    case C::DeviceRevoked: return "Accedi di nuovo con il tuo account.";
    case C::DeviceLimit: return "Rimuovi un PC dall'elenco dei dispositivi (da un altro PC o dal sito) e riprova.";
    case C::NotConfigured:
    case C::Internal: return "Riprova più tardi.";
    default: return {};
  }
}

std::string cut_code_points(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The cut falls on the start of a character, never inside one, for valid UTF-8. With limit 2,
    // "cà!" stops at byte 3 and gives "cà". Text with exactly limit characters leaves the loop
    // first and is returned whole.
    if (count == limit) return std::string(text.substr(0, i));
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++count;
  }
  return std::string(text);
}

// 19 is "pc_" plus 16 hex digits. Unlike parse_handle this does not trim, so a handle with a blank
// around it is refused; upper-case digits pass.
bool is_device_handle(std::string_view text) {
  if (text.size() != 19 || !text.starts_with("pc_")) return false;
  for (char c : text.substr(3)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// ---- field readers

namespace reply {

ReadResult<std::string> text(TextReader& r) {
  auto s = r.read_string("a string");
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

// A null becomes an empty optional, while "" is a present value with no characters. The null has
// to be tried first, because text accepts strings only.
ReadResult<std::optional<std::string>> opt_text(TextReader& r) {
  auto n = r.take_null();
  if (!n) return std::unexpected(n.error());
  if (*n) return std::optional<std::string>();
  auto s = text(r);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

ReadResult<bool> boolean(TextReader& r) { return r.read_bool("a boolean"); }

ReadResult<std::int64_t> i64(TextReader& r) {
  auto n = r.read_number("i64");
  if (!n) return std::unexpected(n.error());
  const auto& num = **n;
  if (num.kind == core::json::NumberKind::Signed) return num.i;
  // An integer may arrive as Unsigned and still fit: 9223372036854775807 is accepted, one more is
  // refused. Numbers of another kind fall through to the error, which quotes the number as it was
  // written.
  if (num.kind == core::json::NumberKind::Unsigned && num.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(num.u);
  }
  return std::unexpected(r.error(core::json::invalid_value_message(num.lexeme(), "i64")));
}

ReadResult<std::optional<std::int64_t>> opt_i64(TextReader& r) {
  auto n = r.take_null();
  if (!n) return std::unexpected(n.error());
  if (*n) return std::optional<std::int64_t>();
  auto v = i64(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

ReadResult<std::uint64_t> u64(TextReader& r) {
  auto n = r.read_number("u64");
  if (!n) return std::unexpected(n.error());
  const auto& num = **n;
  // Only the Unsigned kind is taken; there is no conversion from Signed, so a negative number is
  // an error and does not wrap to a huge value.
  if (num.kind == core::json::NumberKind::Unsigned) return num.u;
  return std::unexpected(r.error(core::json::invalid_value_message(num.lexeme(), "u64")));
}

ReadResult<std::uint32_t> u32(TextReader& r) {
  auto n = r.read_number("u32");
  if (!n) return std::unexpected(n.error());
  const auto& num = **n;
  // The range is tested before the cast, which would otherwise cut the value: 4294967295 passes,
  // 4294967296 is an error and does not become 0.
  if (num.kind == core::json::NumberKind::Unsigned && num.u <= UINT32_MAX) return static_cast<std::uint32_t>(num.u);
  return std::unexpected(r.error(core::json::invalid_value_message(num.lexeme(), "u32")));
}

// All seven keys are required, so one browser with a missing field fails the list it belongs to,
// and with it the whole reply.
ReadResult<core::BrowserView> browser_view(TextReader& r) {
  static constexpr std::array<std::string_view, 7> keys{"handle",     "ua_family", "remember", "approved",
                                                         "created_at", "last_seen", "current"};
  core::BrowserView v;
  auto done = object(r, keys, all_of<7>(), [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
    switch (i) {
      case 0: return put(text(rd), v.handle);
      case 1: return put(text(rd), v.ua_family);
      case 2: return put(boolean(rd), v.remember);
      case 3: return put(boolean(rd), v.approved);
      case 4: return put(i64(rd), v.created_at);
      case 5: return put(i64(rd), v.last_seen);
      default: return put(boolean(rd), v.current);
    }
  });
  if (!done) return std::unexpected(done.error());
  return v;
}

ReadResult<StorageFigures> storage(TextReader& r) {
  static constexpr std::array<std::string_view, 2> keys{"used", "quota"};
  StorageFigures s;
  auto done = object(r, keys, all_of<2>(), [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
    return i == 0 ? put(i64(rd), s.used) : put(i64(rd), s.quota);
  });
  if (!done) return std::unexpected(done.error());
  return s;
}

}  // namespace reply

// ---- whole records

ReadResult<OkResponse> read_ok_response(std::string_view body) {
  // The mask 1 requires the only key. Success means that the body could be read; v.ok may still be
  // false and is left for the caller to check.
  return reply::whole<OkResponse>(body, [](TextReader& r) -> ReadResult<OkResponse> {
    static constexpr std::array<std::string_view, 1> keys{"ok"};
    OkResponse v;
    auto d = reply::object(r, keys, 1, [&](std::size_t, TextReader& rd) { return put(reply::boolean(rd), v.ok); });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

// Any string is accepted as a ticket, the empty one included.
ReadResult<TicketResponse> read_ticket_response(std::string_view body) {
  return reply::whole<TicketResponse>(body, [](TextReader& r) -> ReadResult<TicketResponse> {
    static constexpr std::array<std::string_view, 1> keys{"ticket"};
    TicketResponse v;
    auto d = reply::object(r, keys, 1, [&](std::size_t, TextReader& rd) { return put(reply::text(rd), v.ticket); });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

ReadResult<OpaqueResponse> read_opaque_response(std::string_view body) {
  return reply::whole<OpaqueResponse>(body, [](TextReader& r) -> ReadResult<OpaqueResponse> {
    static constexpr std::array<std::string_view, 1> keys{"response"};
    OpaqueResponse v;
    auto d = reply::object(r, keys, 1, [&](std::size_t, TextReader& rd) { return put(reply::text(rd), v.response); });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

ReadResult<LoginStartResponse> read_login_start_response(std::string_view body) {
  return reply::whole<LoginStartResponse>(body, [](TextReader& r) -> ReadResult<LoginStartResponse> {
    static constexpr std::array<std::string_view, 2> keys{"login_id", "response"};
    LoginStartResponse v;
    // The key order decides the slot: index 0 is login_id, index 1 is response, and both must be
    // there.
    auto d = reply::object(r, keys, 0b11, [&](std::size_t i, TextReader& rd) {
      return i == 0 ? put(reply::text(rd), v.login_id) : put(reply::text(rd), v.response);
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

ReadResult<DeviceTokenResponse> read_device_token_response(std::string_view body) {
  return reply::whole<DeviceTokenResponse>(body, [](TextReader& r) -> ReadResult<DeviceTokenResponse> {
    static constexpr std::array<std::string_view, 3> keys{"handle", "account_id", "flags"};
    DeviceTokenResponse v;
    auto d = reply::object(r, keys, 0b111, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      switch (i) {
        case 0: return put(reply::text(rd), v.handle);
        case 1: return put(reply::text(rd), v.account_id);
        default: return put(device_flags(rd), v.flags);
      }
    });
    if (!d) return std::unexpected(d.error());
    // The form of the handle is checked after the whole object has been read. A bad one is raised
    // through the reader, so the caller sees the same kind of error as for malformed JSON.
    if (!is_device_handle(v.handle)) return std::unexpected(r.error("handle is not a device handle"));
    // An absent or null publisher is valid, so the check applies only when there is a value.
    if (v.flags.publisher && !is_device_handle(*v.flags.publisher)) {
      return std::unexpected(r.error("publisher is not a device handle"));
    }
    return v;
  });
}

ReadResult<RevokedResponse> read_revoked_response(std::string_view body) {
  return reply::whole<RevokedResponse>(body, [](TextReader& r) -> ReadResult<RevokedResponse> {
    static constexpr std::array<std::string_view, 1> keys{"revoked"};
    RevokedResponse v;
    auto d = reply::object(r, keys, 1, [&](std::size_t, TextReader& rd) { return put(reply::u32(rd), v.revoked); });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

ReadResult<AccountView> read_account_view(std::string_view body) {
  return reply::whole<AccountView>(body, [](TextReader& r) -> ReadResult<AccountView> {
    static constexpr std::array<std::string_view, 16> keys{
        "id",          "email",          "email_verified",    "status",     "devices",          "browsers",
        "key_state",   "adk_version",    "storage",           "recovery_set", "password_reset_at", "cooldown_until",
        "require_pc_approval", "recent_auth", "pending_approval", "publisher"};
    // Every key but password_reset_at, cooldown_until and publisher.
    constexpr std::uint64_t required = 0b0111001111111111;
    AccountView v;
    // The zero bits of the mask are 10, 11 and 15, and just those three cases use opt_ readers, so
    // null is accepted there too. A key inserted in the middle shifts the bits and the case
    // numbers after it; all three lists must change together.
    auto d = reply::object(r, keys, required, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      switch (i) {
        case 0: return put(reply::text(rd), v.id);
        case 1: return put(reply::text(rd), v.email);
        case 2: return put(reply::boolean(rd), v.email_verified);
        case 3: return put(reply::text(rd), v.status);
        case 4: return put(pc_list(rd), v.devices);
        case 5: return put(browser_list(rd), v.browsers);
        case 6: return put(reply::text(rd), v.key_state);
        case 7: return put(reply::i64(rd), v.adk_version);
        case 8: return put(reply::storage(rd), v.storage);
        case 9: return put(reply::boolean(rd), v.recovery_set);
        case 10: return put(reply::opt_i64(rd), v.password_reset_at);
        case 11: return put(reply::opt_i64(rd), v.cooldown_until);
        case 12: return put(reply::boolean(rd), v.require_pc_approval);
        case 13: return put(reply::boolean(rd), v.recent_auth);
        case 14: return put(reply::boolean(rd), v.pending_approval);
        default: return put(reply::opt_text(rd), v.publisher);
      }
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

ReadResult<ServiceErrorBody> read_service_error_body(std::string_view body) {
  return reply::whole<ServiceErrorBody>(body, [](TextReader& r) -> ReadResult<ServiceErrorBody> {
    static constexpr std::array<std::string_view, 2> keys{"error", "message"};
    ServiceErrorBody v;
    auto d = reply::object(r, keys, 0b11, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      if (i == 1) {
        auto m = reply::text(rd);
        if (!m) return std::unexpected(m.error());
        // The limit counts characters, not bytes, so a long message from the service is shortened
        // to 400 without splitting an accented letter.
        v.message = cut_code_points(*m, 400);
        return {};
      }
      // The one reader of codes: a string, or {"name":null}.
      auto c = rd.read_code(kCodeNames);
      if (!c) return std::unexpected(c.error());
      // read_code yields a position in kCodeNames, which is the enum value by the order kept
      // there.
      v.error = static_cast<ServiceErrorCode>(*c);
      return {};
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

// ---- outcomes and errors

std::string unreadable_reply_detail() { return "risposta di " + service_host() + " non valida"; }

std::string http_status_detail(std::uint16_t status) {
  return fmt::format("{} ha risposto HTTP {}", service_host(), status);
}

AccountCallError transport_outcome(const net::NetError& error) {
  const std::string host = service_host();
  // Only RateLimited becomes a refusal, although it arrives as a NetError. map_call_error then
  // gives it the same account_rate_limited code and advice as a refusal sent by the service, while
  // the other kinds end as network errors.
  switch (error.kind) {
    case net::NetError::Kind::RateLimited:
      return AccountCallError::refused(ServiceErrorCode::RateLimited,
                                       "Troppe richieste a " + host + ": riprova tra qualche minuto.");
    case net::NetError::Kind::Timeout: return AccountCallError::failed(host + " non ha risposto in tempo");
    case net::NetError::Kind::Network:
      // The client's own words for a reply over its size limit.
      if (error.text.starts_with("response too large")) {
        // The case is recognised by its text alone, so a change in the client's wording would turn
        // it into the general connection failure below.
        return AccountCallError::failed(host + " ha inviato una risposta troppo grande");
      }
      return AccountCallError::failed("connessione a " + host + " non riuscita");
    default: return AccountCallError::failed(error.display());
  }
}

AppError service_refusal_error(ServiceErrorCode code, std::string_view message) {
  std::string_view trimmed = core::trim_white_space(message);
  // The service's own message is shown when it has one; a message of nothing but white space
  // counts as none and gets the general sentence.
  std::string text = trimmed.empty() ? service_host() + " ha rifiutato la richiesta." : std::string(trimmed);
  // The code is built from the wire name, so RateLimited gives "account_rate_limited". Renaming an
  // entry of kCodeNames therefore also changes the codes that the rest of the program sees.
  AppError e("account_" + std::string(service_error_name(code)), text);
  std::string remediation = service_error_remediation(code);
  if (!remediation.empty()) return std::move(e).with_remediation(remediation);
  return e;
}

// The detail goes into the middle of a sentence and the full stop is added here, so it must not
// bring its own. The texts of http_status_detail and unreadable_reply_detail are written that way.
AppError account_network_error(std::string_view detail) {
  return AppError(code::kNetwork, "Impossibile contattare " + service_host() + ": " + std::string(detail) + ".")
      .with_remediation("Controlla la connessione a Internet e riprova.");
}

AppError account_unavailable_error() {
  return AppError("account_unavailable", "Gli account Kavro non sono ancora attivi su " + service_host() + ".");
}

AppError signed_out_error() {
  return AppError("account_signed_out", "Questo PC non è collegato a un account Kavro.")
      .with_remediation("Accedi da " + std::string(kSettingsAccountPath) + ".");
}

// Shares the code account_invalid_response with invalid_response_error, but has its own message
// and advice; code that tests only the error code cannot tell the two apart.
AppError auth_exchange_error() {
  return AppError("account_invalid_response", "Lo scambio di autenticazione con " + service_host() + " non è riuscito.")
      .with_remediation("Riprova; se il problema continua scrivi a " + service_support_email() + ".");
}

AppError invalid_response_error() {
  return AppError("account_invalid_response", "Risposta di " + service_host() + " non valida.");
}

std::expected<std::vector<std::uint8_t>, AppError> decode_reply_bytes(std::string_view text) {
  // White space around the text is dropped before decoding. The decoder's own error is replaced by
  // the general invalid response, so the offending text does not reach the message.
  auto bytes = base64url_decode(core::trim_white_space(text));
  if (!bytes) return std::unexpected(invalid_response_error());
  return std::move(*bytes);
}

AppError map_call_error(const AccountCallError& e, bool not_found_is_unavailable) {
  // A failed call has no service code to look at, so it is settled first and e.code is read only
  // for refusals.
  if (e.kind == AccountCallError::Kind::Failed) return account_network_error(e.text);
  // With the flag set, not_found is taken to mean that the accounts are not active on this host.
  // Without it the same code becomes an ordinary account_not_found with the service's message.
  if (e.code == ServiceErrorCode::NotFound && not_found_is_unavailable) return account_unavailable_error();
  return service_refusal_error(e.code, e.text);
}

}  // namespace kavro::app
