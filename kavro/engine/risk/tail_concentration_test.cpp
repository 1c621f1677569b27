/*
 * Checks the tail and concentration figures on small hand-built trade lists whose results can be
 * worked out on paper. A helper builds trades that close on numbered days, so a test controls how
 * many trades and how many trading days there are. The cases sit at the limits of 20 trades, 20
 * days and two returns, and also cover unusable capital and trades without a notional.
 */
#include "kavro/engine/risk/tail_concentration.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

// Dereferences the parse result unchecked, so it must be given valid decimal text.
core::Decimal dec(std::string_view text) { return *core::Decimal::parse(text); }
// Milliseconds in a day, the unit of the trade times.
constexpr std::int64_t kDay = 86'400'000;

// One closed trade per entry, closing at noon UTC of day `day` (from a
// fixed origin) with the given result.
AnalysisTrade trade(std::int64_t id, std::int64_t day, std::string_view net, std::string symbol = "EURUSD") {
  AnalysisTrade t;
  t.trade_id = id;
  t.symbol = std::move(symbol);
  t.close_time = 1'735'732'800'000 + day * kDay;  // 2025-01-01 12:00 UTC
  // The trade opens one minute before its close, so both times fall on the same UTC day.
  t.open_time = *t.close_time - 60'000;
  t.net = dec(net);
  return t;
}

TEST(TailMetrics, WorstFivePercentAtTwentyAndNineteen) {
  std::vector<AnalysisTrade> trades;
  // Results run from 10 to 29 except for the single loss at index 7, which must therefore be the
  // whole worst twentieth.
  for (int i = 0; i < 20; ++i) trades.push_back(trade(i + 1, i, i == 7 ? "-90.5" : std::to_string(10 + i)));
  const auto zone = core::TimeZone::utc();
  auto m = *tail_risk_metrics(trades, zone, std::nullopt);
  ASSERT_TRUE(m.worst_5pct_mean.value.has_value());
  EXPECT_EQ(m.worst_5pct_mean.value->to_string(), "-90.5");
  // The sample size is the number of trades averaged, here 1, and not the 20 supplied.
  EXPECT_EQ(m.worst_5pct_mean.sample_size, 1u);
  // 20 trading days: k = 1.
  EXPECT_EQ(m.var_95.value->to_string(), "90.5");
  EXPECT_EQ(m.cvar_95.value->to_string(), "90.5");
  EXPECT_EQ(*m.daily_volatility.note_it, "Non calcolabile: capitale di riferimento non disponibile");
  // Dropping one trade also drops one trading day, so both minimum counts fail together at 19.
  trades.pop_back();
  // A capital of zero must give the same reason as no capital at all.
  m = *tail_risk_metrics(trades, zone, dec("0"));
  EXPECT_FALSE(m.worst_5pct_mean.value.has_value());
  EXPECT_EQ(m.worst_5pct_mean.sample_size, 19u);
  EXPECT_EQ(m.worst_5pct_mean.quality, core::DataQuality::Unavailable);
  EXPECT_EQ(*m.worst_5pct_mean.note_it, "Non calcolabile: servono almeno 20 operazioni chiuse");
  EXPECT_EQ(*m.var_95.note_it, "Non calcolabile: servono almeno 20 giorni con operazioni chiuse");
  EXPECT_EQ(*m.annualized_volatility.note_it, "Non calcolabile: capitale di riferimento non disponibile");
}

