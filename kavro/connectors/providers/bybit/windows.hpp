// The history walks of a Bybit sync: the window walk shared by every
// windowed stream, the pages of one window (split in halves when a window
// holds more than a walk may read), and the feeders that note the
// instruments of what they hand over.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/providers/bybit/sync.hpp"

namespace kavro::connectors::bybit {

struct WalkSpec {
  std::string key;
  std::int64_t floor = 0;
  std::int64_t window = kWeek;
  std::int64_t overlap = kTenMinutes;
  bool stop_on_empty = false;
  std::uint32_t max_empty = 0;
};

// Returns the window's row count.
using WindowBody = std::function<std::expected<std::uint64_t, ConnectorError>(std::int64_t start, std::int64_t end)>;

// Reads the stored WindowState, walks the windows (catch-up, then backfill),
// polls cancellation before each and commits the state after each.
[[nodiscard]] std::expected<void, ConnectorError> walk_windows(BybitSyncCtx& ctx, const WalkSpec& spec,
                                                               const WindowBody& body);

// Every page of a list that has no time window; a list cut at the page
// bound warns once with `label`.
[[nodiscard]] std::expected<std::vector<Value>, ConnectorError> list_pages(BybitSyncCtx& ctx,
                                                                           const net::ReadEndpoint& endpoint,
                                                                           const QueryPairs& query,
                                                                           std::string_view label);
// The pages of [start, end): `before` pairs, then startTime, endTime (end − 1)
// and limit. A window cut at the page bound is read again as two halves,
// down to one minute, so no fill is left out while the window counts as read.
[[nodiscard]] std::expected<std::vector<Value>, ConnectorError> window_pages(
    BybitSyncCtx& ctx, const net::ReadEndpoint& endpoint, const QueryPairs& before, std::int64_t start,
    std::int64_t end, std::string_view limit, std::string_view label);

// Rows in the array `member` ("list" or "rows") of each page.
[[nodiscard]] std::uint64_t count_rows(const std::vector<Value>& pages, std::string_view member);

[[nodiscard]] std::expected<void, ConnectorError> push_orders(BybitSyncCtx& ctx, std::vector<db::Order> rows);
[[nodiscard]] std::expected<void, ConnectorError> push_levels(BybitSyncCtx& ctx, std::vector<db::LevelEvent> rows);
[[nodiscard]] std::expected<void, ConnectorError> push_executions(BybitSyncCtx& ctx, std::vector<db::Execution> rows);
[[nodiscard]] std::expected<void, ConnectorError> push_ledger(BybitSyncCtx& ctx, std::vector<db::LedgerEntry> rows);

// Stage 3: orders with fills per category, then closed P&L.
[[nodiscard]] std::expected<void, ConnectorError> history_step(BybitSyncCtx& ctx);
// Stage 4: transaction log, deposits, internal deposits, withdrawals, transfers.
[[nodiscard]] std::expected<void, ConnectorError> ledger_step(BybitSyncCtx& ctx);
// Stage 5: pre-upgrade fills per derivative category and the USDC log.
[[nodiscard]] std::expected<void, ConnectorError> pre_upgrade_step(BybitSyncCtx& ctx);

}  // namespace kavro::connectors::bybit
