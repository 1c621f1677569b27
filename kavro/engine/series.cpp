/*
 * Turns trades into the series and tables behind charts: equity and drawdown curves, a weekday and
 * hour grid, duration buckets, outcome totals and histograms, along with percentile bands and the
 * JSON form of a histogram. The curves depend on order, so each has a variant that takes trades
 * already filtered and sorted, and the plain variant prepares that list first. The grid, buckets
 * and totals do not depend on order and skip trades without a result as they go. Histograms reduce
 * trades to plain doubles before binning.
 */
#include "kavro/engine/series.hpp"

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/local_clock.hpp"

namespace kavro::engine {

using core::Decimal;

std::vector<EquityPoint> equity_points(std::span<const AnalysisTrade> trades) {
  return equity_points_in_order(counted_in_curve_order(trades));
}

// The caller must pass trades in curve order, each with a net and a close time, as both are
// dereferenced unchecked.
std::vector<EquityPoint> equity_points_in_order(std::span<const AnalysisTrade* const> ordered) {
  std::vector<EquityPoint> out;
  out.reserve(ordered.size());
  Decimal sum;
  for (const AnalysisTrade* t : ordered) {
    sum += *t->net;
    out.push_back({*t->close_time, sum, *t->net, t->trade_id});
  }
  return out;
}

std::vector<DrawdownPoint> equity_drawdown_series(std::span<const AnalysisTrade> trades,
                                                  const std::optional<Decimal>& capital) {
  return equity_drawdown_series_in_order(counted_in_curve_order(trades), capital);
}

std::vector<DrawdownPoint> equity_drawdown_series_in_order(std::span<const AnalysisTrade* const> ordered,
                                                           const std::optional<Decimal>& capital) {
  std::vector<DrawdownPoint> out;
  out.reserve(ordered.size());
  Decimal equity = capital ? *capital : Decimal();
  // The peak starts at the capital, or at zero without one, so a loss on the very first trade
  // already counts as drawdown.
  Decimal peak = equity;
  const bool pct = capital && capital->is_positive();
  for (const AnalysisTrade* t : ordered) {
    equity += *t->net;
    // The peak is raised before the drawdown is taken, so the drawdown is never negative. From a
    // capital of 1000, results of 100 and -55 give a peak of 1100, an equity of 1045 and a
    // drawdown of 55.
    if (equity > peak) peak = equity;
    const Decimal dd = peak - equity;
    std::optional<Decimal> dd_pct;
    // Without a positive capital the curve starts from no meaningful base, so the percentage stays
    // absent.
    if (pct && peak.is_positive()) dd_pct = percent_of(dd, peak);
    out.push_back({*t->close_time, t->trade_id, equity, peak, dd, dd_pct});
  }
  return out;
}

std::vector<WeekdayHourCell> weekday_hour_grid(std::span<const AnalysisTrade> trades, const core::TimeZone& zone) {
  std::vector<WeekdayHourCell> cells(168);
  for (std::size_t i = 0; i < 168; ++i) {
    // Cells run day by day with 24 hours each, and weekdays are stored from 1: index 25 is weekday
    // 2, hour 1.
    cells[i].weekday = static_cast<std::uint8_t>(i / 24 + 1);
    cells[i].hour = static_cast<std::uint8_t>(i % 24);
  }
  LocalClock clock(zone);
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    // The cell follows the local opening time, although only trades with a result are counted.
    const core::NaiveDateTime local = clock.date_time_of_ms(t.open_time);
    const auto wd = static_cast<std::size_t>(core::weekday_of(local.date));
    // Repeats the layout set up above with a zero-based weekday, so the two formulas must change
    // together.
    WeekdayHourCell& c = cells[wd * 24 + static_cast<std::size_t>(local.hour)];
    ++c.trades;
    c.net += *t.net;
  }
  return cells;
}

std::vector<DurationBucket> duration_buckets(std::span<const AnalysisTrade> trades) {
  std::vector<DurationBucket> out;
  // Creates each bucket up front in the order of the definitions, so empty ones still appear and
  // duration_bucket_index can be used directly as a position.
  for (const DurationBucketDef& d : duration_bucket_defs()) out.push_back({std::string(d.code), std::string(d.label), 0, 0, {}});
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    DurationBucket& b = out[duration_bucket_index(*t.close_time - t.open_time)];
    ++b.count;
    b.net += *t.net;
    if (outcome_class(t) == core::Outcome::Win) ++b.wins;
  }
  return out;
}

OutcomeTotals outcome_totals(std::span<const AnalysisTrade> trades) {
  OutcomeTotals o;
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    switch (outcome_class(t)) {
      case core::Outcome::Win: ++o.wins; o.win_total += *t.net; break;
      case core::Outcome::Loss: ++o.losses; o.loss_total += *t.net; break;
      // Breakeven results are summed too, so the three totals together make up the net of the
      // counted trades.
      case core::Outcome::Breakeven: ++o.breakevens; o.breakeven_total += *t.net; break;
    }
  }
  return o;
}

