// The view analyses against pandas on the same 100,000 generated trades:
// grouping by symbol, weekday and hour (targets: at most pandas) and the
// trade summary (at most 3 x pandas). The trades are written to a CSV that
// bench/analyses/pandas_compare.py reads; its medians are reported beside
// ours as the counters pandas_ms and ratio (skipped without Debian's
// python3-pandas).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "kavro/core/time.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/stats.hpp"

namespace {

using kavro::core::Decimal;
namespace core = kavro::core;
namespace engine = kavro::engine;

constexpr const char* kZone = "Europe/Rome";

// Building one of these does all the setup: it generates the trades, writes them to the CSV, runs
// the pandas script on that file and keeps its two medians.
struct Trades {
  std::vector<engine::AnalysisTrade> trades;
  std::filesystem::path csv;
  // Both stay at -1 when the script cannot start or prints no line for them, and report() takes a
  // negative value as "no pandas".
  double pandas_grouping = -1, pandas_summary = -1;
  Trades() {
    // The fixed seed makes the trades repeat from run to run with the same standard library.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> cents(-50000, 60000);
    std::uniform_int_distribution<std::int64_t> gap(60'000, 3 * 3'600'000);
    std::uniform_int_distribution<std::int64_t> hold(30'000, 8 * 3'600'000);
    const char* symbols[] = {"EURUSD", "GBPUSD", "XAUUSD", "US500", "BTCUSDT", "ETHUSDT", "USDJPY", "NAS100"};
    csv = std::filesystem::temp_directory_path() / ("kavro-pandas-peer-" + std::to_string(::getpid()) + ".csv");
    std::ofstream out(csv);
    std::int64_t t = core::days_from_civil({2020, 1, 6}) * 86'400'000;
    trades.resize(100'000);
    for (std::size_t i = 0; i < trades.size(); ++i) {
      engine::AnalysisTrade& x = trades[i];
      // The gap is at least a minute, so open times strictly increase. Close times need not: a
      // trade can last 8 hours while the next opens within 3.
      t += gap(rng);
      x.trade_id = static_cast<std::int64_t>(i + 1);
      x.key = "k" + std::to_string(i);
      x.symbol = symbols[i % 8];
      x.status = core::TradeStatus::Closed;
      x.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
      x.open_time = t;
      x.close_time = t + hold(rng);
      x.currency = "USD";
      const int c = cents(rng);
      // Cents become a two-decimal amount, so -50000 is -500.00. With the fixed 0.70 of fees,
      // gross is then -499.30.
      x.net = Decimal::from_scaled(c, 2);
      x.fees = Decimal::from_scaled(70, 2);
      x.gross = *x.net + *x.fees;
      x.commission = x.fees;
      // There is no header row, so the script depends on this column order.
      out << fmt::format("{},{},{},{},{},{}\n", x.trade_id, x.open_time, *x.close_time, x.symbol, x.net->to_string(),
                         x.fees->to_string());
    }
    // Closing flushes the last buffered rows, which the script would otherwise miss because it
    // runs while this object is still being built.
    out.close();
    // The literal 1000000 equals the capital BM_Summary sets; change both together.
    const std::string cmd = fmt::format("/usr/bin/python3 {}/bench/analyses/pandas_compare.py {} {} 1000000 2>/dev/null",
                                        KAVRO_SOURCE_DIR, csv.string(), kZone);
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char name[32];
      double ms = 0;
      // Each result is a name and a number. The width 31 leaves room for the terminator in name,
      // and the loop ends at end of output or at the first pair that does not parse.
      while (std::fscanf(p, "%31s %lf", name, &ms) == 2) {
        if (std::string(name) == "grouping") pandas_grouping = ms;
        if (std::string(name) == "summary") pandas_summary = ms;
      }
      ::pclose(p);
    }
  }
  ~Trades() { std::filesystem::remove(csv); }
};

const Trades& trades() {
  // Built on the first call and shared by the benchmarks, which call this before starting their
  // clocks, so neither generation nor the pandas run is timed.
  static const Trades t;
  return t;
}

// Our mean time per iteration beside pandas' median, and their ratio.
void report(benchmark::State& state, double pandas_ms, std::chrono::steady_clock::duration spent) {
  if (pandas_ms < 0) {
    state.SkipWithError("pandas not available (python3-pandas)");
    return;
  }
  // For example, 500 ms over 10 iterations is 50 ms, and against a pandas median of 25 ms the
  // ratio is 2.
  const double ours = std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(state.iterations());
  state.counters["pandas_ms"] = pandas_ms;
  state.counters["ratio"] = ours / pandas_ms;
}

void BM_GroupingSymbolWeekdayHour(benchmark::State& state) {
  const Trades& t = trades();
  engine::BreakdownOptions o;
  o.zone = *core::TimeZone::from_name(kZone);
  const engine::Dimension dims[] = {engine::Dimension::Symbol, engine::Dimension::Weekday,
                                    engine::Dimension::HourOfDay};
  engine::BreakdownRun run;
  // Spread 0 runs with no helpers, while spread 1 keeps the default of BreakdownRun.
  if (state.range(0) == 0) run.helpers = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(engine::breakdown_keys(t.trades, dims, o, run));
  report(state, t.pandas_grouping, std::chrono::steady_clock::now() - start);
}
// Wall time is what counts here, since the main thread's CPU time would leave out work done on
// other threads.
BENCHMARK(BM_GroupingSymbolWeekdayHour)->ArgName("spread")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Summary(benchmark::State& state) {
  const Trades& t = trades();
  engine::SummaryOptions o;
  o.capital = Decimal::from_i64(1'000'000);
  o.zone = *core::TimeZone::from_name(kZone);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(engine::trade_stats_summary(t.trades, o));
  report(state, t.pandas_summary, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
