// Storing one import batch: the records of a 100,000-row generic CSV
// (executions and ledger rows) in one writer transaction, on the encrypted
// engine and, as the baseline, on plain SQLite with the same schema.
//
// And the memory and time of a whole import (file read, rows, batch,
// rebuild) of a 10,000-, 100,000- and 1,000,000-round-trip generic CSV: the growth
// of the peak resident size over the import, against the target of 6 times
// the file plus 100 MB, what stays resident afterwards, and the time per
// trade rebuilt.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/core.h>

#include "bench/common/plain_engine.hpp"
#include "bench/import/round_trip_csv.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/import/batch_store.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/security/secrets.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace {

namespace imp = kavro::connectors::importers;
namespace core = kavro::core;
namespace db = kavro::db;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
constexpr std::array<std::uint8_t, 32> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// 95% fills over 40 symbols, the rest fees without a symbol (ledger rows).
const imp::ImportRecords& records() {
  static const imp::ImportRecords r = [] {
    std::string csv = "Time,Symbol,Side,Qty,Price,Fee,Trade ID\n";
    csv.reserve(static_cast<std::size_t>(kRows) * 64);
    for (int i = 0; i < kRows; ++i) {
      const int day = 1 + (i / 4000) % 28;
      const int month = 1 + (i / 112000) % 12;
      csv += fmt::format("2024-{:02}-{:02} {:02}:{:02}:{:02},SYM{},{},{}.{},{}.{:02},0.{:02},T{}\n", month, day,
                         (i / 3600) % 24, (i / 60) % 60, i % 60, i % 40, i % 2 == 0 ? "buy" : "sell", 1 + i % 9,
                         i % 10, 100 + i % 50, i % 100, 1 + i % 90, i);
    }
    imp::ImportFile file{"bench.csv", std::move(csv)};
    imp::ImportOptions options;
    options.timezone = "UTC";
    auto importer = imp::importer_by_id("generic-table");
    auto out = importer->import(file, options);
    if (!out || out->executions.empty()) {
      std::fprintf(stderr, "import_bench: the generic importer read no executions\n");
      std::abort();
    }
    return std::move(*out);
  }();
  return r;
}

db::Account bench_account() {
  db::Account a;
  a.id = core::Uuid::from_u64_pair(0x5151515151515151ULL, 1);
  a.name = "Bench";
  a.provider = core::ProviderId::GenericImport;
  a.connection = core::ConnectionMethod::FileImport;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USD";
  a.status = core::SyncStatus::Idle;
  a.settings = core::json::Value::object();
  return a;
}

void run(benchmark::State& state, bool plain) {
  const auto& r = records();
  const auto report = kavro::app::build_import_report(r);
  for (auto _ : state) {
    kavro::bench::BenchDatabase database("kavro-import-bench", kKey, plain);
    const db::Account account = bench_account();
    double seconds = 0;
    std::uint64_t inserted = 0;
    database.with_writer([&](db::Connection& c) {
      if (!db::account_insert(c, account, std::nullopt)) std::abort();
      db::InstrumentResolver resolver(account.provider, account.id);
      const auto start = Clock::now();
      auto stored = kavro::app::store_import_batch(c, account.id, "generic-table", "bench.csv",
                                                   std::string(64, 'a'), report, resolver, r);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!stored) std::abort();
      inserted = stored->executions_inserted + stored->ledger_inserted;
    });
    state.SetIterationTime(seconds);
    state.counters["rows"] = static_cast<double>(inserted);
    state.counters["rows_per_s"] = static_cast<double>(inserted) / seconds;
  }
}

// VmRSS or VmHWM of this process, in bytes.
double status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) {
      std::istringstream fields(line.substr(std::string_view(key).size() + 1));
      double kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// The peak resident size starts again from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::filesystem::path scratch(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// A statement of round trips (one a row, so one trade a row), written to a
// file.
std::uintmax_t write_csv(const std::filesystem::path& path, int rows) {
  std::ofstream(path, std::ios::binary) << kavro::bench::round_trip_csv(rows);
  return std::filesystem::file_size(path);
}

void BM_ImportFileMemory(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const auto dir = scratch("kavro-import-memory-bench");
  const auto file = dir / "statement.csv";
  const double file_bytes = static_cast<double>(write_csv(file, rows));
  kavro::app::OpenOptions o;
  o.data_dir = dir / "data";
  o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
      kavro::security::make_file_key_protector(dir / "user.key"));
  o.emitter = std::make_shared<kavro::app::testing::RecordingEmitter>();
  auto opened = kavro::app::open_app_context(std::move(o));
  if (!opened) std::abort();
  auto ctx = *opened;
  const db::Account account = bench_account();
  if (!ctx->with_writer([&](db::Connection& c) { return db::account_insert(c, account, std::nullopt); })) std::abort();
  const imp::ImportOptions options = kavro::bench::round_trip_options();
  for (auto _ : state) {
    kavro::core::release_free_heap();
    reset_peak();
    const double before = status_bytes("VmRSS");
    const auto start = Clock::now();
    auto r = kavro::app::import_file(*ctx, account.id, file, "generic-table", options);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r || r->trades != static_cast<std::uint64_t>(rows)) std::abort();
    const double growth = status_bytes("VmHWM") - before;
    const double bound = 6 * file_bytes + 100.0 * 1024 * 1024;
    state.counters["file_mb"] = file_bytes / (1 << 20);
    state.counters["peak_growth_mb"] = growth / (1 << 20);
    state.counters["times_file"] = growth / file_bytes;
    state.counters["target_mb"] = bound / (1 << 20);
    state.counters["within_target"] = growth <= bound ? 1 : 0;
    state.counters["resident_after_mb"] = (status_bytes("VmRSS") - before) / (1 << 20);
    // The cost of a trade of the history, against the target of the same
    // cost at every size (within 1.3x of the smallest).
    state.counters["trades"] = static_cast<double>(r->trades);
    state.counters["us_per_trade"] =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(r->trades);
  }
  ctx.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_StoreImportBatch(benchmark::State& state) { run(state, false); }
void BM_StoreImportBatchPlainEngine(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_StoreImportBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreImportBatchPlainEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFileMemory)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
