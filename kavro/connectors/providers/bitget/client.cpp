/*
 * Requests to Bitget pass through bitget_get, which builds them from the policy's list of reads,
 * has them signed when a signer is given, and unwraps the reply's data. Bitget's error codes
 * become ConnectorError kinds, which callers use to choose between stopping and carrying on. The
 * signer stamps requests with local time plus an offset; bitget_server_time measures that offset
 * through an unsigned request, so it can run before any signature is made.
 */
#include "kavro/connectors/providers/bitget/client.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors::bitget {

// HMAC-SHA256 of the prehash, in Base64. The 32-byte digest becomes 44 characters; the buffer is
// sized for the largest digest, 64 bytes, as 4 * 22 + 1 = 89, the last byte being the terminator
// that EVP_EncodeBlock writes but does not count in n.
std::string bitget_signature(std::string_view secret, std::string_view prehash) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(prehash.data()), prehash.size(), mac.data(), &mac_len);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), mac.data(), static_cast<int>(mac_len));
  security::wipe(mac.data(), mac.size());
  return std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
}

// Plain concatenation, with '?' only when there is a query: "1700000000000", "GET", "/p", "a=1"
// and no body give "1700000000000GET/p?a=1". The extra 1 in the reserve is for that '?'.
std::string bitget_prehash(std::string_view timestamp, std::string_view method, std::string_view path,
                           std::string_view query, std::string_view body) {
  std::string text;
  text.reserve(timestamp.size() + method.size() + path.size() + query.size() + body.size() + 1);
  text += timestamp;
  text += method;
  text += path;
  if (!query.empty()) {
    text += '?';
    text += query;
  }
  text += body;
  return text;
}

// Path, query and body must be final when this runs, since a later change would no longer match
// the signature. Headers are appended, not replaced, so a request should be signed once.
std::expected<void, net::NetError> BitgetSigner::sign(net::OutgoingRequest& request) {
  // The same text is signed and sent as ACCESS-TIMESTAMP; reading the clock a second time for the
  // header could make the two differ.
  std::string timestamp = std::to_string(now_ms(clock_) + clock_offset());
  std::string prehash = bitget_prehash(timestamp, net::method_text(request.method), request.path, request.query,
                                       request.body ? std::string_view(*request.body) : std::string_view());
  std::string signature = bitget_signature(api_secret_.view(), prehash);
  security::wipe(prehash.data(), prehash.size());
  request.headers.emplace_back("ACCESS-KEY", std::string(api_key_.view()));
  request.headers.emplace_back("ACCESS-SIGN", std::move(signature));
  request.headers.emplace_back("ACCESS-TIMESTAMP", std::move(timestamp));
  request.headers.emplace_back("ACCESS-PASSPHRASE", std::string(passphrase_.view()));
  request.headers.emplace_back("locale", "en-US");
  if (demo_) request.headers.emplace_back("paptrading", "1");
  return {};
}

// Reports the first missing or empty value in the order apiKey, apiSecret, passphrase; a request
// with no credentials at all reports apiKey. The signer's offset is left for the caller to set.
std::expected<std::shared_ptr<BitgetSigner>, ConnectorError> bitget_credentials(const SyncRequest& request,
                                                                                WallClock clock) {
  const auto missing = [](std::string_view name) {
    return std::unexpected(ConnectorError::config("credenziale '" + std::string(name) + "' mancante"));
  };
  if (!request.credentials) return missing("apiKey");
  std::string_view parts[3];
  constexpr std::string_view kNames[3] = {"apiKey", "apiSecret", "passphrase"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* value = request.credentials->get(kNames[i]);
    if (value == nullptr || value->empty()) return missing(kNames[i]);
    parts[i] = value->view();
  }
  return std::make_shared<BitgetSigner>(security::SecretString(parts[0]), security::SecretString(parts[1]),
                                        security::SecretString(parts[2]), is_demo_environment(request),
                                        std::move(clock));
}

std::expected<BitgetClient, ConnectorError> bitget_client_new(std::optional<std::string_view> base_url,
                                                              WallClock clock) {
  KAVRO_TRY(auto net, build_provider_client(net::bitget_policy(), base_url, {}));
  return BitgetClient{std::move(net), std::move(clock)};
}

