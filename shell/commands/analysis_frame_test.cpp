// The command frame over stub bodies: the order of argument, context and
// check failures, exactly one answer per call, thrown jobs, the state-less
// variant, and the import and analysis commands' first two steps.
#include "shell/testing/replies.hpp"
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

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/logging.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

using ::kavro::shell::testing::Replies;

std::atomic<int> g_reads{0};
std::atomic<int> g_checks{0};
std::atomic<int> g_bodies{0};
std::mutex g_body_thread_mutex;
std::string g_body_thread;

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
        {
          std::lock_guard lock(g_body_thread_mutex);
          g_body_thread = std::string(thread_name());
        }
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
       R"("invalid args `a` for command `frame_probe`: invalid type: integer, expected a string")", 1, 0},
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
  {
    // Bodies (a password's stretching among them) run on the blocking pool,
    // never on a worker.
    std::lock_guard lock(g_body_thread_mutex);
    EXPECT_EQ(g_body_thread, "blocking");
  }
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

// One table over the framed commands: argument errors before the closed
// context (and before any database read), the context's error before the
// commands' own checks, the state-less commands still working. The rows of
// each command set sit together; a set that joins the frame adds its own.
TEST_F(Frame, CommandsOfTheTableKeepTheOrder) {
  const app::AppError startup = app::AppError::from_coded("db_locked", "database bloccato");
  const std::string locked = startup.to_json();
  auto missing = [](std::string_view cmd, std::string_view key) {
    return "\"invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " +
           std::string(cmd) + " missing required key " + std::string(key) + "\"";
  };
  const std::string options =
      R"({"dayFirst":false,"timezone":"UTC","rowsAreRoundTrips":false,"mapping":null,"defaultMarket":null,)"
      R"("defaultAssetClass":null,"accountCurrency":null})";
  const std::string view = R"({"filter":{},"currency":"USD","timezone":"UTC","dayBasis":"close_time"})";
  const std::string with_view = R"({"view":)" + view;
  std::string dims21 = "[";
  for (int i = 0; i < 21; ++i) dims21 += std::string(i > 0 ? "," : "") + "\"month\"";
  dims21 += "]";
  struct Row {
    std::string cmd;
    std::string args;
    std::string answer;
  };
  const std::vector<Row> argument_rows = {
      // import
      {"import_inspect", "{}", missing("import_inspect", "path")},
      {"import_table_preview", "{}", missing("import_table_preview", "path")},
      {"import_preview", R"({"accountId":"x"})", missing("import_preview", "path")},
      {"import_commit", "{}", missing("import_commit", "accountId")},
      {"undo_import", "{}", missing("undo_import", "accountId")},
      {"import_batches", "{}", missing("import_batches", "accountId")},
      // dashboard, breakdowns, calendars, curves, costs
      {"dashboard", "{}", missing("dashboard", "view")},
      {"breakdowns", "{}", missing("breakdowns", "view")},
      {"breakdowns", with_view + "}", missing("breakdowns", "dimensions")},
      {"breakdowns", with_view + R"(,"dimensions":"month"})",
       R"("invalid args `dimensions` for command `breakdowns`: invalid type: string, expected a sequence")"},
      {"calendar", "{}", missing("calendar", "view")},
      {"calendar_view", "{}", missing("calendar_view", "view")},
      {"calendar_view", with_view + "}", missing("calendar_view", "from")},
      {"calendar_view", with_view + R"(,"from":"2024-01-01"})", missing("calendar_view", "to")},
      {"calendar_day", "{}", missing("calendar_day", "view")},
      {"calendar_day", with_view + R"(,"date":20240305})",
       R"("invalid args `date` for command `calendar_day`: invalid type: integer, expected a string")"},
      {"day_detail", "{}", missing("day_detail", "view")},
      {"day_detail", with_view + "}", missing("day_detail", "date")},
      {"drawdown_curve", "{}", missing("drawdown_curve", "view")},
      {"account_curves", "{}", missing("account_curves", "view")},
      {"cost_report", "{}", missing("cost_report", "view")},
  };
  const std::vector<Row> context_rows = {
      {"import_preview", R"({"accountId":"x","path":"/p","importerId":"mt5-report","options":)" + options + "}", locked},
      {"import_commit", R"({"accountId":"x","path":"/p","importerId":"mt5-report","options":)" + options + "}", locked},
      {"undo_import", R"({"accountId":"x","batchId":1})", locked},
      {"import_batches", R"({"accountId":"x"})", locked},
      {"dashboard", with_view + "}", locked},
      // The limit is the command's own check: the closed context comes first.
      {"breakdowns", with_view + R"(,"dimensions":)" + dims21 + "}", locked},
      {"calendar", with_view + "}", locked},
      {"calendar_view", with_view + R"(,"from":"2024-02-30","to":"x"})", locked},
      {"calendar_day", with_view + R"(,"date":"2024-03-05"})", locked},
      {"day_detail", with_view + R"(,"date":"2024-03-05"})", locked},
      {"drawdown_curve", with_view + R"(,"capital":"0"})", locked},
      {"account_curves", with_view + "}", locked},
      {"cost_report", with_view + "}", locked},
      {"demo_enable", "{}", locked},
      {"demo_disable", "{}", locked},
      {"import_inspect", R"({"path":"/no/such/file"})", app::AppError::invalid_input("file non trovato").to_json()},
  };
  // Closed context: every row answers as listed.
  state.startup_error = startup;
  for (const auto* rows : {&argument_rows, &context_rows}) {
    for (const Row& r : *rows) {
      auto [ok, answer] = run(r.cmd, r.args);
      EXPECT_FALSE(ok) << r.cmd;
      EXPECT_EQ(answer, r.answer) << r.cmd << " " << r.args;
    }
  }
  // Open context: an argument error still answers first and reads nothing.
  state.startup_error.reset();
  open_context();
  const std::uint64_t reads = app::analysis_reader_uses();
  for (const Row& r : argument_rows) {
    auto [ok, answer] = run(r.cmd, r.args);
    EXPECT_FALSE(ok) << r.cmd;
    EXPECT_EQ(answer, r.answer) << r.cmd << " " << r.args;
  }
  EXPECT_EQ(app::analysis_reader_uses(), reads) << "an argument error reached the database";
}

