// report_job_data through the dispatcher: the job's request is built again
// at each ask and its report's title recorded in the job; a failure records
// nothing; a job that has ended, or a closed context, answers its error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/shared_state.hpp"
#include "shell/testing/replies.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;
using ::kavro::shell::testing::Replies;

// The dispatcher gets the addresses of these members, so they must outlive it; declared after
// them, it is destroyed before them.
class ReportJobs : public ::testing::Test {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 2};
  std::unique_ptr<Dispatcher> dispatcher;
  fs::path dir;

  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kavro-report-jobs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector =
        std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "secrets" / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto ctx = app::open_app_context(o);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().to_json();
    state.context = *ctx;
    executors.start();
    // The host is null: report_job_data works from the context and the print jobs alone, so a test
    // of a command that calls the host needs another fixture.
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, nullptr, &executors});
  }
  void TearDown() override {
    // The workers end first, since a running job may still use the context; the context is
    // released before its data directory is deleted.
    executors.join();
    state.context.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::pair<bool, std::string> run(std::string name, std::string_view args) {
    auto replies = std::make_shared<Replies>();
    Call call(std::move(name), args::Payload(*core::json::parse(args)), "main", replies, &dispatcher->services());
    EXPECT_TRUE(dispatcher->dispatch(call));
    replies->wait_for(1);
    std::lock_guard lock(replies->m);
    return replies->got.empty() ? std::pair<bool, std::string>{false, "<none>"} : replies->got.front();
  }
  // The currency is stored unchecked, which lets a test plant a request that fails only when its
  // report is built. A number already in use has its job replaced.
  void add_job(std::uint64_t n, core::ReportKind kind, std::string currency) {
    PrintJob job;
    job.spec.kind = kind;
    job.spec.view.currency = std::move(currency);
    job.spec.view.timezone = "Europe/Rome";
    std::lock_guard lock(jobs.mutex);
    jobs.jobs[n] = std::move(job);
  }
  // at() throws for a number that isn't in the map, so ask only about jobs still there.
  std::optional<std::string> title(std::uint64_t n) {
    std::lock_guard lock(jobs.mutex);
    return jobs.jobs.at(n).title;
  }
};

TEST_F(ReportJobs, TitleRecordedOnSuccessOnly) {
  add_job(1, core::ReportKind::Fees, "eur");
  add_job(2, core::ReportKind::Fees, "EURO-X");
  const auto ok = run("report_job_data", R"({"job":1})");
  ASSERT_TRUE(ok.first) << ok.second;
  EXPECT_NE(ok.second.find(R"("title":"Report dei costi")"), std::string::npos) << ok.second.substr(0, 200);
  EXPECT_NE(ok.second.find(R"("currency":"EUR")"), std::string::npos);
  EXPECT_EQ(title(1), "Report dei costi");

  const auto bad = run("report_job_data", R"({"job":2})");
  EXPECT_FALSE(bad.first);
  EXPECT_NE(bad.second.find("valuta di riferimento non valida"), std::string::npos) << bad.second;
  // Job 2 passes the lookup, but its build fails and the body returns before the line that sets
  // the title.
  EXPECT_EQ(title(2), std::nullopt);

  // Asked again after the request changed: built again, the title replaced.
  {
    std::lock_guard lock(jobs.mutex);
    // Each run copies the spec out of the map at lookup, so the next one sees this title.
    jobs.jobs[1].spec.options.title = "Nuovo titolo";
  }
  ASSERT_TRUE(run("report_job_data", R"({"job":1})").first);
  EXPECT_EQ(title(1), "Nuovo titolo");

  // An ended job.
  {
    std::lock_guard lock(jobs.mutex);
    jobs.jobs.erase(1);
  }
  EXPECT_EQ(run("report_job_data", R"({"job":1})").second,
            R"({"code":"not_found","message":"lavoro di stampa non trovato","remediation":null,"details":null})");
}

TEST_F(ReportJobs, ClosedContextAnswersBeforeTheLookup) {
  add_job(1, core::ReportKind::Fees, "EUR");
  state.context.reset();
  state.startup_error = app::AppError::from_coded("db_locked", "chiave del database errata");
  const auto known = run("report_job_data", R"({"job":1})");
  // Job 7 was never added: were the lookup first, this would answer not_found and differ from job
  // 1's answer.
  const auto unknown = run("report_job_data", R"({"job":7})");
  EXPECT_FALSE(known.first);
  EXPECT_EQ(known.second, unknown.second);
  EXPECT_NE(known.second.find("db_locked"), std::string::npos) << known.second;
  EXPECT_EQ(title(1), std::nullopt);
}

}  // namespace
}  // namespace kavro::shell
