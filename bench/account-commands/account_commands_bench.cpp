// What the accounts page waits for: "sync all" over 1,000 linked accounts
// (the reads and the run registrations; the runs themselves are queued and
// not run here), and the bridge scan the linking page repeats every five
// seconds, 20 exports against 200 accounts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "bench/common/linked_accounts.hpp"
#include "kavro/app/accounts/linking.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/bridge/exports.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavro;

// Takes every job and runs none: the bench times what the command itself does.
class QueueOnly final : public app::Runtime {
 public:
  // Returning true tells the caller the job was accepted. The task is held by value and destroyed
  // on return, so its captures are released at once.
  bool spawn(Executor, std::function<void()>) override { return true; }
};

std::shared_ptr<app::AppContext> context_with(const fs::path& dir, std::size_t n, core::ProviderId provider,
                                              core::ConnectionMethod method, const fs::path& exports = {}) {
  kavro::bench::LinkedAccounts spec;
  spec.count = n;
  spec.provider = provider;
  spec.method = method;
  core::json::Object settings;
  // The accounts' saved folder is the subfolder "other" of the scanned one, not the scanned folder
  // itself. With the default empty path no bridgeFolder key is written, as for the API accounts.
  if (!exports.empty()) settings.insert("bridgeFolder", core::json::Value::string((exports / "other").string()));
  spec.settings = core::json::Value::object(std::move(settings));
  return kavro::bench::context_with_accounts(dir, spec, std::make_shared<QueueOnly>());
}

void BM_SyncAll(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("syncall");
  auto ctx = context_with(dir, 1000, core::ProviderId::Binance, core::ConnectionMethod::ApiKey);
  std::uint64_t started = 0;
  for (auto _ : state) {
    auto r = app::start_all_syncs(ctx);
    started = r ? *r : 0;
    state.PauseTiming();
    {
      // The queued runs never run, so the registrations are taken out by hand with the timer
      // paused. Each pass then starts from an empty map, as the first one did; the map is shared
      // state, hence the lock.
      std::lock_guard lock(ctx->running_syncs_mutex);
      ctx->running_syncs.clear();
    }
    state.ResumeTiming();
  }
  // Holds the count of the last pass only; a start that returned an error counts as 0.
  if (started != 1000) state.SkipWithError("not every account was started");
  // The context goes before its folder is deleted, so the database is not removed under an open
  // context.
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SyncAll)->Unit(benchmark::kMillisecond);

void BM_BridgeScan(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("scan");
  const fs::path exports = dir / "exports";
  for (int i = 0; i < 20; ++i) {
    connectors::metatrader::testing::ExportSpec spec;
    // Logins run from 70000 to 70019 and are all distinct, while i % 3 spreads them over three
    // servers: seven exports each on Broker-0 and Broker-1, six on Broker-2.
    spec.login = 70000 + i;
    spec.server = fmt::format("Broker-{}", i % 3);
    (void)connectors::metatrader::testing::write_export(exports, spec);
  }
  auto ctx = context_with(dir, 200, core::ProviderId::Metatrader5, core::ConnectionMethod::LocalBridge, exports);
  std::size_t found = 0;
  for (auto _ : state) {
    auto scan = app::read_bridge_account("MT5", exports.string(), 1'751'364'060'000);
    if (!scan) {
      state.SkipWithError(scan.error().message().c_str());
      break;
    }
    // The accounts are read again in every pass, so the time covers the folder scan, the account
    // read and the matching of the two.
    auto accounts = app::read_all_accounts(*ctx);
    if (!accounts) std::abort();
    app::mark_linked_bridge_exports(*scan, *accounts);
    found = scan->exports.size();
    benchmark::DoNotOptimize(scan);
  }
  if (found != 20) state.SkipWithError(fmt::format("{} exports found", found).c_str());
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_BridgeScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
