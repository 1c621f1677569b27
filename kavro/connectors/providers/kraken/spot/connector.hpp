// The Kraken spot connector ("kraken-spot-api"): signed read-only POSTs of
// the account endpoints, the key check, the history sync with its paging
// state, and the public OHLC candles ("kraken-spot").
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/kraken/spot/paging.hpp"
#include "kavro/connectors/providers/kraken/spot/parse.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::kraken {

// Positions in the Kraken spot policy's read list.
enum SpotEndpoint : std::size_t {
  kSpotTime = 0,
  kSpotAssets = 1,
  kSpotAssetPairs = 2,
  kSpotOhlc = 3,
  kSpotGetApiKeyInfo = 4,
  kSpotBalanceEx = 5,
  kSpotTradeBalance = 6,
  kSpotOpenOrders = 7,
  kSpotClosedOrders = 8,
  kSpotTradesHistory = 9,
  kSpotLedgers = 10,
  kSpotOpenPositions = 11,
};

// Puts a fresh nonce (the clock's milliseconds, strictly rising within the
// signer), the key's optional otp and API-Sign into every attempt; the
// body is rebuilt from the caller's pairs each time.
class KrakenSpotSigner final : public net::RequestSigner {
 public:
  KrakenSpotSigner(std::string api_key, security::SecretBytes secret, std::optional<security::SecretString> otp,
                   WallClock clock)
      : api_key_(std::move(api_key)), secret_(std::move(secret)), otp_(std::move(otp)), clock_(std::move(clock)) {}

  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;
  [[nodiscard]] std::uint64_t next_nonce();
  [[nodiscard]] std::uint64_t last_nonce() const { return last_nonce_.load(); }

 private:
  std::string api_key_;
  security::SecretBytes secret_;
  std::optional<security::SecretString> otp_;
  WallClock clock_;
  std::atomic<std::uint64_t> last_nonce_{0};
};

[[nodiscard]] std::expected<std::unique_ptr<KrakenSpotSigner>, ConnectorError> kraken_spot_credentials(
    const SyncRequest& request, WallClock clock);

[[nodiscard]] std::expected<Value, ConnectorError> kraken_public_get(const net::NetClient& client,
                                                                     std::size_t position, const QueryPairs& pairs);
[[nodiscard]] std::expected<Value, ConnectorError> kraken_private_post(const net::NetClient& client,
                                                                       KrakenSpotSigner& signer, std::size_t position,
                                                                       const QueryPairs& pairs);
// GetApiKeyInfo, refused with NotReadOnly when the key can move money or trade.
[[nodiscard]] std::expected<KrakenKeyInfo, ConnectorError> kraken_spot_key_check(const net::NetClient& client,
                                                                                 KrakenSpotSigner& signer);

// The OHLC interval in minutes, or nothing for a timeframe Kraken lacks.
[[nodiscard]] std::optional<int> kraken_ohlc_interval(core::Timeframe timeframe);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> kraken_spot_fetch_candles(
    const net::NetClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);

class KrakenSpotConnector final : public Connector, public CandleSource {
 public:
  KrakenSpotConnector(net::NetClient client, WallClock clock);

  const ProviderDescriptor& descriptor() const override;
  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override;
  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override;

  std::string_view id() const override { return "kraken-spot"; }
  bool supports(core::ProviderId provider, const core::Instrument& instrument) const override;
  std::span<const core::Timeframe> timeframes() const override;
  std::expected<std::vector<Candle>, ConnectorError> fetch(const core::Instrument& instrument,
                                                           core::Timeframe timeframe, std::int64_t from,
                                                           std::int64_t to, std::uint32_t limit) const override;
  std::string_view attribution() const override {
    return "Kraken Spot, OHLC ultimo prezzo (solo le ultime 720 candele per intervallo)";
  }

  [[nodiscard]] const net::NetClient& client() const { return client_; }

 private:
  net::NetClient client_;
  WallClock clock_;
};

}  // namespace kavro::connectors::kraken
