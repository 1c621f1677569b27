// Demo generation and backups.
//   DemoGeneration   the in-memory part of demo_enable (five 420-day paths,
//                    both accounts' activity); target <= 30 ms.
//   DemoEnable       demo_enable end to end on a fresh data folder (about
//                    203,000 rows, two rebuilds, snapshots, journal);
//                    target <= 1 s.
//   DemoWrites       both accounts' generated rows written into a fresh
//                    encrypted database against the same rows into plain
//                    SQLite with the same schema; counter `ratio` target
//                    <= 1.3.
//   BackupCreate     create_backup of a database of KAVRO_BENCH_BACKUP_MB
//                    (default 200) against one backup_copy_into of it plus
//                    two key derivations; counter `ratio` target <= 2.5.
//   ApplyStaged      apply_staged_restore of that database staged against
//                    one backup_verify in the same round; counter `extra_ms`
//                    (median of apply minus verify over the rounds) target
//                    <= 100.
// Files go to $KAVRO_BENCH_DIR or the temp folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/backup/backup.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/app/events.hpp"
#include "kavro/security/backup_key.hpp"
#include "kavro/security/secrets.hpp"

namespace {

namespace fs = std::filesystem;
using kavro::app::AppContext;

constexpr std::int64_t kNow = 1765886400000;  // 2025-12-16T12:00:00Z

class NullEmitter final : public kavro::app::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view, const kavro::core::json::Value&) override { return {}; }
};

fs::path bench_root() {
  const char* env = std::getenv("KAVRO_BENCH_DIR");
  fs::path p = (env != nullptr ? fs::path(env) : fs::temp_directory_path()) / "kavro-demo-bench";
  fs::create_directories(p);
  return p;
}

std::shared_ptr<AppContext> open_at(const fs::path& dir) {
  kavro::app::OpenOptions o;
  o.data_dir = dir / "data";
  o.key_protector =
      std::shared_ptr<kavro::security::KeyProtector>(kavro::security::make_file_key_protector(dir / "user.key"));
  o.emitter = std::make_shared<NullEmitter>();
  auto ctx = kavro::app::open_app_context(o);
  return ctx ? *ctx : nullptr;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void DemoGeneration(benchmark::State& state) {
  for (auto _ : state) {
    auto data = kavro::app::demo::build_demo_data(kNow);
    benchmark::DoNotOptimize(data.crypto.activity.executions.data());
  }
}
BENCHMARK(DemoGeneration)->Unit(benchmark::kMillisecond);

void DemoEnable(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_root() / ("enable-" + std::to_string(run++));
    fs::remove_all(dir);
    auto ctx = open_at(dir);
    if (!ctx) {
      state.SkipWithError("context");
      return;
    }
    state.ResumeTiming();
    auto n = kavro::app::demo::generate_demo_data(*ctx, kNow);
    if (!n) state.SkipWithError(n.error().message().c_str());
    state.PauseTiming();
    ctx.reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(DemoEnable)->Unit(benchmark::kMillisecond)->Iterations(3);

// The demo's rows, written as demo_enable writes them (one transaction per
// account), into a fresh database on either engine.
double write_demo_rows(const kavro::app::demo::DemoData& data, const kavro::db::Account& crypto,
                       const kavro::db::Account& prop, bool plain) {
  constexpr std::array<std::uint8_t, 32> kKey = {9, 1, 8, 2, 7, 3, 6, 4, 5, 5, 4, 6, 3, 7, 2, 8,
                                                 1, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3};
  kavro::bench::BenchDatabase db("kavro-demo-writes", kKey, plain);
  bool ok = true;
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& batch : {kavro::app::demo::DemoAccountBatch{crypto, &data.crypto},
                            kavro::app::demo::DemoAccountBatch{prop, &data.prop}}) {
    db.with_writer([&](kavro::db::Connection& c) {
      auto r = kavro::app::demo::write_demo_account_txn(c, batch);
      ok = ok && r.has_value();
      return r;
    });
  }
  const double s = seconds_since(t0);
  return ok ? s : -1;
}

void DemoWrites(benchmark::State& state) {
  const auto data = kavro::app::demo::build_demo_data(kNow);
  auto crypto = kavro::app::demo::new_demo_account("DEMO — Crypto Futures", kavro::core::AccountKind::Personal, "USDT",
                                                   {kavro::core::MarketType::Perpetual},
                                                   kavro::core::PositionMode::Netting, std::nullopt, "crypto");
  auto prop = kavro::app::demo::new_demo_account(
      "DEMO — Prop 100K Challenge", kavro::core::AccountKind::PropChallenge, "USD",
      {kavro::core::MarketType::Forex, kavro::core::MarketType::Cfd}, kavro::core::PositionMode::Hedging,
      kavro::core::Decimal::from_i64(100000), "prop");
  if (!crypto || !prop) {
    state.SkipWithError("accounts");
    return;
  }
  std::size_t rows = 0;
  for (const auto* a : {&data.crypto, &data.prop}) {
    rows += a->activity.executions.size() + a->activity.ledger.size() + a->activity.levels.size();
    for (const auto& p : a->paths) rows += p.bars.size();
  }
  double encrypted = 0, plain = 0;
  for (auto _ : state) {
    // Alternated, so a slower spell of the machine costs both alike.
    const double e = write_demo_rows(data, *crypto, *prop, false);
    const double p = write_demo_rows(data, *crypto, *prop, true);
    if (e < 0 || p < 0) {
      state.SkipWithError("write");
      return;
    }
    encrypted += e;
    plain += p;
    state.SetIterationTime(e);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["encrypted_ms"] = encrypted / n * 1000;
  state.counters["plain_ms"] = plain / n * 1000;
  state.counters["ratio"] = encrypted / plain;
}
BENCHMARK(DemoWrites)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A database of about `mb` megabytes.
std::shared_ptr<AppContext> big_database(const fs::path& dir, std::int64_t mb) {
  fs::remove_all(dir);
  auto ctx = open_at(dir);
  if (!ctx) return nullptr;
  auto r = ctx->with_writer([&](kavro::db::Connection& c) -> kavro::db::DbResult<void> {
    KAVRO_TRY(auto txn, kavro::db::Transaction::begin(c));
    const std::string filler(1000, 'x');
    for (std::int64_t i = 0; i < mb * 1000; ++i) {
      KAVRO_TRY_VOID(c.execute("INSERT INTO audit_log(time, category, message) VALUES (?1, 'bench', ?2)", i, filler));
    }
    return txn.commit();
  });
  return r ? ctx : nullptr;
}

std::int64_t backup_mb() {
  const char* env = std::getenv("KAVRO_BENCH_BACKUP_MB");
  return env != nullptr ? std::atoll(env) : 200;
}

void BackupCreate(benchmark::State& state) {
  const fs::path dir = bench_root() / "backup";
  auto ctx = big_database(dir, backup_mb());
  if (!ctx) {
    state.SkipWithError("database");
    return;
  }
  const kavro::security::SecretString pass("passphrase-di-prova");
  // Reference: one copy plus two derivations.
  auto t0 = std::chrono::steady_clock::now();
  std::array<std::uint8_t, 16> salt{};
  for (int i = 0; i < 2; ++i) (void)kavro::security::derive_backup_key(pass.view(), salt);
  const std::array<std::uint8_t, 32> key{};
  const fs::path copy = dir / "reference.db";
  (void)ctx->with_writer([&](kavro::db::Connection& c) { return kavro::db::backup_copy_into(c, copy, key); });
  const double reference = seconds_since(t0);
  fs::remove(copy);
  double total = 0;
  for (auto _ : state) {
    t0 = std::chrono::steady_clock::now();
    auto made = kavro::app::backup::create_backup(*ctx, (dir / "out.kavrobak").string(), pass);
    total += seconds_since(t0);
    if (!made) state.SkipWithError(made.error().message().c_str());
  }
  state.counters["reference_s"] = reference;
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(BackupCreate)->Unit(benchmark::kMillisecond)->Iterations(1);

// Files the installs set aside ("kavro.db.before-restore-...").
void remove_kept_databases(const fs::path& data) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().find(".before-restore-") != std::string::npos) kept.push_back(entry.path());
  }
  for (const auto& p : kept) fs::remove(p);
}

