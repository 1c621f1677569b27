// The intelligence service's answers as the interface reads them: the answer
// to a question with the plan it was computed from, the insight cards, and
// the status of the language-model set-up. The service fills these; the
// result writers take them as they are. Stored documents (the disclosed
// request body) are carried unchanged.
//
// Header only for now: the intelligence service brings the sources.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::intel {

enum class QueryIntent { Metric, Ranking, TopTrades, FeeSavings, StrategyTrend, Insights };
enum class PlanMetric {
  NetPnl, GrossPnl, Fees, WinRate, ProfitFactor, Expectancy, TradeCount, AvgDuration, MaxDrawdown, AvgWin, AvgLoss
};
enum class PlanGroupBy { Account, Symbol, Strategy, Session, Hour, Weekday, Direction, Market };
enum class SortOrder { Asc, Desc };
// The named periods, then the rolling one (which alone carries a value).
enum class PlanPeriodKind { Today, Yesterday, ThisWeek, LastWeek, ThisMonth, LastMonth, ThisYear, LastYear, All, LastDays };
// Who turned the question into a plan.
enum class Planner { Rules, ApiLlm, LocalLlm };
enum class InsightKind {
  BestHours, WorstHours, BestWeekdays, WorstWeekdays, BestSession, WorstSession, BestAssets, WorstAssets,
  PositiveStrategy, NegativeStrategy, HighFees, UnfavourableRiskReward, WinRateChange, DrawdownIncrease,
  LosersHeldLonger, WinnersCutShorter, LongShortDifference, BeforeLosingStreaks, PerformanceChange, SampleTooSmall
};
enum class Reliability { High, Medium, Low, Insufficient };
enum class EvidenceType { StatisticalTest, Observation };

struct PlanPeriod {
  PlanPeriodKind kind = PlanPeriodKind::All;
  std::uint32_t value = 0;  // days; meaningful for LastDays only
};

struct QueryPlan {
  QueryIntent intent = QueryIntent::Metric;
  std::optional<PlanMetric> metric;
  std::optional<PlanGroupBy> group_by;
  SortOrder order = SortOrder::Desc;
  std::optional<std::uint32_t> limit;
  std::optional<PlanPeriod> period;
  std::vector<std::string> accounts;
  std::vector<std::string> symbols;
  std::vector<core::TradingSession> sessions;
  std::optional<core::Direction> direction;
  std::optional<std::uint32_t> reduction_pct;
  // The weekday a weekday ranking names (1 Monday ... 7 Sunday), from a
  // question such as "quanto guadagno il lunedì?". Not part of the plan's
  // JSON form: the answer's sentence and evidence carry it.
  std::optional<std::uint8_t> named_weekday;
  // The weekdays (1 Monday ... 7 Sunday, ascending) a question set against
  // each other ("il lunedì o il venerdì"): the trades of those days only,
  // and in a ranking by weekday their rows alone. Not part of the plan's
  // JSON form either: the answer's scope and evidence filter carry them.
  std::vector<std::uint8_t> weekdays;
};

struct AnswerRow {
  std::vector<std::string> cells;  // formatted, one per column
  std::optional<std::string> trade_key;
  std::optional<core::TradeFilter> filter;
};

struct AnswerTable {
  std::vector<std::string> columns;
  std::vector<AnswerRow> rows;
};

struct AnswerEvidence {
  std::uint32_t sample_size = 0;
  std::vector<std::string> trade_keys;
  core::TradeFilter filter;
  std::optional<std::string> metric_id;
  std::string method_it;
};

struct InsightEvidence {
  EvidenceType evidence_type = EvidenceType::Observation;
  std::string metric_it;
  std::optional<double> value;
  std::optional<double> baseline;
  std::string unit;
  std::optional<std::string> test;
  std::optional<double> p_value;
  std::optional<double> q_value;
  std::optional<double> ci_low;
  std::optional<double> ci_high;
  std::uint32_t sample_size = 0;
  std::optional<std::uint32_t> baseline_size;
};

