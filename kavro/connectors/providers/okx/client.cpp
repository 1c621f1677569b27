/*
 * Signs and sends GET requests to OKX and turns the replies into JSON rows. okx_client_new picks
 * the host, checks the credentials and creates one atomic clock offset that the client shares with
 * its signer. okx_get finds the endpoint in the policy, sends through okx_send and, on code 50102,
 * calls okx_server_time and tries once more. OkxCredentials::sign reads the offset when it signs,
 * so a new value takes effect without rebuilding the client.
 */
#include "kavro/connectors/providers/okx/client.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include <fmt/format.h>

#include "kavro/connectors/providers/okx/envelope.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::okx {

// Formats UTC with milliseconds: 1751364000000 gives 2025-07-01T10:00:00.000Z.
std::string okx_timestamp_text(std::int64_t epoch_ms) {
  // Years 0 to 9999 keep the four-digit form OKX expects.
  constexpr std::int64_t kMin = -62'167'219'200'000;   // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
  // A time outside the range is replaced by the epoch, 1970-01-01T00:00:00.000Z, not clamped to
  // the nearer limit.
  if (epoch_ms < kMin || epoch_ms > kMax) epoch_ms = 0;
  std::int64_t days = epoch_ms / 86'400'000;
  std::int64_t rest = epoch_ms % 86'400'000;
  // Division truncates toward zero, so times before 1970 need a correction: -1 ms gives day 0 and
  // rest -1, which becomes day -1 and rest 86399999, or 23:59:59.999 on 1969-12-31.
  if (rest < 0) {
    rest += 86'400'000;
    --days;
  }
  const core::NaiveDate date = core::civil_from_days(days);
  const auto ms = static_cast<int>(rest % 1000);
  const auto secs = static_cast<int>(rest / 1000);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, secs / 3600,
                     (secs / 60) % 60, secs % 60, ms);
}

// Returns the HMAC-SHA256 of prehash in Base64; the 32-byte digest gives 44 characters.
std::string okx_signature(std::string_view secret, std::string_view prehash) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(prehash.data()), prehash.size(), mac.data(), &mac_len);
  // EVP_EncodeBlock also writes a terminating null, hence the extra byte; the length it returns
  // leaves that null out.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), mac.data(), static_cast<int>(mac_len));
  security::wipe(mac.data(), mac.size());
  return std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
}

// The signed text is timestamp, method, path, query and body, in that order. It has to match what
// is sent, so path, query or body must not change after signing.
std::expected<void, net::NetError> OkxCredentials::sign(net::OutgoingRequest& request) {
  // Relaxed order is enough because the offset is a single number that guards no other data.
  const std::int64_t now = now_ms(clock_) + offset_->load(std::memory_order_relaxed);
  std::string timestamp = okx_timestamp_text(now);
  std::string prehash;
  prehash.reserve(timestamp.size() + request.path.size() + request.query.size() + 8);
  prehash += timestamp;
  prehash += net::method_text(request.method);
  prehash += request.path;
  // The question mark is added only with a query, since a bare one would change the signature.
  if (!request.query.empty()) {
    prehash += '?';
    prehash += request.query;
  }
  if (request.body) prehash += *request.body;
  std::string signature = okx_signature(api_secret_.view(), prehash);
  request.headers.emplace_back("OK-ACCESS-KEY", std::string(api_key_.view()));
  request.headers.emplace_back("OK-ACCESS-SIGN", std::move(signature));
  // The header carries the same text that was signed; formatting the time again could give another
  // millisecond and break the match.
  request.headers.emplace_back("OK-ACCESS-TIMESTAMP", std::move(timestamp));
  request.headers.emplace_back("OK-ACCESS-PASSPHRASE", std::string(passphrase_.view()));
  return {};
}

std::expected<std::shared_ptr<OkxCredentials>, ConnectorError> okx_credentials_new(
    std::string_view api_key, std::string_view api_secret, std::string_view passphrase, ClockCell offset,
    WallClock clock) {
  // Key and secret lose surrounding white space, as pasted text often carries it. The passphrase
  // is kept exactly as given.
  const std::string_view key = core::trim_white_space(api_key);
  const std::string_view secret = core::trim_white_space(api_secret);
  if (key.empty() || secret.empty()) {
    return std::unexpected(ConnectorError::invalid_credentials("API key o secret mancante"));
  }
  if (passphrase.empty()) {
    return std::unexpected(
        ConnectorError::invalid_credentials("passphrase API mancante (scelta durante la creazione della chiave)"));
  }
  return std::make_shared<OkxCredentials>(security::SecretString(key), security::SecretString(secret),
                                          security::SecretString(passphrase), std::move(offset), std::move(clock));
}

// A recognised region wins over the host setting. An unknown region falls through to that setting,
// and without either the result is empty and the global host stays in use.
std::optional<std::string> okx_selected_host(const SyncRequest& request) {
  if (auto region = setting_text(request, "region")) {
    std::string r = *region;
    for (char& c : r) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (r == "eu" || r == "eea") return std::string(kOkxEeaHost);
    if (r == "us" || r == "au") return std::string(kOkxUsHost);
  }
  return setting_text(request, "host");
}

