// The command frame over stub bodies: the order of argument, context and
// check failures, exactly one answer per call, thrown jobs, the state-less
// variant, and the import and analysis commands' first two steps.
#include "shell/commands/analysis_frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

struct Replies final : ReplySink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> got;
  void reply(bool ok, std::string json) override {
    std::lock_guard lock(m);
    got.emplace_back(ok, std::move(json));
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};

std::atomic<int> g_reads{0};
std::atomic<int> g_checks{0};
std::atomic<int> g_bodies{0};

// A text reader that counts its runs.
args::ReadResult<std::string> counted_text(const core::json::Value& v) {
  ++g_reads;
  return args::read_text(v);
}

// frame_probe {a: text, b: text}: checks refuse a = "bad" (invalid_input),
// the body throws for b = "throw", fails for b = "fail", else answers
// "a|b" as a JSON string.
void probe(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, counted_text), arg(1, counted_text)},
      [](std::tuple<std::string, std::string>&& v) -> std::expected<std::tuple<std::string, std::string>, app::AppError> {
        ++g_checks;
        if (std::get<0>(v) == "bad") return std::unexpected(app::AppError::invalid_input(kInvalidId));
        return std::move(v);
      },
      [](app::AppContext&, std::string a, std::string b) -> std::expected<std::string, app::AppError> {
        ++g_bodies;
        if (b == "throw") throw std::runtime_error("guasto di prova");
        if (b == "fail") return std::unexpected(app::AppError::from_coded("not_found", "non trovato: x"));
        return a + "|" + b;
      },
      [](const std::string& r) { return "\"" + r + "\""; });
}

// stateless_probe {a: text}: throws for "throw".
void stateless_probe(Call& call) {
  run_stateless_command(
      call, std::tuple{arg(0, counted_text)},
      [](std::string a) -> std::expected<std::string, app::AppError> {
        ++g_bodies;
        if (a == "throw") throw std::runtime_error("file sparito");
        return a;
      },
      [](const std::string& r) { return "\"" + r + "\""; });
}

constexpr ArgKey kProbeKeys[] = {{"a", false}, {"b", false}};
constexpr ArgKey kStatelessKeys[] = {{"a", false}};
const ExtraCommand kExtra[] = {
    {CommandRow{"frame_probe", Mode::Async, managed::kState, kProbeKeys}, nullptr, probe},
    {CommandRow{"stateless_probe", Mode::Async, 0, kStatelessKeys}, nullptr, stateless_probe},
};

class Frame : public app::testing::AppTest {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 4};
  std::unique_ptr<Dispatcher> dispatcher;

  void SetUp() override {
    executors.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, nullptr, &executors}, kExtra);
    g_reads = 0;
    g_checks = 0;
    g_bodies = 0;
  }
  void TearDown() override { executors.join(); }

  void open_context() {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    state.context = ctx;
  }

  // One call, answered: (ok, json).
  std::pair<bool, std::string> run(std::string name, std::string_view args) {
    auto replies = std::make_shared<Replies>();
    Call call(std::move(name), args::Payload(*core::json::parse(args)), "main", replies, &dispatcher->services());
    EXPECT_TRUE(dispatcher->dispatch(call)) << call.name();
    EXPECT_TRUE(replies->wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(replies->m);
    EXPECT_EQ(replies->got.size(), 1u);
    return replies->got.empty() ? std::pair<bool, std::string>{false, "<none>"} : replies->got.front();
  }
};

TEST_F(Frame, ArgumentsComeFirstThenTheContextThenTheChecks) {
  state.startup_error = app::AppError::from_coded("db_locked", "database bloccato");
  const std::string locked = state.startup_error->to_json();
  struct Row {
    const char* args;
    bool ok;
    std::string answer;
    int reads;
    int checks;
  };
  const Row rows[] = {
      // The first missing argument answers; the second is not read.
      {"{}", false, R"("invalid args `a` for command `frame_probe`: command frame_probe missing required key a")", 0, 0},
      {R"({"a":"x"})", false,
       R"("invalid args `b` for command `frame_probe`: command frame_probe missing required key b")", 1, 0},
      {R"({"a":5,"b":"y"})", false,
       R"("invalid args `a` for command `frame_probe`: invalid type: integer `5`, expected a string")", 1, 0},
      // A closed context answers before the command's checks run.
      {R"({"a":"bad","b":"y"})", false, locked, 2, 0},
  };
  for (const Row& r : rows) {
    g_reads = 0;
    g_checks = 0;
    auto [ok, answer] = run("frame_probe", r.args);
    EXPECT_EQ(ok, r.ok) << r.args;
    EXPECT_EQ(answer, r.answer) << r.args;
    EXPECT_EQ(g_reads.load(), r.reads) << r.args;
    EXPECT_EQ(g_checks.load(), r.checks) << r.args;
  }
  EXPECT_EQ(g_bodies.load(), 0);
  // Without context and without a start-up error.
  state.startup_error.reset();
  EXPECT_EQ(run("frame_probe", R"({"a":"x","b":"y"})").second,
            app::AppError::internal("applicazione non inizializzata").to_json());
  // The state-less variant works with the context closed.
  EXPECT_EQ(run("stateless_probe", R"({"a":"ciao"})"), (std::pair<bool, std::string>{true, "\"ciao\""}));
}

