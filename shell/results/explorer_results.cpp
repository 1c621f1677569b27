/*
 * Converts the journal's statistics into the result record and writes the explorer and journal
 * results as JSON. The statistics take two steps: journal_stats_record moves them into a
 * JournalStats, which journal_stats_json then writes. The other results go straight to to_json.
 */
#include "shell/results/explorer_results.hpp"

#include <utility>

namespace kavro::results {

namespace {

Breakdown breakdown_of(app::DimensionBreakdown&& b) { return Breakdown{b.dimension, std::move(b.groups)}; }

// Moves the strings out of the source and copies the counts; order and repeated values stay as
// they came.
std::vector<ValueCount> value_counts(std::vector<app::JournalValueCount>&& from) {
  std::vector<ValueCount> out;
  out.reserve(from.size());
  for (auto& v : from) out.push_back({std::move(v.value), v.count});
  return out;
}

}  // namespace

std::string query_trades_result_json(const app::ExplorerPage& page) { return to_json(page); }
std::string trade_detail_json(const TradeDetail& detail) { return to_json(detail); }

JournalStats journal_stats_record(app::JournalStatsResult&& stats) {
  JournalStats out;
  // breakdown_of carries over just the dimension and the groups, so these two figures are taken
  // separately, from by_strategy; those of by_tag are not read.
  out.excluded_trades = stats.by_strategy.excluded_trades;
  out.missing_rates = stats.by_strategy.missing_rates;
  out.by_strategy = breakdown_of(std::move(stats.by_strategy));
  out.by_tag = breakdown_of(std::move(stats.by_tag));
  out.strategies = value_counts(std::move(stats.strategies));
  out.tags = value_counts(std::move(stats.tags));
  out.mistakes = value_counts(std::move(stats.mistakes));
  out.emotions = value_counts(std::move(stats.emotions));
  return out;
}

std::string journal_list_result_json(const std::vector<app::JournalListEntry>& items) { return to_json(items); }
std::string journal_stats_json(const JournalStats& stats) { return to_json(stats); }

}  // namespace kavro::results
