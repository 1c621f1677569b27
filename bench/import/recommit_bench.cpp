// Committing again a statement already imported whole: 100,000 round trips
// (200,000 executions) of the generic table, the second and later commits of
// the same file into the same account (target: at most 0.5 s). The first
// import is set-up, untimed; each timed commit stores a new batch that holds
// every row the first one stored.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/import/round_trip_csv.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/security/secrets.hpp"

namespace {

namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 100'000;

struct Imported {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::shared_ptr<app::AppContext> ctx;
  // Initialised before the constructor body, which stores the account under this id; the timed
  // commits pass the same id.
  core::Uuid account = core::Uuid::from_u64_pair(0x7ec0, 1);

  Imported() {
    dir = std::filesystem::temp_directory_path() / ("kavro-recommit-bench-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the first import starts
    // from an empty directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "statement.csv";
    // The temporary stream closes at the end of this statement, so the whole file is on hand
    // before the import opens it.
    std::ofstream(file, std::ios::binary) << kavro::bench::round_trip_csv(kRoundTrips);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
        kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(std::move(o));
    if (!opened) std::abort();
    ctx = *opened;
    db::Account a;
    a.id = account;
    a.name = "Large CSV";
    a.provider = core::ProviderId::GenericImport;
    a.connection = core::ConnectionMethod::FileImport;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USD";
    a.status = core::SyncStatus::Idle;
    a.settings = core::json::Value::object();
    // The account row goes in before the import that refers to it.
    if (!ctx->with_writer([&](db::Connection& c) { return db::account_insert(c, a, std::nullopt); })) std::abort();
    auto first = app::import_file(*ctx, account, file, "generic-table", kavro::bench::round_trip_options());
    // Each round trip yields an opening and a closing execution, so 100,000 rows must insert
    // 200,000. A partial first import would leave later commits with rows to insert.
    if (!first || first->executions_inserted != 2 * kRoundTrips) {
      std::fprintf(stderr, "recommit_bench: the first import failed\n");
      std::abort();
    }
  }
  ~Imported() {
    // Gives up this hold on the context before its directory is deleted. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ctx.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The first call does the whole set-up; later calls return the same object, so all repetitions
// share one account and store.
Imported& imported() {
  static Imported i;
  return i;
}

void BM_RecommitUnchanged100kRoundTrips(benchmark::State& state) {
  // Fetched ahead of the loop, which keeps the first import out of the measured time.
  Imported& im = imported();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = app::import_file(*im.ctx, im.account, im.file, "generic-table", kavro::bench::round_trip_options());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // A valid run inserts nothing, counts 200,000 duplicates and still reports 100,000 trades.
    // Testing r first keeps a failed import from being dereferenced.
    if (!r || r->executions_inserted != 0 || r->executions_duplicate != 2 * kRoundTrips ||
        r->trades != kRoundTrips) {
      state.SkipWithError("the re-commit did not find every row stored");
      return;
    }
  }
  // Reported beside the measured time for comparison; a slower run does not fail.
  state.counters["target_ms"] = 500;
}

}  // namespace

// Three repetitions of one iteration call the function three times on the same store, so the last
// one is the file's fourth commit.
BENCHMARK(BM_RecommitUnchanged100kRoundTrips)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
