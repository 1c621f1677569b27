// The background loops on a virtual clock with fake services, and the
// installer clean-up on a real temporary folder.
#include "shell/background/background.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace kavro::shell::background {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A clock that jumps to each deadline; ticks may make it advance further.
struct VirtualClock {
  // Starts at the clock's epoch, so seconds() counts from zero and the expected tick times can be
  // written as plain numbers.
  Monotonic::time_point t{};
  TickClock clock() {
    return {[this] { return t; },
            [this](std::stop_token stop, Monotonic::time_point d) {
              if (stop.stop_requested()) return false;
              // Taking the later of the two keeps time from running backwards when a tick overran.
              // After a 150 s tick begun at 20 the clock reads 170: the deadlines 80 and 140 leave
              // it there, and 200 moves it on.
              t = std::max(t, d);
              return true;
            }};
  }
  std::int64_t seconds() const { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }
};

// The tick times of run_ticks when the ticks take the given durations.
std::vector<std::int64_t> tick_times(std::chrono::seconds delay, std::chrono::seconds period,
                                     std::vector<std::chrono::seconds> durations) {
  VirtualClock vc;
  std::stop_source stop;
  std::vector<std::int64_t> at;
  // The virtual clock never blocks, so the whole run takes place on the calling thread and the
  // lambda may use the locals by reference without a lock.
  run_ticks(stop.get_token(), vc.clock(), delay, period, [&] {
    // The start time is recorded before the duration is added. The push also makes size() - 1 the
    // index of the current tick, so it has to come first.
    at.push_back(vc.seconds());
    vc.t += durations.at(at.size() - 1);
    // The last listed duration ends the run, so the result holds one start time per duration. One
    // tick too many would make at() throw.
    if (at.size() == durations.size()) stop.request_stop();
  });
  return at;
}

TEST(Ticks, GridsAndCatchUp) {
  EXPECT_EQ(tick_times(20s, 60s, {0s, 0s, 0s}), (std::vector<std::int64_t>{20, 80, 140}));
  EXPECT_EQ(tick_times(0s, 15s, {0s, 0s, 0s}), (std::vector<std::int64_t>{0, 15, 30}));
  // A 150 s tick: the two ticks that fell due run at once, one after the
  // other, then the grid is back (20, 80, 140, 200, ...).
  EXPECT_EQ(tick_times(20s, 60s, {150s, 0s, 0s, 0s, 0s}), (std::vector<std::int64_t>{20, 170, 170, 200, 260}));
}

// n becomes the last two digits of the id: 1 gives an id ending in 11. It must stay within 0 to
// 89, since 10 + n has to be two digits long for the text to parse, and the parse result is
// dereferenced unchecked.
db::Account account(core::ConnectionMethod c, bool creds, std::optional<std::int64_t> last, std::uint8_t n) {
  db::Account a;
  a.id = *core::Uuid::parse("0190f5a3-7b2c-7d4e-8f10-0000000000" + std::to_string(10 + n));
  a.connection = c;
  a.has_credentials = creds;
  a.last_sync_at = last;
  return a;
}

TEST(Scheduler, WhichAccountsAreDue) {
  using enum core::ConnectionMethod;
  // A fixed wall time makes the rows exact: 30 minutes are 1'800'000 ms, so the first two rows lie
  // one millisecond apart on either side of an inclusive limit.
  const std::int64_t now = 1'800'000'000'000;
  struct Row {
    const char* what;
    db::Account a;
    std::uint32_t minutes;
    bool due;
  };
  // Apart from age, the rows pin the rule per connection: a key needs credentials, a bridge does
  // not, and file import, manual and demo accounts are not due even with credentials and no sync
  // so far. The row with the smallest int64 guards the subtraction, because now minus that value
  // does not fit in 64 signed bits.
  const Row rows[] = {
      {"29 min 59 s ago", account(ApiKey, true, now - 1'799'999, 1), 30, false},
      {"exactly 30 min ago", account(ApiKey, true, now - 1'800'000, 1), 30, true},
      {"never synced", account(Oauth, true, std::nullopt, 1), 30, true},
      {"a future last sync", account(ApiKey, true, now + 1, 1), 30, false},
      {"far past, no overflow", account(ApiKey, true, std::numeric_limits<std::int64_t>::min(), 1), 30, true},
      {"key without credentials", account(ApiKey, false, std::nullopt, 1), 30, false},
      {"bridge without credentials", account(LocalBridge, false, std::nullopt, 1), 30, true},
      {"report token", account(ReportToken, true, std::nullopt, 1), 30, true},
      {"file import", account(FileImport, true, std::nullopt, 1), 30, false},
      {"manual", account(Manual, true, std::nullopt, 1), 30, false},
      {"demo", account(Demo, true, std::nullopt, 1), 30, false},
  };
  for (const auto& r : rows) EXPECT_EQ(scheduled_sync_due(r.a, now, r.minutes), r.due) << r.what;
}