struct Insight {
  std::string id;
  InsightKind kind = InsightKind::SampleTooSmall;
  std::string title_it;
  std::string description_it;
  std::vector<std::string> accounts;
  std::optional<std::int64_t> period_from;
  std::optional<std::int64_t> period_to;
  std::uint32_t sample_size = 0;
  InsightEvidence evidence;
  Reliability reliability = Reliability::Insufficient;
  std::vector<std::string> limitations_it;
  std::vector<std::string> related_trade_keys;
  core::TradeFilter filter;
  double score = 0;  // written null when not finite
};

struct QuestionAnswer {
  QueryPlan plan;
  std::string text_it;
  std::optional<AnswerTable> table;
  AnswerEvidence evidence;
  bool hypothetical = false;
  std::vector<std::string> notes_it;
  std::vector<Insight> insights;
};

struct NotUnderstood {
  std::string message_it;
  std::vector<std::string> suggestions;
};

// What was sent to a language model.
struct ModelDisclosure {
  std::string endpoint;
  core::json::Value payload;  // the request body, unchanged
  bool masked = false;        // account names replaced by neutral labels
};

struct AskQuestionResult {
  std::int64_t conversation_id = 0;
  std::string question;  // trimmed
  std::optional<QuestionAnswer> answer;
  std::optional<NotUnderstood> not_understood;
  std::optional<ModelDisclosure> disclosure;  // none when no model was called
  Planner planner = Planner::Rules;
  std::vector<std::string> notes_it;
};

struct AiStatus {
  std::string mode;  // the stored setting's text, unvalidated ("off" included)
  bool api_key_present = false;
  bool local_llm_enabled = false;
  std::optional<bool> local_llm_reachable;  // none when the local model was not asked
  std::vector<std::string> models;
};

}  // namespace kavro::intel

