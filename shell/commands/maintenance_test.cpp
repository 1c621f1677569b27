// restart_app's steps through the dispatcher with a recording host (the
// cancel flags, the checkpoint, the two locks never held together, the
// restart without a context), and fx_update's order of steps over scripted
// updates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/replies.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/commands/fx_commands.hpp"
#include "shell/commands/maintenance.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/host.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

using namespace std::chrono_literals;
// Only a guard against a hang: every wait below ends as soon as its
// condition holds.
constexpr auto kGuard = 20s;

using ::kavro::shell::testing::Replies;

class RecordingHost final : public ShellHost {
 public:
  void emit(std::string_view, std::string) override {}
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> open_folder(const std::filesystem::path&) override { return {}; }
  void restart() override { ++restarts; }
  void exit(int) override {}
  void activate_main() override {}
  std::optional<std::string> mint_url(std::string_view) override { return std::nullopt; }
  std::string_view app_version() const override { return "0"; }
  std::atomic<int> restarts{0};
};

// Runs f on its own thread; true when it finished within the guard (a
// false means it is blocked, and the thread is left to end on its own).
template <class F>
bool finishes(F f) {
  auto done = std::async(std::launch::async, std::move(f));
  return done.wait_for(kGuard) == std::future_status::ready;
}

template <class P>
bool eventually(P p) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!p()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Restart : public app::testing::AppTest {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 4};
  RecordingHost host;
  std::unique_ptr<Dispatcher> dispatcher;

  void SetUp() override {
    executors.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, &host, &executors});
  }
  void TearDown() override { executors.join(); }

  std::shared_ptr<Replies> start(std::string name, std::string_view args = "{}") {
    auto replies = std::make_shared<Replies>();
    Call call(std::move(name), args::Payload(*core::json::parse(args)), "main", replies, &dispatcher->services());
    EXPECT_TRUE(dispatcher->dispatch(call));
    return replies;
  }
};

TEST_F(Restart, CancelsRunningSyncsCheckpointsAndRestarts) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  state.context = ctx;
  add_account(*ctx, app::testing::account_id(1));
  exec(*ctx, "CREATE TABLE filler(x); INSERT INTO filler VALUES (randomblob(100000));");
  const auto wal = ctx->data_dir() / "kavro.db-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0U);
  auto a = app::SyncReservation::acquire(*ctx, app::testing::account_id(1));
  auto b = app::SyncReservation::acquire(*ctx, app::testing::account_id(2));
  ASSERT_TRUE(a && b);

  auto replies = start("restart_app");
  ASSERT_TRUE(replies->wait_for(1));
  EXPECT_EQ(replies->got[0], std::make_pair(true, std::string("null")));
  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(b.cancelled());
  EXPECT_EQ(host.restarts.load(), 1);
  // TRUNCATE leaves the log empty: the restarted program opens one file.
  EXPECT_EQ(std::filesystem::file_size(wal), 0U);
  // The runs go on (the program's exit ends them); their places stay.
  EXPECT_TRUE(app::is_sync_running(*ctx, app::testing::account_id(1)));
}

// While restart_app waits for one lock, the other must be free.
TEST_F(Restart, MapLockAndWriterLockAreNeverHeldTogether) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  state.context = ctx;
  auto run = app::SyncReservation::acquire(*ctx, app::testing::account_id(1));
  ASSERT_TRUE(run);

  // 1. The map is held here: restart_app waits on it with the writer free.
  std::shared_ptr<Replies> replies;
  {
    std::unique_lock map(ctx->running_syncs_mutex);
    replies = start("restart_app");
    EXPECT_TRUE(finishes([&] {
      return ctx->with_writer([](db::Connection& c) { return c.execute_batch("SELECT 1"); }).has_value();
    })) << "the writer was held while the map lock was awaited";
    EXPECT_EQ(host.restarts.load(), 0);
    EXPECT_FALSE(run.cancelled());
  }
  ASSERT_TRUE(replies->wait_for(1));
  EXPECT_TRUE(run.cancelled());
  EXPECT_EQ(host.restarts.load(), 1);

  // 2. The writer is held by another thread: restart_app has set the flag
  // and waits on the writer with the map free.
  run.flag()->store(false);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool writer_taken = false;
  bool release = false;
  std::thread writer([&] {
    (void)ctx->with_writer([&](db::Connection&) -> db::DbResult<void> {
      std::unique_lock lock(gate_mutex);
      writer_taken = true;
      gate.notify_all();
      gate.wait(lock, [&] { return release; });
      return {};
    });
  });
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate.wait_for(lock, kGuard, [&] { return writer_taken; }));
  }
  replies = start("restart_app");
  ASSERT_TRUE(eventually([&] { return run.cancelled(); }));
  EXPECT_TRUE(finishes([&] { std::lock_guard map(ctx->running_syncs_mutex); }))
      << "the map lock was held while the writer was awaited";
  EXPECT_EQ(host.restarts.load(), 1) << "restarted before the checkpoint";
  {
    std::lock_guard lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  writer.join();
  ASSERT_TRUE(replies->wait_for(1));
  EXPECT_EQ(host.restarts.load(), 2);
}

