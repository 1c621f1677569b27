/*
 * Checks the drawdown, streak and R figures against small trade lists worked out by hand. Rows of
 * decimal texts become closed trades through one helper, and the expected times follow from its
 * hourly spacing. The duration statistics are fed with the episodes computed just before, so both
 * steps are tested as a chain. The last test covers sums that leave the decimal range.
 */
#include "kavro/engine/risk/risk_figures.hpp"

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid decimal.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

// The texts are borrowed pointers and must stay alive until closed() has parsed them.
struct Row {
  const char* net;
  const char* r = nullptr;
  std::optional<core::Outcome> outcome = std::nullopt;
};

// Closed trades opened a minute before they close, an hour apart.
std::vector<AnalysisTrade> closed(const std::vector<Row>& rows) {
  std::vector<AnalysisTrade> out;
  std::int64_t id = 1;
  for (const Row& row : rows) {
    AnalysisTrade t;
    t.trade_id = id;
    // Trade n closes n hours after time zero, so the row order is also the order by close time and
    // by id.
    t.close_time = id * 3'600'000;
    t.open_time = *t.close_time - 60'000;
    t.net = dec(row.net);
    if (row.r) t.r_multiple = dec(row.r);
    t.outcome = row.outcome;
    out.push_back(t);
    ++id;
  }
  return out;
}

TEST(DrawdownEpisodes, RecoveryAtEqualityOpenEpisodeAndPercentages) {
  // 1000 → 1100 (peak) → 900 → 1000 → 1100 (recovered at equality) → 1050.
  const auto trades = closed({{"100"}, {"-200"}, {"100"}, {"100"}, {"-50"}});
  const auto eps = *drawdown_episodes(trades, dec("1000"));
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_EQ(eps[0].start_time, 1 * 3'600'000);
  EXPECT_EQ(eps[0].trough_time, 2 * 3'600'000);
  EXPECT_EQ(eps[0].recovery_time, 4 * 3'600'000);
  EXPECT_EQ(eps[0].depth, dec("200"));
  // 200 · 100 / 1100, rounded to ten places.
  EXPECT_EQ(eps[0].depth_pct->to_string(), "18.1818181818");
  // Trades 2, 3 and 4: the loss that opens the episode and the trade that recovers it both count.
  EXPECT_EQ(eps[0].trades, 3u);
  EXPECT_TRUE(eps[0].recovered);
  EXPECT_EQ(eps[0].duration_ms, 3 * 3'600'000);
  EXPECT_EQ(*eps[0].recovery_ms, 2 * 3'600'000);
  // The fourth trade only equals the old peak, yet the new episode is dated from it.
  EXPECT_EQ(eps[1].start_time, 4 * 3'600'000);
  EXPECT_FALSE(eps[1].recovered);
  EXPECT_FALSE(eps[1].recovery_time.has_value());
  EXPECT_EQ(eps[1].duration_ms, 3'600'000);
  const auto stats = *drawdown_duration_stats(eps);
  EXPECT_EQ(stats.episodes, 2u);
  EXPECT_EQ(stats.recovered, 1u);
  EXPECT_EQ(*stats.max_duration_ms, 3 * 3'600'000);
  EXPECT_EQ(*stats.median_duration_ms, 3'600'000);  // lower middle of two
  EXPECT_EQ(*stats.avg_duration_ms, 2 * 3'600'000);
  EXPECT_EQ(*stats.avg_recovery_ms, 2 * 3'600'000);
  EXPECT_EQ(stats.max_depth->to_string(), "200");
  // Depths of 200 and 50 average to 125.
  EXPECT_EQ(stats.avg_depth->to_string(), "125");
  EXPECT_TRUE(stats.in_drawdown);
  // Without a capital base the curve starts at 0 and has no percentages.
  const auto without_capital = *drawdown_episodes(trades, std::nullopt);
  for (const auto& e : without_capital) EXPECT_FALSE(e.depth_pct.has_value());
}

