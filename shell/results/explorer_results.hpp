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

[[nodiscard]] std::string query_trades_result_json(const app::ExplorerPage& page);
[[nodiscard]] std::string trade_detail_json(const TradeDetail& detail);

// The bodies' list and statistics as the result records (moved, not copied).
[[nodiscard]] std::vector<JournalListItem> journal_list_items(std::vector<app::JournalListEntry>&& entries);
[[nodiscard]] JournalStats journal_stats_record(app::JournalStatsResult&& stats);

// A bare array of list items, newest update first; [] for an empty journal.
[[nodiscard]] std::string journal_list_result_json(const std::vector<JournalListItem>& items);
[[nodiscard]] std::string journal_stats_json(const JournalStats& stats);

}  // namespace kavro::results
