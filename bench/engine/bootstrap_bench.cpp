// The statistics report's bootstrap on 100,000 trade results: the expectancy
// and the profit factor of 2,000 resamples from one pass, spread over the
// machine's threads and on the calling thread alone, beside the two
// intervals computed one after the other as before (target: the whole
// report at most 400 ms at 100,000 trades). On the calling thread alone at
// 10,000, 100,000 and 1,000,000 results, the time per draw shows what a
// sample larger than the core's cache costs.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavro/engine/stat_tests.hpp"

namespace {

using namespace kavro::engine;

const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> cents(-50000, 60000);
    std::vector<double> out(1'000'000);
    for (double& x : out) x = cents(rng) / 100.0;
    return out;
  }();
  return v;
}

void BM_BootstrapPair2000x100000(benchmark::State& state) {
  BootstrapRun run;
  if (state.range(0) >= 0) run.helpers = static_cast<unsigned>(state.range(0));
  if (state.range(1) != 0) run.parallel_from_draws = 0;
  const std::vector<double> v(values().begin(), values().begin() + state.range(2));
  for (auto _ : state) {
    BootstrapPair p = bootstrap_mean_and_profit_factor(v, 2000, 0.95, 42, run);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_BootstrapPair2000x100000)->Args({-1, 0, 100000})->Args({0, 0, 100000})->Args({0, 1, 100000})->Args({0, 1, 10000})->Args({3, 1, 100000})->Args({0, 1, 1000000})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BootstrapSeparate2000x100000(benchmark::State& state) {
  BootstrapRun run;
  run.helpers = 0;
  const std::vector<double> some(values().begin(), values().begin() + 100'000);
  for (auto _ : state) {
    BootstrapInterval m = bootstrap_interval(some, BootstrapStatistic::Mean, 2000, 0.95, 42, run);
    BootstrapInterval pf = bootstrap_interval(some, BootstrapStatistic::ProfitFactor, 2000, 0.95, 42, run);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(pf);
  }
}
BENCHMARK(BM_BootstrapSeparate2000x100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