// Fakes that record what the scheduler did, in order.
struct Fakes {
  std::vector<std::string> calls;
  core::AppSettings settings;
  bool ecb_fails = false;
  bool crypto_fails = false;
  std::vector<std::string> assets;
  std::vector<db::Account> accounts;
  std::set<core::Uuid> running;
  // The two clocks are independent. The tests move only this one, which spaces the FX runs, while
  // the wall time that decides on syncs stands still.
  Monotonic::time_point mono{};
  std::int64_t wall = 1'800'000'000'000;
  std::ostringstream lines;

  // The lambdas hold this, so the Fakes object must outlive the services and stay where it is. In
  // return, a test can change settings, failures or accounts between ticks without building the
  // services again. The device token and web copy functions stay empty; calling an empty
  // std::function throws, so the tests also need a tick to leave those alone.
  SchedulerServices services() {
    SchedulerServices s;
    s.settings = [this] { return settings; };
    s.update_ecb_rates = [this]() -> std::expected<app::FxUpdateResult, app::AppError> {
      calls.push_back("ecb");
      if (ecb_fails) return std::unexpected(app::AppError::from_coded("network", "rete assente"));
      return app::FxUpdateResult{};
    };
    s.update_crypto_closes = [this]() -> std::expected<app::FxUpdateResult, app::AppError> {
      calls.push_back("crypto");
      if (crypto_fails) return std::unexpected(app::AppError::from_coded("network", "nessuna chiusura"));
      app::FxUpdateResult r;
      r.assets_updated = assets;
      return r;
    };
    s.rebuild_accounts_with_currencies = [this](const app::FxUpdateResult& closes) {
      std::string c = "rebuild";
      for (const auto& x : closes.assets_updated) c += " " + x;
      calls.push_back(c);
    };
    s.read_active_accounts = [this]() -> std::expected<std::vector<db::Account>, std::string> { return accounts; };
    s.is_sync_running = [this](const core::Uuid& id) { return running.contains(id); };
    s.start_scheduled_sync = [this](const core::Uuid& id) -> std::expected<void, app::AppError> {
      // An id is 36 characters long, so position 34 keeps the two digits that account() derived
      // from n.
      calls.push_back("sync " + id.to_string().substr(34));
      // Success changes neither last_sync_at nor the running set, so the same account is due again
      // on the next tick and "sync 11" turns up each time.
      return {};
    };
    s.now_ms = [this] { return wall; };
    s.monotonic = [this] { return mono; };
    s.log = std::make_shared<spdlog::logger>("kavro::commands::scheduler",
                                             std::make_shared<spdlog::sinks::ostream_sink_st>(lines));
    // Level and message only: without a time stamp the log can be compared as exact text.
    s.log->set_pattern("%l %v");
    return s;
  }
};