TEST(TailMetrics, VarOverFortyOneDaysAndVolatility) {
  std::vector<AnalysisTrade> trades;
  std::int64_t id = 1;
  for (int d = 0; d < 41; ++d) {
    // Day 3 cancels to 0; the three worst days are -70, -60, -50.
    if (d == 3) {
      // Two opposite results on one day make 42 trades over 41 days, so the sample size of 41
      // below shows that days are counted, not trades.
      trades.push_back(trade(id++, d, "25"));
      trades.push_back(trade(id++, d, "-25"));
    } else if (d == 10 || d == 20 || d == 30) {
      trades.push_back(trade(id++, d, d == 10 ? "-50" : d == 20 ? "-60" : "-70"));
    } else {
      trades.push_back(trade(id++, d, "15.25"));
    }
  }
  const auto m = *tail_risk_metrics(trades, core::TimeZone::utc(), dec("10000"));
  EXPECT_EQ(m.var_95.sample_size, 41u);
  // With 41 days k is (41 + 19) / 20 = 3, so VaR is the third worst day, 50, and CVaR is the mean
  // of 70, 60 and 50.
  EXPECT_EQ(m.var_95.value->to_string(), "50");
  EXPECT_EQ(m.cvar_95.value->to_string(), "60");
  // Volatility by a separate computation of the same returns.
  double equity = 10000, sum = 0;
  std::vector<double> rs;
  for (int d = 0; d < 41; ++d) {
    const double pnl = d == 3 ? 0 : d == 10 ? -50 : d == 20 ? -60 : d == 30 ? -70 : 15.25;
    // Each return is taken on the equity before that day's result, so the base moves with the
    // gains and losses: the first is 15.25 / 10000 and the second 15.25 / 10015.25.
    rs.push_back(pnl / equity);
    equity += pnl;
    sum += rs.back();
  }
  const double mean = sum / 41;
  double sq = 0;
  for (double r : rs) sq += (r - mean) * (r - mean);
  const double s = std::sqrt(sq / 40);
  ASSERT_TRUE(m.daily_volatility.value.has_value());
  EXPECT_NEAR(m.daily_volatility.value->to_double(), s * 100, 1e-8);
  EXPECT_NEAR(m.annualized_volatility.value->to_double(), s * std::sqrt(365.0) * 100, 1e-7);
  EXPECT_EQ(m.daily_volatility.sample_size, 41u);
  // Losses that exhaust the capital before the last day.
  const std::vector<AnalysisTrade> ruin{trade(1, 0, "-100"), trade(2, 1, "5"), trade(3, 2, "5")};
  // The first day takes the capital from 100 to exactly 0, and the later gains do not bring the
  // volatility back.
  const auto r = *tail_risk_metrics(ruin, core::TimeZone::utc(), dec("100"));
  EXPECT_EQ(*r.daily_volatility.note_it, "Non calcolabile: capitale esaurito (equity non positiva)");
  const std::vector<AnalysisTrade> one{trade(1, 0, "5")};
  // A single return has no sample deviation. The note has no suffix because no closed trade was
  // left out.
  EXPECT_EQ(*tail_risk_metrics(one, core::TimeZone::utc(), dec("100"))->daily_volatility.note_it,
            "Non calcolabile: servono almeno 2 rendimenti giornalieri");
}

TEST(Concentration, SharesIndicesAndCoverage) {
  std::vector<AnalysisTrade> trades{trade(1, 0, "100", "BTCUSDT"), trade(2, 1, "-300", "AAPL"),
                                    trade(3, 2, "50", "BTCUSDT")};
  // The negative notional checks that volume uses magnitudes: 1000 against 3000 gives shares of 25
  // and 75 percent.
  trades[0].notional = dec("-1000");
  trades[1].notional = dec("3000");
  const auto c = *concentration_stats(trades, false);
  EXPECT_EQ(c.dimension, "symbol");
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].key, "AAPL");  // byte order
  EXPECT_EQ(c.groups[1].net.to_string(), "150");
  // The group nets are -300 and 150, so AAPL has 300 of 450.
  EXPECT_EQ(c.groups[0].pnl_share_pct->to_string(), "66.66666667");
  EXPECT_EQ(c.groups[1].volume.to_string(), "1000");
  EXPECT_EQ(c.groups[1].volume_share_pct->to_string(), "25");
  EXPECT_EQ(c.hhi_pnl->to_string(), "5555.555556");
  // 0.25 squared plus 0.75 squared is 0.625, scaled by 10000.
  EXPECT_EQ(c.hhi_volume->to_string(), "6250");
  // Two of the three trades carry a notional.
  EXPECT_EQ(c.volume_coverage_pct->to_string(), "66.6667");
  // One group, no notional.
  const std::vector<AnalysisTrade> single{trade(1, 0, "10"), trade(2, 1, "-4")};
  // Neither trade sets an account, so both share the default id and form one group.
  const auto s = *concentration_stats(single, true);
  EXPECT_EQ(s.dimension, "account");
  ASSERT_EQ(s.groups.size(), 1u);
  // The key is the account id in its 36-character text form.
  EXPECT_EQ(s.groups[0].key.size(), 36u);
  EXPECT_EQ(s.groups[0].pnl_share_pct->to_string(), "100");
  EXPECT_EQ(s.hhi_pnl->to_string(), "10000");
  EXPECT_FALSE(s.hhi_volume.has_value());
  EXPECT_FALSE(s.groups[0].volume_share_pct.has_value());
  // Coverage is 0 and not absent, because there are closed trades but none has a notional.
  EXPECT_EQ(s.volume_coverage_pct->to_string(), "0");
}

}  // namespace
}  // namespace kavro::engine