TEST_F(Restart, RestartsWithoutAContext) {
  state.startup_error = app::AppError::from_coded("db_locked", "database bloccato");
  auto replies = start("restart_app");
  ASSERT_TRUE(replies->wait_for(1));
  EXPECT_EQ(replies->got[0], std::make_pair(true, std::string("null")));
  EXPECT_EQ(host.restarts.load(), 1);
}

TEST(Passphrase, ReadsStringsOnly) {
  auto ok = read_passphrase(*core::json::parse(R"("àèìòùàèìòù")"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->view(), "àèìòùàèìòù");
  for (const char* bad : {"5", "null", "[\"x\"]", "{}"}) {
    auto r = read_passphrase(*core::json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("expected a string"), std::string::npos) << r.error();
  }
}

// ---- fx_update

app::FxUpdateResult report(std::string source, std::vector<std::string> assets = {}) {
  app::FxUpdateResult r;
  r.source = std::move(source);
  r.rates_written = 3;
  r.attribution = "prova";
  r.assets_updated = std::move(assets);
  return r;
}

class FxUpdate : public app::testing::AppTest {
 protected:
  void SetUp() override {
    ctx = open_ok();
    ASSERT_TRUE(ctx);
    add_account(*ctx, app::testing::account_id(1));
    add_round_trip(*ctx, app::testing::account_id(1), "BTCUSDT", "t", 1'700'000'000'000, "1", "2", "BNB");
  }
  std::size_t rebuild_events() const {
    std::size_t n = 0;
    for (const auto& e : emitter->named(app::kDataChangedEvent)) {
      const auto* reason = e.payload.find("reason");
      if (reason != nullptr && reason->as_string() != nullptr && *reason->as_string() == "rebuild") ++n;
    }
    return n;
  }
  // Steps that count their runs and answer as told.
  FxUpdateSteps steps(std::expected<app::FxUpdateResult, app::AppError> ecb,
                      std::expected<app::FxUpdateResult, app::AppError> crypto) {
    return FxUpdateSteps{[this, ecb](app::AppContext&) {
                           ++ecb_runs;
                           return ecb;
                         },
                         [this, crypto](app::AppContext&) {
                           ++crypto_runs;
                           return crypto;
                         }};
  }
  std::shared_ptr<app::AppContext> ctx;
  int ecb_runs = 0;
  int crypto_runs = 0;
};

TEST_F(FxUpdate, AFailingEcbUpdateStopsBeforeTheCryptoUpdate) {
  const auto down = app::AppError::from_coded("network", "download tassi BCE: HTTP 503");
  auto r = run_fx_update(*ctx, steps(std::unexpected(down), report("crypto", {"BNB"})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json(), down.to_json());
  EXPECT_EQ(ecb_runs, 1);
  EXPECT_EQ(crypto_runs, 0);
  EXPECT_EQ(rebuild_events(), 0U);
}

TEST_F(FxUpdate, ACryptoFailureDiscardsTheEcbReport) {
  const auto bad = app::AppError::from_coded("db_error", "disco pieno");
  auto r = run_fx_update(*ctx, steps(report("ecb"), std::unexpected(bad)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json(), bad.to_json());
  EXPECT_EQ(crypto_runs, 1);
}

// Which closes lead to a rebuild: only assets an execution pays fees in
// (or a trade settles in).
TEST_F(FxUpdate, RebuildsOnlyForAssetsAnAccountUses) {
  struct Case {
    std::vector<std::string> assets;
    std::size_t rebuilds;
  };
  const Case cases[] = {
      {{}, 0},
      {{"DOGE"}, 0},  // closes nobody needs: the rebuild finds no account
      {{"bnb"}, 1},   // any letter case
      {{"DOGE", "BNB"}, 1},
  };
  for (const auto& c : cases) {
    const std::size_t before = rebuild_events();
    auto r = run_fx_update(*ctx, steps(report("ecb"), report("crypto", c.assets)));
    ASSERT_TRUE(r) << r.error().to_json();
    ASSERT_EQ(r->size(), 2U);
    EXPECT_EQ((*r)[0].source, "ecb");
    EXPECT_EQ((*r)[1].source, "crypto");
    EXPECT_EQ((*r)[1].assets_updated, c.assets);
    EXPECT_EQ(rebuild_events() - before, c.rebuilds) << (c.assets.empty() ? "none" : c.assets[0]);
  }
}

}  // namespace
}  // namespace kavro::shell::commands