// Each round stages the backup afresh (not timed), then times the start's
// apply and one backup_verify of the same database in the same round: the
// verify of the staged file before the apply on even rounds, of the
// installed file after it on odd rounds, so the page cache favours neither.
// The figure is the median over the rounds of apply minus verify.
void ApplyStaged(benchmark::State& state) {
  const fs::path dir = bench_root() / "backup";
  auto ctx = big_database(dir, backup_mb());
  if (!ctx) {
    state.SkipWithError("database");
    return;
  }
  const kavro::security::SecretString pass("passphrase-di-prova");
  const auto file = (dir / "out.kavrobak").string();
  if (!kavro::app::backup::create_backup(*ctx, file, pass)) {
    state.SkipWithError("backup");
    return;
  }
  std::array<std::uint8_t, 32> key{};
  std::copy(ctx->db_key().begin(), ctx->db_key().end(), key.begin());
  const fs::path data = ctx->data_dir();
  ctx.reset();
  std::vector<double> extra_ms, apply_ms, verify_ms;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto staging = open_at(dir);
      if (!staging || !kavro::app::backup::stage_restore(*staging, file, pass)) {
        state.SkipWithError("staging");
        return;
      }
    }
    const bool verify_first = round++ % 2 == 0;
    double verify = 0;
    auto time_verify = [&](const fs::path& db) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = kavro::db::backup_verify(db, key).has_value();
      verify = seconds_since(t0);
      return ok;
    };
    if (verify_first && !time_verify(data / "kavro.restore-pending.db")) {
      state.SkipWithError("verify");
      return;
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto outcome = kavro::app::backup::apply_staged_restore(data, key);
    const double applied = seconds_since(t0);
    state.PauseTiming();
    if (!outcome || outcome->error) {
      state.SkipWithError("apply");
      return;
    }
    if (!verify_first && !time_verify(data / "kavro.db")) {
      state.SkipWithError("verify");
      return;
    }
    apply_ms.push_back(applied * 1000);
    verify_ms.push_back(verify * 1000);
    extra_ms.push_back((applied - verify) * 1000);
    remove_kept_databases(data);
    state.ResumeTiming();
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
  };
  state.counters["apply_ms"] = median(apply_ms);
  state.counters["verify_ms"] = median(verify_ms);
  state.counters["extra_ms"] = median(extra_ms);
  state.counters["extra_max_ms"] = extra_ms.empty() ? 0.0 : *std::max_element(extra_ms.begin(), extra_ms.end());
}
BENCHMARK(ApplyStaged)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
