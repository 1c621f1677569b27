// Downloading a 100 MB package from the loopback server through the client,
// as the updater does, with a progress event per received block (the
// updater's own text, handed to an event queue) against the same transfer
// without the callback (target: at most 1.3 times).
#include <benchmark/benchmark.h>

#include <charconv>
#include <deque>
#include <string>

#include "kavro/net/client.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace {

using namespace kavro;
using namespace kavro::net;

// Two benchmarks run the same transfer through download(), and the flag decides whether a block
// callback is installed, so the gap between their times is the cost of that callback. Each
// iteration starts a server with one scripted reply, points a new client at it and times a single
// GET until the whole body is in memory. Building the server, client and request is kept out of
// the timing.
constexpr std::size_t kPackageBytes = std::size_t{100} << 20;

// The bytes are made on the first call, which comes while the timer is paused, and later calls
// return the same string.
const std::string& package() {
  static const std::string p = [] {
    std::string s(kPackageBytes, '\0');
    // The state must start non-zero, since these shifts and xors would keep a zero at zero for
    // ever. The fixed start gives the same package in each run.
    std::uint32_t x = 2463534242u;  // xorshift: bytes that do not compress
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return s;
  }();
  return p;
}

std::optional<std::uint64_t> announced_size(const NamedValues& headers) {
  const auto v = header_lookup_ci(headers, "content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // Digits must fill the whole value: "12x" stops at the x and yields nothing, as does a number
  // too large for 64 bits. The progress text then says null for the total.
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

void download(benchmark::State& state, bool events) {
  const ReadEndpoint read{"127.0.0.1", "/kavro-1.4.1.AppImage", "update package", 1, RequestMethod::Get, false};
  const AllowedHost allowed{"127.0.0.1", {}};
  // The policy holds spans over the two locals above, so they must outlive it.
  const EndpointPolicy policy{std::span(&read, 1), std::span(&allowed, 1), {}, {}, 1000.0, 1000,
                              core::ProviderId::ReferenceData};
  std::size_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::ScriptedReply reply_script;
    reply_script.body = package();
    testing::ScriptedServer server({std::move(reply_script)});
    auto client = client_with_base_url(*net_client_new(policy), server.base_url());
    client->max_retries = 0;
    NetRequest request = net_request(read);
    request.want_bytes = true;
    std::deque<std::string> queue;  // what the event bus would send on
    std::uint64_t downloaded = 0;
    blocks = 0;
    if (events) {
      // The lambda captures the queue and counters by reference. They are declared outside the
      // request and stay alive until after the send returns.
      request.on_body_block = [&](std::string_view block, const NamedValues& headers) {
        downloaded += block.size();
        const auto total = announced_size(headers);
        // A first block of 16384 bytes gives {"downloaded":16384,"total":104857600}.
        std::string payload = "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":";
        payload += total ? std::to_string(*total) : "null";
        payload += "}";
        queue.push_back(std::move(payload));
        // The 65th push drops the oldest event, so the queue stays at 64 entries at most.
        if (queue.size() > 64) queue.pop_front();
        ++blocks;
      };
    }
    state.ResumeTiming();
    auto reply = send_with_retry(*client, std::move(request), nullptr);
    // A body of the wrong length counts as a failure, so a short transfer can't pass as a fast
    // one.
    if (!reply || !reply->bytes || reply->bytes->size() != kPackageBytes) state.SkipWithError("download failed");
    state.PauseTiming();
    reply = {};  // the package freed outside the timing
    state.ResumeTiming();
  }
  // The count restarts in each iteration, so this is the last transfer's number, and 0 without the
  // callback.
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_Download100MbPlain(benchmark::State& state) { download(state, false); }
BENCHMARK(BM_Download100MbPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Download100MbWithProgressEvents(benchmark::State& state) { download(state, true); }
BENCHMARK(BM_Download100MbWithProgressEvents)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
