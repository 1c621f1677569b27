// A PDF export in headless Chromium on small pages of the test's own, served
// by the real server: a page that never signals ends in the render time-out
// with the browser gone, one that reports a 1000-character error gets it cut
// to 300, one that finishes is printed on A4. Chromium is one of the
// project's packages.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/export_log.hpp"
#include "shell/host.hpp"
#include "shell/print/print_host.hpp"
#include "shell/shared_state.hpp"
#include "shell/testing/replies.hpp"
#include "shell/transport/security.hpp"
#include "shell/transport/server.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::kavro::shell::testing::Replies;

// The page redeems its code, then does what MODE says over the command
// socket: "never" (nothing), "fail:N" (an error of N times "x"), "done".
constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>print</title>"
    "<script type=\"module\" src=\"/page.js\"></script></head><body><h1>Fixture report</h1></body></html>";
// MODE is replaced before the script is served. The code comes from the query of the address,
// while the job number comes from a second query inside the hash, after its own question mark.
constexpr std::string_view kPageScript = R"JS(
const mode = 'MODE';
const code = new URLSearchParams(location.search).get('k');
const job = Number(new URLSearchParams(location.hash.split('?')[1]).get('job'));
const session = await fetch('/ipc/session', { method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ code }) }).then((r) => r.json());
if (mode !== 'never') {
  const error = mode.startsWith('fail:') ? 'x'.repeat(Number(mode.slice(5))) : null;
  const ws = new WebSocket(`ws://${location.host}/ipc/ws`, ['kavro.v1', `kavro.token.${session.token}`]);
  ws.onopen = () => ws.send(JSON.stringify({ t: 'invoke', id: 1, cmd: 'report_render_done', args: { job, error } }));
}
)JS";

std::string brotli(std::string_view data) {
  // In goes the room available, which is the worst case for this input; the encoder then stores
  // the real length in size, and the string is cut to it.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Two files, /index.html and /page.js, in one blob.
struct FixtureAssets {
  // The table points into this buffer, so it must stay unchanged and in place while the server
  // uses it. The fixture therefore keeps the object behind a unique_ptr.
  std::string blob;
  std::vector<AssetEntry> entries;
  AssetTable table;

  explicit FixtureAssets(const std::string& mode) {
    std::string script(kPageScript);
    // Replaces the first MODE only, the one in the script's first statement.
    script.replace(script.find("MODE"), 4, mode);
    const std::string index = brotli(kIndex);
    const std::string page = brotli(script);
    blob = index + page;
    // Each entry gives offset, compressed size and plain size. With an index of 120 compressed
    // bytes, the page script starts at offset 120.
    entries = {{"/index.html", 0, index.size(), kIndex.size(), "text/html; charset=utf-8", 0, 0},
               {"/page.js", index.size(), page.size(), script.size(), "text/javascript", 0, 0}};
    table.entries = entries;
    table.blob = reinterpret_cast<const unsigned char*>(blob.data());
  }
};

// Stands in for the shell: window and restart actions do nothing, and only the addresses and print
// codes are real, taken from the fixture's SecretStore.
class ServerHost final : public ShellHost {
 public:
  void emit(std::string_view, std::string) override {}
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> open_folder(const fs::path&) override { return {}; }
  void restart() override {}
  void exit(int) override {}
  void activate_main() override {}
  std::optional<std::string> mint_url(std::string_view label) override {
    return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + secrets->mint_code(label);
  }
  std::optional<std::string> mint_print_url(std::uint64_t job) override {
    return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + secrets->mint_print_code(job);
  }
  void end_print_job(std::uint64_t job) override { secrets->end_print_job(job); }
  std::string_view app_version() const override { return "0"; }
  // Not owned; null until serve() sets it, so no address may be minted before that.
  SecretStore* secrets = nullptr;
  std::uint16_t port = 0;
};

// Processes started with a profile under `dir`.
std::vector<std::string> browsers_under(const fs::path& dir) {
  std::vector<std::string> found;
  // Matched as a prefix inside the command line, so a profile in any folder below dir counts as
  // well.
  const std::string flag = "--user-data-dir=" + dir.string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string cmdline;
    try {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while it was read
    }
    if (cmdline.find(flag) != std::string::npos) found.push_back(e.path().filename().string());
  }
  return found;
}

