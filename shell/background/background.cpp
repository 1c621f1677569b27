/*
 * Runs the program's background work: a scheduler and an export-file watcher that tick until
 * stopped, a rebuild at start-up, and a sweep of old installer folders. The registrations at the
 * end connect these to the starter slots. start_loop gives each of the first three a thread and
 * counts it in loops(), through which stop_background_work ends them. Both tickers share run_ticks
 * and reach the application through a struct of callbacks, while their own state lives on their
 * thread. The globals, loops() and bridge_fn(), have a mutex each.
 */
#include "shell/background/background.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <spdlog/logger.h>

#include "kavro/app/context.hpp"
#include "kavro/app/service_account/account_flows.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/app/web_sync/sync_run.hpp"
#include "kavro/core/time.hpp"
#include "shell/commands/fx_commands.hpp"
#include "shell/logging.hpp"
#include "shell/setup.hpp"
#include "shell/starters.hpp"

namespace kavro::shell::background {
namespace {

namespace fs = std::filesystem;

std::mutex& bridge_fn_mutex() {
  static std::mutex m;
  return m;
}
BridgeJsonPathFn& bridge_fn() {
  static BridgeJsonPathFn fn;
  return fn;
}

// Removes everything under the open directory `dir` without following a
// link: links are removed as names, subdirectories opened with O_NOFOLLOW.
bool remove_tree_at(int dir) {
  // Takes over dir: after success closedir closes it, and on failure it is closed by hand, so a
  // caller must not close it again.
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // Recursing into .. would leave the tree and empty the parent folder.
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW also covers a directory replaced by a link after the fstatat: the open then
      // fails. The chain stops at the first failure, so the directory itself is removed only after
      // its contents went without error.
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !remove_tree_at(sub) || ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
      ok = false;
    }
  }
  ::closedir(d);
  return ok;
}

}  // namespace

// ---- driver ------------------------------------------------------------------------------

TickClock real_tick_clock() {
  // The wake-up state is shared with the stop callback, which may run on
  // the thread that asks the loop to stop while this one is already leaving.
  struct Waker {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
  };
  auto w = std::make_shared<Waker>();
  return {[] { return Monotonic::now(); },
          [w](std::stop_token stop, Monotonic::time_point deadline) {
            // Must be built before the lock is taken: if a stop was already requested, the
            // callback runs right here in the constructor and locks w->m itself. On the way out
            // the lock is released first, because the destructor of wake waits for a callback
            // still running on another thread, which may need that mutex.
            std::stop_callback wake(stop, [w] {
              {
                std::lock_guard lock(w->m);
                w->stopped = true;
              }
              w->cv.notify_all();
            });
            std::unique_lock lock(w->m);
            w->cv.wait_until(lock, deadline, [&] { return w->stopped; });
            return !w->stopped;
          }};
}

void run_ticks(std::stop_token stop, const TickClock& clock, std::chrono::nanoseconds delay,
               std::chrono::nanoseconds period, const std::function<void()>& tick) {
  // Deadlines count from first, not from the end of the previous tick, so the rhythm does not
  // drift. Late ticks are made up without a pause: with delay 0 and a period of 30 s, a first tick
  // of 70 s is followed at once by those due at 30 and 60, and if these are short, by a wait until
  // 90.
  const auto first = clock.now() + delay;
  for (std::int64_t k = 0; !stop.stop_requested(); ++k) {
    if (!clock.sleep_until(stop, first + k * period)) return;
    tick();
  }
}

// ---- scheduler ---------------------------------------------------------------------------

bool scheduled_sync_due(const db::Account& account, std::int64_t now_ms, std::uint32_t auto_sync_minutes) {
  using core::ConnectionMethod;
  const auto c = account.connection;
  // LocalBridge needs no stored credentials; the three other methods listed do, and an account
  // with a method not named here is never due.
  const bool linked = c == ConnectionMethod::LocalBridge ||
                      ((c == ConnectionMethod::ApiKey || c == ConnectionMethod::Oauth ||
                        c == ConnectionMethod::ReportToken) &&
                       account.has_credentials);
  if (!linked) return false;
  if (!account.last_sync_at) return true;
  // Widened before multiplying, as 32 bits would wrap from 71,583 minutes on. With 15 minutes the
  // interval is 900,000 ms, and an account last synced exactly that long ago is due.
  const std::int64_t interval = static_cast<std::int64_t>(auto_sync_minutes) * 60'000;
  // now − last ≥ interval without overflow; a last sync in the future never qualifies.
  const std::int64_t last = *account.last_sync_at;
  if (last > now_ms) return false;
  // With last = -10 the subtraction would overflow once now_ms is above the maximum minus 10. A
  // gap that large exceeds any interval a 32-bit minute count can give.
  if (last < 0 && now_ms > std::numeric_limits<std::int64_t>::max() + last) return true;
  return now_ms - last >= interval;
}