Histogram histogram_of_values(std::span<const AnalysisTrade> trades, HistogramMeasure measure) {
  std::vector<double> values;
  values.reserve(trades.size());
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    const std::optional<Decimal>& v =
        measure == HistogramMeasure::Net ? t.net : measure == HistogramMeasure::ReturnPct ? t.return_pct : t.r_multiple;
    // A trade may have a result but no return or R multiple; it is then left out and not counted
    // as zero.
    if (v) values.push_back(v->to_double());
  }
  return histogram_bins(values);
}

Histogram histogram_bins(std::span<const double> input) {
  std::vector<double> v;
  v.reserve(input.size());
  for (double x : input) {
    // NaN and infinities are dropped before sorting, and n counts only what remains.
    if (std::isfinite(x)) v.push_back(x);
  }
  Histogram h;
  h.n = cap_u32(v.size());
  h.method = "single";
  if (v.empty()) return h;
  sort_total_order(v);
  const double lo = v.front();
  const double hi = v.back();
  // Equal values have no range to divide, so they share one bin of zero width. This also keeps the
  // width computed below from being zero.
  if (lo == hi) {
    h.bins.push_back({lo, hi, h.n});
    return h;
  }
  const double n = static_cast<double>(v.size());
  // Twice the interquartile range over the cube root of n. If the middle half of the values
  // coincide, this is zero and the range is divided by a bin count taken from n instead: 8 values
  // give log2(8) + 1 = 4 parts.
  double w = 2.0 * (interpolate_sorted(v, 0.75) - interpolate_sorted(v, 0.25)) * std::pow(n, -1.0 / 3.0);
  if (std::isfinite(w) && w > 0.0) {
    h.method = "freedman_diaconis";
  } else {
    h.method = "sturges";
    w = (hi - lo) / (std::ceil(std::log2(n)) + 1.0);
  }
  // Starts at the multiple of w at or below the lowest value, so zero falls on a bin edge when it
  // is in range. With lo -3, hi 5 and w 2 the start is -4, and floor(9 / 2) + 1 = 5 bins reach up
  // to 6.
  double s = std::floor(lo / w) * w;
  const double k_real = std::floor((hi - s) / w) + 1.0;
  std::size_t k = 0;
  // The test is negated because a comparison with NaN is false; k_real > 200 would let NaN through
  // to the cast below.
  if (!(k_real <= 200.0)) {  // also NaN and overflow
    k = 200;
    w = (hi - lo) / 200.0;
    s = lo;
  } else {
    k = static_cast<std::size_t>(k_real);
  }
  h.bins.resize(k);
  for (std::size_t j = 0; j < k; ++j) {
    h.bins[j].lo = s + static_cast<double>(j) * w;
    // Edges are computed from s and not accumulated, so each upper edge equals the next lower edge
    // exactly.
    h.bins[j].hi = s + static_cast<double>(j + 1) * w;
  }
  for (double x : v) {
    const double idx = std::floor((x - s) / w);
    std::size_t i = 0;
    // Clamps to the last bin. With the 200-bin limit the highest value gives index 200, one past
    // the end, and belongs in bin 199.
    if (idx >= static_cast<double>(k - 1)) {
      i = k - 1;
    } else if (idx > 0) {
      i = static_cast<std::size_t>(idx);
    }
    ++h.bins[i].count;
  }
  h.bin_width = w;
  return h;
}

// Sorts the caller's vector in place, so its original order is lost.
std::optional<PercentileBands> percentile_bands(std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  sort_total_order(values);
  PercentileBands b;
  b.p5 = interpolate_sorted(values, 0.05);
  b.p25 = interpolate_sorted(values, 0.25);
  b.p50 = interpolate_sorted(values, 0.5);
  b.p75 = interpolate_sorted(values, 0.75);
  b.p95 = interpolate_sorted(values, 0.95);
  double sum = 0.0;
  for (double x : values) sum += x;
  b.mean = sum / static_cast<double>(values.size());
  return b;
}

void write_histogram_json(std::string& out, const Histogram& h) {
  using namespace core::json;
  // JSON has no infinities or NaN: a bound or width that is not finite (the
  // range of values far apart overflowing) is written as null.
  const auto num = [](std::string& o, double x) {
    if (std::isfinite(x)) {
      // The default format gives the shortest text that reads back as the same double.
      o += fmt::format("{}", x);
    } else {
      o += "null";
    }
  };
  ObjectWriter w(out);
  w.key("bins");
  out.push_back('[');
  for (std::size_t i = 0; i < h.bins.size(); ++i) {
    // The array is written by hand into the same string the object writers use, so its commas and
    // brackets are placed here.
    if (i > 0) out.push_back(',');
    ObjectWriter b(out);
    b.key("lo");
    num(out, h.bins[i].lo);
    b.key("hi");
    num(out, h.bins[i].hi);
    write_u32_field(b, "count", h.bins[i].count);
    // Each bin's object must be closed before the next comma or the closing bracket is appended.
    b.close();
  }
  out.push_back(']');
  w.key("binWidth");
  num(out, h.bin_width);
  write_string_field(w, "method", h.method);
  write_u32_field(w, "n", h.n);
  w.close();
}

}  // namespace kavro::engine
