/*
 * Feeds small hand-made trade lists to trade_stats_summary and checks each figure's value, Italian
 * note, sample size, quality and trade id. The trades come from closed(), which sets every cost to
 * zero and gross equal to net, so a test changes just the fields it is about. Most expected
 * numbers can be worked out by hand from the list. The last test instead writes a long seeded list
 * to a CSV file, lets a Python script compute the same figures and compares the two.
 */
#include "kavro/engine/stats.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <random>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;
using core::DataQuality;

// A metric without a value becomes an empty optional, so comparing it with a text fails the check
// instead of reading a value that isn't there. Comparing text also pins the printed form, such as
// "0" and not "0.00".
std::optional<std::string> value_of(const StatsSummary& s, std::string_view id) {
  const MetricValue& m = s.metric(id);
  if (!m.value) return std::nullopt;
  return m.value->to_string();
}

const std::int64_t kDay = 86'400'000;
// Noon UTC, so offsets of a few seconds stay on the same UTC day and whole multiples of kDay land
// on noon of later days.
const std::int64_t t0 = utc_ms(2024, 1, 1, 12);

TEST(StatsSummary, EmptyListGivesZeroCountsAndReasons) {
  const StatsSummary s = trade_stats_summary({}, SummaryOptions{});
  // The size is asserted first because the loop below indexes by position; the order of the
  // metrics must be that of summary_metric_keys().
  ASSERT_EQ(s.metrics.size(), 38u);
  for (std::size_t i = 0; i < 38; ++i) EXPECT_EQ(s.metrics[i].id, summary_metric_keys()[i]);
  // With no trades, sums and counts are a true 0, while averages, ratios and extremes have no
  // value and must give a reason instead.
  for (std::string_view id : {"total_trades", "wins", "net_pnl", "total_fees", "long_pnl", "max_win_streak"}) {
    EXPECT_EQ(value_of(s, id), "0") << id;
  }
  for (std::string_view id : {"win_rate", "expectancy", "max_drawdown", "best_trade", "recovery_factor"}) {
    EXPECT_EQ(s.metric(id).note_it, "Nessuna operazione chiusa") << id;
    EXPECT_EQ(s.metric(id).quality, DataQuality::Unavailable) << id;
  }
  EXPECT_EQ(s.currency, "");
  // Without capital the ratio names the missing capital, even though the list is empty as well:
  // that reason comes first.
  EXPECT_EQ(s.metric("sharpe").note_it, "Non calcolabile: capitale di riferimento non disponibile");
}

TEST(StatsSummary, AllBreakevens) {
  std::vector<AnalysisTrade> ts;
  for (int i = 0; i < 10; ++i) ts.push_back(closed(i, "0", t0 + i * 1000));
  const StatsSummary s = trade_stats_summary(ts, SummaryOptions{});
  // Break-evens stay in the denominator here, 0 wins of 10. The rate without them would divide by
  // 0, so it has no value, yet its sample size still reports the 10 trades.
  EXPECT_EQ(value_of(s, "win_rate"), "0");
  EXPECT_EQ(s.metric("win_rate_ex_be").note_it, "Tutte le operazioni sono in pareggio");
  EXPECT_EQ(s.metric("win_rate_ex_be").sample_size, 10u);
  EXPECT_EQ(s.metric("profit_factor").note_it, "Non calcolabile: nessuna perdita");
  EXPECT_FALSE(s.metric("payoff_ratio").value);
  EXPECT_EQ(value_of(s, "max_win_streak"), "0");
  EXPECT_EQ(value_of(s, "max_loss_streak"), "0");
}

TEST(StatsSummary, WinsOnlyAndDrawdownWithoutCapital) {
  std::vector<AnalysisTrade> ts{closed(1, "10", t0), closed(2, "5", t0 + 1000)};
  StatsSummary s = trade_stats_summary(ts, SummaryOptions{});
  EXPECT_EQ(s.metric("profit_factor").note_it, "Non calcolabile: nessuna perdita");
  EXPECT_EQ(s.metric("profit_factor").sample_size, 2u);
  EXPECT_EQ(s.metric("avg_loss").note_it, "Nessuna operazione perdente");
  // The curve goes 10, 15 and never falls, so the drawdown is 0 and the recovery factor, which
  // divides by it, has no value.
  EXPECT_EQ(value_of(s, "max_drawdown"), "0");
  EXPECT_EQ(s.metric("recovery_factor").note_it, "Non calcolabile: nessun drawdown");
  EXPECT_EQ(s.metric("max_drawdown_pct").note_it, "Non calcolabile: capitale di riferimento non disponibile");

  ts = {closed(1, "-100", t0)};
  s = trade_stats_summary(ts, SummaryOptions{});
  // The peak starts at 0 before the first trade, so a list that opens with a loss already has a
  // drawdown: from 0 to -100 is 100. The curve ends at its low, so the current drawdown is the
  // same.
  EXPECT_EQ(value_of(s, "max_drawdown"), "100");
  EXPECT_EQ(value_of(s, "current_drawdown"), "100");
}

