/*
 * Checks the command table's contents and drives calls through a real Dispatcher, from the name to
 * the recorded reply. The fixture builds a call with a Recorder as its reply sink, dispatches it,
 * and refuses it itself when the dispatcher does not take it. Synchronous replies are there when
 * dispatch returns, while asynchronous ones come from worker threads and are waited for. Most of
 * the fixture's tests use the test hook commands and skip in builds without them. The last test
 * exercises a Call alone, with no dispatcher.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>

#include "kavro/core/json/parse.hpp"
#include "shell/executors.hpp"
#include "shell/generated/version.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {
namespace {

// Keeps every reply rather than just the last, so tests can prove that a call was answered exactly
// once. Replies may come from worker threads, hence the lock.
struct Recorder final : ReplySink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> replies;
  void reply(bool ok, std::string json) override {
    std::lock_guard lock(m);
    replies.emplace_back(ok, std::move(json));
    cv.notify_all();
  }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !replies.empty(); });
    return replies.empty() ? std::pair<bool, std::string>{false, "<none>"} : replies.front();
  }
};

// Dereferences the parse result unchecked, so the text must be valid JSON.
core::json::Value args_of(std::string_view text) { return *core::json::parse(text); }

struct Fixture : ::testing::Test {
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 2};
  // Holds pointers to the members above, so it has to be declared after them. Members are
  // destroyed in reverse order, which ends the dispatcher and then the executors before the state
  // they work on.
  Dispatcher dispatcher{Services{&state, &log, &jobs, nullptr, &executors}};
  void SetUp() override { executors.start(); }

  std::pair<bool, std::shared_ptr<Recorder>> run(std::string name, std::string_view args) {
    auto rec = std::make_shared<Recorder>();
    Call call(std::move(name), args::Payload(args_of(args)), "main", rec, &dispatcher.services());
    bool taken = dispatcher.dispatch(call);
    // Does the caller's part of the contract: a false result leaves the call intact, so its name
    // can still be read and the call refused.
    if (!taken) call.refuse(not_found_text(call.name()));
    return {taken, rec};
  }
};

TEST(CommandTable, RowsAsPublished) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 137u);
  std::set<std::string_view> names;
  std::size_t async = 0;
  for (const auto& row : table) {
    // The insert reports false for a name seen before, which catches duplicate rows.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 34u) << row.name;
    // The comparison adds 0 or 1. With 83 asynchronous rows out of 137, 54 are synchronous.
    async += row.mode == Mode::Async;
  }
  EXPECT_EQ(async, 83u);
  // Spot checks of keys, order and optional flags.
  auto row = [&](std::string_view n) -> const CommandRow& {
    for (const auto& r : table) {
      if (r.name == n) return r;
    }
    // A missing row has nothing to return a reference to, so the throw fails the test.
    throw std::runtime_error("no row");
  };
  const auto& er = row("export_report");
  // The flags combine as 8 | 1 | 2 = 11, and the comparison is exact, so an additional flag would
  // fail as well.
  EXPECT_EQ(er.managed, managed::kApp | managed::kState | managed::kExportLog);
  ASSERT_EQ(er.keys.size(), 4u);
  EXPECT_EQ(er.keys[3].key, "csv");
  EXPECT_TRUE(er.keys[3].optional);
  EXPECT_FALSE(er.keys[0].optional);
  EXPECT_TRUE(row("audit_log").keys[0].optional);
  EXPECT_TRUE(row("list_accounts").keys[0].optional);
  EXPECT_TRUE(row("ctrader_oauth_start").keys[2].optional);
  EXPECT_TRUE(row("trade_set_be_stop").keys[1].optional);
  EXPECT_EQ(row("sync_account").keys[0].key, "accountId");
  EXPECT_EQ(row("report_render_done").managed, managed::kPrintJobs);
  EXPECT_EQ(row("provider_catalog").managed, 0);
  EXPECT_EQ(row("app_info").mode, Mode::Sync);
}

TEST_F(Fixture, NamesMatchExactly) {
  if (!kTestHooks) GTEST_SKIP() << "needs the test hooks";
  auto [ok, rec] = run("test_echo", R"({"a":[1,"x",true],"b":null})");
  EXPECT_TRUE(ok);
  // Answered before dispatch returned: a sync command.
  ASSERT_EQ(rec->replies.size(), 1u);
  EXPECT_TRUE(rec->replies[0].first);
  EXPECT_EQ(rec->replies[0].second, R"({"a":[1,"x",true],"b":null})");
  // Near misses of a real name: other case, one character short, a trailing space, one character
  // too many, and empty. None may be trimmed or matched by prefix.
  for (const char* name : {"Test_echo", "test_ech", "test_echo ", "test_echoo", "", "dashboar"}) {
    auto [taken, r] = run(name, "{}");
    EXPECT_FALSE(taken) << name;
    EXPECT_EQ(r->wait().second, "\"Command " + std::string(name) + " not found\"");
  }
}

TEST_F(Fixture, ArgumentErrorsComeBeforeTheBody) {
  if (!kTestHooks) GTEST_SKIP() << "needs the test hooks";
  auto [ok, rec] = run("test_blob", "{}");
  EXPECT_TRUE(ok);
  EXPECT_EQ(rec->wait(), std::make_pair(false, std::string(
      "\"invalid args `bytes` for command `test_blob`: command test_blob missing required key bytes\"")));
  auto [ok2, rec2] = run("test_blob", R"({"bytes":"12"})");
  auto r2 = rec2->wait();
  EXPECT_FALSE(r2.first);
  EXPECT_TRUE(r2.second.starts_with("\"invalid args `bytes` for command `test_blob`: invalid type")) << r2.second;
  // An unknown key such as "extra" does not disturb the call, and the 3 yields three letters.
  auto [ok3, rec3] = run("test_blob", R"({"bytes":3,"extra":true})");
  EXPECT_EQ(rec3->wait(), std::make_pair(true, std::string("\"aaa\"")));
}

// The two sleeps must overlap: if they ran one after the other, the 1 ms call would wait behind
// the 300 ms one and the check in the middle would fail.
TEST_F(Fixture, AsyncCallsRunDetachedAndAnswerOnce) {
  if (!kTestHooks) GTEST_SKIP() << "needs the test hooks";
  auto [slow_ok, slow] = run("test_sleep", R"({"ms":300})");
  auto [fast_ok, fast] = run("test_sleep", R"({"ms":1})");
  EXPECT_TRUE(slow_ok && fast_ok);
  EXPECT_TRUE(slow->replies.empty());  // dispatch returned at once
  EXPECT_EQ(fast->wait(), std::make_pair(true, std::string("null")));
  {
    std::lock_guard lock(slow->m);
    EXPECT_TRUE(slow->replies.empty()) << "finished in order of completion";
  }
  EXPECT_EQ(slow->wait(), std::make_pair(true, std::string("null")));
  // Gives a wrongly sent second reply time to arrive before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slow->replies.size(), 1u);
}

// An exception leaving a body must reach the page as a coded error object carrying the exception's
// text, not as a lost call.
TEST_F(Fixture, EscapingExceptionAnswersTaskFailed) {
  if (!kTestHooks) GTEST_SKIP() << "needs the test hooks";
  auto [ok, rec] = run("test_panic", "{}");
  EXPECT_TRUE(ok);
  auto r = rec->wait();
  EXPECT_FALSE(r.first);
  auto v = core::json::parse(r.second);
  ASSERT_TRUE(v && v->is_object()) << r.second;
  EXPECT_EQ(*v->find("code")->as_string(), "internal");
  EXPECT_EQ(*v->find("message")->as_string(), "attività interrotta: test panic");
}

TEST_F(Fixture, ContextErrorsAreTheStoredOnes) {
  if (!kTestHooks) GTEST_SKIP() << "needs the test hooks";
  auto [ok, rec] = run("test_context", "{}");
  auto v = core::json::parse(rec->wait().second);
  EXPECT_EQ(*v->find("code")->as_string(), "internal");
  EXPECT_EQ(*v->find("message")->as_string(), "applicazione non inizializzata");
  // With a startup error stored, the same command must return exactly that error, remediation
  // included, in place of the generic message.
  state.startup_error = app::AppError("db_locked", "database bloccato").with_remediation("Ripristina");
  auto [ok2, rec2] = run("test_context", "{}");
  EXPECT_EQ(rec2->wait().second, state.startup_error->to_json());
}

TEST(Call, UnansweredCallAnswersOnce) {
  auto rec = std::make_shared<Recorder>();
  {
    Call call("whatever_cmd", args::Payload(core::json::Value::object()), "main", rec, nullptr);
    // Both objects are destroyed at the end of the block, yet only one reply is expected: the duty
    // to answer moves along, and the moved-from call stays silent.
    Call moved = std::move(call);
  }
  ASSERT_EQ(rec->replies.size(), 1u);
  EXPECT_EQ(rec->replies[0], std::make_pair(false, std::string("\"comando terminato senza risposta\"")));
  auto rec2 = std::make_shared<Recorder>();
  {
    Call call("whatever_cmd", args::Payload(core::json::Value::object()), "main", rec2, nullptr);
    // The first answer wins. The later answer, the refusal and the destructor must add nothing.
    call.answer("1");
    call.answer("2");
    call.refuse("3");
  }
  ASSERT_EQ(rec2->replies.size(), 1u);
  EXPECT_EQ(rec2->replies[0], std::make_pair(true, std::string("1")));
}

}  // namespace
}  // namespace kavro::shell
