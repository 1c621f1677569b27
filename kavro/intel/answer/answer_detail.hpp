// The parts of the answer builder shared by its translation units: the state
// every intent reads, and the ranking, what-if and strategy-trend branches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/answer/answer.hpp"
#include "kavro/intel/insights/insights.hpp"

namespace kavro::intel {

// The evidence lists at most this many trade keys, the last selected first.
inline constexpr std::size_t kMaxEvidenceKeys = 200;

struct AnswerState {
  const QueryPlan& plan;
  const AnswerContext& context;
  // The closed trades with a result, in the dataset's order; for a count of
  // closed trades (metric and ranking), every closed trade of the scope.
  const TradeRefs& selection;
  std::string scope;           // the scope text every sentence ends with
  // Closed trades of the same scope left out for want of a rate.
  engine::ExcludedTrades excluded;
};

// "Asia", "Londra", "New York", "sovrapposizione Londra/New York", "fuori sessione".
[[nodiscard]] std::string_view session_label(core::TradingSession s);
// "lunedì" ... "domenica" for 1 (Monday) ... 7 (Sunday).
[[nodiscard]] std::string_view weekday_name(int day);

struct RankingGroup {
  core::TradeFilter filter;
  std::string label;
  std::string value_text;
  double value = 0;
  std::uint64_t trade_count = 0;
};

// The group's figure from its own summary; none when the metric has no value.
[[nodiscard]] std::optional<RankingGroup> rank_group(const core::TradeFilter& filter, const std::string& label,
                                                     std::span<const TradeRef> trades, const AnswerContext& context,
                                                     PlanMetric metric);
// The first `count` groups: label, value text, plain trade count; the row
// filter of the base and the group.
[[nodiscard]] std::vector<AnswerRow> group_table_rows(std::span<const RankingGroup> groups, std::size_t count,
                                                      const core::TradeFilter& base);

[[nodiscard]] std::vector<AnswerRow> strategy_trend_rows(std::span<const StrategyTrendResult> results,
                                                         std::span<const engine::BhAdjusted> q_values,
                                                         std::string_view currency, const core::TradeFilter& base);

void answer_ranking(const AnswerState& s, QuestionAnswer& answer);
void answer_fee_savings(const AnswerState& s, QuestionAnswer& answer);
void answer_strategy_trend(const AnswerState& s, QuestionAnswer& answer);

}  // namespace kavro::intel
