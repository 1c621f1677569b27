// export_report's PDF path through the dispatcher with a scripted print host:
// every way a print job can end, the page's part played over the real
// commands (report_job_data, report_render_done), and after each ending the
// browser closed once, the job gone, the profile removed, one answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/export_log.hpp"
#include "shell/host.hpp"
#include "shell/print/print_host.hpp"
#include "shell/shared_state.hpp"
#include "shell/testing/replies.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::kavro::shell::testing::Replies;

// Stands in for the shell and records what the print job asks of it. Codes are numbered by how
// many were minted, so the first address ends in "code1" and the second in "code2"; the tests
// compare these numbers with the job ids.
class UrlHost final : public ShellHost {
 public:
  void emit(std::string_view, std::string) override {}
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> open_folder(const fs::path&) override { return {}; }
  void restart() override {}
  void exit(int) override {}
  void activate_main() override {}
  std::optional<std::string> mint_url(std::string_view label) override {
    minted.push_back(std::string(label));
    return "http://127.0.0.1:4242/?k=code" + std::to_string(minted.size());
  }
  // Goes through mint_url, so one print job adds an entry to both print_jobs and minted.
  std::optional<std::string> mint_print_url(std::uint64_t job) override {
    print_jobs.push_back(job);
    return mint_url("report-print");
  }
  void end_print_job(std::uint64_t job) override { ended.push_back(job); }
  std::string_view app_version() const override { return "0"; }
  std::vector<std::string> minted;
  std::vector<std::uint64_t> print_jobs;  // the job of each print code
  std::vector<std::uint64_t> ended;
};

// What the page does once the browser has opened it.
enum class Page { Never, DataThenDone, DoneOnly, Fail1000, DoneTwice };

// The defaults describe an export that succeeds; a test row changes the one step it wants to see
// fail.
struct Script {
  std::expected<void, std::string> launch;
  std::expected<void, std::string> open;
  Page page = Page::DataThenDone;
  std::expected<std::string, PrintFailure> print = std::string("%PDF-1.7\n%fake\n");
  // Runs inside print, after the page has signalled and before the bytes are saved, which lets a
  // row spoil the destination at that moment.
  std::function<void()> before_print;
};

// What the host saw, kept by the test after the host is gone.
struct Seen {
  // The counters are atomic because the host runs on a worker thread. The plain members are
  // written there before the answer is sent, and the tests read them after it has arrived.
  std::atomic<int> launches{0};
  std::atomic<int> closes{0};
  std::atomic<int> prints{0};
  fs::path profile;
  bool profile_private = false;
  std::string url;
  std::string origin;
};

// Plays both the browser and its page. The page runs on a thread of its own because the export's
// worker is blocked waiting for the signal that the page has to send through the dispatcher.
class ScriptedHost final : public PrintHost {
 public:
  ScriptedHost(const Script& script, Seen& seen, std::function<std::shared_ptr<Replies>(std::string, std::string)> page_call)
      : script_(script), seen_(seen), page_call_(std::move(page_call)) {}
  ~ScriptedHost() override { join(); }

  std::expected<void, std::string> launch(const fs::path& profile) override {
    ++seen_.launches;
    seen_.profile = profile;
    std::error_code ec;
    const auto perms = fs::status(profile, ec).permissions();
    // Private means that the owner has full rights and group and others have none: mode 0700
    // passes, 0750 does not.
    seen_.profile_private = !ec && (perms & fs::perms::all) == fs::perms::owner_all;
    return script_.launch;
  }
  std::expected<void, std::string> open(const std::string& url, const std::string& origin) override {
    seen_.url = url;
    seen_.origin = origin;
    if (!script_.open) return script_.open;
    // The job number is the last part of the address, so "...#/print/report?job=7" yields "7",
    // which goes into the JSON unquoted as a number.
    const std::string job = url.substr(url.rfind("job=") + 4);
    page_ = std::thread([this, job] { play(job); });
    return {};
  }
  std::expected<std::string, PrintFailure> print(std::chrono::milliseconds) override {
    ++seen_.prints;
    if (script_.before_print) script_.before_print();
    return script_.print;
  }
  std::string page_state() override { return "scripted page"; }
  // Joining here means the page has made its last call before the export drops its job, so the
  // second signal of DoneTwice still meets a live entry and tests the first-answer rule.
  void close() override {
    ++seen_.closes;
    join();
  }

 private:
  // Each command is waited for before the next is sent, so the data is read before the page says
  // done, as with a real page.
  void play(const std::string& job) {
    auto done = [&](const std::string& error) {
      page_call_("report_render_done", R"({"job":)" + job + R"(,"error":)" + error + "}")->wait_for(1);
    };
    switch (script_.page) {
      case Page::Never: return;
      case Page::DataThenDone:
        page_call_("report_job_data", R"({"job":)" + job + "}")->wait_for(1);
        done("null");
        return;
      case Page::DoneOnly: done("null"); return;
      case Page::Fail1000: done("\"" + std::string(1000, 'x') + "\""); return;
      case Page::DoneTwice:
        done("null");
        done("\"too late\"");
        return;
    }
  }
  void join() {
    // Reached from close and again from the destructor. joinable is false after the first join,
    // and also when open failed or was not reached and no thread was started.
    if (page_.joinable()) page_.join();
  }

