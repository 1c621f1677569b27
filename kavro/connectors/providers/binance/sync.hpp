// The Binance sync flow: requests through the run's client, the clock step,
// paging by time window and by id, resumable window walks, pair discovery
// and the six phases of a run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/connector/run_context.hpp"
#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/binance/readers.hpp"

namespace kavro::connectors::binance {

using Query = std::vector<std::pair<std::string, std::string>>;

// 2017-07-01T00:00:00Z: nothing is read before it.
inline constexpr std::int64_t kHistoryFloorMs = 1'498'867'200'000;

struct BinanceRun {
  BinanceRun(SyncSink& s, BinanceClient& c, const SyncRequest& a) : ctx(s), sink(&s), client(&c), account(&a) {}

  ConnectorCtx ctx;
  SyncSink* sink;
  BinanceClient* client;
  const SyncRequest* account;
  KnownInstruments instruments;
  FuturesSymbolMap contracts;
  std::int64_t now_ms = 0;
  std::int64_t history_floor_ms = kHistoryFloorMs;
  std::set<std::string> assets;
  std::set<std::string> margin_assets;
  std::vector<std::string> isolated_symbols;
  std::set<std::string> spot_order_symbols;
  std::set<std::string> usdm_symbols;
  std::set<std::string> coinm_pairs;
  bool spot = true;
  bool margin = true;
  bool futures = true;
  bool reset = false;
};

struct MarketFlags {
  bool spot = true;
  bool margin = true;
  bool futures = true;
};
[[nodiscard]] MarketFlags market_flags(const SyncRequest& request);

// Fatal: the run stops at once (bad or unsafe key, refused request, storage, cancellation).
[[nodiscard]] bool is_fatal_sync_error(const ConnectorError& error);

// server time − midpoint of the round trip, stored in the client's offset.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> sync_server_time(BinanceClient& client);
[[nodiscard]] std::expected<net::NetResponse, ConnectorError> binance_send(BinanceClient& client,
                                                                          std::string_view path, const Query& query);
// JSON of a 2xx reply; one clock resync and resend after -1021.
[[nodiscard]] std::expected<core::json::Value, ConnectorError> signed_get_json(BinanceClient& client,
                                                                              std::string_view path,
                                                                              const Query& query);
// Every row of [start, end), halving windows whose reply was full.
[[nodiscard]] std::expected<std::vector<core::json::Value>, ConnectorError> fetch_limit_paged(
    BinanceRun& run, std::string_view path, const Query& base, std::optional<std::string_view> list_key,
    std::uint32_t limit, std::int64_t start, std::int64_t end);

struct WalkParams {
  std::string key;
  std::int64_t floor = 0;
  std::int64_t span = 1;
  std::int64_t look_back = 0;
  bool stop_after_empty = false;
  std::uint32_t empty_count = 0;
};
// Reads [start, end) and pushes its records; the rows it saw.
using WindowStep = std::function<std::expected<std::uint64_t, ConnectorError>(std::int64_t, std::int64_t)>;
[[nodiscard]] std::expected<void, ConnectorError> window_walk(BinanceRun& run, const WalkParams& params,
                                                              const WindowStep& step);

[[nodiscard]] std::expected<void, ConnectorError> sync_income_history(BinanceRun& run, bool coinm);
[[nodiscard]] std::expected<void, ConnectorError> load_futures_contracts(BinanceRun& run, bool coinm);
[[nodiscard]] std::expected<std::uint64_t, ConnectorError> sync_pair_trades(BinanceRun& run, const std::string& symbol,
                                                                           bool margin, bool isolated);
[[nodiscard]] std::expected<void, ConnectorError> sync_pair_orders(BinanceRun& run, const std::string& symbol,
                                                                   bool margin, bool isolated);
[[nodiscard]] std::expected<void, ConnectorError> sync_spot_margin_pairs(BinanceRun& run, bool margin);

// The whole history of the account, in six phases.
[[nodiscard]] std::expected<void, ConnectorError> sync_binance_history(BinanceRun& run);

// (KeyPermissions, warnings): the key judged before any account read.
[[nodiscard]] std::expected<std::pair<KeyPermissions, std::vector<std::string>>, ConnectorError> read_key_permissions(
    BinanceClient& client);

}  // namespace kavro::connectors::binance
