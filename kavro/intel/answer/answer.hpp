// The answer builder: one query plan over the closed trades of a view's
// dataset becomes one Italian answer with its evidence, notes and, for
// rankings, trade lists and strategy trends, a table whose rows reopen
// their trades. Pure and never failing: an empty selection or a figure that
// cannot be computed still gives an answer whose sentence says so.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/intel/intel_records.hpp"
#include "kavro/intel/lookup.hpp"

namespace kavro::intel {

// What the question flow hands over beside the plan and the trades.
struct AnswerContext {
  std::optional<std::int64_t> window_start;  // the period's window, copied into the filter's from/to
  std::optional<std::int64_t> window_end;
  std::string currency;                  // the view's reference currency
  AccountLabels account_labels;          // account id -> display name
  JournalStrategies journal_strategies;  // trade key -> journal strategy
  std::string period_label;              // first part of the scope text ("ultimi 30 giorni")
  core::TimeZone timezone = core::TimeZone::utc();
};

// The whole builder. `trades` is the dataset of the period's window (the
// builder applies no time test of its own), read in the dataset's order.
// The plan's period is not read: the context already carries its window
// and label.
[[nodiscard]] QuestionAnswer answer_question(const QueryPlan& plan, std::span<const engine::AnalysisTrade> trades,
                                             const AnswerContext& context);

// A table row's filter: the base, with the group's account, symbol,
// strategy, session, weekday and market lists where the group's is not
// empty, its direction when set and its hour pair when either hour is set.
[[nodiscard]] core::TradeFilter row_filter(const core::TradeFilter& base, const core::TradeFilter& group);

// One row per trade, in order: close time in the zone, account name, symbol,
// direction code, net P&L; the row carries the trade's key.
[[nodiscard]] std::vector<AnswerRow> trade_table_rows(std::span<const engine::AnalysisTrade* const> trades,
                                                      const AnswerContext& context);

// The ids of the accounts whose name equals one of the labels, ASCII letters
// compared without case. Order is the map's (no meaning).
[[nodiscard]] std::vector<core::Uuid> resolve_account_labels(std::span<const std::string> labels,
                                                             const AccountLabels& account_labels);

// Byte equality after folding A-Z onto a-z; other bytes compare exactly.
[[nodiscard]] bool equals_ascii_fold(std::string_view a, std::string_view b);

// The Italian label of a metric ("P&L netto", "win rate", ...), lower case
// as stored, and its catalogue key ("net_pnl", "total_fees", ...).
[[nodiscard]] std::string_view metric_label(PlanMetric metric);
[[nodiscard]] std::string_view metric_catalogue_key(PlanMetric metric);

}  // namespace kavro::intel
