/*
 * Reads typed values out of a sync request's JSON settings and stored credentials, and holds the
 * rules for key rights, code labels and exit comments. The setting readers share one lookup that
 * gives null when the settings are not an object, so a bad shape ends in the reader's own default.
 * The credential readers return an error instead, with views that point into the credential map,
 * and read_api_credentials copies those views into owned strings. No function keeps state between
 * calls.
 */
#include "kavro/connectors/support/settings.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "kavro/core/white_space.hpp"

namespace kavro::connectors {

namespace {

// The pointer borrows from the request's settings, so it must not outlive them. Callers test for
// null before reading the value.
const core::json::Value* setting(const SyncRequest& request, std::string_view key) {
  if (!request.account.settings.is_object()) return nullptr;
  return request.account.settings.find(key);
}

// Only A-Z changes and other bytes pass through, so "Sì" becomes "sì" but "SÌ" becomes "sÌ", which
// setting_flag does not accept.
std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// The trimmed view points into the JSON value, hence the copy on return. A number or boolean reads
// as absent and is not turned into text.
std::optional<std::string> setting_text(const SyncRequest& request, std::string_view key) {
  const auto* v = setting(request, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = core::trim_white_space(*v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A JSON number is neither a boolean nor a text, so 1 gives false while "1" gives true.
bool setting_flag(const SyncRequest& request, std::string_view key) {
  const auto* v = setting(request, key);
  if (v == nullptr) return false;
  if (const auto* b = v->as_bool()) return *b;
  if (const auto* s = v->as_string()) {
    const std::string l = ascii_lower(core::trim_white_space(*s));
    return l == "1" || l == "si" || l == "sì" || l == "yes" || l == "true";
  }
  return false;
}

std::vector<std::string> setting_list(const SyncRequest& request, std::string_view key) {
  const auto* v = setting(request, key);
  std::vector<std::string> items;
  auto add = [&](std::string_view item) {
    std::string t = ascii_upper(core::trim_white_space(item));
    if (!t.empty()) items.push_back(std::move(t));
  };
  if (v != nullptr && v->is_string()) {
    const std::string& s = *v->as_string();
    std::size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // item. Without that step "a,b" would yield only A. Neighbouring separators, as in "a, b",
    // produce empty pieces that add drops.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || s[i] == ',' || s[i] == ';' || s[i] == ' ' || s[i] == '\n') {
        add(std::string_view(s).substr(start, i - start));
        start = i + 1;
      }
    }
  } else if (v != nullptr && v->is_array()) {
    for (const auto& e : *v->as_array()) {
      if (const auto* s = e.as_string()) add(*s);
    }
  }
  // std::unique removes only adjacent repeats, so the sort must come first. Items are already
  // upper case here, which makes "btcusdt" and "BTCUSDT" one entry.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

bool is_demo_environment(const SyncRequest& request) {
  if (setting_flag(request, "demo")) return true;
  auto env = setting_text(request, "environment");
  return env && ascii_lower(*env) == "demo";
}

// A request without a credential map, a missing field and an empty value all give the same Config
// error. The view is valid only while the request's stored value stays in place.
std::expected<std::string_view, ConnectorError> credential_field(const SyncRequest& request,
                                                                std::string_view key) {
  if (request.credentials) {
    const auto* value = request.credentials->get(key);
    if (value != nullptr && !value->empty()) return value->view();
  }
  return std::unexpected(ConnectorError::config("credenziale '" + std::string(key) + "' mancante"));
}

std::expected<std::string_view, ConnectorError> required_credential(const security::CredentialMap& credentials,
                                                                   std::string_view key, std::string_view label) {
  const auto* value = credentials.get(key);
  if (value == nullptr || value->empty()) {
    return std::unexpected(ConnectorError::invalid_credentials("campo '" + std::string(label) + "' mancante"));
  }
  return value->view();
}

namespace {
core::json::Value texts_value(const std::vector<std::string>& texts) {
  core::json::Array a;
  a.reserve(texts.size());
  for (const auto& t : texts) a.push_back(core::json::Value::string(t));
  return core::json::Value::array(std::move(a));
}
// An unknown right stays null, so a reader can tell it from a refused one, which is false.
core::json::Value right_value(std::optional<bool> right) {
  return right ? core::json::Value::boolean(*right) : core::json::Value::null();
}
}  // namespace

core::json::Value key_permissions_value(const KeyPermissions& p) {
  core::json::Object o;
  o.insert("rawPermissions", texts_value(p.raw_permissions));
  o.insert("canRead", core::json::Value::boolean(p.can_read));
  o.insert("canTrade", right_value(p.can_trade));
  o.insert("canWithdraw", right_value(p.can_withdraw));
  o.insert("canTransfer", right_value(p.can_transfer));
  o.insert("notes", texts_value(p.notes));
  return core::json::Value::object(std::move(o));
}

// Comparing with true matters: an empty optional is unequal to true, and one holding false is too.
// Testing the optional by itself would count a known refusal as a right.
bool allows_more_than_reading(const KeyPermissions& p) {
  return p.can_trade == true || p.can_withdraw == true || p.can_transfer == true;
}

// The fields are filled by position and are all strings, so reordering ApiCredentials would swap
// values without a compile error. The last two start empty.
ApiCredentials credentials_from_parts(std::string_view key, std::string_view secret, std::string_view passphrase) {
  return ApiCredentials{std::string(key), std::string(secret), std::string(passphrase), {}, {}};
}

// The fields are looked up in the order key, secret, passphrase, and the first one missing is the
// only one reported.
std::expected<SignedPassphraseCredentials, ConnectorError> read_api_credentials(const SyncRequest& request,
                                                                                std::string_view key_version,
                                                                                std::string extra) {
  KAVRO_TRY(auto key, credential_field(request, "apiKey"));
  KAVRO_TRY(auto secret, credential_field(request, "apiSecret"));
  KAVRO_TRY(auto passphrase, credential_field(request, "passphrase"));
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  // The secret is the HMAC key and the passphrase the message; swapping them gives another
  // signature. SHA-256 sets mac_len to 32.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), mac.data(), &mac_len);
  // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
  // closing NUL, hence the + 1. The 32-byte digest gives 44 characters; the returned count leaves
  // out the NUL, so it is the length to copy.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), mac.data(), static_cast<int>(mac_len));
  SignedPassphraseCredentials out;
  out.api_key = std::string(key);
  out.api_secret = std::string(secret);
  out.signed_passphrase.assign(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
  out.key_version = std::string(key_version);
  out.extra = std::move(extra);
  return out;
}

std::optional<std::string> code_pair_label(const CodeLabels& first_table, const CodeLabels& second_table,
                                           std::string_view first, std::string_view second) {
  // CodeLabels uses std::less<>, which lets find take a string_view without building a temporary
  // string.
  auto a = first_table.find(first);
  auto b = second_table.find(second);
  const bool fa = a != first_table.end();
  const bool fb = b != second_table.end();
  if (fa && fb) return a->second + ": " + b->second;
  if (fa) return a->second;
  if (fb) return b->second;
  return std::nullopt;
}

// True means the stop and false the target. A known current value wins even over a comment that
// disagrees: false with "[sl]" stays false.
std::optional<bool> mt_exit_reason_from_comment(std::optional<bool> current, std::optional<std::string_view> comment) {
  if (current) return current;
  if (!comment) return std::nullopt;
  std::string_view t = *comment;
  while (!t.empty() && core::white_space_prefix(t) > 0) t.remove_prefix(core::white_space_prefix(t));
  const std::string l = ascii_lower(t);
  // The fourth character must be a space or a bracket, so "[slx" is not taken for a stop, and a
  // bare "[sl" is too short to decide.
  if (l.size() < 4) return std::nullopt;
  const std::string_view head = std::string_view(l).substr(0, 4);
  if (head == "[sl " || head == "[sl]") return true;
  if (head == "[tp " || head == "[tp]") return false;
  return std::nullopt;
}

}  // namespace kavro::connectors
