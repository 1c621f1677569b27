// On the encrypted database of an opened data folder:
//   - starting the syncs of every account, 1,000 active API accounts
//     (target: at most 50 ms). Only the command's own work is timed: the
//     list read, the per-account reads and the registrations in the
//     running-sync map; the runs go to a run time that keeps them unrun;
//   - the account list of the accounts page, 50 accounts of 10,000 trades
//     each (target: at most 50 ms), repeated and right after a change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/linking.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kAccounts = 1'000;

// Keeps every spawned run without running it.
class HeldRuntime final : public app::Runtime {
 public:
  bool spawn(Executor, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(task));
    return true;
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  void drop() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

void BM_SyncAllThousandAccounts(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-accounts-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto runtime = std::make_shared<HeldRuntime>();
  app::OpenOptions o;
  o.data_dir = dir / "data";
  o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
  o.emitter = std::make_shared<app::testing::RecordingEmitter>();
  o.runtime = runtime;
  auto ctx = app::open_app_context(o);
  if (!ctx) {
    state.SkipWithError("the data folder could not be opened");
    return;
  }
  auto seeded = (*ctx)->with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    for (std::uint64_t i = 0; i < kAccounts; ++i) {
      db::Account a;
      a.id = core::Uuid::from_u64_pair(0x5eed, i + 1);
      a.name = "Conto " + std::to_string(i);
      a.provider = core::ProviderId::Binance;
      a.connection = core::ConnectionMethod::ApiKey;
      a.kind = core::AccountKind::Personal;
      a.base_currency = "USDT";
      a.created_at = static_cast<std::int64_t>(i);
      a.settings = core::json::Value::object();
      a.settings.as_object()->insert("connectorId", core::json::Value::string("binance-api"));
      KAVRO_TRY_VOID(db::account_insert(c, a, std::nullopt));
    }
    return txn.commit();
  });
  if (!seeded) {
    state.SkipWithError("the accounts could not be written");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    auto started = app::start_all_syncs(*ctx);
    const auto spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!started || *started != kAccounts || runtime->held() != kAccounts) {
      state.SkipWithError("not every account was started");
      break;
    }
    state.SetIterationTime(spent);
    runtime->drop();
    std::lock_guard lock((*ctx)->running_syncs_mutex);
    (*ctx)->running_syncs.clear();
  }
  ctx->reset();
  std::filesystem::remove_all(dir);
}

// after_change: every list follows a write that changed the trades (as the
// page's reload after an import or a sync does), so no figure is reused.
void account_list(benchmark::State& state, bool after_change) {
  constexpr std::uint64_t kListed = 50;
  constexpr int kTradesEach = 10'000;
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-accounts-list-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  app::OpenOptions o;
  o.data_dir = dir / "data";
  o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
  o.emitter = std::make_shared<app::testing::RecordingEmitter>();
  auto ctx = app::open_app_context(o);
  if (!ctx) {
    state.SkipWithError("the data folder could not be opened");
    return;
  }
  auto seeded = (*ctx)->with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY_VOID(c.execute_batch(
        "INSERT INTO instruments (provider, symbol, market, asset_class, display, updated_at) "
        "VALUES ('binance', 'BTCUSDT', 'spot', 'crypto', 'BTC/USDT', 0);"));
    for (std::uint64_t i = 0; i < kListed; ++i) {
      db::Account a;
      a.id = core::Uuid::from_u64_pair(0x115e, i + 1);
      a.name = "Conto " + std::to_string(i);
      a.provider = core::ProviderId::Binance;
      a.connection = core::ConnectionMethod::ApiKey;
      a.kind = core::AccountKind::Personal;
      a.base_currency = "USDT";
      a.created_at = static_cast<std::int64_t>(i);
      a.settings = core::json::Value::object();
      a.settings.as_object()->insert("connectorId", core::json::Value::string("binance-api"));
      KAVRO_TRY_VOID(db::account_insert(c, a, std::nullopt));
      const std::string id = a.id.to_string();
      // Every tenth trade open; closed ones a win or a loss.
      KAVRO_TRY_VOID(c.execute_batch(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
          std::to_string(kTradesEach) +
          ") INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, "
          "open_time, close_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, "
          "other_fees, net_pnl, pnl_currency, method, quality, fill_count) SELECT '" + id +
          "-' || i, '" + id +
          "', 1, 'BTCUSDT', 'spot', 'crypto', 'long', CASE WHEN i % 10 = 0 THEN 'open' ELSE 'closed' END, "
          "1700000000000 + i * 60000, CASE WHEN i % 10 = 0 THEN NULL ELSE 1700000030000 + i * 60000 END, "
          "'1', '1', '1', '100', '1', '0.1', '0', '0', '0', CASE WHEN i % 10 = 0 THEN NULL ELSE '1.5' END, "
          "'USDT', 'net_flat_to_flat', 'complete', 2 FROM n;"));
    }
    return txn.commit();
  });
  if (!seeded) {
    state.SkipWithError(("the trades could not be written: " + seeded.error().display()).c_str());
    return;
  }
  // The data at rest, as a data folder is between sessions: in the database
  // file, not in the write-ahead log.
  (void)(*ctx)->with_writer([](db::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  for (auto _ : state) {
    if (after_change) (void)app::notify_data_changed(**ctx, "bench");
    const auto start = Clock::now();
    auto items = app::list_account_views(**ctx, true);
    const auto spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!items || items->size() != kListed || items->front().trade_count != kTradesEach) {
      state.SkipWithError("the list is not the seeded one");
      break;
    }
    state.SetIterationTime(spent);
  }
  ctx->reset();
  std::filesystem::remove_all(dir);
}

void BM_AccountListFiftyAccounts(benchmark::State& state) { account_list(state, false); }
void BM_AccountListFiftyAccountsAfterChange(benchmark::State& state) { account_list(state, true); }

BENCHMARK(BM_AccountListFiftyAccounts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountListFiftyAccountsAfterChange)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncAllThousandAccounts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
