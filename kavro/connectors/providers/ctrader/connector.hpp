// The cTrader connector: every operation opens its own channel (connection,
// application and account authorisation), works on it one request at a
// time and closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/ctrader/ws.hpp"
#include "kavro/connectors/support/clock.hpp"

namespace kavro::connectors::ctrader {

struct CtraderConnectorConfig {
  CtraderConnectionSettings settings;
  TransportFactory transport;                 // empty: the live and demo hosts over TLS
  std::shared_ptr<CtraderClock> clock;        // empty: real time
  WallClock wall_clock;                       // UTC ms of "now"
};

[[nodiscard]] std::unique_ptr<Connector> make_ctrader_connector_with(CtraderConnectorConfig config);

// The connection here may not be the first one dialled: when the linked account is a demo one and
// the live host was tried first, the channel moves to a second connection.
struct CtraderChannel {
  CtraderConnection connection;
  std::vector<TokenAccount> accounts;
  TokenAccount account;
};

// A missing access token fails before anything is dialled, and a token with a trading scope fails
// before the account is authorised.
[[nodiscard]] std::expected<CtraderChannel, ConnectorError> open_ctrader_channel(const CtraderConnectorConfig& config,
                                                                                 const SyncRequest& request);
// The details end up in context; the return value tells only success or failure.
[[nodiscard]] std::expected<void, ConnectorError> load_symbol_details(CtraderConnection& connection,
                                                                      std::int64_t account,
                                                                      const std::vector<std::int64_t>& ids,
                                                                      CtraderContext& context);

enum class HistoryKind { Deals, Orders, CashMovements };
// Times are UTC ms. It follows hasMore page by page, and when the server calls the range too wide
// it halves it, earlier half first, until a piece is under an hour.
[[nodiscard]] std::expected<std::vector<Value>, ConnectorError> fetch_history_pages(CtraderConnection& connection,
                                                                                   std::int64_t account,
                                                                                   HistoryKind kind, std::int64_t from,
                                                                                   std::int64_t to);
// The cursor is committed window by window, so a failure or cancel keeps the windows already
// finished.
[[nodiscard]] std::expected<SyncStats, ConnectorError> sync_ctrader_history(CtraderConnection& connection,
                                                                            const TokenAccount& account,
                                                                            const SyncRequest& request, SyncSink& sink,
                                                                            std::int64_t now);

// The next sync starts from the time saved under this key, so renaming it would lose the saved
// position.
inline constexpr std::string_view kHistoryCursor = "ctrader:history:to";
// Seven days: 7 × 86'400'000 ms.
inline constexpr std::int64_t kWindowMs = 604'800'000;

}  // namespace kavro::connectors::ctrader
