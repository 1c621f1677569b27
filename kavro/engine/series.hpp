// Series, grids, histograms and percentile bands for the charts of the
// dashboard, the reports, the drawdown view and the simulations: equity and
// drawdown curves, the weekday-by-hour grid, holding-time buckets, totals by
// outcome, histograms with an automatic bin rule, percentile bands. Only
// trades with a result count (closed, close time, net). Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine {

struct EquityPoint {
  std::int64_t time = 0;
  core::Decimal value;
  core::Decimal delta;
  std::optional<std::int64_t> trade_id;
};

struct DrawdownPoint {
  std::int64_t time = 0;
  std::optional<std::int64_t> trade_id;
  core::Decimal equity;
  core::Decimal peak;
  core::Decimal drawdown;
  std::optional<core::Decimal> drawdown_pct;
};

struct WeekdayHourCell {
  std::uint8_t weekday = 1;  // 1 Monday .. 7 Sunday
  std::uint8_t hour = 0;
  std::uint32_t trades = 0;
  core::Decimal net;
};

struct DurationBucket {
  std::string key;
  std::string label;
  std::uint32_t count = 0;
  std::uint32_t wins = 0;
  core::Decimal net;
};

struct OutcomeTotals {
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::uint32_t breakevens = 0;
  core::Decimal win_total;
  core::Decimal loss_total;
  core::Decimal breakeven_total;
};

struct HistogramBin {
  double lo = 0;
  double hi = 0;
  std::uint32_t count = 0;
};

struct Histogram {
  std::vector<HistogramBin> bins;
  double bin_width = 0;
  std::string method;  // "freedman_diaconis", "sturges" or "single"
  std::uint32_t n = 0;
};

enum class HistogramMeasure : std::uint8_t { Net = 0, ReturnPct = 1, RMultiple = 2 };

struct PercentileBands {
  double p5 = 0, p25 = 0, p50 = 0, p75 = 0, p95 = 0, mean = 0;
};

[[nodiscard]] std::vector<EquityPoint> equity_points(std::span<const AnalysisTrade> trades);
[[nodiscard]] std::vector<DrawdownPoint> equity_drawdown_series(std::span<const AnalysisTrade> trades,
                                                                const std::optional<core::Decimal>& capital);
// The same two curves over trades already in curve order (counted_in_curve_order),
// for callers that draw several figures from one ordering.
[[nodiscard]] std::vector<EquityPoint> equity_points_in_order(std::span<const AnalysisTrade* const> ordered);
[[nodiscard]] std::vector<DrawdownPoint> equity_drawdown_series_in_order(
    std::span<const AnalysisTrade* const> ordered, const std::optional<core::Decimal>& capital);
[[nodiscard]] std::vector<WeekdayHourCell> weekday_hour_grid(std::span<const AnalysisTrade> trades,
                                                             const core::TimeZone& zone);
[[nodiscard]] std::vector<DurationBucket> duration_buckets(std::span<const AnalysisTrade> trades);
[[nodiscard]] OutcomeTotals outcome_totals(std::span<const AnalysisTrade> trades);
[[nodiscard]] Histogram histogram_of_values(std::span<const AnalysisTrade> trades, HistogramMeasure measure);
[[nodiscard]] Histogram histogram_bins(std::span<const double> values);
// Sorts the values in place.
[[nodiscard]] std::optional<PercentileBands> percentile_bands(std::vector<double>& values);

void write_histogram_json(std::string& out, const Histogram& h);

}  // namespace kavro::engine
