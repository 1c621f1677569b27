// Monte Carlo resampling (10,000 paths × 1,000 trades over 1,024 samples;
// 2,000 paths over a million samples <= 3 s, and abandoned <= 0.5 s),
// the ChaCha8 keystream it draws from, the risk of ruin (5,000 × 1,000), the
// risk report's figures over 100,000 trades, the portfolio of 20 accounts ×
// 1,000 days (190 pairs) and the statistics report's two bootstraps of
// 20,000 resamples over 10,000 trades.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/cancel.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/risk/portfolio.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk/tail_concentration.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/random.hpp"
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

// The page's Monte Carlo over a million-trade history: 2,000 paths of a
// million draws each, paths spread over the machine (<= 3 s).
void BM_MonteCarloMillion(benchmark::State& state) {
  const auto values = sample_values(1'000'000);
  core::MonteCarloOptions o;
  o.paths = 2'000;
  o.seed = 42;
  for (auto _ : state) {
    auto r = engine::simulate_equity_paths(values, o);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 2'000'000'000);
}
BENCHMARK(BM_MonteCarloMillion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A walk abandoned by its caller: from the page going away to the
// simulation's return (<= 0.5 s), over the same million-trade job.
void BM_MonteCarloMillionAbandoned(benchmark::State& state) {
  const auto values = sample_values(1'000'000);
  core::MonteCarloOptions o;
  o.paths = 2'000;
  std::atomic<bool> gone{false};
  const core::CancelScope scope([&] { return gone.load(); });
  const core::AbandonableScope may_stop;
  for (auto _ : state) {
    gone = false;
    std::thread leave([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gone = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r = engine::simulate_equity_paths(values, o);
    const auto stopped_after = std::chrono::steady_clock::now() - t0 - std::chrono::milliseconds(200);
    leave.join();
    state.SetIterationTime(std::chrono::duration<double>(stopped_after).count());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MonteCarloMillionAbandoned)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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

// The risk report's figures over a warm 100,000-trade dataset (what the
// body computes once the dataset is cached): episodes and their durations,
// streaks, tail figures, both concentrations and the R distribution.
// Argument: 0 all of them, 1 episodes and durations, 2 streaks, 3 tail
// figures, 4 concentration by symbol and by account, 5 R distribution.
void BM_RiskReportFigures(benchmark::State& state) {
  auto trades = sample_trades(100'000);
  for (std::size_t i = 0; i < trades.size(); ++i) {
    trades[i].symbol = "SYM" + std::to_string(i % 40);
    trades[i].notional = core::Decimal::from_i64(static_cast<std::int64_t>(1000 + i % 997));
    if (i % 3 == 0) trades[i].r_multiple = core::Decimal::from_scaled(static_cast<std::int64_t>(i % 700) - 300, 2);
  }
  const core::TimeZone zone = core::TimeZone::utc();
  const auto capital = std::optional<core::Decimal>(core::Decimal::from_i64(100'000));
  const auto part = state.range(0);
  for (auto _ : state) {
    if (part == 0 || part == 1) {
      auto episodes = engine::drawdown_episodes(trades, capital);
      auto durations = engine::drawdown_duration_stats(*episodes);
      benchmark::DoNotOptimize(durations);
    }
    if (part == 0 || part == 2) {
      auto streaks = engine::loss_streak_stats(trades);
      benchmark::DoNotOptimize(streaks);
    }
    if (part == 0 || part == 3) {
      auto tail = engine::tail_risk_metrics(trades, zone, capital);
      benchmark::DoNotOptimize(tail);
    }
    if (part == 0 || part == 4) {
      auto by_symbol = engine::concentration_stats(trades, false);
      auto by_account = engine::concentration_stats(trades, true);
      benchmark::DoNotOptimize(by_symbol);
      benchmark::DoNotOptimize(by_account);
    }
    if (part == 0 || part == 5) {
      auto r = engine::r_distribution(trades);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_RiskReportFigures)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Portfolio(benchmark::State& state) {
  constexpr int kAccounts = 20, kDays = 1000;
  std::vector<engine::PortfolioAccount> accounts;
  std::vector<engine::AnalysisTrade> trades;
  for (int a = 0; a < kAccounts; ++a) {
    engine::PortfolioAccount pa;
    std::array<std::uint8_t, 16> id{};
    id[15] = static_cast<std::uint8_t>(a + 1);
    pa.account.id = core::Uuid(id);
    pa.account.name = "Conto " + std::to_string(a);
    pa.account.base_currency = "USD";
    pa.value = core::Decimal::from_i64(10'000);
    accounts.push_back(pa);
    for (int d = 0; d < kDays; ++d) {
      engine::AnalysisTrade t;
      t.trade_id = static_cast<std::int64_t>(trades.size() + 1);
      t.account_id = pa.account.id;
      t.currency = "USD";
      t.close_time = 1'600'000'000'000 + static_cast<std::int64_t>(d) * 86'400'000 + a;
      t.net = core::Decimal::from_scaled(static_cast<std::int64_t>((d * 7919 + a * 104729) % 20001) - 10000, 2);
      t.fees = core::Decimal::from_scaled(125, 2);
      trades.push_back(std::move(t));
    }
  }
  const engine::FxConverter fx;
  const core::TimeZone zone = core::TimeZone::utc();
  engine::PortfolioInput in;
  in.currency = "USD";
  in.accounts = accounts;
  in.trades = trades;
  in.fx = &fx;
  in.zone = &zone;
  in.as_of_ms = 1'700'000'000'000;
  in.capital = core::Decimal::from_i64(200'000);
  for (auto _ : state) {
    auto r = engine::evaluate_portfolio(in);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kAccounts * kDays);
}
BENCHMARK(BM_Portfolio)->Unit(benchmark::kMillisecond);

void BM_StatsReportBootstraps(benchmark::State& state) {
  const auto trades = sample_trades(10'000);
  for (auto _ : state) {
    auto mean = engine::bootstrap_expectancy_ci(trades, 20'000, 0.95, 42);
    auto pf = engine::bootstrap_profit_factor_ci(trades, 20'000, 0.95, 42);
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(pf);
  }
  state.SetItemsProcessed(state.iterations() * 2 * 20'000 * 10'000);
}
BENCHMARK(BM_StatsReportBootstraps)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