namespace {

constexpr std::string_view kIpText = " \xE2\x80\x94 IP non autorizzato per la chiave";

bool code_in(std::string_view code, std::initializer_list<std::string_view> list) {
  for (auto c : list) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

// Order matters: listed codes win over the HTTP status, so "40014" with status 429 is still a
// missing permission. A status of 429 decides only for codes not listed, and what remains becomes
// a provider error with code and message kept apart.
ConnectorError bitget_error(std::uint16_t status, std::string_view code, std::string_view msg) {
  std::string base = "Bitget " + std::string(code) + ": " + std::string(msg);
  if (code == "429") return ConnectorError::rate_limited(std::move(base));
  if (code_in(code, {"40001", "40002", "40003", "40006", "40009", "40011", "40012", "40036", "40037", "40041"})) {
    return ConnectorError::invalid_credentials(std::move(base));
  }
  // Same kind as the group above, so callers stop on it too, but the text points the user to the
  // system clock.
  if (code_in(code, {"40005", "40008", "40010"})) {
    return ConnectorError::invalid_credentials(base + " \xE2\x80\x94 controlla " + std::string(platform::text(platform::kSystemClock)) +
                                               " (tolleranza 30 s)");
  }
  if (code_in(code, {"40018", "40038", "22010"})) return ConnectorError::invalid_credentials(base + std::string(kIpText));
  if (code_in(code, {"40014", "40025", "40040", "40301"})) return ConnectorError::missing_permission(std::move(base));
  if (code_in(code, {"70228", "59044"})) return ConnectorError::rate_limited(std::move(base));
  if (status == 429) return ConnectorError::rate_limited(std::move(base));
  return ConnectorError::provider(std::string(code), std::string(msg));
}

// The pointer refers into reply, which must outlive it. A reply without a code is accepted if it
// has data; one with "00000" but no data is an error.
std::expected<const Value*, ConnectorError> bitget_envelope_data(const Value& reply) {
  auto code = json_field_text(reply, "code");
  const Value* data = reply.is_object() ? reply.find("data") : nullptr;
  if (code) {
    if (*code == "00000" && data != nullptr) return data;
    return std::unexpected(bitget_error(0, *code, json_field_text(reply, "msg").value_or("")));
  }
  if (data != nullptr) return data;
  return std::unexpected(ConnectorError::unexpected_response("risposta Bitget senza 'data'"));
}

// The endpoint is an index into the policy's reads, so the endpoint constants must follow the
// order of that list. A null signer sends the request unsigned.
std::expected<Value, ConnectorError> bitget_get(const BitgetClient& client, BitgetSigner* signer,
                                                std::size_t endpoint, const QueryPairs& query) {
  const auto reads = net::bitget_policy().reads;
  if (endpoint >= reads.size()) {
    return std::unexpected(ConnectorError::config("endpoint Bitget sconosciuto: " + std::to_string(endpoint)));
  }
  net::NetRequest request = net::net_request(reads[endpoint]);
  for (const auto& [k, v] : query) request = net::request_query_param(std::move(request), k, v);
  KAVRO_TRY(auto reply, fetch_json_b(client.net, std::move(request), signer));
  // Bitget's own code is examined first, while the HTTP status is still at hand for bitget_error;
  // the envelope check further down passes 0 instead.
  if (reply.json) {
    if (auto code = json_field_text(*reply.json, "code"); code && *code != "00000") {
      return std::unexpected(bitget_error(reply.status, *code, json_field_text(*reply.json, "msg").value_or("")));
    }
  }
  KAVRO_TRY(auto json, json_or_connector_error(std::move(reply)));
  KAVRO_TRY(const Value* data, bitget_envelope_data(json));
  // Data points into the local json, which is not const, so the cast is legal and the subtree is
  // moved out instead of copied.
  return std::move(*const_cast<Value*>(data));
}

// Assumes the server read its clock halfway through the round trip. With t0 = 1000, t1 = 1200 and
// a server time of 1600, the offset is 1600 - 1000 - 100 = 500 ms, to be added to local time.
std::expected<ServerTime, ConnectorError> server_time_of(const Value& data, std::int64_t t0, std::int64_t t1) {
  auto server = json_field_i64_opt(data, "serverTime");
  if (!server) return std::unexpected(ConnectorError::unexpected_response("ora del server Bitget mancante"));
  const std::int64_t duration = t1 - t0;
  return ServerTime{*server - t0 - duration / 2, duration};
}

std::expected<ServerTime, ConnectorError> bitget_server_time(const BitgetClient& client) {
  const std::int64_t t0 = now_ms(client.clock);
  KAVRO_TRY(auto data, bitget_get(client, nullptr, kTime, {}));
  const std::int64_t t1 = now_ms(client.clock);
  return server_time_of(data, t0, t1);
}

std::uint64_t bitget_requests_sent(const BitgetClient& client) {
  return client.net.stats ? client.net.stats->requests.load() : 0;
}

}  // namespace kavro::connectors::bitget
