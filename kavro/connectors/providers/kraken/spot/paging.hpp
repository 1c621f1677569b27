// Where a Kraken spot history section stands between pages and runs.
//
// Kraken pages Ledgers, TradesHistory and ClosedOrders by offset: 50 items
// a page, newest first, between `start` (exclusive) and `end` (inclusive),
// with the total `count` of the window. A pass freezes its window (end =
// the pass's first "now" in whole seconds), so items arriving meanwhile
// cannot shift the offsets, and asks ofs = items read so far until a page
// is empty or ofs reaches count. The stored form is
//   {"watermark": s|null, "run": null | {"start": s|null, "cursor": "{ofs}:{end}", "max_seen": s|null}}
// (seconds); the watermark moves only when a pass ends, so an interrupted
// pass never claims the history it has not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/json/value.hpp"

namespace kavro::connectors::kraken {

enum class HistorySection { Ledger = 0, Trades = 1, ClosedOrders = 2 };

struct KrakenRunState {
  std::optional<std::int64_t> watermark;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> max_seen;
  std::optional<std::string> cursor;
  bool resumed = false;
  bool done = false;
  // The cursor's parts: items read so far in the pass and its frozen end.
  std::uint64_t ofs = 0;
  std::optional<std::int64_t> end;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] KrakenRunState kraken_run_state_read(const core::json::Value* stored,
                                                   std::optional<std::int64_t> history_start_ms, bool full);
// Fixes the window's end for a pass that has none yet.
void kraken_begin_pass(KrakenRunState& state, std::int64_t now_secs);
// Drops a resumed pass's position: it starts again from its stored start.
void kraken_restart_pass(KrakenRunState& state);
// start (when known), end, ofs.
[[nodiscard]] QueryPairs kraken_run_params(const KrakenRunState& state);
[[nodiscard]] QueryPairs kraken_section_params(HistorySection section);
// After a page of `items` items whose newest time is page_max, with the
// window's total `count` when Kraken gave one; returns the value to store.
[[nodiscard]] core::json::Value kraken_run_state_advance(KrakenRunState& state, std::optional<std::int64_t> page_max,
                                                         std::uint64_t items, std::optional<std::int64_t> count);
// "{ofs}:{end}" read back; nothing when malformed.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::int64_t>> parse_run_cursor(std::string_view cursor);

}  // namespace kavro::connectors::kraken
