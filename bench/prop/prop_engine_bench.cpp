// One challenge evaluation of 10,000 trades, 5,000 ledger rows and 3,000
// snapshots over three years (about 1,100 reset days in Europe/Rome at
// 17:00, both loss limits and every other rule configured). Target: 10 ms.
#include <benchmark/benchmark.h>

#include "bench/prop/prop_inputs.hpp"
#include "kavro/engine/prop/prop_rules.hpp"

namespace {

void BM_PropEvaluateThreeYears(benchmark::State& state) {
  const auto in = prop_bench::make_inputs(*kavro::core::Uuid::parse("00000000-0000-4000-8000-00000000be01"));
  std::size_t days = 0;
  for (auto _ : state) {
    auto r = kavro::engine::evaluate_prop_rules(in.rules, in.trades, in.ledger, in.snapshots, in.attributed, in.now);
    if (!r) state.SkipWithError("overflow");
    days = r ? r->daily_loss_days.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["days"] = static_cast<double>(days);
}
BENCHMARK(BM_PropEvaluateThreeYears)->Unit(benchmark::kMillisecond);

// The reset-day starts alone: one zone conversion per day.
void BM_PropResetDayStarts(benchmark::State& state) {
  const auto clock = kavro::engine::reset_clock_of("Europe/Rome", "17:00");
  const std::int64_t first = kavro::core::days_from_civil(*kavro::core::make_date(2022, 1, 1));
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::int64_t d = first; d < first + 1'100; ++d) {
      sum += kavro::engine::local_reset_to_utc_ms(*clock, kavro::core::civil_from_days(d));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1'100);
}
BENCHMARK(BM_PropResetDayStarts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
