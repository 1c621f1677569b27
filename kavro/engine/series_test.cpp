/*
 * Checks the chart series on short lists of trades, and the histogram and percentile functions on
 * plain lists of doubles. Trades come from the closed helper and go through the functions as a
 * caller would pass them. Many inputs sit on an edge: nothing counted, a bucket limit to the
 * millisecond, values too far apart for a finite width. Money is mostly compared as decimal text,
 * which shows an exact result.
 */
#include "kavro/engine/series.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;

// The grid and the buckets keep their full shape with no counted trade, so they can be indexed by
// position: cell 167 is 6 x 24 + 23, Sunday's last hour.
TEST(Series, NothingCountedGivesEmptyShapes) {
  AnalysisTrade open = closed(1, "5", utc_ms(2024, 1, 1));
  open.status = core::TradeStatus::Open;
  std::vector<AnalysisTrade> ts{open};
  EXPECT_TRUE(equity_points(ts).empty());
  EXPECT_TRUE(equity_drawdown_series(ts, std::nullopt).empty());
  const auto grid = weekday_hour_grid(ts, core::TimeZone::utc());
  ASSERT_EQ(grid.size(), 168u);
  EXPECT_EQ(grid[167].weekday, 7);
  EXPECT_EQ(grid[167].hour, 23);
  const auto buckets = duration_buckets(ts);
  ASSERT_EQ(buckets.size(), 8u);
  EXPECT_EQ(buckets[7].key, "gt_7d");
  EXPECT_EQ(outcome_totals(ts).wins + outcome_totals(ts).breakevens, 0u);
}

TEST(Series, DrawdownWithAndWithoutCapital) {
  // The later trade is listed first: the points must still follow closing time, 10000 + 500 =
  // 10500 and then 9700, which is 800 below the peak.
  std::vector<AnalysisTrade> ts{closed(2, "-800", utc_ms(2024, 1, 2)), closed(1, "500", utc_ms(2024, 1, 1))};
  auto pts = equity_drawdown_series(ts, D("10000"));
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].equity.to_string(), "10500");
  EXPECT_EQ(pts[1].peak.to_string(), "10500");
  EXPECT_EQ(pts[1].drawdown.to_string(), "800");
  EXPECT_EQ(pts[0].drawdown_pct->to_string(), "0");
  EXPECT_NEAR(pts[1].drawdown_pct->to_double(), 7.619, 1e-3);
  pts = equity_drawdown_series(ts, std::nullopt);
  EXPECT_EQ(pts[1].equity.to_string(), "-300");
  EXPECT_EQ(pts[1].drawdown.to_string(), "800");
  // Without capital the curve starts from 0, so there is a fall in money but no base for a
  // percentage.
  EXPECT_FALSE(pts[1].drawdown_pct);
  for (const char* cap : {"0", "-5"}) EXPECT_FALSE(equity_drawdown_series(ts, D(cap))[0].drawdown_pct) << cap;
  const auto eq = equity_points(ts);
  EXPECT_EQ(eq[0].trade_id, 1);
  EXPECT_EQ(eq[1].value.to_string(), "-300");
}

