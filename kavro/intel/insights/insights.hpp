// Insights: short Italian findings about the closed trades of one view, each
// with the statistic behind it, the test that was run, a reliability grade,
// the trades it rests on and a filter that reopens them in the explorer.
//
// generate_insights is a pure, deterministic function of its input: no
// clock, no storage, no random state beyond the bootstrap's fixed seed 7.
// The same trades always give the same cards, ids, texts and order. It never
// fails; fewer than 30 evaluable trades give one card that says so. Every
// sort of visible output is stable with a total comparator (NaN last).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/intel_records.hpp"
#include "kavro/intel/lookup.hpp"

namespace kavro::intel {

struct InsightsInput {
  std::span<const engine::AnalysisTrade> trades;  // the view's trades, any order; only read
  std::string currency;                           // reference currency code
  AccountLabels account_labels;
  JournalStrategies journal_strategies;
  core::TimeZone timezone = core::TimeZone::utc();  // local hours and weekdays of open times
};

using TradeRef = const engine::AnalysisTrade*;
using TradeRefs = std::vector<TradeRef>;

// The cards, ordered by reliability (high first) then score (higher first),
// ties in the order the checks made them.
[[nodiscard]] std::vector<Insight> generate_insights(const InsightsInput& input);

// Every card rests only on trades with a result in the reference currency:
// when closed trades of the scope were left out for want of a rate, each
// card says how many and which rates, as its last limitation.
void note_excluded_trades(std::vector<Insight>& cards, const engine::ExcludedTrades& excluded);

// ---- shared card rules

inline constexpr std::size_t kMinEvaluableTrades = 30;
inline constexpr std::size_t kMaxRelatedKeys = 200;

// Closed, with a close time and a net result; by close time, ties by id.
[[nodiscard]] TradeRefs evaluable_trades(std::span<const engine::AnalysisTrade> trades);

// "ins-" and the 64-bit FNV-1a hash of the parts (each part's bytes, then
// 0xff XORed in without a multiplication), as 16 lower-case hex digits.
[[nodiscard]] std::string insight_id(std::initializer_list<std::string_view> parts);

// insufficient below 20; high above 49 with p below 0.01; medium with p
// below 0.05; else low.
[[nodiscard]] Reliability test_reliability(std::uint32_t n, double p);

// Sets accounts (labels sorted by bytes, without repeats), periodFrom and
// periodTo from the card's trades.
void set_card_scope(Insight& card, std::span<const TradeRef> trades, const InsightsInput& input);
// The keys of the trades from the last backwards, at most `limit`.
void set_related_keys(Insight& card, std::span<const TradeRef> trades, std::size_t limit = kMaxRelatedKeys);

// ---- helpers

struct RecentWindows {
  TradeRefs previous;  // the w trades just before the recent ones
  TradeRefs recent;    // the last w trades
};
// w = max(30, floor(n / 4)); none when there are fewer than 2w trades.
[[nodiscard]] std::optional<RecentWindows> split_recent_windows(std::span<const TradeRef> trades);

// The middle value (mean of the two middle ones for an even count) after a
// stable sort by <, values that do not compare (NaN) keeping their order;
// NaN for no values.
[[nodiscard]] double median_value(std::span<const double> values);

struct RealisedDrawdown {
  std::optional<core::Decimal> largest_pct;  // of the peak at that moment; only with a start above 0
  std::optional<core::Decimal> current_pct;
  core::Decimal largest;  // largest distance between the running peak and the equity
  core::Decimal current;  // peak minus the equity after the last value
};
// The drawdowns of the curve start + values, in exact decimals; none when a
// sum leaves the decimal range.
[[nodiscard]] std::optional<RealisedDrawdown> realised_drawdown(std::vector<core::Decimal> values,
                                                                std::optional<core::Decimal> start);

// "+" (also for zero) or U+2212 "−" (below zero or NaN), the magnitude's exact
// binary value with 2 places (halves away from zero), a space, the currency.
// A magnitude that is not finite or is 2^96 or more counts as 0.
[[nodiscard]] std::string signed_money_text(double x, std::string_view currency);

// The label of each trade's account, or its id as lower-case hyphenated text.
[[nodiscard]] std::vector<std::string> trade_account_labels(std::span<const TradeRef> trades,
                                                            const AccountLabels& labels);

// A double rounded to a whole number (halves to even), no grouping, "-" for
// a negative one, never "-0".
[[nodiscard]] std::string whole_number_text(double x);

// Less-than that orders NaN after every number: a total order for sorts.
[[nodiscard]] inline bool less_nan_last(double a, double b) {
  if (a != a) return false;
  if (b != b) return true;
  return a < b;
}

// ---- comparison groups

struct ComparisonGroup {
  core::TradeFilter filter;  // the empty filter with only the group's own field
  std::string key;           // "h14", "d1", a session code, a symbol
  std::string label;         // Italian, after "Nelle operazioni"
  TradeRefs trades;          // in evaluation order
};

[[nodiscard]] std::vector<ComparisonGroup> hour_groups(std::map<std::uint32_t, TradeRefs> by_hour);
[[nodiscard]] std::vector<ComparisonGroup> weekday_groups(std::map<std::uint32_t, TradeRefs> by_weekday);
[[nodiscard]] std::vector<ComparisonGroup> session_groups(std::map<std::string, TradeRefs> by_session);
[[nodiscard]] std::vector<ComparisonGroup> symbol_groups(std::map<std::string, TradeRefs> by_symbol);

// The local hour (0-23) and weekday (1 Monday - 7 Sunday) of an instant in
// the zone; an instant outside the calendar counts as 1970-01-01 00:00 UTC.
struct LocalHourWeekday {
  std::uint32_t hour = 0;
  std::uint32_t weekday = 4;
};
[[nodiscard]] LocalHourWeekday local_hour_weekday(std::int64_t ms, const core::TimeZone& zone);

// Welch tests of each group of at least 20 trades against the rest, BH at
// 0.10 over this property's tested groups, and at most a best and a worst
// card, appended in that order.
void compare_groups(std::span<const TradeRef> trades, std::vector<ComparisonGroup> groups, const InsightsInput& input,
                    InsightKind best, InsightKind worst, std::string_view phrase, std::vector<Insight>& cards);

// The input's trades numbered by key and with their net results as doubles,
// built once for the four properties.
struct TradeIndex {
  explicit TradeIndex(std::span<const engine::AnalysisTrade> input);
  const engine::AnalysisTrade* base = nullptr;
  std::size_t size = 0;
  std::uint32_t numbers = 0;                // distinct keys
  std::vector<std::uint32_t> key_number;    // by input position
  std::vector<double> net;                  // by input position; 0 without one
  std::vector<unsigned char> has_net;       // by input position
  // The input position of a trade of the input span, else none.
  [[nodiscard]] std::optional<std::size_t> position(TradeRef t) const;
};
void compare_groups(const TradeIndex& index, std::span<const TradeRef> trades, std::vector<ComparisonGroup> groups,
                    const InsightsInput& input, InsightKind best, InsightKind worst, std::string_view phrase,
                    std::vector<Insight>& cards);

// ---- the checks, each appending its cards

// The trend of each journal strategy with at least 20 trades: its last third
// (at least 10 trades, by close time) against its earlier trades, Welch's
// test, q-values by Benjamini-Hochberg over the strategies tested. The
// strategy-trend answer and the strategy cards tell the same story from it.
struct StrategyTrendResult {
  std::string name;
  engine::WelchTest test;  // recent against earlier
  std::uint64_t trade_count = 0;
};
struct StrategyTrends {
  std::vector<StrategyTrendResult> results;  // byte order of the names
  std::vector<engine::BhAdjusted> q_values;
};
[[nodiscard]] StrategyTrends strategy_trends(std::map<std::string, TradeRefs> by_strategy);
// Listed as worse: q strictly below 0.10 and the earlier mean above the recent one.
[[nodiscard]] bool deteriorated(const StrategyTrendResult& r, double q);
// The q-value of result `i`; 1 when it has none.
[[nodiscard]] double trend_q(const StrategyTrends& trends, std::size_t i);

void check_strategies(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_high_fees(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_risk_reward(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_drawdown(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_long_short(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_win_rate_change(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_holding_times(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_losing_streaks(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards);
void check_performance_change(std::span<const TradeRef> trades, const InsightsInput& input,
                              std::vector<Insight>& cards);

// The Wilson interval of k successes in m at 95 %, bounds clamped to 0 and 1.
struct WilsonBounds {
  double low = 0, high = 1;
};
[[nodiscard]] WilsonBounds wilson_bounds_95(std::uint32_t k, std::uint32_t m);

// The pooled two-proportion z-test's two-sided p-value; none when the
// pooled variance is 0.
[[nodiscard]] std::optional<double> two_proportion_p(std::uint32_t x_recent, std::uint32_t n_recent,
                                                     std::uint32_t x_previous, std::uint32_t n_previous);

}  // namespace kavro::intel
