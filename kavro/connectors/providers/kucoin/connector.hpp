// The KuCoin connector ("kucoin-api") and its candle fetch.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors::kucoin {

class KucoinConnector final : public Connector {
 public:
  KucoinConnector(std::expected<net::NetClient, ConnectorError> client, WallClock clock);

  const ProviderDescriptor& descriptor() const override;
  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override;
  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override;

  [[nodiscard]] const net::NetClient* client() const { return client_ ? &*client_ : nullptr; }

 private:
  std::expected<net::NetClient, ConnectorError> client_;
  WallClock clock_;
};

// The candles of one window's reply within [start, end), ascending.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> kucoin_candle_rows(const core::json::Value& data,
                                                                                   bool spot, std::int64_t start,
                                                                                   std::int64_t end);
// Spot and margin from the spot endpoint (1500 a reply), contracts from the
// futures one (500 a reply); ascending, at most `limit`.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> kucoin_fetch_candles(
    const net::NetClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t start,
    std::int64_t end, std::uint32_t limit);

}  // namespace kavro::connectors::kucoin
