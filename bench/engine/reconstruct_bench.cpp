// Reconstruction throughput: whole instruments through reconstruct_trades,
// and ledger attribution of many funding rows against many trades.
//
// Targets: 1,000,000 executions over 1,000 instruments in at most 1 s on one
// thread; 60,000 ledger rows against 10,000 trades in at most 300 ms. The
// million fills also go through the reference copy of the stages as they
// were before they were made faster, for the figure before and after in one
// run.
//
// Each instrument's output (about 300 trades, a few hundred kilobytes) is
// freed before the next. The program keeps its freed heap for the next unit
// (core::keep_freed_heap at start, in kavro and kavro-dev); so does this
// benchmark. KAVRO_BENCH_DEFAULT_HEAP=1 leaves glibc's settings as they are,
// where, on a loaded virtual machine, trimming the heap between instruments
// and faulting it in again costs several times the reconstruction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "kavro/core/heap.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/testing/fixtures.hpp"
#include "kavro/engine/reconstruct/testing/reference_reconstruct.hpp"

namespace kavro::engine {
namespace {

using namespace testing;

// A perpetual instrument traded in round trips of 2-6 fills: scale-ins,
// partial exits and the occasional flip in one fill, fees in the P&L
// currency, ledger funding every few trades.
std::unique_ptr<Fixture> instrument_history(std::int64_t instrument, std::size_t fills, std::size_t funding,
                                            std::uint64_t seed) {
  auto f = std::make_unique<Fixture>();
  f->instrument.id = instrument;
  f->instrument.symbol = "SYM" + std::to_string(instrument);
  std::mt19937_64 rng(seed);
  auto in = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  f->executions.reserve(fills);
  std::int64_t t = 1'600'000'000'000;
  std::int64_t pos = 0;  // in lots of 0.001
  for (std::size_t i = 0; i < fills; ++i) {
    t += in(1, 60'000);
    std::int64_t lots;
    bool buy;
    if (pos == 0) {
      buy = in(0, 1) == 0;
      lots = in(1, 50);
    } else if (in(0, 2) == 0) {
      buy = pos > 0;  // add
      lots = in(1, 50);
    } else {
      buy = pos < 0;  // reduce, close, sometimes flip
      const std::int64_t open = pos < 0 ? -pos : pos;
      const std::int64_t r = in(0, 9);
      lots = r < 5 ? open : r < 9 ? std::max<std::int64_t>(1, open / 2) : open + in(1, 20);
    }
    pos += buy ? lots : -lots;
    Execution e = exec(static_cast<std::int64_t>(i + 1), buy ? core::Side::Buy : core::Side::Sell, "1", "1", t);
    e.instrument_id = instrument;
    e.symbol = f->instrument.symbol;
    e.external_id = "f" + std::to_string(i + 1);
    e.qty = Decimal::from_scaled(lots, 3);
    e.price = Decimal::from_scaled(in(2'000'000, 2'100'000), 2);
    e.fee = Decimal::from_scaled(in(1, 5000), 4);
    e.fee_asset = "USDT";
    f->executions.push_back(std::move(e));
  }
  const std::int64_t first = f->executions.front().time;
  const std::int64_t span = f->executions.back().time - first;
  for (std::size_t i = 0; i < funding; ++i) {
    LedgerEntry l = ledger(static_cast<std::int64_t>(i + 1), core::LedgerKind::Funding, "-0.1",
                           first + in(0, span), "USDT");
    l.instrument_id = instrument;
    l.symbol = f->instrument.symbol;
    l.amount = Decimal::from_scaled(in(-1000, 1000), 4);
    f->ledger_entries.push_back(std::move(l));
  }
  return f;
}

std::vector<std::unique_ptr<Fixture>> million_fills() {
  std::vector<std::unique_ptr<Fixture>> instruments;
  for (std::int64_t k = 0; k < 1000; ++k) {
    instruments.push_back(instrument_history(k + 1, 1000, 20, static_cast<std::uint64_t>(k) + 1));
  }
  return instruments;
}

template <typename Run>
void run_million_fills(benchmark::State& state, Run run) {
  const auto instruments = million_fills();
  std::size_t trades = 0;
  for (auto _ : state) {
    trades = 0;
    for (const auto& f : instruments) {
      const auto out = run(f->input());
      trades += out.trades.size();
      benchmark::DoNotOptimize(out.trades.data());
    }
  }
  state.counters["trades"] = static_cast<double>(trades);
  state.counters["fills/s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReconstructMillionFills(benchmark::State& state) {
  run_million_fills(state, [](const ReconstructionInput& in) { return reconstruct_trades(in); });
}

void BM_ReconstructMillionFillsBefore(benchmark::State& state) {
  run_million_fills(state, [](const ReconstructionInput& in) { return reference::old_reconstruct_trades(in); });
}
BENCHMARK(BM_ReconstructMillionFillsBefore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReconstructMillionFills)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AttributeLedger(benchmark::State& state) {
  // About 10,000 trades from 35,000 fills, and 60,000 funding rows.
  auto f = instrument_history(1, 35'000, 60'000, 99);
  const auto in = f->input();
  std::vector<ReconstructionWarning> warnings;
  const auto sorted = select_executions(in, warnings);
  const auto drafts = walk_and_finalize(in, sorted, choose_method(in, sorted), warnings);
  std::size_t attributed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto work = drafts;
    std::vector<ReconstructionWarning> w;
    std::vector<std::int64_t> unattributed;
    state.ResumeTiming();
    attribute_ledger(in, sorted, work, w, unattributed);
    attributed = f->ledger_entries.size() - unattributed.size();
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["trades"] = static_cast<double>(drafts.size());
  state.counters["rows"] = static_cast<double>(f->ledger_entries.size());
  state.counters["attributed"] = static_cast<double>(attributed);
}
BENCHMARK(BM_AttributeLedger)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kavro::engine

int main(int argc, char** argv) {
  const char* keep_default = std::getenv("KAVRO_BENCH_DEFAULT_HEAP");
  if (keep_default == nullptr || std::strcmp(keep_default, "1") != 0) kavro::core::keep_freed_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
