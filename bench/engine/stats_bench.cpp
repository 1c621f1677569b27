// Statistics engine on 100,000 closed trades: conversion plus summary, all
// sixteen breakdowns, period results, rolling windows of 500 trades, and the
// bootstrap with 20,000 resamples of 10,000 trades.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavro/core/time.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/engine/stats.hpp"

namespace {

using kavro::core::Decimal;
using namespace kavro::engine;

// One trade and one source are generated for each index below this count, which stays below the
// reach of the 3,000 daily rates built in the constructor.
constexpr std::size_t kTrades = 100'000;

// Holds the generated inputs and their converted form. Each source keeps a pointer into trades, so
// trades must not grow, shrink or be reordered once sources is filled, and a copied Fixture would
// still point at the first one's trades.
struct Fixture {
  std::vector<Trade> trades;
  std::vector<AnalysisTradeSource> sources;
  FxConverter fx;
  std::vector<AnalysisTrade> converted;
  // The fixed seed makes the data the same on each run with the same standard library. All fields
  // draw from one generator, so adding or moving a draw changes every value after it.
  Fixture() {
    std::mt19937_64 rng(1);
    std::uniform_int_distribution<int> cents(-50000, 60000);
    std::uniform_int_distribution<std::int64_t> gap(0, 3'600'000);
    std::uniform_int_distribution<std::int64_t> hold(1000, 86'400'000);
    std::vector<kavro::db::FxRate> rows;
    // Day 19000 is 2022-01-08, two days before the first trade's base day. Closes advance 30
    // minutes on average, so 100,000 trades span about 2,083 days, well inside the 3,000 days of
    // rates. The rate cycles from 1.1000 to 1.1499.
    for (int d = 0; d < 3000; ++d) {
      rows.push_back({kavro::core::format_day_key(kavro::core::civil_from_days(19000 + d)), "EUR", "USD",
                      Decimal::from_scaled(11000 + d % 500, 4), "ecb"});
    }
    fx = build_fx_converter(rows);
    // Sized before the loop takes addresses: growing the vector during the loop would move the
    // trades and leave earlier sources dangling.
    trades.resize(kTrades);
    std::int64_t t = kavro::core::days_from_civil({2022, 1, 10}) * 86'400'000;
    for (std::size_t i = 0; i < kTrades; ++i) {
      Trade& tr = trades[i];
      // t is the closing time and a gap may be 0, so closes never go backwards but can tie. Open
      // times are set back from it by a random hold and are not in order.
      t += gap(rng);
      tr.id = static_cast<std::int64_t>(i + 1);
      tr.key = "k" + std::to_string(i);
      tr.symbol = i % 3 == 0 ? "BTCUSDT" : i % 3 == 1 ? "ETHUSDT" : "EURUSD";
      tr.status = kavro::core::TradeStatus::Closed;
      tr.direction = i % 2 ? kavro::core::Direction::Long : kavro::core::Direction::Short;
      tr.close_time = t;
      tr.open_time = t - hold(rng);
      // A quarter of the trades are in EUR and need a rate to reach USD; the others are in USD
      // already.
      tr.pnl_currency = i % 4 == 0 ? "EUR" : "USD";
      // Cents run from -50000 to 60000, so the net lies between -500.00 and 600.00. Gross is built
      // back from it: a draw of 12345 gives net 123.45, commission 1.50 and gross 124.95.
      tr.net_pnl = Decimal::from_scaled(cents(rng), 2);
      tr.gross_pnl = *tr.net_pnl + Decimal::from_scaled(150, 2);
      tr.commission = Decimal::from_scaled(150, 2);
      tr.entry_qty = Decimal::from_scaled(15, 1);
      tr.avg_entry = Decimal::from_i64(30000);
      tr.contract_size = Decimal::from_i64(1);
      // A separate draw from the same range, read with four decimals: -5.0000 to 6.0000. Its sign
      // need not match that of net_pnl.
      tr.r_multiple = Decimal::from_scaled(cents(rng), 4);
      sources.push_back({&tr, std::string("USD"), false, tr.realizations, kavro::core::ProviderId::Binance,
                         kavro::core::AccountKind::Personal});
    }
    // Kept so that the benchmarks below can start from converted trades without timing the
    // conversion.
    converted = convert_analysis_trades(sources, fx, "USD").trades;
  }
};

// Built on the first call and shared read-only afterwards. Each benchmark calls it before its
// timed loop, so the construction is not measured.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ConvertAndSummary(benchmark::State& state) {
  const Fixture& f = fixture();
  SummaryOptions o;
  o.capital = Decimal::from_i64(1'000'000);
  o.zone = *kavro::core::TimeZone::from_name("Europe/Rome");
  // The first pass faults in the pages both results take and fills the
  // allocator's free lists; untimed, so a short run and a long one measure
  // the same steady pass.
  benchmark::DoNotOptimize(trade_stats_summary(convert_analysis_trades(f.sources, f.fx, "USD").trades, o));
  for (auto _ : state) {
    ConvertedTrades c = convert_analysis_trades(f.sources, f.fx, "USD");
    StatsSummary s = trade_stats_summary(c.trades, o);
    benchmark::DoNotOptimize(s);
  }
}
// The library also runs the loop for at least half a second before it starts measuring.
BENCHMARK(BM_ConvertAndSummary)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// Conversion alone; the result is destroyed inside the loop, so freeing it is part of the time.
void BM_ConvertOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    ConvertedTrades c = convert_analysis_trades(f.sources, f.fx, "USD");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond);