std::expected<OkxClient, ConnectorError> okx_client_new(const SyncRequest& request,
                                                        std::optional<std::string_view> base_url, WallClock clock) {
  std::vector<HostOverride> overrides;
  // The override replaces the global host of the policy with the selected one.
  if (auto host = okx_selected_host(request)) overrides.emplace_back(std::string(kOkxGlobalHost), std::move(*host));
  KAVRO_TRY(auto net, build_provider_client(net::okx_policy(), base_url, overrides));
  // Zero means that local time is used unchanged until okx_server_time stores a measured offset.
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  if (!request.credentials) {
    return std::unexpected(ConnectorError::config("credenziali API mancanti per questo conto"));
  }
  KAVRO_TRY(auto key, required_credential(*request.credentials, "apiKey", "API key"));
  KAVRO_TRY(auto secret, required_credential(*request.credentials, "apiSecret", "API secret"));
  KAVRO_TRY(auto passphrase, required_credential(*request.credentials, "passphrase", "Passphrase"));
  // The offset handle is copied here, not moved, so the signer and the client point to the same
  // atomic value. Moving it would leave the client without one.
  KAVRO_TRY(auto credentials, okx_credentials_new(key, secret, passphrase, offset, clock));
  OkxClient client;
  client.net = std::move(net);
  client.credentials = std::move(credentials);
  client.offset = std::move(offset);
  client.demo = is_demo_environment(request);
  client.clock = std::move(clock);
  return client;
}

// Only a transport failure is an error here. A reply with any HTTP status is returned as it came,
// so the caller has to check the status.
std::expected<OkxReply, ConnectorError> okx_send(const OkxClient& client, const net::ReadEndpoint& endpoint,
                                                 const QueryPairs& query) {
  net::NetRequest request = net::net_request(endpoint);
  request.query = query;
  if (client.demo) request.headers.emplace_back("x-simulated-trading", "1");
  // Public endpoints get no signer and so carry no key headers.
  net::RequestSigner* signer = endpoint.signed_ ? client.credentials.get() : nullptr;
  auto sent = net::send_with_retry(client.net, std::move(request), signer);
  if (!sent) return std::unexpected(ConnectorError::network(std::move(sent).error()));
  return OkxReply{sent->status, std::move(sent->body)};
}

namespace {

// A path that the policy does not list as a GET read fails here, before anything is sent.
std::expected<const net::ReadEndpoint*, ConnectorError> read_endpoint(std::string_view path) {
  const net::ReadEndpoint* e = net::find_read(net::okx_policy(), net::RequestMethod::Get, path);
  if (e == nullptr) {
    return std::unexpected(ConnectorError::network(
        net::NetError::policy_violation(fmt::format("GET {} is not a read of the OKX policy", path))));
  }
  return e;
}

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<core::json::Array, ConnectorError> okx_get(OkxClient& client, std::string_view path,
                                                         const QueryPairs& query) {
  KAVRO_TRY(const net::ReadEndpoint* endpoint, read_endpoint(path));
  // The loop makes at most two passes, because only attempt 0 can continue.
  for (int attempt = 0;; ++attempt) {
    KAVRO_TRY(auto reply, okx_send(client, *endpoint, query));
    auto json = core::json::parse(reply.body);
    // The code is tested before the HTTP status, so a refusal with an error status can still lead
    // to the second attempt.
    if (attempt == 0 && json && okx_code_text(*json) == std::optional<std::string>("50102")) {
      KAVRO_TRY_VOID(okx_server_time(client));
      continue;
    }
    // The status comes before the JSON check, so an HTML error page is reported through its
    // status, not as a malformed reply.
    if (!is_2xx(reply.status)) return std::unexpected(okx_error_map(reply.status, reply.body));
    if (!json) return std::unexpected(ConnectorError::unexpected_response("risposta OKX non JSON"));
    return okx_envelope(std::move(*json));
  }
}

// Uses okx_send directly instead of okx_get, which itself calls this function, so the two cannot
// recurse.
std::expected<std::int64_t, ConnectorError> okx_server_time(OkxClient& client) {
  KAVRO_TRY(const net::ReadEndpoint* endpoint, read_endpoint("/api/v5/public/time"));
  const std::int64_t t0 = now_ms(client.clock);
  KAVRO_TRY(auto reply, okx_send(client, *endpoint, {}));
  const std::int64_t t1 = now_ms(client.clock);
  if (!is_2xx(reply.status)) return std::unexpected(okx_error_map(reply.status, reply.body));
  KAVRO_TRY(auto json, parse_json_body(reply.body));
  KAVRO_TRY(auto rows, okx_envelope(std::move(json)));
  std::optional<std::int64_t> ts;
  if (!rows.empty()) ts = json_field_epoch_ms(rows.front(), "ts");
  if (!ts) return std::unexpected(ConnectorError::unexpected_response("ora del server OKX mancante"));
  // Assumes the server read its clock halfway through the exchange. With t0 1000, t1 1200 and ts
  // 1600 the offset is 1600 - 1000 - 100 = 500 ms, which sign adds to local time.
  const std::int64_t offset = *ts - t0 - (t1 - t0) / 2;
  client.offset->store(offset, std::memory_order_relaxed);
  return offset;
}

// Returns 0 when the network client keeps no statistics.
std::uint64_t okx_requests_sent(const OkxClient& client) {
  return client.net.stats ? client.net.stats->requests.load() : 0;
}

}  // namespace kavro::connectors::okx
