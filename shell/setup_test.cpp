/*
 * Runs setup_app with real contexts over file secrets in temporary folders, through a good start,
 * a lasting failure and one that passes, then checks the clean-up's version test, the stale
 * installer names and starter registration. The recording starters all write into one Order. They
 * hold it by reference and the clean-up thread is detached, so a test that starts one waits for
 * its entry before reading the list or letting Order go.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "kavro/security/secrets.hpp"
#include "shell/starters.hpp"

namespace kavro::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names of the starters that ran, in order of arrival, collected from the test's thread and the
// clean-up thread.
struct Order {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(m);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  // True once at least n entries are there, including any added before the wait; false after ten
  // seconds. It does not show that no more will follow.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
  }
};

// A starter handed a null context records a different name, so comparing names also checks the
// handles.
Starters recording(Order& order) {
  Starters s;
  s.watch_mt_exports = [&order](std::shared_ptr<app::AppContext> c) { order.add(c ? "watch" : "watch-null"); };
  s.run_scheduler = [&order](std::shared_ptr<app::AppContext> c) { order.add(c ? "scheduler" : "scheduler-null"); };
  s.startup_rebuild_job = [&order](std::shared_ptr<app::AppContext> c) { order.add(c ? "rebuild" : "rebuild-null"); };
  s.clean_update_installers = [&order](const core::SemVer& v) { order.add("cleanup " + v.to_string()); };
  return s;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps parallel test runs apart, the counter the folders within one run.
    path = fs::temp_directory_path() / ("kavro-setup-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // An earlier process with the same id may have left a folder behind.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static inline int n = 0;
};

// A real context over file secrets in a temporary folder.
OpenContextFn file_backed(const fs::path& keydir) {
  // keydir is captured by copy, since a retry can call the opener again later. The key lies
  // outside the data folder, so a test can spoil either alone.
  return [keydir](app::OpenOptions o) -> std::expected<std::shared_ptr<app::AppContext>, app::AppError> {
    fs::path key = keydir / "user.key";
    o.credentials = security::make_file_credential_store(o.data_dir, key);
    o.key_protector = security::make_file_key_protector(key);
    return app::open_app_context(std::move(o));
  };
}

TEST(SetupApp, StartsTheBackgroundWorkInOrder) {
  TempDir data, keys;
  Order order;
  auto state = setup_app({.data_dir = data.path, .host = nullptr, .runtime = nullptr, .starters = recording(order),
                          .open_context = file_backed(keys.path), .version = "1.4.0"});
  ASSERT_TRUE(state.context) << (state.startup_error ? state.startup_error->message() : "");
  EXPECT_FALSE(state.startup_error);
  // Three entries are made inside setup_app. It starts the clean-up thread only after them, so the
  // clean-up is fourth on every run.
  ASSERT_TRUE(order.wait_for(4));
  std::vector<std::string> first(order.seen.begin(), order.seen.begin() + 3);
  EXPECT_EQ(first, (std::vector<std::string>{"watch", "scheduler", "rebuild"}));
  EXPECT_EQ(order.seen[3], "cleanup 1.4.0");
  auto ctx = require_app_context(state);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->get(), state.context.get());
}

TEST(SetupApp, FailedContextIsKeptAndNothingStarts) {
  TempDir data, keys;
  // A database without its key file cannot be opened.
  std::ofstream(data.path / "kavro.db") << "not empty";
  Order order;
  auto state = setup_app({.data_dir = data.path, .host = nullptr, .runtime = nullptr, .starters = recording(order),
                          .open_context = file_backed(keys.path), .version = "1.4.0"});
  ASSERT_FALSE(state.context);
  ASSERT_TRUE(state.startup_error);
  // This code is not one that worth_retrying accepts, so no retry is made and the later call gets
  // the stored error back.
  EXPECT_EQ(state.startup_error->code(), "db_locked");
  ASSERT_TRUE(order.wait_for(1));
  // Leaves time for an unwanted entry to arrive before the list is compared as a whole.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(order.seen, (std::vector<std::string>{"cleanup 1.4.0"}));
  auto again = require_app_context(state);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), *state.startup_error);
}

// A start whose user key cannot be read fails, but the failure is not kept
// for the program's life: a later call tries again (at most once a second),
// still refused while the key file is wrong, and once it reads, the context
// opens, its background work starts and every later call shares it.
TEST(SetupApp, AStartWithoutItsKeyTriesAgainOnLaterCalls) {
  TempDir data, keys;
  const fs::path key = keys.path / "user.key";
  // Five bytes, where the key must have 32.
  std::ofstream(key) << "corto";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  Order order;
  auto state = setup_app({.data_dir = data.path, .host = nullptr, .runtime = nullptr, .starters = recording(order),
                          .open_context = file_backed(keys.path), .version = "1.4.0"});
  ASSERT_FALSE(state.context);
  ASSERT_TRUE(state.startup_error);
  EXPECT_EQ(state.startup_error->code(), "security");
  EXPECT_NE(state.startup_error->message().find("refused: not 32 bytes long"), std::string::npos)
      << state.startup_error->message();
  ASSERT_TRUE(order.wait_for(1));
  // Asking for an opened context makes no try, so this leaves the retry's clock alone.
  EXPECT_FALSE(opened_app_context(state));

  // Longer than kRetryPause. A sooner call would return the stored error without reading the key
  // file, and the checks below would prove nothing about a new try.
  std::this_thread::sleep_for(1100ms);
  auto still = require_app_context(state);
  ASSERT_FALSE(still);
  EXPECT_NE(still.error().message().find("refused: not 32 bytes long"), std::string::npos) << still.error().message();

  fs::remove(key);  // nothing is sealed under it yet: a new key may be made
  // The refused try restarted the pause, so a full second must pass again.
  std::this_thread::sleep_for(1100ms);
  auto ctx = require_app_context(state);
  ASSERT_TRUE(ctx) << ctx.error().message();
  ASSERT_TRUE(order.wait_for(4));
  // The clean-up comes first here: it ran after the failed start, while the other three waited for
  // the try that opened the context.
  EXPECT_EQ(order.seen, (std::vector<std::string>{"cleanup 1.4.0", "watch", "scheduler", "rebuild"}));
  // Comes within a second of the last try and still succeeds, because an opened context is
  // returned before the pause is looked at.
  auto again = require_app_context(state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), ctx->get());
  EXPECT_EQ(opened_app_context(state).get(), ctx->get());
  // The try that opened the context also made a new key file in place of the removed one.
  EXPECT_TRUE(fs::is_regular_file(key));
}

TEST(SetupApp, NoCleanupForAVersionThatIsNotSemver) {
  Order order;
  // Two numbers are no semantic version, so the call returns before a thread is made.
  start_installer_cleanup("1.4", recording(order).clean_update_installers);
  start_installer_cleanup("1.4.0", {});  // no starter: nothing to run
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(order.seen.empty());
}

// With no context, no retry and no start-up error, the call falls through to the internal error.
TEST(RequireAppContext, EmptyStateIsNotInitialised) {
  AppState empty;
  auto r = require_app_context(empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "internal");
  EXPECT_EQ(r.error().message(), "applicazione non inizializzata");
  EXPECT_FALSE(r.error().remediation());
}

TEST(InstallerCleanup, StaleInstallerNames) {
  auto current = *core::parse_semver("1.4.0");
  // Three ages around the one-day limit: for a newer version exactly 86,400 seconds is still kept,
  // and one nanosecond more makes it stale.
  std::optional<std::chrono::nanoseconds> fresh = 3600s;
  std::optional<std::chrono::nanoseconds> day = 86'400s;
  std::optional<std::chrono::nanoseconds> older = 86'400s + 1ns;
  struct Case {
    const char* name;
    std::optional<std::chrono::nanoseconds> age;
    bool stale;
  } cases[] = {
      {"Kavro-1.3.9-updater-a1", fresh, true},
      {"Kavro-1.4.0-updater-a1", fresh, true},
      {"Kavro-1.4.0-beta-updater-a1", fresh, true},
      {"Kavro-1.4.0-updater-a1", std::nullopt, true},
      {"Kavro-1.5.0-updater-a1", fresh, false},
      {"Kavro-1.5.0-updater-a1", day, false},
      {"Kavro-1.5.0-updater-a1", older, true},
      {"Kavro-1.5.0-updater-a1", std::nullopt, false},
      {"Kavro-1.4.0+build.2-updater-a1", fresh, false},  // build metadata counts
      {"kavro-1.3.0-updater-a1", fresh, false},
      {"Kavro-1.3.0", fresh, false},
      {"Kavro-x-updater-a1", fresh, false},
      {"Kavro-1.3.0-updater-", fresh, true},
  };
  // Age counts only above 1.4.0, so 1.4.0 itself is stale even with none. The beta sorts below its
  // release and is stale too, while 1.4.0+build.2 sorts above it and stays while fresh.
  for (const auto& c : cases) EXPECT_EQ(is_stale_installer(c.name, current, c.age), c.stale) << c.name;
}

TEST(Starters, RegistrationsFillTheSlots) {
  // A reference to the shared set, not a copy: the registration below changes it for the whole
  // process, so the saved value is put back at the end.
  Starters& s = background_starters();
  // No background file registers in this build's tests by default; a
  // registration made here lands in its slot.
  auto saved = s;
  StarterRegistration r(StarterRegistration::Slot::RunScheduler, [](std::shared_ptr<app::AppContext>) {});
  EXPECT_TRUE(static_cast<bool>(s.run_scheduler));
  s = saved;
}

}  // namespace
}  // namespace kavro::shell
