// The ECB's full reference-rate history (about 6,700 days of 41 currencies,
// some 275,000 rates, 10 MB) read by parse_ecb_xml, and those rates stored
// in one transaction on the encrypted engine and on plain SQLite.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/core.h>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/fx.hpp"

namespace {

namespace db = kavro::db;
using Clock = std::chrono::steady_clock;

// Multiplied, the two counts give 6,700 x 41 = 274,700 rates, the figure the "rates" counter shows
// when every generated rate is parsed.
constexpr int kDays = 6700;
constexpr int kCurrencies = 41;
constexpr std::array<std::uint8_t, 32> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4,
                                               3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};

// Built on the first call and kept until the process ends. Both callers fetch it before their
// timing loop, so generating the text is never measured.
const std::string& history() {
  static const std::string text = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gesmes:Envelope "
        "xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
        "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n<gesmes:subject>Reference "
        "rates</gesmes:subject>\n<Cube>\n";
    s.reserve(11u << 20);
    // Days run on without gaps, weekends included, from 4 January 1999 to 8 May 2017.
    const std::int64_t first = kavro::core::days_from_civil(*kavro::core::make_date(1999, 1, 4));
    for (int d = 0; d < kDays; ++d) {
      s += fmt::format("<Cube time=\"{}\">", kavro::core::format_day_key(kavro::core::civil_from_days(first + d)));
      for (int c = 0; c < kCurrencies; ++c) {
        // The first two letters alone tell the currencies apart: c = 1 gives "BAH" and c = 27
        // gives "BBH". No day therefore holds the same code twice. The closing 0 ends the string
        // for fmt.
        const char code[4] = {static_cast<char>('A' + c % 26), static_cast<char>('A' + c / 26),
                              static_cast<char>('A' + (c * 7) % 26), 0};
        // The whole part stays within 1 to 400, so no rate is zero. With d = 1 and c = 2 the rate
        // is 28.0033, where the padding keeps the leading zeros of 33.
        s += fmt::format("<Cube currency=\"{}\" rate=\"{}.{:04}\"/>", code, 1 + (c * 13 + d) % 400, (d * 31 + c) % 10000);
      }
      s += "</Cube>\n";
    }
    s += "</Cube>\n</gesmes:Envelope>\n";
    return s;
  }();
  return text;
}

void BM_ParseEcbHistory(benchmark::State& state) {
  const std::string& text = history();
  std::size_t n = 0;
  for (auto _ : state) {
    auto rates = kavro::app::parse_ecb_xml(text);
    // SkipWithError does not leave the loop body, so the next line must still guard against a
    // failed parse.
    if (!rates) state.SkipWithError("parse failed");
    n = rates ? rates->size() : 0;
    benchmark::DoNotOptimize(rates);
  }
  state.counters["rates"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void run_write(benchmark::State& state, bool plain) {
  auto rates = kavro::app::parse_ecb_xml(history());
  if (!rates) std::abort();
  for (auto _ : state) {
    kavro::bench::BenchDatabase database("kavro-fx-bench", kKey, plain);
    double seconds = 0;
    database.with_writer([&](db::Connection& c) {
      // The clock starts inside the writer callback, which leaves creating the database out of the
      // figure but counts begin, upsert and commit.
      const auto start = Clock::now();
      auto txn = db::Transaction::begin(c);
      // The order matters: a failed begin stops the test before txn is dereferenced, and commit
      // runs only after the upsert succeeded.
      if (!txn || !db::fx_rates_upsert(c, *rates) || !txn->commit()) std::abort();
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    state.SetIterationTime(seconds);
    state.counters["rates_per_s"] = static_cast<double>(rates->size()) / seconds;
  }
}

void BM_WriteFxRatesTxn(benchmark::State& state) { run_write(state, false); }
void BM_WriteFxRatesTxnPlainEngine(benchmark::State& state) { run_write(state, true); }

}  // namespace

BENCHMARK(BM_ParseEcbHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFxRatesTxn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFxRatesTxnPlainEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
