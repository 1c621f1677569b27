// The background loops' own costs: the scheduler's step D over 1,000
// accounts (one read of the active accounts, then the walk), the export
// watcher's scan of 200 bridge accounts with real files, and the installer
// clean-up over a temporary folder of 10,000 entries.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench/common/linked_accounts.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/semver.hpp"
#include "shell/background/background.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavro;
namespace bg = kavro::shell::background;

std::shared_ptr<app::AppContext> context_with(const fs::path& dir, std::size_t n, core::ConnectionMethod method,
                                              core::ProviderId provider, std::int64_t last_sync) {
  kavro::bench::LinkedAccounts spec;
  spec.count = n;
  spec.provider = provider;
  spec.method = method;
  spec.last_sync_at = last_sync;
  return kavro::bench::context_with_accounts(dir, spec, std::make_shared<app::testing::ThreadRuntime>());
}

// Step D: nothing is due (every account synced a minute ago), so the time is
// the read and the walk, which is what every tick pays.
void BM_SchedulerStepD(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("sched");
  const std::int64_t now = 1'765'000'000'000;
  auto ctx = context_with(dir, 1000, core::ConnectionMethod::ApiKey, core::ProviderId::Binance, now - 60'000);
  auto s = bg::scheduler_services(ctx);
  core::AppSettings settings = s.settings();
  settings.fx_auto_update = false;
  settings.auto_sync_minutes = 30;
  s.settings = [settings] { return settings; };
  s.now_ms = [now] { return now; };
  // Steps A and B (the device token, the web-copy job) are not step D's.
  s.device_token_refresh_due = nullptr;
  s.start_web_copy_job = nullptr;
  std::size_t started = 0;
  s.start_scheduled_sync = [&](const core::Uuid&) -> std::expected<void, app::AppError> {
    ++started;
    return {};
  };
  bg::SchedulerState st;
  for (auto _ : state) bg::scheduler_tick(s, st);
  if (started != 0) state.SkipWithError("a sync was started");
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SchedulerStepD)->Unit(benchmark::kMicrosecond);

// The two halves of step D apart: the one read of the active accounts, and
// the walk that decides on them.
void BM_StepDRead(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("read");
  auto ctx = context_with(dir, 1000, core::ConnectionMethod::ApiKey, core::ProviderId::Binance, 0);
  for (auto _ : state) {
    auto accounts = app::cmd_read_active_accounts(*ctx);
    if (!accounts || accounts->size() != 1000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(accounts);
  }
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_StepDRead)->Unit(benchmark::kMicrosecond);

void BM_StepDWalk(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("walk");
  const std::int64_t now = 1'765'000'000'000;
  auto ctx = context_with(dir, 1000, core::ConnectionMethod::ApiKey, core::ProviderId::Binance, now - 60'000);
  auto accounts = app::cmd_read_active_accounts(*ctx);
  auto s = bg::scheduler_services(ctx);
  for (auto _ : state) {
    std::size_t due = 0;
    for (const auto& a : *accounts) {
      if (bg::scheduled_sync_due(a, now, 30) && !s.is_sync_running(a.id)) ++due;
    }
    benchmark::DoNotOptimize(due);
  }
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_StepDWalk)->Unit(benchmark::kMicrosecond);

void BM_WatcherScan(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("watch");
  auto ctx = context_with(dir, 200, core::ConnectionMethod::LocalBridge, core::ProviderId::Metatrader5, 0);
  const fs::path exports = dir / "exports";
  fs::create_directories(exports);
  bg::set_bridge_account_json_path([exports](const db::Account& a) -> std::optional<fs::path> {
    return exports / a.id.to_string() / "account.json";
  });
  auto accounts = app::cmd_read_active_accounts(*ctx);
  for (const auto& a : *accounts) {
    fs::create_directories(exports / a.id.to_string());
    std::ofstream(exports / a.id.to_string() / "account.json") << "{}";
  }
  auto s = bg::watcher_services(ctx);
  std::size_t seen = 0;
  for (auto _ : state) {
    auto times = s.scan();
    seen = times ? times->size() : 0;
    benchmark::DoNotOptimize(times);
  }
  if (seen != 200) state.SkipWithError("not every export was seen");
  bg::set_bridge_account_json_path(nullptr);
  ctx.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_WatcherScan)->Unit(benchmark::kMicrosecond);

// 10,000 entries: files, other programs' folders and this program's current
// installer folder, none of them to remove, so every pass reads them all.
void BM_InstallerCleanUp(benchmark::State& state) {
  const auto dir = kavro::bench::fresh_bench_dir("clean");
  for (int i = 0; i < 10'000; ++i) {
    if (i % 2 == 0) {
      const int fd = ::open((dir / fmt::format("file-{}.tmp", i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    } else {
      fs::create_directory(dir / fmt::format("other-{}", i));
    }
  }
  const core::SemVer running = *core::parse_semver("1.4.0");
  std::size_t removed = 0;
  for (auto _ : state) removed += bg::clean_update_installers_in(dir, running, std::chrono::system_clock::now());
  if (removed != 0) state.SkipWithError("something was removed");
  fs::remove_all(dir);
}
BENCHMARK(BM_InstallerCleanUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
