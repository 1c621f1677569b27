// The text forms of the figures in answers: money with its currency, the
// metric texts taken from a statistics summary, holding times; and the
// summary of a set of trades.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/stats.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::intel {

// format_decimal_it with 2 places, a space and the currency; "+" in front
// when the value before rounding is above zero (0.004 gives "+0,00 EUR").
[[nodiscard]] std::string money_text(const core::Decimal& value, std::string_view currency);

// A holding time: "45 min", "2h 5m" or "3g 4h". The milliseconds are the
// value truncated toward zero, NaN as 0, out-of-range values saturated.
[[nodiscard]] std::string duration_text(double ms);

struct MetricValueText {
  double value = 0;  // the summary's figure, sign kept
  std::string text;
};

// The summary entry behind the metric; none when it has no value.
[[nodiscard]] std::string_view summary_key(PlanMetric metric);
[[nodiscard]] std::optional<MetricValueText> metric_value_text(const engine::StatsSummary& summary, PlanMetric metric,
                                                               std::string_view currency);

// The statistics summary of the referenced trades: no daily returns, a 0 %
// risk-free rate, no capital, the zone for the day buckets.
[[nodiscard]] engine::StatsSummary summary_of_trades(std::span<const engine::AnalysisTrade* const> trades,
                                                     const core::TimeZone& zone);

}  // namespace kavro::intel