TEST(StatsSummary, DrawdownPercentOnCapital) {
  std::vector<AnalysisTrade> ts{closed(1, "100", t0), closed(2, "-220", t0 + 1000)};
  SummaryOptions o;
  o.capital = D("1000");
  const StatsSummary s = trade_stats_summary(ts, o);
  EXPECT_EQ(value_of(s, "max_drawdown"), "220");
  // The percentage is taken on the equity at the peak, capital included: 1000 rises to 1100, then
  // falls by 220 to 880, and 220 / 1100 is 20%. On the starting capital it would read 22%.
  EXPECT_EQ(value_of(s, "max_drawdown_pct"), "20");
  EXPECT_EQ(value_of(s, "profit_factor"), "0.4545454545454545454545454545");
  // The net result over the maximum drawdown, (100 - 220) / 220, rounded at 28 decimal places,
  // hence the final 5.
  EXPECT_EQ(value_of(s, "recovery_factor"), "-0.5454545454545454545454545455");
}

TEST(StatsSummary, OrderTiesStreaksAndManualOutcomes) {
  std::vector<AnalysisTrade> ts{closed(5, "30", t0 + 2000), closed(3, "30", t0 + 2000), closed(9, "30", t0 + 1000),
                                closed(4, "-7", t0 + 3000), closed(6, "-1", t0 + 4000)};
  ts[4].outcome = core::Outcome::Win;  // marked by hand: a win with a loss
  ts[2].quality = DataQuality::Estimated;
  const StatsSummary s = trade_stats_summary(ts, SummaryOptions{});
  EXPECT_EQ(s.metric("best_trade").trade_id, 9);  // first closed of the three equal
  EXPECT_EQ(s.metric("best_trade").quality, DataQuality::Estimated);
  EXPECT_EQ(s.metric("worst_trade").trade_id, 4);
  EXPECT_EQ(value_of(s, "wins"), "4");
  EXPECT_EQ(value_of(s, "avg_win"), "22.25");  // (30 + 30 + 30 - 1) / 4
  // In closing order the trades are 9, then 3 and 5 at the same instant, then 4, then 6: three
  // wins, one loss, one win. The list is given out of order, so counting in list order would find
  // a streak of 3 by chance but a different best trade.
  EXPECT_EQ(value_of(s, "max_win_streak"), "3");
  EXPECT_EQ(value_of(s, "max_loss_streak"), "1");
  // A single estimated trade is enough to mark the whole summary, and even a plain count, as
  // estimated.
  EXPECT_EQ(s.quality, DataQuality::Estimated);
  EXPECT_EQ(s.metric("wins").quality, DataQuality::Estimated);
}

TEST(StatsSummary, HoldingTimesRoundHalfToEven) {
  struct Case {
    std::int64_t a, b;
    const char* want;
  };
  // The means are 1.5, 2.5 and 5.5. The middle case tells the rule apart from rounding half up,
  // which would give 3; the other two rule out plain truncation.
  for (const Case& c : {Case{1, 2, "2"}, Case{2, 3, "2"}, Case{5, 6, "6"}}) {
    std::vector<AnalysisTrade> ts{closed(1, "1", t0, c.a), closed(2, "1", t0 + 10, c.b)};
    EXPECT_EQ(value_of(trade_stats_summary(ts, SummaryOptions{}), "avg_holding_ms"), c.want) << c.a << "," << c.b;
  }
}

TEST(StatsSummary, ExcludedTradesMissingCostsAndCoverage) {
  std::vector<AnalysisTrade> ts{closed(1, "10", t0), closed(2, "-5", t0 + 1), closed(3, "2", t0 + 2),
                                closed(4, "1", t0 + 3)};
  ts[3].net.reset();  // no rate
  ts[1].funding.reset();
  ts[0].r_multiple = D("2");
  ts[1].r_multiple = D("-1");
  // The open trade keeps a net of 1, so its status and empty close time alone must keep it out of
  // the closed and excluded counts.
  AnalysisTrade open = closed(5, "1", t0);
  open.status = core::TradeStatus::Open;
  open.close_time.reset();
  ts.push_back(open);
  const StatsSummary s = trade_stats_summary(ts, SummaryOptions{});
  // The closed count includes the trade without a net, which is also the one excluded; money
  // figures rest on the other three.
  EXPECT_EQ(value_of(s, "closed_trades"), "4");
  EXPECT_EQ(value_of(s, "open_trades"), "1");
  EXPECT_EQ(s.excluded_trades, 1u);
  EXPECT_EQ(s.notes_it,
            std::vector<std::string>{"1 operazione chiusa esclusa: P&L non disponibile nella valuta di riferimento"});
  EXPECT_EQ(s.quality, DataQuality::Partial);
  EXPECT_EQ(s.metric("total_funding").quality, DataQuality::Partial);
  // Averaged over the two trades that have an R multiple, (2 - 1) / 2. The coverage note counts
  // them against the three trades with a net, not the four closed ones.
  EXPECT_EQ(value_of(s, "avg_r"), "0.5");
  EXPECT_EQ(s.metric("avg_r").note_it, "Copertura: 2 di 3 operazioni con stop loss iniziale (66,7%)");
}

