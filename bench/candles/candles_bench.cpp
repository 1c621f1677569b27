// Merging four weeks of 15-minute candles (40,320) into 4-hour candles, the
// work of a demo chart asked in a coarse timeframe; the target is at most
// 0.5 ms per merge.
#include <benchmark/benchmark.h>

#include <vector>

#include "kavro/app/candles/candles.hpp"

namespace {

std::vector<kavro::db::Candle> quarter_hours(std::size_t n) {
  std::vector<kavro::db::Candle> out;
  out.reserve(n);
  const std::int64_t t0 = 1'709'251'200'000;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 100.0 + static_cast<double>(i % 97) * 0.25;
    out.push_back({t0 + static_cast<std::int64_t>(i) * 900'000, p, p + 1.0, p - 1.0, p + 0.5,
                   (i % 50 == 0) ? std::nullopt : std::optional<double>(10.0)});
  }
  return out;
}

void BM_Resample15mTo4h(benchmark::State& state) {
  const auto input = quarter_hours(40'320);
  for (auto _ : state) {
    auto merged = kavro::app::resample_candles(input, kavro::core::Timeframe::H4);
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetItemsProcessed(state.iterations() * 40'320);
}
BENCHMARK(BM_Resample15mTo4h)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