// The breakdown limit on an open context: 20 dimensions run, in order and
// with repeats; 21 are refused before any job; none is an empty answer.
TEST_F(Frame, BreakdownsTakeAtMostTwentyDimensions) {
  open_context();
  const std::string view = R"({"filter":{},"currency":"USD","timezone":"UTC","dayBasis":"close_time"})";
  auto dims = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i > 0 ? "," : "") + (i % 2 == 0 ? "\"month\"" : "\"symbol\"");
    return s + "]";
  };
  auto [ok20, twenty] = run("breakdowns", R"({"view":)" + view + R"(,"dimensions":)" + dims(20) + "}");
  ASSERT_TRUE(ok20) << twenty;
  auto doc = core::json::parse(twenty);
  ASSERT_TRUE(doc && doc->is_array());
  const auto& list = *doc->as_array();
  ASSERT_EQ(list.size(), 20u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(*list[i].find("dimension")->as_string(), i % 2 == 0 ? "month" : "symbol") << i;
  }
  const std::uint64_t reads = app::analysis_reader_uses();
  EXPECT_EQ(run("breakdowns", R"({"view":)" + view + R"(,"dimensions":)" + dims(21) + "}"),
            (std::pair<bool, std::string>{false, app::AppError::invalid_input("troppe dimensioni richieste").to_json()}));
  EXPECT_EQ(app::analysis_reader_uses(), reads) << "the limit let a job start";
  EXPECT_EQ(run("breakdowns", R"({"view":)" + view + R"(,"dimensions":[]})"), (std::pair<bool, std::string>{true, "[]"}));
  // An empty list still loads the view: a zone that does not exist fails.
  auto [ok_zone, zone] = run(
      "breakdowns", R"({"view":{"filter":{},"currency":"USD","timezone":"Mars/Olympus","dayBasis":"close_time"},"dimensions":[]})");
  EXPECT_FALSE(ok_zone);
  EXPECT_NE(zone.find("invalid_input"), std::string::npos) << zone;
}

}  // namespace
}  // namespace kavro::shell::commands