namespace kavro::core {

template <>
struct EnumTable<intel::QueryIntent> {
  static constexpr std::string_view kind_name = "QueryIntent";
  static constexpr std::array<EnumEntry<intel::QueryIntent>, 6> entries{{
      {intel::QueryIntent::Metric, "metric"},
      {intel::QueryIntent::Ranking, "ranking"},
      {intel::QueryIntent::TopTrades, "top_trades"},
      {intel::QueryIntent::FeeSavings, "fee_savings"},
      {intel::QueryIntent::StrategyTrend, "strategy_trend"},
      {intel::QueryIntent::Insights, "insights"},
  }};
};

template <>
struct EnumTable<intel::PlanMetric> {
  static constexpr std::string_view kind_name = "PlanMetric";
  static constexpr std::array<EnumEntry<intel::PlanMetric>, 11> entries{{
      {intel::PlanMetric::NetPnl, "net_pnl"},
      {intel::PlanMetric::GrossPnl, "gross_pnl"},
      {intel::PlanMetric::Fees, "fees"},
      {intel::PlanMetric::WinRate, "win_rate"},
      {intel::PlanMetric::ProfitFactor, "profit_factor"},
      {intel::PlanMetric::Expectancy, "expectancy"},
      {intel::PlanMetric::TradeCount, "trade_count"},
      {intel::PlanMetric::AvgDuration, "avg_duration"},
      {intel::PlanMetric::MaxDrawdown, "max_drawdown"},
      {intel::PlanMetric::AvgWin, "avg_win"},
      {intel::PlanMetric::AvgLoss, "avg_loss"},
  }};
};

template <>
struct EnumTable<intel::PlanGroupBy> {
  static constexpr std::string_view kind_name = "PlanGroupBy";
  static constexpr std::array<EnumEntry<intel::PlanGroupBy>, 8> entries{{
      {intel::PlanGroupBy::Account, "account"},
      {intel::PlanGroupBy::Symbol, "symbol"},
      {intel::PlanGroupBy::Strategy, "strategy"},
      {intel::PlanGroupBy::Session, "session"},
      {intel::PlanGroupBy::Hour, "hour"},
      {intel::PlanGroupBy::Weekday, "weekday"},
      {intel::PlanGroupBy::Direction, "direction"},
      {intel::PlanGroupBy::Market, "market"},
  }};
};

template <>
struct EnumTable<intel::SortOrder> {
  static constexpr std::string_view kind_name = "SortOrder";
  static constexpr std::array<EnumEntry<intel::SortOrder>, 2> entries{{
      {intel::SortOrder::Asc, "asc"},
      {intel::SortOrder::Desc, "desc"},
  }};
};

template <>
struct EnumTable<intel::PlanPeriodKind> {
  static constexpr std::string_view kind_name = "PlanPeriodKind";
  static constexpr std::array<EnumEntry<intel::PlanPeriodKind>, 10> entries{{
      {intel::PlanPeriodKind::Today, "today"},
      {intel::PlanPeriodKind::Yesterday, "yesterday"},
      {intel::PlanPeriodKind::ThisWeek, "this_week"},
      {intel::PlanPeriodKind::LastWeek, "last_week"},
      {intel::PlanPeriodKind::ThisMonth, "this_month"},
      {intel::PlanPeriodKind::LastMonth, "last_month"},
      {intel::PlanPeriodKind::ThisYear, "this_year"},
      {intel::PlanPeriodKind::LastYear, "last_year"},
      {intel::PlanPeriodKind::All, "all"},
      {intel::PlanPeriodKind::LastDays, "last_days"},
  }};
};

template <>
struct EnumTable<intel::Planner> {
  static constexpr std::string_view kind_name = "Planner";
  static constexpr std::array<EnumEntry<intel::Planner>, 3> entries{{
      {intel::Planner::Rules, "rules"},
      {intel::Planner::ApiLlm, "api_llm"},
      {intel::Planner::LocalLlm, "local_llm"},
  }};
};

template <>
struct EnumTable<intel::InsightKind> {
  static constexpr std::string_view kind_name = "InsightKind";
  static constexpr std::array<EnumEntry<intel::InsightKind>, 20> entries{{
      {intel::InsightKind::BestHours, "best_hours"},
      {intel::InsightKind::WorstHours, "worst_hours"},
      {intel::InsightKind::BestWeekdays, "best_weekdays"},
      {intel::InsightKind::WorstWeekdays, "worst_weekdays"},
      {intel::InsightKind::BestSession, "best_session"},
      {intel::InsightKind::WorstSession, "worst_session"},
      {intel::InsightKind::BestAssets, "best_assets"},
      {intel::InsightKind::WorstAssets, "worst_assets"},
      {intel::InsightKind::PositiveStrategy, "positive_strategy"},
      {intel::InsightKind::NegativeStrategy, "negative_strategy"},
      {intel::InsightKind::HighFees, "high_fees"},
      {intel::InsightKind::UnfavourableRiskReward, "unfavourable_risk_reward"},
      {intel::InsightKind::WinRateChange, "win_rate_change"},
      {intel::InsightKind::DrawdownIncrease, "drawdown_increase"},
      {intel::InsightKind::LosersHeldLonger, "losers_held_longer"},
      {intel::InsightKind::WinnersCutShorter, "winners_cut_shorter"},
      {intel::InsightKind::LongShortDifference, "long_short_difference"},
      {intel::InsightKind::BeforeLosingStreaks, "before_losing_streaks"},
      {intel::InsightKind::PerformanceChange, "performance_change"},
      {intel::InsightKind::SampleTooSmall, "sample_too_small"},
  }};
};

template <>
struct EnumTable<intel::Reliability> {
  static constexpr std::string_view kind_name = "Reliability";
  static constexpr std::array<EnumEntry<intel::Reliability>, 4> entries{{
      {intel::Reliability::High, "high"},
      {intel::Reliability::Medium, "medium"},
      {intel::Reliability::Low, "low"},
      {intel::Reliability::Insufficient, "insufficient"},
  }};
};

template <>
struct EnumTable<intel::EvidenceType> {
  static constexpr std::string_view kind_name = "EvidenceType";
  static constexpr std::array<EnumEntry<intel::EvidenceType>, 2> entries{{
      {intel::EvidenceType::StatisticalTest, "statistical_test"},
      {intel::EvidenceType::Observation, "observation"},
  }};
};

}  // namespace kavro::core