TEST(StatsSummary, EveryClosedTradeWithoutARateLeavesMoneyFiguresMissing) {
  std::vector<AnalysisTrade> ts{closed(1, "10", t0), closed(2, "-5", t0 + kDay), closed(3, "2", t0 + 2 * kDay)};
  for (AnalysisTrade& t : ts) {
    t.net.reset();
    t.gross.reset();
    t.quality = DataQuality::Unavailable;
    t.missing_rate = "USDT/EUR";
  }
  ts[2].missing_rate = "GBP/EUR";
  // Capital is set so that Sharpe and Sortino can't blame its absence and must give the rate as
  // the reason.
  SummaryOptions with_capital;
  with_capital.capital = D("1000");
  const StatsSummary s = trade_stats_summary(ts, with_capital);
  // Each pair is named once and in alphabetical order: USDT/EUR is on two trades and GBP/EUR on
  // the last, yet GBP comes first.
  const std::string reason = "3 operazioni chiuse escluse: tasso di cambio GBP→EUR, USDT→EUR non disponibile";
  for (std::string_view id : {"net_pnl", "gross_pnl", "total_fees", "total_other_fees", "long_pnl", "short_pnl",
                              "win_rate", "expectancy", "avg_win", "avg_loss", "best_trade", "max_drawdown",
                              "avg_holding_ms", "avg_r", "sharpe", "sortino"}) {
    EXPECT_FALSE(s.metric(id).value) << id;
    EXPECT_EQ(s.metric(id).quality, DataQuality::Unavailable) << id;
    EXPECT_EQ(s.metric(id).note_it, reason) << id;
  }
  EXPECT_EQ(value_of(s, "closed_trades"), "3");
  EXPECT_EQ(s.excluded_trades, 3u);
  EXPECT_EQ(s.quality, DataQuality::Unavailable);
  // No trade at all still reads 0 and "no closed trade".
  const StatsSummary none = trade_stats_summary({}, with_capital);
  EXPECT_EQ(value_of(none, "net_pnl"), "0");
  EXPECT_EQ(none.metric("win_rate").note_it, "Nessuna operazione chiusa");
  // Without a known rate to blame, the reason says the P&L is missing.
  ts[0].missing_rate.reset();
  ts[1].missing_rate.reset();
  ts[2].missing_rate.reset();
  EXPECT_EQ(trade_stats_summary(ts, SummaryOptions{}).metric("net_pnl").note_it,
            "3 operazioni chiuse escluse: P&L non disponibile nella valuta di riferimento");
}

TEST(StatsSummary, SharpeReasons) {
  SummaryOptions o;
  o.capital = D("1000");
  // 29 calendar days: trades on the first and the last.
  std::vector<AnalysisTrade> ts{closed(1, "10", t0), closed(2, "-3", t0 + 28 * kDay)};
  StatsSummary s = trade_stats_summary(ts, o);
  // Days without trades count as returns too: two trades 28 days apart span 29 days, one short of
  // the minimum.
  EXPECT_EQ(s.metric("sharpe").note_it,
            "Non calcolabile: servono almeno 30 rendimenti giornalieri (disponibili: 29)");
  EXPECT_EQ(s.metric("sortino").sample_size, 29u);
  // Varying gains only: Sortino has no negative day.
  ts.clear();
  // Thirty consecutive days meet the minimum exactly. The gains cycle through 1, 2 and 3 so that
  // the returns vary and Sharpe has a deviation to divide by.
  for (int i = 0; i < 30; ++i) ts.push_back(closed(i, std::to_string(i % 3 + 1), t0 + i * kDay));
  s = trade_stats_summary(ts, o);
  EXPECT_TRUE(s.metric("sharpe").value);
  EXPECT_EQ(s.metric("sortino").note_it, "Non calcolabile: nessun rendimento giornaliero negativo");
  // Equity exhausted.
  ts = {closed(1, "-1000", t0), closed(2, "5", t0 + kDay)};
  s = trade_stats_summary(ts, o);
  // The loss brings the equity to 0 on the first day. This reason wins over the short sample,
  // since two days are also too few.
  EXPECT_EQ(s.metric("sharpe").note_it, "Non calcolabile: capitale esaurito (equity non positiva)");
}