TEST(Scheduler, TickOrderFxRulesAndFailures) {
  using enum core::ConnectionMethod;
  Fakes f;
  // One account for each outcome: the first is due and idle, the second is never due because of
  // its connection, and the third is due but marked as running below.
  f.accounts = {account(ApiKey, true, std::nullopt, 1), account(FileImport, true, std::nullopt, 2),
                account(ApiKey, true, std::nullopt, 3)};
  f.running.insert(f.accounts[2].id);
  f.ecb_fails = true;
  f.assets = {"BTC", "SOL"};
  const auto s = f.services();
  // With no last run stored, the first tick updates the rates at once instead of waiting for the
  // interval.
  SchedulerState state;

  // First tick: the ECB failure is followed by the crypto update, the
  // rebuild comes before the syncs, a running account is skipped.
  scheduler_tick(s, state);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"ecb", "crypto", "rebuild BTC SOL", "sync 11"}));
  EXPECT_EQ(f.lines.str(), "warning ECB rates update failed: rete assente\n");

  // Exactly 12 hours later: not yet; one nanosecond more: again, even though the first failed.
  f.calls.clear();
  f.mono += kFxInterval;
  scheduler_tick(s, state);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"sync 11"}));
  f.calls.clear();
  f.mono += 1ns;
  f.ecb_fails = false;
  f.crypto_fails = true;
  // Empties the captured log, so that the next comparison sees the lines of this tick alone.
  f.lines.str("");
  scheduler_tick(s, state);
  // The asset list is still filled, yet no rebuild appears: it follows a successful crypto update
  // only. The sync runs despite the failure.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"ecb", "crypto", "sync 11"}));
  EXPECT_EQ(f.lines.str(), "warning crypto closes update failed: nessuna chiusura\n");

  // Automatic FX off, syncs off: nothing at all.
  f.calls.clear();
  // Far beyond the FX interval, so only the setting can hold the update back.
  f.mono += 24h;
  f.settings.fx_auto_update = false;
  // Zero minutes switches scheduled syncs off altogether; the first account has never synced and
  // would otherwise be due.
  f.settings.auto_sync_minutes = 0;
  scheduler_tick(s, state);
  EXPECT_TRUE(f.calls.empty());
}

TEST(Watcher, OnlyLaterRewritesOfIdleAccountsSync) {
  const auto a = account(core::ConnectionMethod::LocalBridge, false, std::nullopt, 1).id;
  const auto b = account(core::ConnectionMethod::LocalBridge, false, std::nullopt, 2).id;
  // Both accounts start at the same export time, so the later steps differ only in how each time
  // moves.
  std::vector<std::pair<core::Uuid, std::int64_t>> scan{{a, 100}, {b, 100}};
  bool scan_fails = false;
  std::set<core::Uuid> running;
  std::vector<std::string> started;
  std::ostringstream lines;
  WatcherServices s;
  s.scan = [&]() -> std::expected<std::vector<std::pair<core::Uuid, std::int64_t>>, std::string> {
    if (scan_fails) return std::unexpected("database locked");
    return scan;
  };
  s.is_sync_running = [&](const core::Uuid& id) { return running.contains(id); };
  s.start_bridge_sync = [&](const core::Uuid& id) -> std::expected<void, app::AppError> {
    started.push_back(id.to_string().substr(34));
    return {};
  };
  s.log = std::make_shared<spdlog::logger>("w", std::make_shared<spdlog::sinks::ostream_sink_st>(lines));
  s.log->set_pattern("%l %v");
  SeenExportTimes seen;

  watcher_tick(s, seen);  // first sight: recorded only
  EXPECT_TRUE(started.empty());
  scan = {{a, 200}, {b, 50}};  // a rewritten, b went backwards
  running.insert(a);
  watcher_tick(s, seen);  // a is syncing: its change is dropped for good
  EXPECT_TRUE(started.empty());
  running.clear();
  // The tick before stored 200 for a although it started nothing, so the unchanged 200 no longer
  // counts as a change now that a is idle.
  watcher_tick(s, seen);
  EXPECT_TRUE(started.empty());
  scan = {{a, 201}, {b, 60}};  // b newer than the older time it stored
  scan_fails = true;
  // A failed scan must leave the stored times alone. Had it recorded 201 and 60, the next tick
  // would find nothing new.
  watcher_tick(s, seen);
  EXPECT_TRUE(started.empty());
  scan_fails = false;
  watcher_tick(s, seen);
  // Both start in one tick: a went from 200 to 201, and b from 50 to 60. For b the comparison is
  // with the last time seen, not the highest, since 60 is still below its first 100.
  EXPECT_EQ(started, (std::vector<std::string>{"11", "12"}));
  EXPECT_EQ(lines.str(), "info MetaTrader export changed: syncing account=\"0190f5a3-7b2c-7d4e-8f10-000000000011\"\n"
                         "info MetaTrader export changed: syncing account=\"0190f5a3-7b2c-7d4e-8f10-000000000012\"\n");
}