void scheduler_tick(const SchedulerServices& s, SchedulerState& state) {
  // A: the service account's device token.
  if (s.device_token_refresh_due && s.device_token_refresh_due(s.now_ms())) {
    if (auto r = s.refresh_device_token(); !r) s.log->warn("account refresh failed: {}", r.error().message());
  }
  // B: the web-copy job decides itself whether anything is due.
  if (s.start_web_copy_job) s.start_web_copy_job();
  // C: the automatic FX update, at most once in 12 hours.
  if (s.settings().fx_auto_update) {
    const auto now = s.monotonic();
    if (!state.last_fx_run || now - *state.last_fx_run > kFxInterval) {
      // Noted before the updates run, so a failed one also waits out the full interval. An empty
      // last_fx_run lets the first tick through, and the monotonic clock keeps changes of the
      // system time out of the comparison.
      state.last_fx_run = now;
      if (auto ecb = s.update_ecb_rates(); !ecb) s.log->warn("ECB rates update failed: {}", ecb.error().message());
      auto crypto = s.update_crypto_closes();
      if (!crypto) {
        s.log->warn("crypto closes update failed: {}", crypto.error().message());
      } else if (!crypto->assets_updated.empty()) {
        s.rebuild_accounts_with_currencies(*crypto);
      }
    }
  }
  // D: scheduled syncs.
  const auto minutes = s.settings().auto_sync_minutes;
  // 0 turns off only the scheduled syncs; steps A to C have already run.
  if (minutes == 0) return;
  auto accounts = s.read_active_accounts();
  if (!accounts) return;
  const auto now = s.now_ms();
  for (const auto& a : *accounts) {
    if (!scheduled_sync_due(a, now, minutes) || s.is_sync_running(a.id)) continue;
    (void)s.start_scheduled_sync(a.id);  // busy when a run started meanwhile
  }
}