TEST(StatsSummary, JsonForm) {
  std::vector<AnalysisTrade> ts{closed(1, "10.50", t0)};
  const std::string j = stats_summary_json(trade_stats_summary(ts, SummaryOptions{}));
  // Searching backwards from position 0 can match just at the start, so this checks a prefix: the
  // header fields, then the metrics from total_trades on. Values are JSON strings.
  EXPECT_EQ(j.rfind(R"({"currency":"USD","quality":"complete","excludedTrades":0,"notesIt":[],"totalTrades":{"id":"total_trades","value":"1","unit":"count","quality":"complete","sampleSize":1,"noteIt":null,"tradeId":null},)", 0), 0u) << j;
  EXPECT_NE(j.find(R"("bestTrade":{"id":"best_trade","value":"10.5","unit":"money","quality":"complete","sampleSize":1,"noteIt":null,"tradeId":1})"), std::string::npos);
  EXPECT_TRUE(core::json::parse(j).has_value());
}

TEST(StatsHelpers, SmallFunctions) {
  EXPECT_EQ(capitalize_first("non calcolabile"), "Non calcolabile");
  // The first letter takes two bytes in UTF-8, so changing the first byte alone as ASCII would not
  // do.
  EXPECT_EQ(capitalize_first("èra"), "Èra");
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(camel_case_key("win_rate_ex_be"), "winRateExBe");
  // Rounding to 8 places gives 1.23456790, and the trailing zero is dropped. NaN and 1e30 give no
  // value, so a caller has to check before reading.
  EXPECT_EQ(decimal_from_f64_rounded(1.234567895, 8)->to_string(), "1.2345679");
  EXPECT_FALSE(decimal_from_f64_rounded(std::nan(""), 8));
  EXPECT_FALSE(decimal_from_f64_rounded(1e30, 8));
  EXPECT_EQ(sum_decimals({}).to_string(), "0");
}

// Seeded trades across DST changes, checked against pandas and numpy.
TEST(StatsSummary, AgreesWithPandasOnSeededTrades) {
  // The fixed seed repeats the list from run to run. Distributions may differ between standard
  // libraries, but the script reads the very trades built here, so the comparison holds either
  // way.
  std::mt19937_64 rng(20240331);
  std::uniform_int_distribution<int> cents(-30000, 40000);
  std::uniform_int_distribution<std::int64_t> gap(0, 2 * kDay);
  std::vector<AnalysisTrade> ts;
  std::int64_t t = utc_ms(2024, 2, 1, 22, 0);
  for (int i = 0; i < 400; ++i) {
    t += gap(rng);
    const int c = cents(rng);
    // Ids fall as close times rise, so a summary that ordered by id would be caught. The holds
    // grow by 1 ms, which puts their mean on a half: 3,600,199.5.
    ts.push_back(closed(1000 - i, core::Decimal::from_scaled(c, 2).to_string(), t, 3'600'000 + i));
  }
  const std::string csv = temp_path("summary.csv");
  {
    // The stream lives in its own block so that the file is flushed and closed before the script
    // opens it.
    std::ofstream f(csv);
    for (const AnalysisTrade& a : ts) f << a.trade_id << ',' << a.open_time << ',' << *a.close_time << ',' << a.net->to_string() << '\n';
  }
  SummaryOptions o;
  o.capital = D("50000");
  o.risk_free_rate_pct = 3.5;
  o.zone = *core::TimeZone::from_name("Europe/Rome");
  const StatsSummary s = trade_stats_summary(ts, o);
  // The arguments repeat the capital, risk-free rate and zone set in the options; change them
  // together.
  const std::optional<std::string> out = run_python("summary_check.py", csv + " 50000 3.5 Europe/Rome");
  ASSERT_TRUE(out);
  std::map<std::string, std::string> want;
  std::istringstream in(*out);
  std::string k, v;
  while (in >> k >> v) want[k] = v;
  // Without this an empty output would pass, as the loop would compare nothing. Just the metrics
  // the script prints are checked.
  ASSERT_FALSE(want.empty());
  for (const auto& [key, val] : want) {
    ASSERT_TRUE(s.metric(key).value) << key;
    if (key == "sharpe" || key == "sortino") {
      EXPECT_NEAR(s.metric(key).value->to_double(), std::stod(val), 1.1e-8) << key;
    } else {
      // Exact decimals compared on 20 places.
      EXPECT_EQ(s.metric(key).value->round_dp(20).normalize().to_string(), val) << key;
    }
  }
}

}  // namespace
}  // namespace kavro::engine
