// The analysis command frame's own cost: one framed call of a stub body
// against the same body and writer called directly (median and p99 of the
// difference, in µs), and 1,000 calls of a 1 ms blocking stub at once
// against the time the blocking pool needs for them (1.2 × 1,000 ms ÷ pool
// size is the bound), on an opened data folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/shared_state.hpp"

namespace {

using namespace kavro;
using namespace kavro::shell;
using namespace kavro::shell::commands;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBlockingThreads = 12;

// The stub: a small record and its writer, as an analysis body's last step.
struct Stub {
  std::int64_t n = 0;
  std::string label;
};
std::expected<Stub, app::AppError> stub_body(app::AppContext&, std::int64_t n) { return Stub{n, "gruppo"}; }
std::string stub_writer(const Stub& s) {
  return "{\"n\":" + std::to_string(s.n) + ",\"label\":\"" + s.label + "\",\"net\":\"12.50\"}";
}

void bench_frame(Call& call) {
  run_async_command(call, std::tuple{arg(0, args::read_i64)}, no_checks, stub_body, stub_writer);
}
void bench_sleep(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_i64)}, no_checks,
      [](app::AppContext&, std::int64_t n) -> std::expected<Stub, app::AppError> {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Stub{n, "x"};
      },
      stub_writer);
}

constexpr ArgKey kKeys[] = {{"n", false}};
const ExtraCommand kExtras[] = {
    {CommandRow{"bench_frame", Mode::Async, managed::kState, kKeys}, nullptr, bench_frame},
    {CommandRow{"bench_sleep", Mode::Async, managed::kState, kKeys}, nullptr, bench_sleep},
};

// Counts answers; wakes the waiter at the target.
struct Counter final : ReplySink {
  std::mutex m;
  std::condition_variable cv;
  std::size_t got = 0;
  std::string last;
  void reply(bool, std::string json) override {
    std::lock_guard lock(m);
    ++got;
    last = std::move(json);
    cv.notify_all();
  }
  void wait(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return got >= n; });
  }
};

struct Harness {
  std::filesystem::path dir;
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors ex{4, kBlockingThreads};
  std::unique_ptr<Dispatcher> dispatcher;

  Harness() {
    char tmpl[] = "/tmp/kavro-commands-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto ctx = app::open_app_context(o);
    if (!ctx) {
      std::fprintf(stderr, "cannot open the data folder: %s\n", ctx.error().to_json().c_str());
      std::abort();
    }
    state.context = *ctx;
    ex.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, nullptr, &ex}, kExtras);
  }
  ~Harness() {
    ex.join();
    state.context.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void invoke(const char* name, const std::shared_ptr<Counter>& sink, const core::json::Value& args) {
    Call call(name, args::Payload(args), "main", sink, &dispatcher->services());
    if (!dispatcher->dispatch(call)) std::abort();
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_FrameOverhead(benchmark::State& st) {
  Harness& h = harness();
  const core::json::Value args = *core::json::parse(R"({"n":7})");
  app::AppContext& ctx = *h.state.context;
  std::vector<double> overhead;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    std::string direct = stub_writer(*stub_body(ctx, 7));
    benchmark::DoNotOptimize(direct);
    const auto t1 = Clock::now();
    auto sink = std::make_shared<Counter>();
    h.invoke("bench_frame", sink, args);
    sink->wait(1);
    const auto t2 = Clock::now();
    if (sink->last != direct) st.SkipWithError("the framed answer differs from the direct one");
    overhead.push_back(std::chrono::duration<double, std::micro>((t2 - t1) - (t1 - t0)).count());
  }
  if (!overhead.empty()) {
    st.counters["median_us"] = percentile(overhead, 0.5);
    st.counters["p99_us"] = percentile(overhead, 0.99);
  }
}
BENCHMARK(BM_FrameOverhead)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_ThousandBlockingCalls(benchmark::State& st) {
  Harness& h = harness();
  const core::json::Value args = *core::json::parse(R"({"n":1})");
  constexpr std::size_t kCalls = 1000;
  for (auto _ : st) {
    auto sink = std::make_shared<Counter>();
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kCalls; ++i) h.invoke("bench_sleep", sink, args);
    sink->wait(kCalls);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    st.SetIterationTime(ms / 1000.0);
    st.counters["wall_ms"] = ms;
  }
  st.counters["bound_ms"] = 1.2 * 1000.0 / kBlockingThreads;
}
BENCHMARK(BM_ThousandBlockingCalls)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