  const Script& script_;
  Seen& seen_;
  std::function<std::shared_ptr<Replies>(std::string, std::string)> page_call_;
  std::thread page_;
};

class PdfExport : public app::testing::AppTest {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 4};
  UrlHost host;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<app::AppContext> ctx;
  fs::path out = tmp / "out";
  // print_config() is shared by the whole process, and the tests change its limits and its host
  // factory. This copy is put back in TearDown so that nothing leaks into the next test.
  PrintConfig saved = print_config();

  void SetUp() override {
    executors.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, &host, &executors});
    ctx = open_ok();
    state.context = ctx;
    fs::create_directories(out);
  }
  void TearDown() override {
    print_config() = saved;
    executors.join();
  }

  // Sends one command as the window named by label would. print_job is the job that the page's
  // session belongs to; calls from the main window have none.
  std::shared_ptr<Replies> call(std::string name, const std::string& args, const char* label = "main",
                                std::optional<std::uint64_t> print_job = std::nullopt) {
    auto replies = std::make_shared<Replies>();
    Call c(std::move(name), args::Payload(*core::json::parse(args)), label, replies, &dispatcher->services());
    c.set_print_job(print_job);
    EXPECT_TRUE(dispatcher->dispatch(c));
    return replies;
  }

  // One PDF export with the host following `script`; its one answer.
  std::pair<bool, std::string> run(const Script& script, Seen& seen, const fs::path& target, std::string options = "{}") {
    // The factory keeps references to script and seen, so both must live until the export has
    // answered. run waits for that answer, and the next run installs a factory of its own.
    print_config().make_host = [&](const PrintConfig&) {
      return std::make_unique<ScriptedHost>(script, seen, [this](std::string name, std::string args) {
        // The page's session is the one its print code opened.
        return call(std::move(name), args, "report-print", host.print_jobs.back());
      });
    };
    auto replies = call("export_report",
                        R"({"spec":{"kind":"monthly_summary","view":{"filter":{},"currency":"USD","timezone":"Europe/Rome",)"
                        R"("dayBasis":"close_time"},"options":)" +
                            options + R"(},"format":"pdf","path":")" + target.string() + R"("})");
    EXPECT_TRUE(replies->wait_for(1));
    std::this_thread::sleep_for(50ms);  // a second answer would be here by now
    std::lock_guard lock(replies->m);
    EXPECT_EQ(replies->got.size(), 1U);
    return replies->got.empty() ? std::pair<bool, std::string>{} : replies->got.front();
  }

  std::int64_t audit_lines() { return count(*ctx, "SELECT count(*) FROM audit_log WHERE category = 'report'"); }
};

// Joins code and message with a space, as the rows spell them: code "pdf" and message "x" give
// "pdf x". An absent or non-text part shows as "?" and fails the comparison with a readable text.
std::string error_of(const std::string& json) {
  auto v = core::json::parse(json);
  const auto* code = v ? v->find("code") : nullptr;
  const auto* message = v ? v->find("message") : nullptr;
  return (code && code->as_string() ? *code->as_string() : "?") + " " +
         (message && message->as_string() ? *message->as_string() : "?");
}

