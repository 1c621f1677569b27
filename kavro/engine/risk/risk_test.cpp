/*
 * Tests the Monte Carlo simulation and the risk of ruin on small made-up samples. Helpers build
 * the trades and options, and mc_text and sim_text turn a result or its error into one string, so
 * two whole runs can be compared at once. The seed fixes the random draws, so the tests compare
 * runs with equal seeds exactly and otherwise use samples whose outcome can be worked out. The two
 * tables of refusals also pin the order of the checks: a case that breaks two rules expects the
 * message of the earlier one.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavro/core/cancel.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"

namespace kavro::engine {
namespace {

// The parse result is dereferenced unchecked, so only valid decimal texts may be passed.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

// Closed trades an hour apart with the given net results; r multiples and
// risks where given.
std::vector<AnalysisTrade> closed_trades(const std::vector<double>& nets, std::optional<double> r = std::nullopt,
                                         std::optional<double> risk = std::nullopt) {
  std::vector<AnalysisTrade> out;
  std::int64_t id = 1;
  for (double x : nets) {
    AnalysisTrade t;
    t.trade_id = id;
    t.status = core::TradeStatus::Closed;
    t.open_time = 1'700'000'000'000 + id * 3'600'000;
    t.close_time = t.open_time + 60'000;
    t.net = core::Decimal::from_double(x);
    // The multiple takes the sign of the net, and a net of zero counts as positive. With r = 2, a
    // net of 100 gives 2 and a net of -400 gives -2.
    if (r) t.r_multiple = core::Decimal::from_double(*r * (x < 0 ? -1.0 : 1.0));
    // The same risk for each trade, so the historical mean equals the number passed in.
    if (risk) t.risk = core::Decimal::from_double(*risk);
    out.push_back(t);
    ++id;
  }
  return out;
}

// Two wins and then a loss, repeated: ten values hold seven wins and three losses.
std::vector<double> alternating(std::size_t n, double win, double loss) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(i % 3 == 2 ? loss : win);
  return v;
}

// A refusal becomes text with an "err: " prefix, so comparing two runs also notices when only one
// of them fails.
std::string mc_text(std::span<const AnalysisTrade> trades, const core::MonteCarloOptions& o) {
  auto r = run_monte_carlo(trades, o);
  if (!r) return "err: " + r.error().text();
  std::string s;
  write_monte_carlo_json(s, *r);
  return s;
}

TEST(MonteCarlo, ChecksInOrderWithTheirTexts) {
  const auto nine = closed_trades(alternating(9, 100, -50));
  const auto ten = closed_trades(alternating(10, 100, -50));
  // Ten closed trades, three without the rate to the reference currency.
  auto ten_three_unrated = ten;
  // Without a net the trade cannot be drawn, and the pair named here must reappear in the message
  // as USDT→EUR.
  for (std::size_t i = 0; i < 3; ++i) {
    ten_three_unrated[i].net.reset();
    ten_three_unrated[i].missing_rate = "USDT/EUR";
  }
  // 30 closed trades, 9 of them with an R multiple.
  auto thirty = closed_trades(alternating(30, 100, -50));
  // Only the first nine get a multiple, so thirty closed trades are still too few when R multiples
  // are the source.
  for (std::size_t i = 0; i < thirty.size(); ++i) {
    if (i < 9) thirty[i].r_multiple = dec("1.5");
  }
  core::MonteCarloOptions base;
  // Few paths, as only acceptance or refusal matters here.
  base.paths = 10;
  struct Case {
    const char* name;
    const std::vector<AnalysisTrade>* trades;
    core::MonteCarloOptions o;
    std::string expect;  // "" when it runs
  };
  // Each case starts from a copy of the base options and changes only what it tests.
  auto with = [&](auto f) {
    core::MonteCarloOptions o = base;
    f(o);
    return o;
  };
  // Here the sample size is checked before the number of paths: nine trades with zero paths report
  // the nine trades. The risk of ruin checks the paths first.
  const std::vector<Case> cases = {
      {"nine trades", &nine, base, "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9)"},
      {"ten trades", &ten, base, ""},
      {"seven with a result of ten", &ten_three_unrated, base,
       "Dati insufficienti: servono almeno 10 operazioni (disponibili: 7); 3 operazioni chiuse escluse: tasso di "
       "cambio USDT→EUR non disponibile"},
      {"nine R multiples", &thirty, with([](auto& o) { o.source = core::McSource::RMultiple; }),
       "Dati insufficienti: servono almeno 10 operazioni con stop loss iniziale registrato (disponibili: 9)"},
      {"no paths", &ten, with([](auto& o) { o.paths = 0; }),
       "Parametro non valido: il numero di percorsi deve essere positivo"},
      {"no trades per path", &ten, with([](auto& o) { o.trades_per_path = 0; }),
       "Parametro non valido: il numero di operazioni per percorso deve essere positivo"},
      {"nine trades before paths 0", &nine, with([](auto& o) { o.paths = 0; }),
       "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9)"},
      {"50,000 x 40,001", &ten, with([](auto& o) {
         // 50,000 · 40,001 is 2,000,050,000 draws, and the product must be refused although there
         // is enough data.
         o.paths = 50'000;
         o.trades_per_path = 40'001;
       }),
       "Parametro non valido: simulazione troppo grande: ridurre percorsi o operazioni per percorso"},
  };
  for (const Case& c : cases) {
    auto r = run_monte_carlo(*c.trades, c.o);
    if (c.expect.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      // Has to be an ASSERT, because the error is read right after and exists only on a refusal.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.expect) << c.name;
    }
  }
}

TEST(MonteCarlo, LongPathsSumEveryDraw) {
  // 40,000 draws per path of a constant sample: the final equity is exact.
  std::vector<double> values(10, 1.0);
  // Whichever value is drawn adds 1, so both paths end at 40,000 whatever the seed, never fall,
  // and never end in a loss. A single lost or doubled draw would show in the final equity.
  core::MonteCarloOptions o;
  o.paths = 2;
  o.trades_per_path = 40'000;
  auto r = simulate_equity_paths(values, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->trades_per_path, 40'000u);
  EXPECT_EQ(r->final_equity.p50, 40'000.0);
  EXPECT_EQ(r->max_drawdown.p95, 0.0);
  EXPECT_EQ(r->prob_loss, 0.0);
}

// Like mc_text, but takes plain values and a SimulationRun, which lets a test choose how the same
// work is spread.
std::string sim_text(std::span<const double> values, const core::MonteCarloOptions& o, const SimulationRun& run) {
  auto r = simulate_equity_paths(values, o, run);
  if (!r) return "err: " + r.error().text();
  std::string s;
  write_monte_carlo_json(s, *r);
  return s;
}

// Paths spread over threads, four side by side from their own places in the
// stream, give the one-by-one walk's figures bit for bit: with and without
// the percentage drawdown, path counts that leave a short lane group,
// paths shorter than the checkpoints and longer than a block of draws,
// rounds of a few paths.
TEST(MonteCarlo, PathsOnThreadsDrawAsOneStream) {
  std::vector<double> values;
  // The values run from -150 to 182 in steps of a third. Most thirds are rounded in binary, so
  // adding them in another order can change the last bits, which the text comparison would reveal.
  for (std::size_t i = 0; i < 1'003; ++i) values.push_back(static_cast<double>((i * 7'919) % 997) / 3.0 - 150.0);
  struct Case {
    const char* name;
    std::uint32_t paths;
    std::optional<std::uint32_t> m;
    std::optional<core::Decimal> capital;
    std::uint64_t round_draws;
  };
  // 41 and 23 paths leave one and three over after groups of four. Without a path length a path
  // takes as many draws as there are values, 1,003, so the fourth case gets rounds of 8 paths, and
  // 37 paths make four full rounds and one of five. The other cases need far fewer draws than 1 <<
  // 28.
  const std::vector<Case> cases = {
      {"percent, 4k+1 paths", 41, 3'000, dec("20000"), std::uint64_t{1} << 28},
      {"no capital, 4k+3 paths", 23, 2'500, std::nullopt, std::uint64_t{1} << 28},
      {"short paths", 130, 97, dec("5000"), std::uint64_t{1} << 28},
      {"whole sample, rounds of 8 paths", 37, std::nullopt, dec("1000"), 8 * 1'003},
      {"one path", 1, 5'000, dec("100"), std::uint64_t{1} << 28},
  };
  for (const Case& c : cases) {
    core::MonteCarloOptions o;
    o.paths = c.paths;
    o.trades_per_path = c.m;
    o.initial_capital = c.capital;
    o.seed = 20'240'601;
    o.drawdown_threshold = dec("900");
    o.drawdown_threshold_pct = 12.5;
    SimulationRun alone;
    // The highest possible threshold keeps the reference run from being spread, while the zero
    // below spreads even the smallest case.
    alone.parallel_from_draws = std::numeric_limits<std::uint64_t>::max();
    SimulationRun spread;
    spread.parallel_from_draws = 0;
    spread.helpers = 3;
    spread.round_draws = c.round_draws;
    const std::string one_by_one = sim_text(values, o, alone);
    // Without this check two equal error texts would pass as a match.
    ASSERT_FALSE(one_by_one.starts_with("err")) << c.name << one_by_one;
    // Compares the whole JSON, so the bands and both drawdown figures are covered as well as the
    // final equity.
    EXPECT_EQ(sim_text(values, o, spread), one_by_one) << c.name;
  }
}

// A walk whose caller has gone, inside an abandonable computation, stops
// before its paths; outside one it runs to its end.
TEST(MonteCarlo, AnAbandonedWalkStops) {
  std::vector<double> values = alternating(100, 10, -4);
  core::MonteCarloOptions o;
  o.paths = 64;
  o.trades_per_path = 100'000;
  SimulationRun run;
  run.helpers = 2;
  // Reports the caller as gone for the whole test; the two runs differ only in whether an
  // AbandonableScope is active.
  const core::CancelScope gone([] { return true; });
  {
    auto whole = simulate_equity_paths(values, o, run);
    ASSERT_TRUE(whole.has_value());
    // The sample has 67 wins of 10 and 33 losses of 4, on average 5.38 per draw, so 100,000 draws
    // end near 538,000. Even the low percentile is far above zero when the paths were really
    // walked.
    EXPECT_GT(whole->final_equity.p5, 0.0);
  }
  // Must come after the block above: from here to the end of the test the computation may be given
  // up.
  const core::AbandonableScope may_stop;
  auto stopped = simulate_equity_paths(values, o, run);
  // Giving up yields a value, not an error, so a caller cannot tell it from has_value() alone.
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->final_equity.p95, 0.0);  // no path walked
}

TEST(MonteCarlo, CheckpointSteps) {
  // Up to 250 trades each step is a checkpoint.
  const auto c250 = monte_carlo_checkpoints(250);
  ASSERT_EQ(c250.size(), 250u);
  EXPECT_EQ(c250.front(), 1u);
  EXPECT_EQ(c250.back(), 250u);
  const auto c1000 = monte_carlo_checkpoints(1000);
  ASSERT_EQ(c1000.size(), 250u);
  for (std::size_t k = 0; k < c1000.size(); ++k) EXPECT_EQ(c1000[k], 4 * (k + 1));
  // 251 trades do not divide evenly into 250 points: the steps run singly up to 249, then 250 is
  // left out so that the last point is still the end of the path.
  const auto c251 = monte_carlo_checkpoints(251);
  ASSERT_EQ(c251.size(), 250u);
  EXPECT_EQ(c251[0], 1u);
  EXPECT_EQ(c251[248], 249u);
  EXPECT_EQ(c251[249], 251u);
  std::vector<double> values = alternating(20, 10, -7);
  core::MonteCarloOptions o;
  o.paths = 30;
  o.trades_per_path = 1000;
  auto r = simulate_equity_paths(values, o);
  ASSERT_TRUE(r.has_value());
  // The 250 checkpoints plus the start at step 0.
  ASSERT_EQ(r->bands.size(), 251u);
  EXPECT_EQ(r->bands[0].step, 0u);
  EXPECT_EQ(r->bands[1].step, 4u);
  EXPECT_EQ(r->bands.back().step, 1000u);
  // The last band is the final equity's distribution.
  EXPECT_EQ(r->bands.back().p5, r->final_equity.p5);
  EXPECT_EQ(r->bands.back().p50, r->final_equity.p50);
  EXPECT_EQ(r->bands.back().p95, r->final_equity.p95);
}

TEST(MonteCarlo, StartingCapitalAndThresholds) {
  // Eight wins of 100 and four losses of 250, so the sample loses 200 in total and drawdowns are
  // common.
  const auto trades = closed_trades(alternating(12, 100, -250));
  core::MonteCarloOptions o;
  o.paths = 200;
  o.drawdown_threshold_pct = 5.0;
  o.drawdown_threshold = dec("-500");
  auto none = run_monte_carlo(trades, o);
  ASSERT_TRUE(none.has_value());
  // Without a capital the curve starts at 0, and the percentage figures stay empty although a
  // percentage threshold was set.
  EXPECT_EQ(none->start_equity, 0.0);
  EXPECT_FALSE(none->max_drawdown_pct.has_value());
  EXPECT_FALSE(none->prob_drawdown_threshold_pct.has_value());
  ASSERT_TRUE(none->prob_drawdown_threshold.has_value());
  // -500 counts as 500: the share equals the paths whose drawdown reached it.
  EXPECT_GT(*none->prob_drawdown_threshold, 0.0);
  // Strictly between 0 and 1, so the threshold really separates the paths; a share of 0 or 1 could
  // also come from a comparison that ignores it.
  EXPECT_LT(*none->prob_drawdown_threshold, 1.0);
  o.initial_capital = dec("-1000");
  auto negative = run_monte_carlo(trades, o);
  ASSERT_TRUE(negative.has_value());
  // A negative capital is taken as the start as it is, but gives no base for percentages.
  EXPECT_EQ(negative->start_equity, -1000.0);
  EXPECT_FALSE(negative->max_drawdown_pct.has_value());
  EXPECT_FALSE(negative->prob_drawdown_threshold_pct.has_value());
  o.initial_capital = dec("10000");
  auto positive = run_monte_carlo(trades, o);
  ASSERT_TRUE(positive.has_value());
  // At step 0 each path still stands at the starting capital.
  EXPECT_EQ(positive->bands[0].p50, 10000.0);
  ASSERT_TRUE(positive->max_drawdown_pct.has_value());
  ASSERT_TRUE(positive->prob_drawdown_threshold_pct.has_value());
  // Shifting the start moves every equity figure and leaves the drawdown.
  EXPECT_EQ(positive->max_drawdown.p50, none->max_drawdown.p50);
  // Compared without a tolerance, since whole amounts of this size are exact in a double. It also
  // needs both runs to make the same draws, so the capital must not affect the generator.
  EXPECT_EQ(positive->final_equity.p50, none->final_equity.p50 + 10000.0);
  // A loss is measured against the start, not against zero, so moving the start changes nothing.
  EXPECT_EQ(positive->prob_loss, none->prob_loss);
  // R multiples ignore the starting capital.
  o.source = core::McSource::RMultiple;
  // The options still hold the capital of 10,000 from above, which must have no effect now.
  const auto with_r = closed_trades(alternating(12, 100, -250), 1.0);
  auto r = run_monte_carlo(with_r, o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->start_equity, 0.0);
}

TEST(MonteCarlo, SeededAndOrderedByCloseTimeThenId) {
  auto trades = closed_trades(alternating(40, 120, -80));
  core::MonteCarloOptions o;
  o.paths = 500;
  const std::string a = mc_text(trades, o);
  EXPECT_EQ(a, mc_text(trades, o));
  o.seed = 7;
  EXPECT_NE(a, mc_text(trades, o));
  // Back to the seed that the first text was made with; the comparisons below need it.
  o.seed = core::kDefaultSimulationSeed;
  // Input order does not matter; the close time and then the id fix the
  // sample order.
  std::vector<AnalysisTrade> reversed(trades.rbegin(), trades.rend());
  EXPECT_EQ(a, mc_text(reversed, o));
  // Two trades closing together keep their id order whatever the input.
  trades[1].close_time = trades[0].close_time;
  std::vector<AnalysisTrade> swapped = trades;
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(mc_text(trades, o), mc_text(swapped, o));
  // Open trades and trades without a result are left out of the draws; the
  // closed one without a result is counted and told, with the rate it lacked.
  auto extra = trades;
  AnalysisTrade open = trades[0];
  open.trade_id = 999;
  // The copy still has a close time and a net, so only its status can keep it out of the draws.
  open.status = core::TradeStatus::Open;
  extra.push_back(open);
  EXPECT_EQ(mc_text(trades, o), mc_text(extra, o));
  AnalysisTrade no_net = trades[0];
  no_net.trade_id = 1000;
  // This one is closed but has no net, so it must not be drawn and must be counted as excluded.
  no_net.net.reset();
  no_net.missing_rate = "USDT/JPY";
  no_net.missing_rate_day = "2024-05-02";
  extra.push_back(no_net);
  const std::string a_text = mc_text(trades, o);
  const std::string b_text = mc_text(extra, o);
  // The same simulation to the last figure: only the limits and the count differ.
  EXPECT_EQ(a_text.substr(0, a_text.find("\"limitsIt\"")), b_text.substr(0, b_text.find("\"limitsIt\"")));
  auto plain = run_monte_carlo(trades, o);
  auto told = run_monte_carlo(extra, o);
  ASSERT_TRUE(plain && told);
  EXPECT_EQ(plain->excluded_trades, 0U);
  EXPECT_EQ(told->excluded_trades, 1U);
  // The pair is split into its two currencies and keeps the day the rate was missing for.
  EXPECT_EQ(told->missing_rates, (std::vector<MissingRate>{{"USDT", "JPY", "2024-05-02"}}));
  ASSERT_EQ(told->limits_it.size(), plain->limits_it.size() + 1);
  // One trade takes the singular wording, and the sentence comes after the usual limits.
  EXPECT_EQ(told->limits_it.back(), "1 operazione chiusa esclusa: tasso di cambio USDT→JPY non disponibile");
}

// A null text leaves the capital unset, which is not the same input as "0" even though both are
// refused.
core::RiskOfRuinOptions ruin_options(const char* capital) {
  core::RiskOfRuinOptions o;
  if (capital) o.capital = dec(capital);
  o.paths = 100;
  return o;
}

TEST(RiskOfRuin, ChecksInOrderWithTheirTexts) {
  const auto nine = closed_trades(alternating(9, 100, -50), 1.0, 20.0);
  const auto ten = closed_trades(alternating(10, 100, -50), 1.0, 20.0);
  auto ten_one_unrated = ten;
  // Ten closed trades but only nine nets: too few for the fixed-amount model, and the message must
  // name the excluded one.
  ten_one_unrated[0].net.reset();
  ten_one_unrated[0].missing_rate = "GBP/EUR";
  const auto no_risk = closed_trades(alternating(10, 100, -50), 1.0);
  // A risk of 1000 on a capital of 1000 is exactly 100 %, the first value the range refuses.
  const auto big_risk = closed_trades(alternating(10, 100, -50), 1.0, 1000.0);
  struct Case {
    const char* name;
    const std::vector<AnalysisTrade>* trades;
    core::RiskOfRuinOptions o;
    std::string expect;
  };
  auto with = [](const char* capital, auto f) {
    core::RiskOfRuinOptions o = ruin_options(capital);
    f(o);
    return o;
  };
  auto same = [](auto&) {};
  auto fractional = [](auto& o) { o.model = core::RuinModel::FixedFractional; };
  // Where a case breaks two rules the earlier check speaks: nine trades with a risk of 20 on
  // capital 10 report the 200 % risk, not the missing tenth trade. A threshold of exactly 100
  // runs, while 100.0001 and NaN are refused.
  const std::vector<Case> cases = {
      {"no capital", &ten, with(nullptr, same), "Dati insufficienti: capitale iniziale non disponibile"},
      {"zero capital", &ten, with("0", same), "Dati insufficienti: capitale iniziale non disponibile"},
      {"negative capital", &ten, with("-5", same), "Dati insufficienti: capitale iniziale non disponibile"},
      {"threshold 0", &ten, with("1000", [](auto& o) { o.ruin_threshold_pct = 0; }),
       "Parametro non valido: la soglia di rovina deve essere compresa tra 0 e 100%"},
      {"threshold 100.0001", &ten, with("1000", [](auto& o) { o.ruin_threshold_pct = 100.0001; }),
       "Parametro non valido: la soglia di rovina deve essere compresa tra 0 e 100%"},
      {"threshold NaN", &ten, with("1000", [](auto& o) { o.ruin_threshold_pct = std::nan(""); }),
       "Parametro non valido: la soglia di rovina deve essere compresa tra 0 e 100%"},
      {"threshold 100", &ten, with("1000", [](auto& o) { o.ruin_threshold_pct = 100; }), ""},
      {"no paths", &ten, with("1000", [](auto& o) { o.paths = 0; }),
       "Parametro non valido: il numero di percorsi deve essere positivo"},
      {"no known risk", &no_risk, with("1000", fractional),
       "Dati insufficienti: nessuna operazione con rischio iniziale noto"},
      {"historical risk 100 %", &big_risk, with("1000", fractional),
       "Parametro non valido: il rischio per operazione deve essere compreso tra 0 e 100%"},
      {"given risk 0", &ten, with("1000", [](auto& o) {
         o.model = core::RuinModel::FixedFractional;
         // The trades carry a risk of 20, a valid 2 % of the capital, so the refusal shows that a
         // given risk is used even when it is 0.
         o.risk_per_trade_pct = 0.0;
       }),
       "Parametro non valido: il rischio per operazione deve essere compreso tra 0 e 100%"},
      {"risk checks before the count", &nine, with("10", fractional),
       "Parametro non valido: il rischio per operazione deve essere compreso tra 0 e 100%"},
      {"nine trades", &nine, with("1000", same), "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9)"},
      {"nine with a result of ten", &ten_one_unrated, with("1000", same),
       "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9); 1 operazione chiusa esclusa: tasso di "
       "cambio GBP→EUR non disponibile"},
      {"50,001 paths", &ten, with("1000", [](auto& o) { o.paths = 50'001; }),
       "Parametro non valido: numero di simulazioni: 1–50.000"},
      {"too many draws", &ten, with("1000", [](auto& o) {
         o.paths = 50'000;
         o.horizon_trades = 40'001;
       }),
       "Parametro non valido: simulazione troppo grande: ridurre percorsi o operazioni per percorso"},
  };
  for (const Case& c : cases) {
    auto r = risk_of_ruin(*c.trades, c.o);
    if (c.expect.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      // Stops the test here if the call succeeded, as reading the error would then be invalid.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.expect) << c.name;
    }
  }
}

TEST(RiskOfRuin, TextsHorizonAndMedian) {
  // Eight wins of 100 and four losses of 400, with multiples of 2 and -2 and a risk of 25 per
  // trade.
  const auto trades = closed_trades(alternating(12, 100, -400), 2.0, 25.0);
  auto o = ruin_options("1000");
  o.ruin_threshold_pct = 12.5;
  auto r = risk_of_ruin(trades, o);
  ASSERT_TRUE(r.has_value());
  // No horizon was given, so it equals the twelve trades of the sample.
  EXPECT_EQ(r->horizon_trades, 12u);
  // 1000 · (1 - 0.125); these numbers are exact in binary, so no tolerance is needed.
  EXPECT_EQ(r->ruin_level, 875.0);
  // The fixed-amount model does not use a risk per trade and leaves the field empty.
  EXPECT_FALSE(r->risk_per_trade_pct.has_value());
  // Four shared assumptions, then the ruin level at index 4 and the model's own line at index 5.
  ASSERT_EQ(r->assumptions_it.size(), 6u);
  EXPECT_EQ(r->assumptions_it[4], "Rovina: equity ≤ 875.00 (12.5% di perdita sul capitale iniziale).");
  EXPECT_EQ(r->assumptions_it[5],
            "Dimensione delle posizioni costante: i risultati storici in denaro si sommano al capitale.");
  // Zero is not refused but raised to a single trade.
  o.horizon_trades = 0;
  auto one = risk_of_ruin(trades, o);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->horizon_trades, 1u);
  // One draw ruins exactly the paths that drew a loss of 400.
  ASSERT_TRUE(one->median_trades_to_ruin.has_value());
  EXPECT_EQ(*one->median_trades_to_ruin, 1.0);

  // The same options go on with the fractional model; the horizon has to be cleared, or it would
  // stay at one trade.
  o.model = core::RuinModel::FixedFractional;
  o.horizon_trades.reset();
  o.ruin_threshold_pct = 50;
  auto hist = risk_of_ruin(trades, o);
  ASSERT_TRUE(hist.has_value());
  // The mean risk of 25 over a capital of 1000.
  EXPECT_EQ(*hist->risk_per_trade_pct, 2.5);
  EXPECT_EQ(*hist->risk_source_it, "Rischio medio storico per operazione (12 operazioni) rispetto al capitale");
  EXPECT_EQ(hist->assumptions_it[4], "Rovina: equity ≤ 500.00 (50% di perdita sul capitale iniziale).");
  EXPECT_EQ(hist->assumptions_it[5],
            "Rischio fisso del 2.5000% dell'equity corrente per operazione, risultati in multipli di R.");
  // Now a given risk replaces the historical one. It is so small that twelve losses of 2R barely
  // move the equity, so ruin at half the capital is impossible and a probability of exactly 0 can
  // be expected.
  o.risk_per_trade_pct = 0.00001;
  auto given = risk_of_ruin(trades, o);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given->risk_source_it, "Rischio per operazione impostato dall'utente");
  EXPECT_EQ(given->probability, 0.0);
  EXPECT_FALSE(given->median_trades_to_ruin.has_value());

  // Only winners: never ruined.
  const auto winners = closed_trades(std::vector<double>(10, 50.0));
  auto w = risk_of_ruin(winners, ruin_options("100"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->probability, 0.0);
  EXPECT_FALSE(w->median_trades_to_ruin.has_value());
}

TEST(RiskOfRuin, SeededAndCloseToTheRandomWalk) {
  // Ten results of ±1, capital 10, ruin at 5 within 50 steps: a symmetric
  // walk reaching −5, 2·P(Bin(50, ½) ≥ 28) = 0.479888.
  std::vector<double> pm;
  // Five results of each sign, so a draw with replacement gives either with probability one half.
  for (int i = 0; i < 10; ++i) pm.push_back(i % 2 == 0 ? 1.0 : -1.0);
  const auto trades = closed_trades(pm);
  auto o = ruin_options("10");
  // Enough paths to bring the standard error down to about 0.0035.
  o.paths = 20'000;
  o.horizon_trades = 50;
  auto r = risk_of_ruin(trades, o);
  ASSERT_TRUE(r.has_value());
  // The figure in the comment comes from reflecting the walk: after 50 steps the end is even, so
  // reaching -5 is twice the chance of ending at -6 or lower, which takes at least 28 losses.
  const double se = std::sqrt(0.479888 * (1 - 0.479888) / 20'000.0);
  // Four standard errors are about 0.014. The seed is fixed, so the result does not vary from run
  // to run.
  EXPECT_NEAR(r->probability, 0.479888, 4 * se);
  std::string a, b, c;
  write_risk_of_ruin_json(a, *r);
  // A second computation, not a second print, so the simulation itself has to repeat.
  write_risk_of_ruin_json(b, *risk_of_ruin(trades, o));
  EXPECT_EQ(a, b);
  // Another seed must change the text, or the seed would not be reaching the generator.
  o.seed = 1;
  write_risk_of_ruin_json(c, *risk_of_ruin(trades, o));
  EXPECT_NE(a, c);
}

TEST(RiskOfRuin, NumberTexts) {
  EXPECT_EQ(shortest_plain(50), "50");
  EXPECT_EQ(shortest_plain(12.5), "12.5");
  EXPECT_EQ(shortest_plain(0.00001), "0.00001");
  EXPECT_EQ(fixed_decimals(875, 2), "875.00");
  // 0.125 is exact in binary and lies midway between 0.12 and 0.13; the tie goes to the even
  // digit.
  EXPECT_EQ(fixed_decimals(0.125, 2), "0.12");
  EXPECT_EQ(fixed_decimals(2.5, 4), "2.5000");
}

}  // namespace
}  // namespace kavro::engine
