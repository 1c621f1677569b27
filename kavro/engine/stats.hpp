// The statistics summary of a set of analysis trades: 38 figures under their
// catalogue keys, each with unit, quality and sample size. A figure that
// cannot be computed carries no value, the quality unavailable and an
// Italian reason, never a zero. Pure functions; they never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine {

enum class MetricUnit : std::uint8_t { Money = 0, Percent = 1, Ratio = 2, Count = 3, DurationMs = 4, RMultiple = 5 };
[[nodiscard]] std::string_view metric_unit_name(MetricUnit unit);

struct MetricValue {
  std::string id;
  std::optional<core::Decimal> value;
  MetricUnit unit = MetricUnit::Count;
  core::DataQuality quality = core::DataQuality::Complete;
  std::uint32_t sample_size = 0;
  std::optional<std::string> note_it;
  std::optional<std::int64_t> trade_id;
  friend bool operator==(const MetricValue&, const MetricValue&) = default;
};

struct SummaryOptions {
  double risk_free_rate_pct = 0.0;
  std::optional<core::Decimal> capital;
  core::TimeZone zone = core::TimeZone::utc();
};

struct StatsSummary {
  std::vector<MetricValue> metrics;  // the 38 figures, total_trades ... sortino
  std::string currency;
  std::vector<std::string> notes_it;
  std::uint32_t excluded_trades = 0;
  core::DataQuality quality = core::DataQuality::Complete;

  // The figure under a key; aborts for a key the summary does not hold.
  [[nodiscard]] const MetricValue& metric(std::string_view id) const;
};

// The 38 keys in their order.
[[nodiscard]] std::span<const std::string_view> summary_metric_keys();

[[nodiscard]] StatsSummary trade_stats_summary(std::span<const AnalysisTrade> trades, const SummaryOptions& options);
// The same summary given counted_in_curve_order(trades), for callers that
// already hold that ordering.
[[nodiscard]] StatsSummary trade_stats_summary_in_order(std::span<const AnalysisTrade> trades,
                                                        std::span<const AnalysisTrade* const> ordered,
                                                        const SummaryOptions& options);

// The net P&L of every calendar day (in the zone) from the first to the last
// close of the included trades, days without trades at 0.
[[nodiscard]] std::vector<std::pair<core::NaiveDate, core::Decimal>> daily_pnl_by_day(
    std::span<const AnalysisTrade> trades, const core::TimeZone& zone);
// Returns on compounding equity from the capital; absent once the equity
// before a day is not positive.
[[nodiscard]] std::optional<std::vector<double>> daily_returns_on_capital(
    std::span<const std::pair<core::NaiveDate, core::Decimal>> days, const core::Decimal& capital);

// A ratio or the lower-case reason it is missing.
using RatioOrReason = std::variant<double, std::string>;
// Annualised (√365) Sharpe and Sortino of daily returns.
[[nodiscard]] std::pair<RatioOrReason, RatioOrReason> sharpe_sortino(std::span<const double> returns,
                                                                     double risk_free_rate_pct);

[[nodiscard]] MetricValue new_stat_entry(std::string_view id, std::optional<core::Decimal> value, MetricUnit unit,
                                         core::DataQuality quality, std::uint32_t sample_size);
[[nodiscard]] MetricValue unavailable_metric(std::string_view id, MetricUnit unit, std::uint32_t sample_size,
                                             std::string_view reason);
// x rounded half to even to `places` decimals via its shortest digits,
// normalised; absent for NaN, the infinities and values beyond the decimal range.
[[nodiscard]] std::optional<core::Decimal> decimal_from_f64_rounded(double x, std::uint32_t places);
// The average of millisecond durations rounded half to even to whole ms.
[[nodiscard]] MetricValue mean_duration_metric(std::string_view id, std::span<const std::int64_t> durations,
                                               core::DataQuality quality, std::string_view empty_reason);
[[nodiscard]] core::Decimal sum_decimals(std::span<const core::Decimal> values);
// The first character replaced by its upper case.
[[nodiscard]] std::string capitalize_first(std::string_view text);

// "totalTrades" for "total_trades".
[[nodiscard]] std::string camel_case_key(std::string_view snake);

void write_metric_value_json(std::string& out, const MetricValue& m);
[[nodiscard]] std::string stats_summary_json(const StatsSummary& s);

}  // namespace kavro::engine
