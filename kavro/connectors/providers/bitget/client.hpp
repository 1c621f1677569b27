// The Bitget client of one run: the read-only policy, the request signer
// with the measured clock offset and demo marker, and replies turned from
// Bitget's {code, msg, data} envelope into their data or a connector error.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::bitget {

using core::json::Value;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Rows of the Bitget read table, by their place in the policy.
enum Endpoint : std::size_t {
  kTime = 0,
  kSpotSymbols = 1,
  kContracts = 2,
  kSpotCandles = 3,
  kSpotHistoryCandles = 4,
  kMixCandles = 5,
  kMixHistoryCandles = 6,
  kSpotAccountInfo = 7,
  kAllAccountBalance = 8,
  kSpotAssets = 9,
  kSpotBills = 10,
  kSpotFills = 11,
  kSpotHistoryOrders = 12,
  kSpotUnfilledOrders = 13,
  kMixAccounts = 14,
  kMixPositions = 15,
  kMixFills = 16,
  kMixOrdersHistory = 17,
  kMixOrdersPending = 18,
  kMixPlanHistory = 19,
  kMixBill = 20,
  kUtaAccountInfo = 21,
  kUtaSettings = 22,
  kUtaAssets = 23,
  kUtaFinancialRecords = 24,
  kUtaFills = 25,
  kUtaHistoryOrders = 26,
  kUtaUnfilledOrders = 27,
  kUtaPositions = 28,
};

// Standard Base64 (with padding) of HMAC-SHA256 keyed with the secret's bytes.
[[nodiscard]] std::string bitget_signature(std::string_view secret, std::string_view prehash);
// timestamp + method + path ["?" + query] + body, the query as sent.
[[nodiscard]] std::string bitget_prehash(std::string_view timestamp, std::string_view method, std::string_view path,
                                         std::string_view query, std::string_view body);

// Signs every attempt afresh: ACCESS-KEY, ACCESS-SIGN, ACCESS-TIMESTAMP,
// ACCESS-PASSPHRASE, locale and, for demo accounts only, paptrading: 1.
class BitgetSigner final : public net::RequestSigner {
 public:
  BitgetSigner(security::SecretString key, security::SecretString secret, security::SecretString passphrase,
               bool demo, WallClock clock)
      : api_key_(std::move(key)),
        api_secret_(std::move(secret)),
        passphrase_(std::move(passphrase)),
        demo_(demo),
        clock_(std::move(clock)) {}

  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

  void set_clock_offset(std::int64_t ms) { offset_.store(ms, std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t clock_offset() const { return offset_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool demo() const { return demo_; }

 private:
  security::SecretString api_key_;
  security::SecretString api_secret_;
  security::SecretString passphrase_;
  std::atomic<std::int64_t> offset_{0};  // Bitget's clock minus the PC's
  bool demo_ = false;
  WallClock clock_;
};

// The signer of the stored apiKey, apiSecret and passphrase (as stored);
// Config "credenziale '{}' mancante" naming the first absent or empty one.
[[nodiscard]] std::expected<std::shared_ptr<BitgetSigner>, ConnectorError> bitget_credentials(
    const SyncRequest& request, WallClock clock);

struct BitgetClient {
  net::NetClient net;
  WallClock clock;
};

[[nodiscard]] std::expected<BitgetClient, ConnectorError> bitget_client_new(std::optional<std::string_view> base_url,
                                                                            WallClock clock);

// A Bitget code, its message and the HTTP status (0: none) as a connector error.
[[nodiscard]] ConnectorError bitget_error(std::uint16_t status, std::string_view code, std::string_view msg);
// The `data` member of a parsed envelope, or the error its code names.
[[nodiscard]] std::expected<const Value*, ConnectorError> bitget_envelope_data(const Value& reply);
// One GET of a row of the read table; the reply's data (moved out of the reply).
[[nodiscard]] std::expected<Value, ConnectorError> bitget_get(const BitgetClient& client, BitgetSigner* signer,
                                                              std::size_t endpoint, const QueryPairs& query);

struct ServerTime {
  std::int64_t offset_ms = 0;
  std::int64_t duration_ms = 0;
};
// serverTime − t0 − duration / 2; "ora del server Bitget mancante" without an integer serverTime.
[[nodiscard]] std::expected<ServerTime, ConnectorError> bitget_server_time(const BitgetClient& client);
[[nodiscard]] std::expected<ServerTime, ConnectorError> server_time_of(const Value& data, std::int64_t t0,
                                                                       std::int64_t t1);

[[nodiscard]] std::uint64_t bitget_requests_sent(const BitgetClient& client);

}  // namespace kavro::connectors::bitget
