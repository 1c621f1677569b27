// The PDF of a trade-history report of 10,000 trades, exported through the
// real server, print page and headless Chromium, against a bare print of the
// same page with the same browser and flags: launch, open, wait for the
// page's signal, print, close, with none of the export's own work (the job's
// profile folder, the checks, the atomic save, the audit line).
// Target: BM_PdfExport at most 1.15 x BM_BarePrint.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/common/trade_dataset.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/host.hpp"
#include "shell/print/print_host.hpp"
#include "shell/shared_state.hpp"
#include "shell/transport/security.hpp"
#include "shell/transport/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavro::shell;
using namespace kavro::bench;

// Stands in for the window side of the program: events and window requests are accepted and
// dropped, and only the two minters do real work. Both dereference secrets and embed port, so
// Stack fills those in once the server is bound and before a job can ask for a URL.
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
  // The code is minted for this one job id. BM_BarePrint finds the "/?k=" separator in the result
  // to cut the origin out, so the shape of this string and that search have to change together.
  std::optional<std::string> mint_print_url(std::uint64_t job) override {
    return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + secrets->mint_print_code(job);
  }
  std::string_view app_version() const override { return "0"; }
  SecretStore* secrets = nullptr;
  std::uint16_t port = 0;
};

// Turns an answer given on another thread into a blocking wait. done is never reset, so one object
// serves one answer and each iteration makes a new one.
struct Reply final : ReplySink {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string json;
  void reply(bool o, std::string j) override {
    std::lock_guard lock(m);
    ok = o;
    json = std::move(j);
    done = true;
    cv.notify_all();
  }
  // The predicate covers a reply that arrives before the wait starts as well as spurious wakeups.
  // ok and json are written before done under the same mutex, so the caller can read them without
  // the lock once this returns, as long as no second reply follows.
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
};

// The program's pieces in one process, on a 10,000-trade history.
struct Stack {
  // Members are built in this order and destroyed in reverse. The dispatcher is given pointers to
  // state, log, jobs, host and executors, and the server is given the executors, dispatcher and
  // secrets, so those two are declared after what they use.
  Context data;
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors executors{2, 4};
  SecretStore secrets;
  ServerHost host;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Server> server;
  std::thread main_thread;
  kavro::core::ReportSpec spec;

  Stack() {
    const auto v = view_of();
    warm(*data.ctx, dataset(10'000, 3'600'000), v);
    spec.kind = kavro::core::ReportKind::TradeHistory;
    spec.view = v;
    executors.start();
    state.context = data.ctx;
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, &host, &executors});
    ServerConfig cfg;
    cfg.serve = true;
    // Port 0 lets the system choose a free port; the real one is read back below for the URLs.
    server = std::move(*Server::bind(executors, *dispatcher, secrets, packed_assets(), 0, cfg));
    server->start_accepting();
    host.secrets = &secrets;
    host.port = server->port();
    // run_main() gets its own thread because the benchmark thread spends its time blocked in
    // Reply::wait().
    main_thread = std::thread([this] { executors.run_main(); });
  }
  // The join of main_thread returns only when run_main() does, so executors.stop() has to come
  // before it.
  ~Stack() {
    server->stop();
    executors.stop();
    main_thread.join();
    executors.join();
  }
};

// Built on the first call, which both benchmarks make ahead of their loops, so loading the history
// is not timed and both print the same spec from the same data.
Stack& stack() {
  static Stack s;
  return s;
}

void BM_PdfExport(benchmark::State& state) {
  auto& s = stack();
  const fs::path out = s.data.dir / "out";
  fs::create_directories(out);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = std::make_shared<Reply>();
    // The view is serialized from s.spec.view, the same one BM_BarePrint puts in its job, so that
    // both sides ask for the same report.
    const std::string args = R"({"spec":{"kind":"trade_history","view":)" +
                             kavro::core::serialize_view_context(s.spec.view) +
                             R"(,"options":{}},"format":"pdf","path":")" + (out / "history.pdf").string() + R"("})";
    Call call("export_report", kavro::args::Payload(*kavro::core::json::parse(args)), "main", reply,
              &s.dispatcher->services());
    s.dispatcher->dispatch(call);
    // The result comes through the reply object, so the iteration ends when the export has
    // answered and not when dispatch() returns.
    reply->wait();
    if (!reply->ok) {
      state.SkipWithError(reply->json.c_str());
      break;
    }
    bytes = fs::file_size(out / "history.pdf");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PdfExport)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BarePrint(benchmark::State& state) {
  auto& s = stack();
  const fs::path profile = s.data.dir / "bare-profile";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto signal = std::make_shared<Reply>();
    std::uint64_t id = 0;
    {
      // The job is entered under the lock before the browser opens the page that names its id. The
      // id is the counter's value before the increment.
      std::lock_guard lock(s.jobs.mutex);
      id = s.jobs.next_job++;
      PrintJob job;
      job.spec = s.spec;
      // An empty optional means success: it becomes ok = true with an empty string. Capturing the
      // shared pointer by value keeps the Reply alive for as long as the job's callback exists.
      job.signal = [signal](std::optional<std::string> error) { signal->reply(!error, error.value_or("")); };
      s.jobs.jobs.emplace(id, std::move(job));
    }
    const std::string url = *s.host.mint_print_url(id);
    // Keeps the scheme, host and port, without a trailing slash.
    const std::string origin = url.substr(0, url.find("/?k="));
    fs::create_directories(profile);
    auto browser = make_chromium_print_host(print_config());
    // The route and job id go in the fragment, after the query that carries the code. If launch
    // fails, open is not tried.
    if (!browser->launch(profile) || !browser->open(url + "#/print/report?job=" + std::to_string(id), origin)) {
      state.SkipWithError("the browser did not open the page");
      break;
    }
    signal->wait();
    auto pdf = browser->print(std::chrono::seconds(90));
    // Closed before the result is examined, so a failed print also ends the browser.
    browser->close();
    if (!pdf) {
      state.SkipWithError(pdf.error().message.c_str());
      break;
    }
    bytes = pdf->size();
    {
      std::lock_guard lock(s.jobs.mutex);
      s.jobs.jobs.erase(id);
    }
    // Comes after close(), when the browser is done with the folder, and gives the next iteration
    // an empty profile, as the first had.
    fs::remove_all(profile);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BarePrint)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