TEST(Series, GridUsesTheOpeningInTheZone) {
  // Monday 2024-01-08 23:30 in Rome is 22:30 UTC; closed on Tuesday.
  std::vector<AnalysisTrade> ts{closed(1, "2", utc_ms(2024, 1, 9, 1), 150 * 60'000)};
  auto grid = weekday_hour_grid(ts, *core::TimeZone::from_name("Europe/Rome"));
  // Cells run by weekday and then hour, (weekday - 1) x 24 + hour; the Tuesday close at 02:00 in
  // Rome must not move the trade.
  EXPECT_EQ(grid[23].trades, 1u);
  grid = weekday_hour_grid(ts, *core::TimeZone::from_name("Asia/Tokyo"));
  EXPECT_EQ(grid[24 + 7].trades, 1u);  // Tuesday 07:30 in Tokyo
}

TEST(Series, BucketsAndOutcomeTotals) {
  std::vector<AnalysisTrade> ts{closed(1, "0", utc_ms(2024, 1, 1), 60'000),
                                closed(2, "3", utc_ms(2024, 1, 1), 604'800'000),
                                closed(3, "4", utc_ms(2024, 1, 1), 604'799'999)};
  const auto b = duration_buckets(ts);
  EXPECT_EQ(b[1].count, 1u);
  EXPECT_EQ(b[1].wins, 0u);
  // Exactly seven days, 604800000 ms, already falls in the last bucket; one millisecond less stays
  // in the bucket before.
  EXPECT_EQ(b[7].count, 1u);
  EXPECT_EQ(b[6].net.to_string(), "4");
  const OutcomeTotals o = outcome_totals(ts);
  EXPECT_EQ(o.breakevens, 1u);
  EXPECT_EQ(o.win_total.to_string(), "7");
}

TEST(Histogram, BinRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Histogram h = histogram_bins(std::vector<double>{1, 1, 1});
  ASSERT_EQ(h.bins.size(), 1u);
  EXPECT_EQ(h.bins[0].count, 3u);
  EXPECT_EQ(h.method, "single");
  h = histogram_bins(std::vector<double>{nan, nan});
  EXPECT_TRUE(h.bins.empty());
  EXPECT_EQ(h.n, 0u);
  // Q1 = Q3: Sturges, 8 values -> width = range / 4.
  h = histogram_bins(std::vector<double>{0, 5, 5, 5, 5, 5, 5, 8});
  EXPECT_EQ(h.method, "sturges");
  EXPECT_EQ(h.bin_width, 2.0);
  EXPECT_EQ(h.bins.back().count, 1u);  // the maximum in the last bin
  // A boundary value goes to the upper bin.
  h = histogram_bins(std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(h.method, "freedman_diaconis");
  // w = 2 x 3.5 x 8^(-1/3) = 3.5 from 0: 7 sits on the second bin's upper edge.
  EXPECT_EQ(h.bin_width, 3.5);
  // 7 / 3.5 gives exactly two widths, yet a third bin opens at 7, because the second leaves out
  // its upper edge.
  ASSERT_EQ(h.bins.size(), 3u);
  EXPECT_EQ(h.bins[0].count, 4u);
  EXPECT_EQ(h.bins[1].count, 3u);
  EXPECT_EQ(h.bins[2].count, 1u);
  // A narrow middle with far outliers: capped at 200 bins from lo.
  std::vector<double> v(1000, 1.0);
  for (int i = 0; i < 1000; ++i) v[static_cast<std::size_t>(i)] = 1.0 + i * 1e-9;
  v.push_back(-1e12);
  v.push_back(1e300);
  h = histogram_bins(v);
  ASSERT_EQ(h.bins.size(), 200u);
  EXPECT_EQ(h.bins[0].lo, -1e12);
  EXPECT_EQ(h.bin_width, (1e300 + 1e12) / 200);
  EXPECT_EQ(h.bins.back().count, 1u);
  // Values too far apart for a finite width: the JSON holds null, never inf.
  h = histogram_bins(std::vector<double>{-1.7e308, 0, 1, 2, 3, 4, 5, 1.7e308});
  std::string out;
  write_histogram_json(out, h);
  EXPECT_EQ(out.find("inf"), std::string::npos) << out;
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  // The range is 3.4e308, beyond the largest double of about 1.8e308, so the width overflows to
  // infinity.
  ASSERT_FALSE(std::isfinite(h.bin_width));
  EXPECT_NE(out.find(R"("binWidth":null)"), std::string::npos) << out;
}

TEST(PercentileBands, SmallLists) {
  std::vector<double> empty;
  EXPECT_FALSE(percentile_bands(empty));
  std::vector<double> four{4};
  auto b = percentile_bands(four);
  EXPECT_EQ(b->p5, 4);
  EXPECT_EQ(b->mean, 4);
  std::vector<double> v{4, 2, 3, 1};
  b = percentile_bands(v);
  EXPECT_DOUBLE_EQ(b->p50, 2.5);
  // Quantiles interpolate at position p x (n - 1) of the sorted values: for p25 that is 0.75,
  // giving 1 + 0.75 x (2 - 1) = 1.75.
  EXPECT_DOUBLE_EQ(b->p25, 1.75);
  EXPECT_DOUBLE_EQ(b->p75, 3.25);
  EXPECT_DOUBLE_EQ(b->p5, 1.15);
  EXPECT_DOUBLE_EQ(b->p95, 3.85);
  EXPECT_EQ(v[0], 1);  // sorted in place
}

}  // namespace
}  // namespace kavro::engine
