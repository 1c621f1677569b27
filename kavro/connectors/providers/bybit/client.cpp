/*
 * Builds Bybit clients and signs their requests. bybit_client_new picks the host from the
 * request's settings, creates the network client under the Bybit policy and, when credentials are
 * wanted, attaches a signer made by bybit_signer_new. Client and signer share one atomic clock
 * offset, starting at zero, so a correction stored there applies from the next signature on. For
 * each request the signer stamps the time, has bybit_signature compute the HMAC and adds four
 * headers.
 */
#include "kavro/connectors/providers/bybit/client.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdlib>

#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::bybit {

namespace {

// Returns a view into the caller's text, which must outlive it; text made only of blanks gives an
// empty view.
std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
    t.remove_prefix(1);
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  return t;
}

std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// HMAC-SHA256 as lower-case hex, so the 32 bytes become 64 characters. Each byte gives its high
// half first: 0xAF becomes "af".
std::string bybit_signature(std::string_view secret, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0xF]);
  }
  security::wipe(mac.data(), mac.size());
  return out;
}

std::expected<void, net::NetError> BybitSigner::sign(net::OutgoingRequest& request) {
  // A fixed timestamp is used as it is, without the offset. Otherwise the offset is added to the
  // local clock: 1000 with an offset of -250 signs as 750.
  const std::int64_t ts = fixed_timestamp ? *fixed_timestamp : now_ms(clock_) + offset_->load();
  // Timestamp and window are turned into text once, and the same strings go into the signed
  // message and the headers; the signature fails if the two differ.
  const std::string ts_text = std::to_string(ts);
  const std::string window = std::to_string(kRecvWindow);
  std::string message;
  const std::string_view payload =
      request.method == net::RequestMethod::Post ? std::string_view(request.body.value_or("")) : request.query;
  message.reserve(ts_text.size() + api_key_.size() + window.size() + payload.size());
  message.append(ts_text).append(api_key_).append(window).append(payload);
  std::string sig = bybit_signature(api_secret_.view(), message);
  // Headers are appended, not replaced, so signing the same request object twice would leave two
  // sets on it.
  request.headers.emplace_back("X-BAPI-API-KEY", api_key_);
  request.headers.emplace_back("X-BAPI-TIMESTAMP", ts_text);
  request.headers.emplace_back("X-BAPI-SIGN", std::move(sig));
  request.headers.emplace_back("X-BAPI-RECV-WINDOW", window);
  return {};
}

std::expected<std::unique_ptr<BybitSigner>, ConnectorError> bybit_signer_new(std::string_view api_key,
                                                                             std::string_view api_secret,
                                                                             ClockOffset offset, WallClock clock) {
  const std::string_view key = trim(api_key);
  const std::string_view secret = trim(api_secret);
  // Checked after trimming, so a key or secret made only of blanks counts as missing.
  if (key.empty() || secret.empty()) {
    return std::unexpected(ConnectorError::invalid_credentials("API key o secret mancante"));
  }
  // A PEM private key would otherwise be taken as an HMAC secret and yield signatures that Bybit
  // rejects, so it is refused here with a message that tells the user which key type to create.
  if (secret.size() >= 10 && secret.starts_with("-----BEGIN")) {
    return std::unexpected(ConnectorError::invalid_credentials(
        "le chiavi RSA (self-generated) non sono supportate: crea una chiave 'System-generated'"));
  }
  // Key and secret are still views into the caller's text, so the signer is given its own copies.
  return std::make_unique<BybitSigner>(std::string(key), security::SecretString(secret), std::move(offset),
                                       std::move(clock));
}

// Looks up GET endpoints only. The path must be listed in the policy, since a miss ends the
// process rather than returning an error.
const net::ReadEndpoint& bybit_endpoint(std::string_view path) {
  const net::ReadEndpoint* e = net::find_read(net::bybit_policy(), net::RequestMethod::Get, path);
  if (e == nullptr) std::abort();  // a path missing from the policy is a programming error
  return *e;
}

std::expected<BybitClient, ConnectorError> bybit_client_new(const SyncRequest& request,
                                                            const std::optional<std::string>& base_url,
                                                            bool with_credentials, WallClock clock) {
  std::vector<HostOverride> overrides;
  // Set only for "demo" or "testnet", in any letter case, and then the "host" setting is ignored.
  // Any other environment text changes nothing, so "host" still applies.
  bool environment_host = false;
  if (auto env = setting_text(request, "environment")) {
    const std::string e = ascii_lower(*env);
    if (e == "demo") {
      overrides.emplace_back(std::string(kMainnetHost), std::string(kDemoHost));
      environment_host = true;
    } else if (e == "testnet") {
      overrides.emplace_back(std::string(kMainnetHost), std::string(kTestnetHost));
      environment_host = true;
    }
  }
  if (!environment_host) {
    if (auto host = setting_text(request, "host")) overrides.emplace_back(std::string(kMainnetHost), *host);
  }
  std::optional<std::string_view> base;
  if (base_url) base = *base_url;
  KAVRO_TRY(auto net, build_provider_client(net::bybit_policy(), base, overrides));
  // The clock is copied here because the signer needs it again below. The signer starts as null.
  BybitClient client{nullptr, std::move(net), std::make_shared<std::atomic<std::int64_t>>(0), clock};
  // Leaves before the credentials are looked at, so an account without keys can still get a
  // client; its signer stays null.
  if (!with_credentials) return client;
  if (!request.credentials) {
    return std::unexpected(ConnectorError::config("credenziali API mancanti per questo conto"));
  }
  KAVRO_TRY(auto key, required_credential(*request.credentials, "apiKey", "API key"));
  KAVRO_TRY(auto secret, required_credential(*request.credentials, "apiSecret", "API secret"));
  // Passing the client's own offset is what makes both sides share it; a new one would leave the
  // signer without later clock corrections.
  KAVRO_TRY(client.signer, bybit_signer_new(key, secret, client.clock_offset, std::move(clock)));
  return client;
}

}  // namespace kavro::connectors::bybit
