// Starting the syncs of every account: 1,000 active API accounts on the
// encrypted database of an opened data folder (target: at most 50 ms).
// Only the command's own work is timed: the list read, the per-account
// reads and the registrations in the running-sync map. The runs are handed
// to a run time that keeps them unrun, so no connector or rebuild is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/accounts/linking.hpp"
#include "kavro/app/context.hpp"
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

BENCHMARK(BM_SyncAllThousandAccounts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
