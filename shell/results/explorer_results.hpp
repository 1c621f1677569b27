// The JSON of the trade explorer and the journal pages: one page of a
// view's trades, one trade in full detail, the journal list and the journal
// statistics. The records' field tables are in tables.hpp; the page's is
// here, with the conversions from the bodies' own records.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/journal/journal.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

template <>
struct Record<app::ExplorerPage> {
  using T = app::ExplorerPage;
  static constexpr std::string_view name = "TradePage";
  static constexpr auto fields =
      std::tuple{field("rows", &T::rows), field("total", &T::total), field("offset", &T::offset)};
};

// The body's list item under the result's keys, written as it comes: a
// long journal's items are not moved into a second record first.
template <>
struct Record<app::JournalListEntry> {
  using T = app::JournalListEntry;
  static constexpr std::string_view name = "JournalListItem";
  static constexpr auto fields =
      std::tuple{field("entry", &T::entry), field("orphan", &T::orphan), field("trade", &T::trade)};
};

[[nodiscard]] std::string query_trades_result_json(const app::ExplorerPage& page);
[[nodiscard]] std::string trade_detail_json(const TradeDetail& detail);

// The body's statistics as the result record (moved, not copied).
[[nodiscard]] JournalStats journal_stats_record(app::JournalStatsResult&& stats);

// A bare array of list items, newest update first; [] for an empty journal.
[[nodiscard]] std::string journal_list_result_json(const std::vector<app::JournalListEntry>& items);
[[nodiscard]] std::string journal_stats_json(const JournalStats& stats);

}  // namespace kavro::results