TEST_F(Frame, ChecksBodyErrorsAndThrownJobs) {
  open_context();
  EXPECT_EQ(run("frame_probe", R"({"a":"bad","b":"y"})"),
            (std::pair<bool, std::string>{false, app::AppError::invalid_input(kInvalidId).to_json()}));
  EXPECT_EQ(g_bodies.load(), 0) << "a failed check starts no job";
  EXPECT_EQ(run("frame_probe", R"({"a":"x","b":"y"})"), (std::pair<bool, std::string>{true, "\"x|y\""}));
  EXPECT_EQ(run("frame_probe", R"({"a":"x","b":"fail"})").second,
            app::AppError::from_coded("not_found", "non trovato: x").to_json());
  // A body that throws: internal "attività interrotta: …", and the next call answers.
  auto [ok, thrown] = run("frame_probe", R"({"a":"x","b":"throw"})");
  EXPECT_FALSE(ok);
  auto doc = core::json::parse(thrown);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->find("code")->as_string(), "internal");
  EXPECT_EQ(std::string(*doc->find("message")->as_string()), "attività interrotta: guasto di prova");
  EXPECT_EQ(run("frame_probe", R"({"a":"p","b":"q"})").second, "\"p|q\"");
  // The state-less variant answers the bare text.
  EXPECT_EQ(run("stateless_probe", R"({"a":"throw"})").second, app::AppError::internal("file sparito").to_json());
}

TEST_F(Frame, ManyConcurrentCallsAreEachAnsweredOnce) {
  open_context();
  constexpr int kCalls = 1000;
  std::vector<std::shared_ptr<Replies>> replies;
  replies.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    auto r = std::make_shared<Replies>();
    const std::string args = R"({"a":")" + std::to_string(i) + R"(","b":")" + (i % 7 == 0 ? "throw" : "z") + "\"}";
    Call call("frame_probe", args::Payload(*core::json::parse(args)), "main", r, &dispatcher->services());
    ASSERT_TRUE(dispatcher->dispatch(call));
    replies.push_back(std::move(r));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(replies[static_cast<std::size_t>(i)]->wait_for(1)) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < kCalls; ++i) {
    auto& r = *replies[static_cast<std::size_t>(i)];
    std::lock_guard lock(r.m);
    ASSERT_EQ(r.got.size(), 1u) << i;
    if (i % 7 == 0) {
      EXPECT_FALSE(r.got[0].first);
    } else {
      EXPECT_EQ(r.got[0].second, "\"" + std::to_string(i) + "|z\"");
    }
  }
  EXPECT_EQ(g_bodies.load(), kCalls);
}

// The import and analysis commands of the table: argument errors before the
// closed context, the context's error before the identifier check, the
// state-less commands still working.
TEST_F(Frame, CommandsOfTheTableKeepTheOrder) {
  state.startup_error = app::AppError::from_coded("db_locked", "database bloccato");
  const std::string locked = state.startup_error->to_json();
  auto missing = [](std::string_view cmd, std::string_view key) {
    return "\"invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " +
           std::string(cmd) + " missing required key " + std::string(key) + "\"";
  };
  const std::string options =
      R"({"dayFirst":false,"timezone":"UTC","rowsAreRoundTrips":false,"mapping":null,"defaultMarket":null,)"
      R"("defaultAssetClass":null,"accountCurrency":null})";
  const std::string view = R"({"filter":{},"currency":"USD","timezone":"UTC","dayBasis":"close_time"})";
  struct Row {
    std::string cmd;
    std::string args;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"import_inspect", "{}", missing("import_inspect", "path")},
      {"import_table_preview", "{}", missing("import_table_preview", "path")},
      {"import_preview", R"({"accountId":"x"})", missing("import_preview", "path")},
      {"import_commit", "{}", missing("import_commit", "accountId")},
      {"undo_import", "{}", missing("undo_import", "accountId")},
      {"import_batches", "{}", missing("import_batches", "accountId")},
      {"dashboard", "{}", missing("dashboard", "view")},
      {"import_preview", R"({"accountId":"x","path":"/p","importerId":"mt5-report","options":)" + options + "}", locked},
      {"import_commit", R"({"accountId":"x","path":"/p","importerId":"mt5-report","options":)" + options + "}", locked},
      {"undo_import", R"({"accountId":"x","batchId":1})", locked},
      {"import_batches", R"({"accountId":"x"})", locked},
      {"dashboard", R"({"view":)" + view + "}", locked},
      {"demo_enable", "{}", locked},
      {"demo_disable", "{}", locked},
      {"import_inspect", R"({"path":"/no/such/file"})", app::AppError::invalid_input("file non trovato").to_json()},
  };
  for (const Row& r : rows) {
    auto [ok, answer] = run(r.cmd, r.args);
    EXPECT_FALSE(ok) << r.cmd;
    EXPECT_EQ(answer, r.answer) << r.cmd << " " << r.args;
  }
}

}  // namespace
}  // namespace kavro::shell::commands