// The callbacks hold ctx by value, so the context lives at least as long as the services.
SchedulerServices scheduler_services(const std::shared_ptr<app::AppContext>& ctx) {
  SchedulerServices s;
  // A: the device token of a signed-in PC, as the account code decides.
  s.device_token_refresh_due = [ctx](std::int64_t now) { return app::device_token_refresh_due(*ctx, now); };
  s.refresh_device_token = [ctx]() -> std::expected<void, app::AppError> {
    auto r = app::refresh_device_token(*ctx, false);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
  s.settings = [ctx] { return app::app_settings_snapshot(*ctx); };
  s.update_ecb_rates = [ctx] { return app::update_ecb_rates(*ctx, commands::fx_update_env()); };
  s.update_crypto_closes = [ctx] { return app::update_crypto_closes(*ctx, commands::fx_update_env()); };
  // Its outcome is not the scheduler's business.
  s.rebuild_accounts_with_currencies = [ctx](const app::FxUpdateResult& closes) {
    (void)app::rebuild_accounts_with_currencies(*ctx, closes.assets_updated, closes.rebuilt_accounts);
  };
  s.read_active_accounts = [ctx]() -> std::expected<std::vector<db::Account>, std::string> {
    auto r = app::cmd_read_active_accounts(*ctx);
    if (!r) return std::unexpected(r.error().display());
    return std::move(*r);
  };
  s.is_sync_running = [ctx](const core::Uuid& id) { return app::is_sync_running(*ctx, id); };
  s.start_scheduled_sync = [ctx](const core::Uuid& id) { return app::start_sync(ctx, id, "scheduled", false); };
  s.now_ms = [] { return core::now_ms(); };
  s.monotonic = [] { return Monotonic::now(); };
  s.log = logger("kavro::commands::scheduler");
  // Step B: the web-copy job, started on every tick and never awaited; it
  // decides itself whether anything is due and publishes one at a time.
  s.start_web_copy_job = [ctx] {
    std::thread([ctx] { app::web_sync::WebJob{}.tick(*ctx, app::web_sync::account_job_services(*ctx)); }).detach();
  };
  return s;
}

// ---- watcher -----------------------------------------------------------------------------

void watcher_tick(const WatcherServices& s, SeenExportTimes& seen) {
  auto times = s.scan();
  // A failed scan leaves seen untouched, so the next good one still compares with the last known
  // times.
  if (!times) return;
  for (const auto& [id, time] : *times) {
    auto [it, first] = seen.try_emplace(id, time);
    if (first) continue;  // first sight since start-up: only recorded
    const std::int64_t previous = it->second;
    // Stored even when the time went back: after 100, a 90 starts nothing but becomes the new
    // mark, so a later 95 counts as a change.
    it->second = time;
    if (time <= previous || s.is_sync_running(id)) continue;
    s.log->info("MetaTrader export changed: syncing account={}", log_quote(id.to_string()));
    (void)s.start_bridge_sync(id);
  }
}

void set_bridge_account_json_path(BridgeJsonPathFn fn) {
  std::lock_guard lock(bridge_fn_mutex());
  bridge_fn() = std::move(fn);
}

WatcherServices watcher_services(const std::shared_ptr<app::AppContext>& ctx) {
  WatcherServices s;
  s.scan = [ctx]() -> std::expected<std::vector<std::pair<core::Uuid, std::int64_t>>, std::string> {
    auto accounts = app::cmd_read_active_accounts(*ctx);
    if (!accounts) return std::unexpected(accounts.error().display());
    BridgeJsonPathFn path_of;
    {
      // Copied under the lock but called outside it, so a slow path lookup does not block
      // set_bridge_account_json_path.
      std::lock_guard lock(bridge_fn_mutex());
      path_of = bridge_fn();
    }
    std::vector<std::pair<core::Uuid, std::int64_t>> out;
    if (!path_of) return out;
    for (const auto& a : *accounts) {
      const auto path = path_of(a);
      struct stat st{};
      // An account without a path or file is left out, not reported as an error. Its old entry in
      // seen stays, so a file that returns with a newer time counts as changed.
      if (!path || ::stat(path->c_str(), &st) != 0) continue;
      // Nanoseconds: compared only for order.
      out.emplace_back(a.id, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    }
    return out;
  };
  s.is_sync_running = [ctx](const core::Uuid& id) { return app::is_sync_running(*ctx, id); };
  s.start_bridge_sync = [ctx](const core::Uuid& id) { return app::start_sync(ctx, id, "bridge", false); };
  s.log = logger("kavro::commands::scheduler");
  return s;
}

// ---- one-shot jobs -----------------------------------------------------------------------

void startup_rebuild_job(const std::function<std::expected<std::optional<std::uint64_t>, app::AppError>()>& rebuild,
                         const std::shared_ptr<spdlog::logger>& log) {
  std::expected<std::optional<std::uint64_t>, app::AppError> r = std::nullopt;
  try {
    r = rebuild();
  } catch (const std::exception& e) {
    // Turned into an error value so that the check below logs both kinds of failure; an exception
    // leaving the thread's function would end the program.
    r = std::unexpected(app::AppError::task_failed(e.what()));
  }
  if (!r) log->error("rebuild after upgrade failed: {}", r.error().message());
}

std::size_t clean_update_installers_in(const fs::path& tmp, const core::SemVer& running,
                                       std::chrono::system_clock::time_point now) {
  // No O_NOFOLLOW here, unlike for the entries below: the temporary folder itself may be a link.
  const int dir = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return 0;
  }
  // Names are gathered first and removed once the listing is complete. d stays open until the end,
  // since both passes work relative to it.
  std::vector<std::string> stale;
  const uid_t me = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    struct stat st{};
    // lstat: a link named like an installer folder is left alone; in a
    // temporary folder shared with other users only our own folders count.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    const auto written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    std::optional<std::chrono::nanoseconds> age;
    // A folder dated in the future has no age: is_stale_installer then gets nullopt, not a
    // negative duration.
    if (written <= now) age = now - written;
    if (is_stale_installer(e->d_name, running, age)) stale.emplace_back(e->d_name);
  }
  std::size_t removed = 0;
  for (const auto& name : stale) {
    const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    if (remove_tree_at(sub) && ::unlinkat(::dirfd(d), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

void clean_update_installers(const core::SemVer& running) {
  std::error_code ec;
  fs::path tmp;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') {
    tmp = t;
  } else {
    tmp = fs::temp_directory_path(ec);
    if (ec) return;
  }
  const auto removed = clean_update_installers_in(tmp, running, std::chrono::system_clock::now());
  if (removed > 0) {
    logger("kavro::commands::update")->info("removed installers left in %TEMP% by previous updates removed={}", removed);
  }
}

// ---- start-up ---------------------------------------------------------------------------

namespace {

// The loops run on threads of their own until the program stops them.
struct Loops {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::size_t running = 0;
  std::vector<std::jthread> threads;
};
Loops& loops() {
  static Loops l;
  return l;
}
void start_loop(std::string name, std::function<void(std::stop_token)> body) {
  auto& l = loops();
  std::lock_guard lock(l.mutex);
  // Counted under the lock before the thread exists, so stop_background_work cannot see 0 while a
  // loop is just starting.
  ++l.running;
  l.threads.emplace_back([&l, name = std::move(name), body = std::move(body)](std::stop_token stop) {
    set_thread_name(name);
    body(stop);
    std::lock_guard done(l.mutex);
    --l.running;
    l.done_cv.notify_all();
  });
}

}  // namespace

// Asks every loop to stop, then waits up to grace for all of them together, not for each in turn.
// If any is still running by then, the result is false and all the threads are detached.
bool stop_background_work(std::chrono::milliseconds grace) {
  auto& l = loops();
  std::vector<std::jthread> threads;
  bool all = false;
  {
    std::unique_lock lock(l.mutex);
    for (auto& t : l.threads) t.request_stop();
    all = l.done_cv.wait_for(lock, grace, [&] { return l.running == 0; });
    threads = std::move(l.threads);
    l.threads.clear();
  }
  for (auto& t : threads) {
    if (all) {
      t.join();
    } else {
      // Left joinable, a jthread would join in its destructor and hold up the caller beyond grace.
      t.detach();
    }
  }
  return all;
}

namespace {

const StarterRegistration kWatcher(StarterRegistration::Slot::WatchMtExports, [](std::shared_ptr<app::AppContext> ctx) {
  start_loop("watcher", [ctx = std::move(ctx)](std::stop_token stop) {
    const auto services = watcher_services(ctx);
    // Used by this thread alone, so the ticks need no lock. With a delay of 0 the first tick
    // records the starting times right away.
    SeenExportTimes seen;
    run_ticks(stop, real_tick_clock(), std::chrono::seconds(0), kWatcherPeriod, [&] { watcher_tick(services, seen); });
  });
});

const StarterRegistration kScheduler(StarterRegistration::Slot::RunScheduler, [](std::shared_ptr<app::AppContext> ctx) {
  start_loop("scheduler", [ctx = std::move(ctx)](std::stop_token stop) {
    const auto services = scheduler_services(ctx);
    // Starts empty on each run of the program, so the first tick already updates the FX rates if
    // the setting is on.
    SchedulerState state;
    run_ticks(stop, real_tick_clock(), kSchedulerDelay, kSchedulerPeriod, [&] { scheduler_tick(services, state); });
  });
});

const StarterRegistration kRebuild(StarterRegistration::Slot::StartupRebuildJob, [](std::shared_ptr<app::AppContext> ctx) {
  // The stop token is ignored: a rebuild under way runs to its end and can use up the grace of
  // stop_background_work.
  start_loop("rebuild", [ctx = std::move(ctx)](std::stop_token) {
    // Only logs a failure, so the due accounts below are rebuilt in either case.
    startup_rebuild_job([&] { return app::rebuild_after_upgrade(*ctx); }, logger("kavro"));
    // Accounts whose rows were stored by a sync or an import that the
    // previous run did not live to rebuild.
    if (auto due = app::rebuild_due_accounts(*ctx); !due) {
      logger("kavro")->error("rebuild of interrupted writes failed: {}", due.error().message());
    }
  });
});

const StarterRegistration kCleanup([](const core::SemVer& running) { clean_update_installers(running); });

}  // namespace

}  // namespace kavro::shell::background
