// The export log and print-completion commands through the dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/testing/replies.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/export_log.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;

using ::kavro::shell::testing::Replies;

// Drives the export-log and print-completion commands through a real Dispatcher built over
// services the fixture owns. Tests seed the log or the print jobs directly, then issue commands
// with run(), which returns the reply's ok flag and text. SetUp starts the executors before it
// builds the dispatcher and creates a fresh temporary folder; TearDown joins the executors before
// it deletes that folder. Because run() waits for a reply, consecutive calls in a test act on the
// log and jobs in the order written.
class Exports : public ::testing::Test {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 2};
  // Declared after the members whose addresses it receives, so it is destroyed before them.
  std::unique_ptr<Dispatcher> dispatcher;
  fs::path dir;

  void SetUp() override {
    executors.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, nullptr, &executors});
    char tmpl[] = "/tmp/kavro-exports-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable array. A fatal failure here also skips
    // the test body.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    executors.join();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }
  // `args` must be valid JSON, since the parse result is dereferenced directly. `label` names the
  // calling window and `print_job` the job its page belongs to; the defaults act as the main
  // window with no job.
  std::pair<bool, std::string> run(std::string name, std::string_view args, const char* label = "main",
                                   std::optional<std::uint64_t> print_job = std::nullopt) {
    auto replies = std::make_shared<Replies>();
    Call call(std::move(name), args::Payload(*core::json::parse(args)), label, replies, &dispatcher->services());
    call.set_print_job(print_job);
    EXPECT_TRUE(dispatcher->dispatch(call));
    replies->wait_for(1);
    std::lock_guard lock(replies->m);
    return replies->got.empty() ? std::pair<bool, std::string>{false, "<none>"} : replies->got.front();
  }
  // Adds quotes but no escaping, which is enough for the plain /tmp names used here.
  std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
};

TEST_F(Exports, HistoryKeepsEachPathOnceNewestLast) {
  EXPECT_EQ(run("export_history", "{}").second, "[]");
  record_export(log, {(dir / "a.csv").string(), core::ExportFormat::Csv, 10, "Operazioni", 1});
  record_export(log, {(dir / "b.pdf").string(), core::ExportFormat::Pdf, 20, "Report", 2});
  // Another spelling of a.csv: the entry of 10 bytes goes, and the new one lands last with its
  // path kept as given. Neither the files nor folder x exist, so the match cannot depend on them.
  record_export(log, {(dir / "./x/../a.csv").string(), core::ExportFormat::Csv, 30, "Operazioni", 3});
  const auto [ok, json] = run("export_history", "{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(json, R"([{"path":")" + (dir / "b.pdf").string() + R"(","format":"pdf","bytes":20,"title":"Report","createdAt":2},)" +
                      R"({"path":")" + (dir / "./x/../a.csv").string() +
                      R"(","format":"csv","bytes":30,"title":"Operazioni","createdAt":3}])");
}

TEST_F(Exports, RevealOnlyWhatThisRunExported) {
  // A stub opener that records its argument; no session bus, so the folder is opened.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path calls = dir / "calls";
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // is made executable and run.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << calls.string() << "\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // Copied, because setenv may invalidate the pointer getenv returned.
  const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

  const fs::path file = dir / "Operazioni.csv";
  // "a;b" and the newline are the 4 bytes recorded in the log below.
  std::ofstream(file) << "a;b\n";
  record_export(log, {file.string(), core::ExportFormat::Csv, 4, "Operazioni", 1});
  // altro.csv is neither logged nor on disk; the message shows that the log decides first.
  const auto refused = run("reveal_export", R"({"path":)" + quoted(dir / "altro.csv") + "}");
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("il file non è stato esportato in questa sessione"), std::string::npos) << refused.second;
  // File names are case-sensitive here: another spelling is another file.
  EXPECT_FALSE(run("reveal_export", R"({"path":)" + quoted(dir / "operazioni.csv") + "}").first);

  EXPECT_EQ(run("reveal_export", R"({"path":)" + quoted(file) + "}"), (std::pair<bool, std::string>{true, "null"}));
  // The reply can arrive before the stub has run, so its output is polled for, at most 100 × 20 ms
  // = 2 s.
  for (int i = 0; i < 100 && !fs::exists(calls); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(calls);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), dir.string() + "\n");

  fs::remove(file);
  // The path is still logged and still exists, but a folder does not count as the exported file.
  fs::create_directory(file);  // replaced by a folder
  const auto gone = run("reveal_export", R"({"path":)" + quoted(file) + "}");
  EXPECT_EQ(gone.second,
            R"({"code":"not_found","details":null,"message":"il file esportato non esiste più","remediation":null})");
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(Exports, RenderDoneSignalsOnceWithTheFirst300CodePoints) {
  std::vector<std::optional<std::string>> delivered;
  {
    std::lock_guard lock(jobs.mutex);
    // Filled under the lock the command also takes. The lambda writes to a local vector, read only
    // after the replies are in.
    jobs.jobs[1].signal = [&](std::optional<std::string> e) { delivered.push_back(std::move(e)); };
    jobs.jobs[2].signal = [&](std::optional<std::string> e) { delivered.push_back(std::move(e)); };
  }
  std::string long_error;
  for (int i = 0; i < 250; ++i) long_error += "è!";  // 500 code points, 750 bytes
  // Only the print page of a job signals it.
  EXPECT_EQ(run("report_render_done", R"({"job":1})"),
            (std::pair<bool, std::string>{false, R"("Command report_render_done not allowed by ACL")"}));
  // The page of job 2 may not report job 1, whose signal stays in place for the next call.
  EXPECT_EQ(run("report_render_done", R"({"job":1})", "report-print", 2).second.substr(0, 19), R"({"code":"not_found")");
  EXPECT_EQ(run("report_render_done", R"({"job":1,"error":")" + long_error + "\"}", "report-print", 1).second, "null");
  EXPECT_EQ(run("report_render_done", R"({"job":1})", "report-print", 1).second, "null");  // already used
  EXPECT_EQ(run("report_render_done", R"({"job":2})", "report-print", 2).second, "null");
  // Job 0 is not in the map, yet the answer is still null and nothing is delivered.
  EXPECT_EQ(run("report_render_done", R"({"job":0})", "report-print", 0).second, "null");  // never issued
  ASSERT_EQ(delivered.size(), 2U);
  std::string want;
  // 150 pairs are 300 code points but 450 bytes, so a cut by bytes would fail here.
  for (int i = 0; i < 150; ++i) want += "è!";
  EXPECT_EQ(delivered[0], want);
  EXPECT_EQ(delivered[1], std::nullopt);
  // Only the first 48 characters are compared, which leaves the number reader's own wording out of
  // the test.
  EXPECT_EQ(run("report_render_done", R"({"job":-1})", "report-print", 1).second.substr(0, 48),
            R"("invalid args `job` for command `report_render_d)");
}

}  // namespace
}  // namespace kavro::shell
