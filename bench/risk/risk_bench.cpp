// Monte Carlo resampling (10,000 paths × 1,000 trades over 1,024 samples),
// the ChaCha8 keystream it draws from, and the risk of ruin (5,000 × 1,000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/stat_tests.hpp"

namespace {

using namespace kavro;

std::vector<double> sample_values(std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>((i * 7919) % 1000) / 4.0 - 120.0);
  return v;
}

std::vector<engine::AnalysisTrade> sample_trades(std::size_t n) {
  std::vector<engine::AnalysisTrade> out;
  const auto values = sample_values(n);
  for (std::size_t i = 0; i < n; ++i) {
    engine::AnalysisTrade t;
    t.trade_id = static_cast<std::int64_t>(i + 1);
    t.close_time = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    t.net = core::Decimal::from_double(values[i]);
    out.push_back(t);
  }
  return out;
}

void BM_MonteCarlo(benchmark::State& state) {
  const auto values = sample_values(1024);
  core::MonteCarloOptions o;
  o.paths = 10'000;
  o.trades_per_path = 1000;
  o.initial_capital = core::Decimal::from_i64(10'000);
  for (auto _ : state) {
    auto r = engine::simulate_equity_paths(values, o);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_MonteCarlo)->Unit(benchmark::kMillisecond);

void BM_ChaCha8Keystream(benchmark::State& state) {
  engine::ChaCha8 rng = engine::seeded_chacha8(1);
  std::uint64_t x = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) x ^= rng.next_u64();
  }
  benchmark::DoNotOptimize(x);
  state.SetBytesProcessed(state.iterations() * 4096 * 8);
}
BENCHMARK(BM_ChaCha8Keystream);

void BM_RiskOfRuin(benchmark::State& state) {
  const auto trades = sample_trades(1000);
  core::RiskOfRuinOptions o;
  o.capital = core::Decimal::from_i64(50'000);
  o.paths = 5000;
  o.horizon_trades = 1000;
  for (auto _ : state) {
    auto r = engine::risk_of_ruin(trades, o);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RiskOfRuin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