TEST_F(PdfExport, EveryFailureClosesTheBrowserDropsTheJobAndWritesNothing) {
  // Short enough for the page that never signals to end its row after one second, and the reason
  // its message says "1 secondo". The print limit keeps its default of 90 s, told in seconds
  // because it is not a whole number of minutes.
  print_config().render_limit = 1000ms;
  // The page sends 1000 characters of error text and 300 of them are expected to reach the answer.
  const std::string cut = std::string(300, 'x');
  struct Row {
    const char* name;
    std::function<void(Script&)> setup;
    std::string error;  // code and message
  };
  const fs::path target = out / "r.pdf";
  const std::vector<Row> rows = {
      {"browser does not start", [](Script& s) { s.launch = std::unexpected(std::string("Chromium non avviato")); },
       "internal finestra di stampa non creata: Chromium non avviato"},
      {"page not opened", [](Script& s) { s.open = std::unexpected(std::string("net::ERR_CONNECTION_REFUSED")); },
       "internal finestra di stampa non creata: net::ERR_CONNECTION_REFUSED"},
      {"page never signals", [](Script& s) { s.page = Page::Never; },
       "timeout il report non è stato impaginato entro 1 secondo"},
      {"page reports 1000 characters", [](Script& s) { s.page = Page::Fail1000; },
       "report_render impaginazione del report non riuscita: " + cut},
      {"print not started",
       [](Script& s) { s.print = std::unexpected(PrintFailure{PrintFailure::Kind::NotStarted, "Printing is not available"}); },
       "pdf stampa in PDF non avviata (Printing is not available)"},
      {"print too slow", [](Script& s) { s.print = std::unexpected(PrintFailure{PrintFailure::Kind::Timeout, "IO.read"}); },
       "timeout stampa in PDF non completata entro 90 secondi"},
      {"stream broken", [](Script& s) { s.print = std::unexpected(PrintFailure{PrintFailure::Kind::Incomplete, "closed"}); },
       "pdf Chromium non ha completato la stampa in PDF (file aperto in un altro programma?)"},
      {"not a PDF", [](Script& s) { s.print = std::string("<html>"); },
       "internal il file prodotto non è un PDF valido"},
      // The cause is named as CSV and XLSX name it.
      {"file not saved", [&](Script& s) { s.before_print = [&] { fs::remove_all(out); }; },
       "io impossibile scrivere il file: No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, since the row about the unsaved file deletes the folder just before
    // printing ends.
    fs::create_directories(out);
    Script script;
    row.setup(script);
    Seen seen;
    const auto [ok, json] = run(script, seen, target);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error_of(json), row.error);
    // Exactly one close is expected even where launch itself failed, because the guard is set up
    // before the browser is started.
    EXPECT_EQ(seen.closes.load(), 1);
    EXPECT_TRUE(seen.profile_private);
    EXPECT_FALSE(fs::exists(seen.profile));
    EXPECT_FALSE(fs::exists(target));
    {
      std::lock_guard lock(jobs.mutex);
      EXPECT_TRUE(jobs.jobs.empty());
    }
    // The page's code and session ended with the job.
    EXPECT_EQ(host.ended, host.print_jobs);
  }
  EXPECT_EQ(audit_lines(), 0);
  EXPECT_TRUE(list_exported_files(log).empty());
  // The page of a finished job finds nothing, and its late signal is ignored.
  auto late = call("report_job_data", R"({"job":1})", "report-print", 1);
  ASSERT_TRUE(late->wait_for(1));
  EXPECT_EQ(error_of(late->got[0].second), "not_found lavoro di stampa non trovato");
  auto done = call("report_render_done", R"({"job":1,"error":null})", "report-print", 1);
  ASSERT_TRUE(done->wait_for(1));
  // A late signal is answered as a success with null, so a page that outlives its job sees no
  // error.
  EXPECT_EQ(done->got[0], std::make_pair(true, std::string("null")));
}

TEST_F(PdfExport, SuccessSavesTheBytesUnderTheReportsTitle) {
  struct Row {
    const char* name;
    Page page;
    std::string options;
    std::string title;
  };
  // The title depends on whether the page fetched its report: with the data it is the report's own
  // or the one from the options, without it the fallback "Report".
  const std::vector<Row> rows = {
      {"page read the report", Page::DataThenDone, "{}", "Riepilogo mensile"},
      {"own title", Page::DataThenDone, R"({"title":"Per la banca"})", "Per la banca"},
      {"page never asked for the data", Page::DoneOnly, "{}", "Report"},
      {"second signal ignored", Page::DoneTwice, "{}", "Report"},
  };
  // Follows the ids the job table hands out. The fixture is new for each test, so the first export
  // here is job 1.
  std::uint64_t job = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++job;
    Script script;
    script.page = row.page;
    Seen seen;
    // The command is given the path without an extension, such as "out/1", and must save and
    // report "out/1.pdf".
    const fs::path target = out / (std::to_string(job) + ".pdf");
    const auto [ok, json] = run(script, seen, out / std::to_string(job), row.options);
    ASSERT_TRUE(ok) << json;
    auto v = core::json::parse(json);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->find("path")->as_string(), target.string());
    EXPECT_EQ(*v->find("title")->as_string(), row.title);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7\n%fake\n");
    EXPECT_EQ(seen.closes.load(), 1);
    EXPECT_FALSE(fs::exists(seen.profile));
    // A fresh print code each job, and the page address of this job.
    EXPECT_EQ(host.minted.back(), "report-print");
    EXPECT_EQ(host.print_jobs.back(), job);
    EXPECT_EQ(seen.url, "http://127.0.0.1:4242/?k=code" + std::to_string(job) + "#/print/report?job=" + std::to_string(job));
    EXPECT_EQ(seen.origin, "http://127.0.0.1:4242");
    EXPECT_EQ(text(*ctx, "SELECT message FROM audit_log ORDER BY id DESC LIMIT 1"),
              "report esportato (PDF): " + row.title);
    std::lock_guard lock(jobs.mutex);
    EXPECT_TRUE(jobs.jobs.empty());
  }
  EXPECT_EQ(list_exported_files(log).size(), rows.size());
  // Nothing but finished PDFs may remain in the folder, so a temporary file left by the saving
  // step would show up here.
  for (const auto& f : fs::directory_iterator(out)) EXPECT_EQ(f.path().extension(), ".pdf") << f.path();
}

}  // namespace
}  // namespace kavro::shell
