// The JSON of the prop-firm results: one challenge evaluation (its rule
// checks, daily-loss days and verdict) and the entries of the prop overview.
// One writer serves every place an evaluation appears; an absent one is
// written as null.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/prop/prop_records.hpp"
#include "kavro/engine/prop/prop_rules.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// Maps one rule check to JSON. The evaluation nests this shape under profitTarget, dailyLoss,
// maxLoss, tradingDays, consistency and positionSize, so a key changed here changes in all of
// them. For a rule that is not configured, the tests expect limit and ok as null and certainty
// still filled in.
template <>
struct Record<engine::PropRuleResult> {
  using T = engine::PropRuleResult;
  // Differs from the C++ type name, PropRuleResult. The JSON the tests expect carries no type
  // name.
  static constexpr std::string_view name = "PropRuleCheck";
  // Each entry ties a JSON key to a member pointer, and the tuple order is the key order of the
  // output. The tests compare raw text, so moving a line breaks them even when the values stay the
  // same.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("labelIt", &T::label_it),
      field("configured", &T::configured),
      field("limit", &T::limit),
      field("value", &T::value),
      field("ok", &T::ok),
      field("certainty", &T::certainty),
      field("noteIt", &T::note_it),
  };
};

// One element of dailyLossDays. Amounts come out as quoted decimal strings, while startTime and
// endTime are bare millisecond numbers. startEquity and minEquity are null when no snapshot
// supplies them.
template <>
struct Record<engine::DailyLossDay> {
  using T = engine::DailyLossDay;
  static constexpr std::string_view name = "DailyLossDay";
  static constexpr auto fields = std::tuple{
      field("day", &T::day),
      field("startTime", &T::start_time),
      field("endTime", &T::end_time),
      field("startBalance", &T::start_balance),
      field("startEquity", &T::start_equity),
      field("reference", &T::reference),
      field("referenceCertainty", &T::reference_certainty),
      field("limit", &T::limit),
      field("floor", &T::floor),
      field("minBalance", &T::min_balance),
      field("minEquity", &T::min_equity),
      field("maxLoss", &T::max_loss),
      field("usagePct", &T::usage_pct),
      field("breached", &T::breached),
      field("certainty", &T::certainty),
      field("hadOpenPositions", &T::had_open_positions),
      field("noteIt", &T::note_it),
  };
};

// The last step of an evaluation, nested under verdict. It also works alone: the cascade test
// passes just this member to to_json.
template <>
struct Record<engine::PropVerdict> {
  using T = engine::PropVerdict;
  static constexpr std::string_view name = "PropVerdict";
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("certainty", &T::certainty),
      field("summaryIt", &T::summary_it),
      field("missingIt", &T::missing_it),
      field("declaredStatus", &T::declared_status),
  };
};

// Builds on the three specializations above, because its members hold those types. They have to
// stay declared before any code that would instantiate Record for them, so keep nested records
// ahead of the records that use them.
template <>
struct Record<engine::PropEvaluation> {
  using T = engine::PropEvaluation;
  static constexpr std::string_view name = "PropEvaluation";
  // A new member needs an entry here and a matching place in empty_document of the test, which
  // lists every key in this order.
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id),
      field("rulesVersion", &T::rules_version),
      field("currency", &T::currency),
      field("nominalCapital", &T::nominal_capital),
      field("evaluatedAt", &T::evaluated_at),
      field("balance", &T::balance),
      field("balanceCertainty", &T::balance_certainty),
      field("equity", &T::equity),
      field("equityTime", &T::equity_time),
      field("currentValue", &T::current_value),
      field("currentValueCertainty", &T::current_value_certainty),
      field("profit", &T::profit),
      field("openTrades", &T::open_trades),
      field("profitTarget", &T::profit_target),
      field("profitTargetProgressPct", &T::profit_target_progress_pct),
      field("dailyLoss", &T::daily_loss),
      field("dailyLossDays", &T::daily_loss_days),
      field("dailyLossDistance", &T::daily_loss_distance),
      field("maxLoss", &T::max_loss),
      field("maxLossFloor", &T::max_loss_floor),
      field("maxLossDistance", &T::max_loss_distance),
      field("maxLossLocked", &T::max_loss_locked),
      field("tradingDays", &T::trading_days),
      field("tradingDaysCompleted", &T::trading_days_completed),
      field("consistency", &T::consistency),
      field("bestDay", &T::best_day),
      field("positionSize", &T::position_size),
      field("payouts", &T::payouts),
      field("challengeFees", &T::challenge_fees),
      field("challengeRefunds", &T::challenge_refunds),
      field("netCash", &T::net_cash),
      field("traderShare", &T::trader_share),
      field("customRules", &T::custom_rules),
      field("verdict", &T::verdict),
      field("notesIt", &T::notes_it),
  };
};

// Wraps an evaluation together with its account and rule data. The evaluation key reuses the
// record above, so both outputs of this header share one shape.
template <>
struct Record<app::PropOverviewEntry> {
  using T = app::PropOverviewEntry;
  // Also differs from the C++ type, which is PropOverviewEntry.
  static constexpr std::string_view name = "PropOverviewItem";
  static constexpr auto fields = std::tuple{
      field("account", &T::account),
      field("rules", &T::rules),
      field("versions", &T::versions),
      field("evaluation", &T::evaluation),
  };
};

// The evaluation, or null.
[[nodiscard]] std::string prop_evaluation_json(const std::optional<engine::PropEvaluation>& evaluation);
// A bare array of overview items.
[[nodiscard]] std::string prop_overview_json(const std::vector<app::PropOverviewEntry>& entries);

}  // namespace kavro::results
