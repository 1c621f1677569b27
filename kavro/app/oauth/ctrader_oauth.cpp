/*
 * Issues and checks the one-time states of the OAuth consent, builds the consent address and pulls
 * the code out of what comes back. ctrader_authorize_url checks its input before it asks
 * OAuthStates for a state, so a refused request leaves none behind. The states sit in a map from
 * text to issue time, guarded by one mutex and judged against the injected clock.
 * oauth_code_from_redirect shares no state with this: it decodes the query as form data and
 * repairs its UTF-8.
 */
#include "kavro/app/oauth/ctrader_oauth.hpp"

#include <sodium.h>

#include <array>

#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/connectors/providers/ctrader/oauth.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::app::oauth {

namespace {

using core::trim_white_space;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the character with is_hex; anything else falls through to the last
// line and gives a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    // A stray continuation byte or a lead byte from 0xF8 up leaves len at 0 and fails here, as
    // does a sequence cut off by the end of the input.
    bool ok = len > 0 && i + len <= in.size();
    std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. For example C0 80 decodes to 0,
    // which is below the two-byte minimum of 0x80.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte only, so a valid character right after a bad lead byte is still
      // found.
      ++i;
    }
  }
  return out;
}

std::string form_decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out.push_back(' ');
    } else if (v[i] == '%' && i + 2 < v.size() && is_hex(v[i + 1]) && is_hex(v[i + 2])) {
      out.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  // The repair runs after decoding because a character may be spread over several escapes:
  // "%C3%A9" is valid only once both bytes are together.
  return valid_utf8(out);
}

// The value of the first `key=` piece of a query, form-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() >= key.size() + 1 && piece.substr(0, key.size()) == key && piece[key.size()] == '=')
      return form_decode(piece.substr(key.size() + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

// ---- states

std::expected<std::string, AppError> OAuthStates::issue() {
  std::array<std::uint8_t, 16> bytes{};
  if (!system_random(bytes)) return std::unexpected(AppError::internal("sorgente casuale del sistema non disponibile"));
  // 16 bytes encode to 22 characters plus the terminating zero, so 32 is ample.
  std::array<char, 32> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string state(text.data());
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // Expired states are swept out at each issue, which keeps abandoned consents from piling up.
  std::erase_if(issued_, [&](const auto& kv) { return now - kv.second >= std::chrono::seconds(kStateSeconds); });
  issued_.insert_or_assign(state, now);
  return state;
}

bool OAuthStates::live(std::string_view state) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(std::string(state));
  return it != issued_.end() && clock_() - it->second < std::chrono::seconds(kStateSeconds);
}

bool OAuthStates::consume(std::string_view state) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(std::string(state));
  if (it == issued_.end()) return false;
  const bool fresh = clock_() - it->second < std::chrono::seconds(kStateSeconds);
  // The state is erased even when it has expired, so it can never be presented twice.
  issued_.erase(it);
  return fresh;
}

void OAuthStates::admit(std::string state) {
  std::lock_guard lock(mutex_);
  issued_.insert_or_assign(std::move(state), clock_());
}

OAuthStates& oauth_states() {
  static OAuthStates states;
  return states;
}

// ---- consent address

std::expected<OAuthStart, AppError> ctrader_authorize_url(std::string_view client_id,
                                                          std::optional<std::string_view> redirect_uri,
                                                          OAuthStates& states) {
  const std::string_view id = trim_white_space(client_id);
  // The limit counts bytes after trimming, not characters.
  if (id.empty() || id.size() > 200) return std::unexpected(AppError::invalid_input("Client ID non valido"));
  const std::string_view redirect = trim_white_space(redirect_uri.value_or(kDefaultRedirect));
  const bool loopback =
      redirect.size() >= 17 && (redirect.starts_with("http://127.0.0.1:") || redirect.starts_with("http://localhost:"));
  const bool https = redirect.size() >= 8 && redirect.starts_with("https://");
  if (!loopback && !https) return std::unexpected(AppError::invalid_input("redirect URI non valido"));
  auto state = states.issue();
  if (!state) return std::unexpected(state.error());
  OAuthStart start;
  start.authorization_url = connectors::ctrader::ctrader_authorization_address(id, redirect) + "&state=" + *state;
  start.redirect_uri = std::string(redirect);
  return start;
}

std::optional<std::string> oauth_code_from_redirect(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  const auto q = t.find('?');
  // Without a "?" the text is taken as a bare code; with one, a missing code parameter gives
  // nothing.
  if (q == std::string_view::npos) return std::string(t);
  return query_value(t.substr(q + 1), "code");
}

}  // namespace kavro::app::oauth