TEST(StartupRebuild, FailureIsLoggedOnce) {
  std::ostringstream lines;
  auto log = std::make_shared<spdlog::logger>("kavro", std::make_shared<spdlog::sinks::ostream_sink_st>(lines));
  log->set_pattern("%l %v");
  // An empty result and a count are both successes, and neither writes a line.
  startup_rebuild_job([] { return std::expected<std::optional<std::uint64_t>, app::AppError>(std::nullopt); }, log);
  startup_rebuild_job([] { return std::expected<std::optional<std::uint64_t>, app::AppError>(12); }, log);
  EXPECT_EQ(lines.str(), "");
  startup_rebuild_job(
      [] {
        return std::expected<std::optional<std::uint64_t>, app::AppError>(
            std::unexpected(app::AppError::from_coded("db", "disco pieno")));
      },
      log);
  // An exception has to be caught inside the job and logged like an error. Leaving a thread's
  // function it would end the process.
  startup_rebuild_job([]() -> std::expected<std::optional<std::uint64_t>, app::AppError> { throw std::runtime_error("x"); },
                      log);
  EXPECT_EQ(lines.str(), "error rebuild after upgrade failed: disco pieno\n"
                         "error rebuild after upgrade failed: attività interrotta: x\n");
}

TEST(Cleanup, OnlyOurStaleFoldersGoAndLinksAreNeverFollowed) {
  // mkdtemp overwrites the six X characters in place, hence a writable array and not a pointer to
  // a literal.
  char tmpl[] = "/tmp/kavro-clean-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path tmp = tmpl;
  const fs::path outside = tmp.parent_path() / (tmp.filename().string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "canary") << "keep";
  const auto now = std::chrono::system_clock::now();
  const auto set_age = [&](const fs::path& p, std::chrono::seconds age) {
    const auto t = now - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // utimensat takes access time and modification time in that order; both get the same value,
    // split into whole seconds and remaining nanoseconds.
    timespec ts[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  // Against running version 1.4.0 these cover an older, an equal and a newer version, a name
  // without a readable version, and a prefix in the wrong case.
  for (const char* d : {"Kavro-1.3.2-updater-a", "Kavro-1.4.0-updater-b", "Kavro-1.5.0-updater-c", "Kavro-1.5.0-updater-d",
                        "Kavro-1.5.0-updater-future", "Kavro-latest-updater-x", "kavro-1.0.0-updater-x"}) {
    fs::create_directories(tmp / d / "inner");
    // A file two levels down means that a folder can go only if its content is removed first.
    std::ofstream(tmp / d / "inner" / "f") << "x";
  }
  // A stale folder holding a link to a folder outside: the canary stays.
  fs::create_directory_symlink(outside, tmp / "Kavro-1.3.2-updater-a" / "link");
  // The file and the link below carry an old version in their names, so only their type can save
  // them.
  std::ofstream(tmp / "Kavro-1.2.0-updater-file") << "a file";
  fs::create_directory_symlink(outside, tmp / "Kavro-1.2.0-updater-link");
  // Ages are set after the folders are filled, because creating an entry inside a folder renews
  // its modification time.
  set_age(tmp / "Kavro-1.5.0-updater-c", 2h);
  set_age(tmp / "Kavro-1.5.0-updater-d", 86'401s);
  set_age(tmp / "Kavro-1.5.0-updater-future", -1h);

  // As root (CI) a folder of another user can be made: it is not ours to remove.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Its version is older than the running one, so ownership is the only thing that keeps it.
    fs::create_directory(tmp / "Kavro-1.3.0-updater-other");
    ASSERT_EQ(::chown((tmp / "Kavro-1.3.0-updater-other").c_str(), 65534, 65534), 0);
  }

  // The three are 1.3.2 and 1.4.0, which go however fresh they are, and the 1.5.0 folder aged
  // 86'401 s, one second over a day. The newer version aged two hours stays, as does the one dated
  // in the future.
  EXPECT_EQ(clean_update_installers_in(tmp, *core::parse_semver("1.4.0"), now), 3U);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
  std::set<std::string> want{"Kavro-1.5.0-updater-c", "Kavro-1.5.0-updater-future", "Kavro-latest-updater-x",
                             "kavro-1.0.0-updater-x", "Kavro-1.2.0-updater-file", "Kavro-1.2.0-updater-link"};
  if (root) want.insert("Kavro-1.3.0-updater-other");
  EXPECT_EQ(left, want);
  EXPECT_TRUE(fs::exists(outside / "canary"));
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(clean_update_installers_in(tmp / "missing", *core::parse_semver("1.4.0"), now), 0U);
  fs::remove_all(tmp);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace kavro::shell::background