// Runs a whole export in one process: dispatcher, server, executors and a real browser. Members
// are destroyed in reverse order, so the server goes before the assets it serves, and the
// dispatcher before the state it points to.
class ChromiumPrint : public app::testing::AppTest {
 protected:
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 4};
  SecretStore secrets;
  ServerHost host;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<app::AppContext> ctx;
  std::unique_ptr<FixtureAssets> assets;
  std::unique_ptr<Server> server;
  std::thread main_thread;
  fs::path out = tmp / "out";
  // Copy of the process-wide settings, taken before SetUp shortens the limit and put back in
  // TearDown so that other tests are unaffected.
  PrintConfig saved = print_config();

  void SetUp() override {
    executors.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, &host, &executors});
    ctx = open_ok();
    state.context = ctx;
    fs::create_directories(out);
    // Short enough for the silent page to fail quickly; the "3 secondi" expected in the time-out
    // message comes from this value.
    print_config().render_limit = 3000ms;
  }
  // Called first in each test, since the page's mode must be fixed before the assets are packed.
  void serve(const std::string& mode) {
    assets = std::make_unique<FixtureAssets>(mode);
    ServerConfig cfg;
    cfg.serve = true;
    auto bound = Server::bind(executors, *dispatcher, secrets, assets->table, 0, cfg);
    ASSERT_TRUE(bound) << bound.error();
    server = std::move(*bound);
    server->start_accepting();
    host.secrets = &secrets;
    // Read back from the bound server, so the minted addresses carry the port it actually got.
    host.port = server->port();
    // The main queue gets a thread of its own, because the test's thread blocks while it waits for
    // the reply.
    main_thread = std::thread([this] { executors.run_main(); });
  }
  void TearDown() override {
    print_config() = saved;
    // The checks cover a test whose bind failed: then there is no server and no main thread. The
    // executors are stopped before the join, since run_main() has to return first.
    if (server) server->stop();
    executors.stop();
    if (main_thread.joinable()) main_thread.join();
    executors.join();
  }

  // Sends the export command as the main window would and waits for its single reply: the success
  // flag and the JSON text. The target goes into the JSON unescaped, so it must hold no quotes or
  // backslashes.
  std::pair<bool, std::string> export_pdf(const fs::path& target) {
    auto replies = std::make_shared<Replies>();
    Call c("export_report",
           args::Payload(*core::json::parse(
               R"({"spec":{"kind":"monthly_summary","view":{"filter":{},"currency":"USD","timezone":"UTC",)"
               R"("dayBasis":"close_time"},"options":{}},"format":"pdf","path":")" +
               target.string() + R"("})")),
           "main", replies, &dispatcher->services());
    EXPECT_TRUE(dispatcher->dispatch(c));
    // Far longer than the 3 second render limit, so browser start and shutdown fit in as well.
    EXPECT_TRUE(replies->wait_for(1, 60s));
    std::lock_guard lock(replies->m);
    // Without a reply the pair is false and an empty string, and the tests' own checks then fail
    // too.
    return replies->got.empty() ? std::pair<bool, std::string>{} : replies->got.front();
  }

  // Joins code and message with a space, with "?" for either one that is absent, so a single
  // comparison checks both.
  std::string error_of(const std::string& json) {
    auto v = core::json::parse(json);
    const auto* code = v ? v->find("code") : nullptr;
    const auto* message = v ? v->find("message") : nullptr;
    return (code && code->as_string() ? *code->as_string() : "?") + " " +
           (message && message->as_string() ? *message->as_string() : "?");
  }

  // Holds after success and failure alike: no browser process, no print- profile folder and no
  // open job may remain once the reply has come.
  void expect_cleaned_up() {
    EXPECT_TRUE(browsers_under(data / "tmp").empty());
    std::vector<std::string> profiles;
    for (const auto& e : fs::directory_iterator(data / "tmp")) {
      if (e.path().filename().string().starts_with("print-")) profiles.push_back(e.path().filename().string());
    }
    // Compared as a list so that a failure shows the names of the folders left behind.
    EXPECT_EQ(profiles, std::vector<std::string>{});
    std::lock_guard lock(jobs.mutex);
    EXPECT_TRUE(jobs.jobs.empty());
  }
};

TEST_F(ChromiumPrint, PageThatNeverSignalsEndsInTheRenderTimeOut) {
  serve("never");
  const auto [ok, json] = export_pdf(out / "r.pdf");
  EXPECT_FALSE(ok);
  EXPECT_EQ(error_of(json), "timeout il report non è stato impaginato entro 3 secondi");
  // A failed export must not leave a file at the target, not even a partial one.
  EXPECT_FALSE(fs::exists(out / "r.pdf"));
  expect_cleaned_up();
}

TEST_F(ChromiumPrint, PageErrorOfAThousandCharactersIsCutTo300) {
  serve("fail:1000");
  const auto [ok, json] = export_pdf(out / "r.pdf");
  EXPECT_FALSE(ok);
  // The page sends 1000 characters; the fixed Italian prefix does not count towards the 300 that
  // are kept.
  EXPECT_EQ(error_of(json), "report_render impaginazione del report non riuscita: " + std::string(300, 'x'));
  EXPECT_FALSE(fs::exists(out / "r.pdf"));
  expect_cleaned_up();
}

TEST_F(ChromiumPrint, FinishedPageIsPrintedToAPdf) {
  serve("done");
  const auto [ok, json] = export_pdf(out / "r.pdf");
  // Stops here on failure and shows the error JSON, as there would be no file to read.
  ASSERT_TRUE(ok) << json;
  std::ifstream in(out / "r.pdf", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(bytes.starts_with("%PDF-"));
  // A4 in points, as Chromium writes the page box.
  EXPECT_NE(bytes.find("/MediaBox [0 0 595"), std::string::npos);
  expect_cleaned_up();
}

}  // namespace
}  // namespace kavro::shell
