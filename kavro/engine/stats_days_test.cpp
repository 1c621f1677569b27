// Sharpe and Sortino of the summary are those of the daily results of all
// the list's trades (daily_pnl_by_day), whether the list arrives in close
// order, shuffled, or with an ordering from the caller that leaves trades
// out.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;

std::vector<AnalysisTrade> random_trades(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<AnalysisTrade> out;
  // From mid-February over the end of March (a clock change in Rome).
  std::int64_t t = core::days_from_civil({2024, 2, 15}) * 86'400'000;
  for (std::int64_t i = 0; i < 400; ++i) {
    AnalysisTrade a;
    a.trade_id = i + 1;
    a.currency = "USD";
    t += static_cast<std::int64_t>(rng() % 40'000'000);
    a.open_time = t - 3'600'000;
    a.close_time = t;
    a.status = core::TradeStatus::Closed;
    a.net = Decimal::from_scaled(static_cast<std::int64_t>(rng() % 200'001) - 100'000, static_cast<std::uint32_t>(rng() % 9));
    if (i % 37 == 5) a.net.reset();  // no rate
    if (i % 41 == 7) {
      a.status = core::TradeStatus::Open;
      a.close_time.reset();
    }
    a.quality = i % 13 == 0 ? core::DataQuality::Partial : core::DataQuality::Complete;
    out.push_back(std::move(a));
  }
  return out;
}

void expect_ratios_of_all_days(std::span<const AnalysisTrade> trades, const StatsSummary& s,
                               const SummaryOptions& o, const std::string& label) {
  const auto days = daily_pnl_by_day(trades, o.zone);
  ASSERT_GE(days.size(), 30U) << label;
  const auto returns = daily_returns_on_capital(days, *o.capital);
  ASSERT_TRUE(returns) << label;
  const auto [sh, so] = sharpe_sortino(*returns, o.risk_free_rate_pct);
  ASSERT_TRUE(std::holds_alternative<double>(sh) && std::holds_alternative<double>(so)) << label;
  EXPECT_EQ(s.metric("sharpe").value, decimal_from_f64_rounded(std::get<double>(sh), 8)) << label;
  EXPECT_EQ(s.metric("sortino").value, decimal_from_f64_rounded(std::get<double>(so), 8)) << label;
  EXPECT_EQ(s.metric("sharpe").sample_size, returns->size()) << label;
}

TEST(StatsSummary, DailyRatiosReadEveryTradeOfTheList) {
  SummaryOptions o;
  o.capital = Decimal::from_i64(50'000'000);
  o.risk_free_rate_pct = 2.0;
  o.zone = *core::TimeZone::from_name("Europe/Rome");
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    std::vector<AnalysisTrade> trades = random_trades(seed);
    expect_ratios_of_all_days(trades, trade_stats_summary(trades, o), o, "close order");

    std::mt19937_64 rng(seed);
    std::shuffle(trades.begin(), trades.end(), rng);
    const StatsSummary shuffled = trade_stats_summary(trades, o);
    expect_ratios_of_all_days(trades, shuffled, o, "shuffled");

    // An ordering that leaves out one trade with a result: the figures of
    // the curve change, the daily ratios still read the whole list.
    std::sort(trades.begin(), trades.end(),
              [](const AnalysisTrade& a, const AnalysisTrade& b) { return curve_before(a, b); });
    std::vector<const AnalysisTrade*> ordered = counted_in_curve_order(trades);
    ASSERT_FALSE(ordered.front()->net->is_zero());
    ordered.erase(ordered.begin());
    const StatsSummary partial = trade_stats_summary_in_order(trades, ordered, o);
    expect_ratios_of_all_days(trades, partial, o, "ordering without the first");
    EXPECT_NE(partial.metric("net_pnl").value, trade_stats_summary(trades, o).metric("net_pnl").value);
  }
}

}  // namespace
}  // namespace kavro::engine