TEST(DrawdownEpisodes, ASingleLoss) {
  const auto trades = closed({{"-30"}});
  const auto eps = *drawdown_episodes(trades, std::nullopt);
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(eps[0].duration_ms, 60'000);  // from its own open time
  EXPECT_EQ(eps[0].peak_equity.to_string(), "0");
  EXPECT_EQ(eps[0].trough_equity.to_string(), "-30");
  EXPECT_TRUE(drawdown_duration_stats(eps)->in_drawdown);
  // No episodes leave the optional figures empty instead of zero.
  const auto none = *drawdown_duration_stats({});
  EXPECT_FALSE(none.max_duration_ms.has_value());
  EXPECT_FALSE(none.avg_depth.has_value());
  EXPECT_FALSE(none.in_drawdown);
}

TEST(Streaks, NeutralTradesBreakRuns) {
  // 10 and 5 form a run of two, the zero ends it, and 7 starts a run of one. The list comes out by
  // ascending length.
  const auto s = loss_streak_stats(closed({{"10"}, {"5"}, {"0"}, {"7"}}));
  ASSERT_EQ(s.wins.size(), 2u);
  EXPECT_EQ(s.wins[0].length, 1u);
  EXPECT_EQ(s.wins[0].count, 1u);
  EXPECT_EQ(s.wins[1].length, 2u);
  EXPECT_EQ(s.wins[1].count, 1u);
  EXPECT_TRUE(s.losses.empty());
  EXPECT_EQ(s.current, 1);
  // The outcome outranks the sign of the result.
  const auto o = loss_streak_stats(
      closed({{"10", nullptr, core::Outcome::Loss}, {"-3"}, {"-4"}, {"2", nullptr, core::Outcome::Breakeven}}));
  // The first trade gains 10 but is marked as a loss, so it joins the two losing trades in a run
  // of three. The breakeven trade gained 2, yet it ends the run and leaves current at 0.
  ASSERT_EQ(o.losses.size(), 1u);
  EXPECT_EQ(o.losses[0].length, 3u);
  EXPECT_EQ(o.current, 0);
  const auto l = loss_streak_stats(closed({{"1"}, {"-1"}, {"-2"}}));
  // A losing run is reported with a negative sign.
  EXPECT_EQ(l.current, -2);
  EXPECT_EQ(loss_streak_stats({}).current, 0);
}

TEST(RDistribution, BucketsBoundsAndSummary) {
  auto trades = closed({{"-300", "-2"}, {"450", "3"}, {"150", "1"}, {"-50", "-0.5"}, {"20"}, {"-600", "-4"}});
  // The copy keeps its close time, net and R multiple, so its status alone must keep it out.
  AnalysisTrade open = trades[0];
  open.trade_id = 99;
  open.status = core::TradeStatus::Open;
  trades.push_back(open);
  const auto d = *r_distribution(trades);
  ASSERT_EQ(d.buckets.size(), 7u);
  const std::vector<std::string> keys{"lt_-2", "-2_-1", "-1_0", "0_1", "1_2", "2_3", "ge_3"};
  // The multiples -2, 3 and 1 sit exactly on bounds and belong to the bucket that starts there.
  const std::vector<std::uint32_t> counts{1, 1, 1, 0, 1, 0, 1};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(d.buckets[i].key, keys[i]);
    EXPECT_EQ(d.buckets[i].count, counts[i]) << keys[i];
  }
  EXPECT_EQ(d.buckets[0].label, "< -2R");
  EXPECT_EQ(d.buckets[1].label, "-2R … -1R");
  EXPECT_EQ(d.buckets[6].label, "≥ 3R");
  EXPECT_FALSE(d.buckets[0].lo.has_value());
  EXPECT_EQ(*d.buckets[0].hi, -2.0);
  EXPECT_EQ(d.buckets[1].net.to_string(), "-300");
  EXPECT_EQ(d.count, 6u);  // the open trade is left out
  EXPECT_EQ(d.evaluable, 5u);
  // Five of six closed trades carry an R multiple.
  EXPECT_EQ(d.coverage_pct->to_string(), "83.3333");
  // The multiples sum to -2.5 over five. Sorted they are -4, -2, -0.5, 1, 3, so the middle one is
  // -0.5 as well, and two of five reach 1R.
  EXPECT_EQ(d.mean->to_string(), "-0.5");
  EXPECT_EQ(d.median->to_string(), "-0.5");
  EXPECT_EQ(d.pct_at_least_1r->to_string(), "40");
  const auto even = *r_distribution(closed({{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(even.median->to_string(), "1.5");
  // One closed trade without an R multiple: the coverage is a true 0, while the mean has nothing
  // to average.
  const auto none = *r_distribution(closed({{"1"}}));
  EXPECT_FALSE(none.mean.has_value());
  EXPECT_EQ(none.coverage_pct->to_string(), "0");
}

}  // namespace
}  // namespace kavro::engine

namespace kavro::engine {
namespace {

// A result beyond the decimal range comes back as a value from every entry
// point that sums decimals, never as an exception.
TEST(RiskFigures, DecimalOverflowIsReturned) {
  // Kept in a named string because the rows below hold pointers into it.
  const std::string big = core::Decimal::max().to_string();
  // The second trade pushes the equity past the maximum. All three share the bucket from 1R to 2R,
  // so its net overflows there too.
  const auto trades = closed({{big.c_str(), "1"}, {big.c_str(), "1"}, {"-1", "1"}});
  EXPECT_FALSE(drawdown_episodes(trades, std::nullopt));
  EXPECT_FALSE(r_distribution(trades));
  // Reaching the maximum exactly is still in range; only going beyond it is an error.
  EXPECT_TRUE(drawdown_episodes(closed({{big.c_str()}, {"-1"}}), std::nullopt));
}

}  // namespace
}  // namespace kavro::engine
