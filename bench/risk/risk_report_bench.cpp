// The risk_report command's work on a warm 100,000-trade dataset (target:
// at most 200 ms): its body from the cached dataset (episodes, streaks,
// tail figures, concentrations, R distribution, the risk of ruin with its
// defaults) and the answer's JSON. bench/risk/risk_bench times the engine
// figures alone, on records of its own.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/common/trade_dataset.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "shell/results/risk_results.hpp"

namespace {

using namespace kavro::bench;

constexpr std::int64_t kNow = 1'767'225'600'000;

Context& hundred_thousand() {
  static Context c;
  static bool ready = false;
  if (!ready) {
    warm(*c.ctx, dataset(100'000, 300'000), view_of());
    ready = true;
  }
  return c;
}

void BM_RiskReportWarm100k(benchmark::State& state) {
  auto& c = hundred_thousand();
  const auto v = view_of();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = app::build_risk_report(*c.ctx, v, std::nullopt, std::nullopt, kNow);
    if (!r) {
      state.SkipWithError("risk report failed");
      break;
    }
    const std::string text = kavro::results::risk_report_json(*r);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RiskReportWarm100k)->Unit(benchmark::kMillisecond);

// The body alone, without the answer's text.
void BM_RiskReportBodyWarm100k(benchmark::State& state) {
  auto& c = hundred_thousand();
  const auto v = view_of();
  for (auto _ : state) {
    auto r = app::build_risk_report(*c.ctx, v, std::nullopt, std::nullopt, kNow);
    if (!r) {
      state.SkipWithError("risk report failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RiskReportBodyWarm100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