void BM_SummaryOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  SummaryOptions o;
  o.capital = Decimal::from_i64(1'000'000);
  o.zone = *kavro::core::TimeZone::from_name("Europe/Rome");
  for (auto _ : state) {
    StatsSummary s = trade_stats_summary(f.converted, o);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SummaryOnly)->Unit(benchmark::kMillisecond);

void BM_SixteenBreakdowns(benchmark::State& state) {
  const Fixture& f = fixture();
  BreakdownOptions o;
  o.zone = *kavro::core::TimeZone::from_name("Europe/Rome");
  // The optional must hold a map before the loop writes through it. The step of 3 is odd, so i
  // alternates between even and odd: trade 0 gets "range", 3 "trend", 6 "range".
  o.journal.emplace();
  for (std::size_t i = 0; i < f.converted.size(); i += 3) {
    (*o.journal)[f.converted[i].key] = TradeJournalInfo{std::string(i % 2 ? "trend" : "range"), {"a", "b"}};
  }
  std::vector<Dimension> dims;
  // The cast relies on the Dimension enumerators having the values 0 to 15; a change to their
  // number or numbering must be matched here.
  for (int d = 0; d < 16; ++d) dims.push_back(static_cast<Dimension>(d));
  for (auto _ : state) {
    auto g = breakdown_keys(f.converted, dims, o);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_SixteenBreakdowns)->Unit(benchmark::kMillisecond);

// Groups by the Rome calendar day of the close; the zone is looked up once, outside the timed
// loop.
void BM_PeriodResults(benchmark::State& state) {
  const Fixture& f = fixture();
  const kavro::core::TimeZone zone = *kavro::core::TimeZone::from_name("Europe/Rome");
  for (auto _ : state) {
    auto rows = period_results(f.converted, zone, kavro::core::DayBasis::CloseTime, PeriodKind::Day);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PeriodResults)->Unit(benchmark::kMillisecond);

void BM_RollingTrades500(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto pts = rolling_window_stats(f.converted, 500);
    benchmark::DoNotOptimize(pts);
  }
}
BENCHMARK(BM_RollingTrades500)->Unit(benchmark::kMillisecond);

void BM_Bootstrap20000x10000(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<double> values;
  // The conversion to double is done before timing, so the loop measures only the resampling and
  // the interval.
  for (std::size_t i = 0; i < 10'000; ++i) values.push_back(f.converted[i].net->to_double());
  for (auto _ : state) {
    BootstrapInterval b = bootstrap_interval(values, BootstrapStatistic::Mean, 20'000, 0.95, 42);
    benchmark::DoNotOptimize(b);
  }
}
// A single iteration already makes 20,000 x 10,000 = 200 million draws, so the reported time is
// one run and not an average.
BENCHMARK(BM_Bootstrap20000x10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
