// The Kraken Futures connector ("kraken-futures-api"): signed read-only
// GETs with APIKey and Authent, the key check, the account-log and history
// paging, the snapshots, and the Charts API candle source ("kraken-futures").
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/kraken/futures/parse.hpp"
#include "kavro/connectors/providers/kraken/spot/paging.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::kraken {

// Positions in the Kraken Futures policy's read list.
enum FuturesEndpoint : std::size_t {
  kFuturesInstruments = 0,
  kFuturesTickers = 1,
  kFuturesAccounts = 2,
  kFuturesOpenPositions = 3,
  kFuturesOpenOrders = 4,
  kFuturesExecutions = 5,
  kFuturesTriggers = 6,
  kFuturesAccountLog = 7,
  kFuturesKeyCheck = 8,
  kFuturesCharts = 9,
  kFuturesOrders = 10,
};

// Authent depends only on the request: a retry carries the same value.
class KrakenFuturesSigner final : public net::RequestSigner {
 public:
  KrakenFuturesSigner(std::string api_key, security::SecretBytes secret)
      : api_key_(std::move(api_key)), secret_(std::move(secret)) {}
  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

 private:
  std::string api_key_;
  security::SecretBytes secret_;
};

[[nodiscard]] std::expected<std::unique_ptr<KrakenFuturesSigner>, ConnectorError> kraken_futures_signer(
    std::string_view api_key, std::string_view api_secret);

struct FuturesReply {
  Value body;
  std::optional<std::string> next_token;  // Next-Continuation-Token, any letter case
};

[[nodiscard]] std::expected<FuturesReply, ConnectorError> kraken_futures_get(const net::NetClient& client,
                                                                            std::size_t position,
                                                                            const QueryPairs& query,
                                                                            KrakenFuturesSigner* signer);

struct FuturesKeyCheck {
  KeyPermissions permissions;
  std::optional<std::string> account_uid;
};

[[nodiscard]] std::expected<FuturesKeyCheck, ConnectorError> kraken_futures_key_check(const net::NetClient& client,
                                                                                     KrakenFuturesSigner& signer);

// The Charts API resolution of a timeframe and one candle's length in ms.
[[nodiscard]] std::optional<std::pair<std::string_view, std::int64_t>> futures_chart_resolution(core::Timeframe tf);
struct FuturesCandlePage {
  std::vector<Candle> candles;
  bool more = false;
};
[[nodiscard]] std::expected<FuturesCandlePage, ConnectorError> kraken_futures_candle_rows(const Value& reply,
                                                                                        std::int64_t start,
                                                                                        std::int64_t end);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> kraken_futures_fetch_candles(
    const net::NetClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);

class KrakenFuturesCandleSource final : public CandleSource {
 public:
  explicit KrakenFuturesCandleSource(net::NetClient client) : client_(std::move(client)) {}
  std::string_view id() const override { return "kraken-futures"; }
  bool supports(core::ProviderId provider, const core::Instrument& instrument) const override;
  std::span<const core::Timeframe> timeframes() const override;
  std::expected<std::vector<Candle>, ConnectorError> fetch(const core::Instrument& instrument,
                                                           core::Timeframe timeframe, std::int64_t from,
                                                           std::int64_t to, std::uint32_t limit) const override {
    return kraken_futures_fetch_candles(client_, instrument, timeframe, from, to, limit);
  }
  std::string_view attribution() const override {
    return "Kraken Futures, candele dell'ultimo prezzo scambiato (Charts API)";
  }

 private:
  net::NetClient client_;
};

class KrakenFuturesConnector final : public Connector {
 public:
  KrakenFuturesConnector(net::NetClient live, net::NetClient demo, WallClock clock);

  const ProviderDescriptor& descriptor() const override;
  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override;
  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override;

  // The demo client for accounts whose settings say demo, else the live one.
  [[nodiscard]] const net::NetClient& client_for(const SyncRequest& request) const;

 private:
  net::NetClient live_;
  net::NetClient demo_;
  WallClock clock_;
};

}  // namespace kavro::connectors::kraken
