// How each venue's connector is built. The factory builds every connector
// with default options; a base URL and a fixed clock are set only by tests
// and the developer tool, never from settings or account data.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/support/clock.hpp"

namespace kavro::connectors {

struct ConnectorOptions {
  // A loopback server ("http://127.0.0.1:PORT") that stands in for every
  // host of the venue (live, demo, testnet), paths unchanged, with fast
  // retries and no pacing.
  std::optional<std::string> base_url;
  WallClock clock;  // empty: the system clock
  // The venue's own waits (polls, back-offs, request windows) multiplied by
  // this; tests and the developer tool shorten them.
  double wait_scale = 1.0;
};

[[nodiscard]] std::unique_ptr<Connector> make_binance_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_bybit_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_okx_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_coinbase_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_kucoin_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_kraken_spot_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_kraken_futures_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_bitget_connector(const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_flex_connector(const ConnectorOptions& options);
// Metatrader4 or Metatrader5; the bridge reads local folders, so a base URL means nothing to it.
[[nodiscard]] std::unique_ptr<Connector> make_bridge_connector(core::ProviderId provider,
                                                               const ConnectorOptions& options);
[[nodiscard]] std::unique_ptr<Connector> make_ctrader_connector(const ConnectorOptions& options);

// The connector a build does not carry yet: its descriptor, and check, sync
// (and trendbars, when `own_candles`) failing with connector_not_available.
[[nodiscard]] std::unique_ptr<Connector> make_pending_connector(std::string_view connector_id, bool own_candles);

}  // namespace kavro::connectors
