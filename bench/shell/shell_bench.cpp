// The command channel's costs, measured with an in-process Beast client on
// loopback: a trivial sync command over the WebSocket against a bare Beast
// echo (the floor any channel pays), 64 commands in flight on one
// connection, the POST route with keep-alive, a 15 MB result on either
// route, and emit() to four pages as the caller sees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kavro/core/json/parse.hpp"
#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/host.hpp"
#include "shell/shared_state.hpp"
#include "shell/transport/security.hpp"
#include "shell/transport/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace kavro::shell;

// Length of the blob's content; the JSON text is two bytes longer, 15,000,002, because of its
// quotes.
constexpr std::size_t kBlobBytes = 15'000'000;

// Does no work, so that a round trip measures the channel and not the command.
Outcome bench_echo(Call&) { return Outcome::null(); }
// Writes the JSON string literal by hand: a run of 'a' needs no escaping, so two quotes around it
// make valid JSON. Reserving the full size first avoids regrowth. This work is part of every
// large-result round trip.
Outcome bench_blob(Call&) {
  std::string s;
  s.reserve(kBlobBytes + 2);
  s += '"';
  s.append(kBlobBytes, 'a');
  s += '"';
  return Outcome::value(std::move(s));
}

// The names have to match the cmd fields and the POST paths used by the benchmarks below.
const ExtraCommand kExtras[] = {
    {{"bench_echo", Mode::Sync, 0, {}}, bench_echo, nullptr},
    {{"bench_blob", Mode::Sync, 0, {}}, bench_blob, nullptr},
};

// Passes emit() on to the server and answers the other calls with nothing. server stays null until
// Harness has bound one, and emit() dereferences it.
class BenchHost final : public ShellHost {
 public:
  Server* server = nullptr;
  void emit(std::string_view event, std::string payload) override { server->emit(event, std::move(payload)); }
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> open_folder(const std::filesystem::path&) override { return {}; }
  void restart() override {}
  void exit(int) override {}
  void activate_main() override {}
  // No URL is needed here: clients get their token straight from the secret store through
  // Harness::token().
  std::optional<std::string> mint_url(std::string_view) override { return std::nullopt; }
  std::string_view app_version() const override { return "1.4.0"; }
};

struct Harness {
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors ex{4, 4};
  SecretStore secrets;
  BenchHost host;
  // Takes the addresses of the members above, which is why it follows them in the declaration
  // order.
  Dispatcher dispatcher{Services{&state, &log, &jobs, &host, &ex}, kExtras};
  std::unique_ptr<Server> server;
  std::thread main_thread;
  std::uint16_t port = 0;

  Harness() {
    ex.start();
    ServerConfig cfg;
    cfg.serve = true;
    server = std::move(*Server::bind(ex, dispatcher, secrets, packed_assets(), 0, cfg));
    // Set before start_accepting(), so no client can be served while the host still has a null
    // server.
    host.server = server.get();
    port = server->port();
    server->start_accepting();
    main_thread = std::thread([this] { ex.run_main(); });
  }
  // Stopping the executors has to precede main_thread.join(), which waits for run_main() to
  // return.
  ~Harness() {
    server->stop();
    ex.stop();
    main_thread.join();
    ex.join();
  }
  // Mints a code and redeems it at once in the same process, so a client can authenticate without
  // first loading a page. Call it for each connection, as the benchmarks do.
  std::string token() {
    auto s = secrets.redeem(secrets.mint_code(kMainLabel));
    return s->token;
  }
  // Created on first use and shared by the benchmarks that talk to the real server. The library
  // may enter a benchmark function several times while it settles the iteration count, and the
  // server should not be started again each time.
  static Harness& get() {
    static Harness h;
    return h;
  }
};

// A blocking client whose constructor returns only after the WebSocket handshake. io is declared
// before ws because the stream is built on it.
struct WsClient {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buf;
  WsClient(std::uint16_t port, const std::string& subprotocol) {
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    ws.next_layer().connect(ep);
    // Turns off Nagle's algorithm, which could hold a small message back until earlier data is
    // acknowledged and add that delay to the round trip.
    ws.next_layer().set_option(tcp::no_delay(true));
    // Edits the upgrade request before it is sent. The token travels in the list of offered
    // subprotocols; an empty argument leaves the header out, as the bare echo server needs no
    // token.
    ws.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& req) {
      if (!subprotocol.empty()) req.set(http::field::sec_websocket_protocol, subprotocol);
    }));
    // 67,108,864 bytes, room for the 15,000,002-byte blob and its envelope. A message above the
    // limit would fail the read.
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc/ws");
    ws.text(true);
  }
  // Drops the previous message, then reads one whole message and returns its size. The buffer
  // keeps its capacity, so repeated large results do not allocate again.
  std::size_t read() {
    buf.consume(buf.size());
    return ws.read(buf);
  }
  void send(std::string_view s) { ws.write(asio::buffer(s.data(), s.size())); }
};

// A bare Beast WebSocket echo on its own thread: the floor of the channel.
struct EchoServer {
  asio::io_context io;
  // This constructor already binds and listens, so port() is valid and clients can connect even
  // before the thread reaches accept().
  tcp::acceptor acc{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::atomic<bool> stopping{false};
  std::thread t;
  EchoServer() {
    t = std::thread([this] {
      for (;;) {
        tcp::socket s(io);
        beast::error_code ec;
        acc.accept(s, ec);
        if (ec || stopping) return;
        // Each connection gets a detached thread that echoes until a read or write fails, as it
        // does when the client goes away.
        std::thread([s = std::move(s)]() mutable {
          s.set_option(tcp::no_delay(true));
          websocket::stream<tcp::socket> ws(std::move(s));
          beast::error_code e;
          ws.accept(e);
          beast::flat_buffer b;
          while (!e) {
            ws.read(b, e);
            if (e) break;
            ws.text(true);
            // Writes straight from the read buffer, so the bytes may be consumed only after the
            // write is done.
            ws.write(b.data(), e);
            b.consume(b.size());
          }
        }).detach();
      }
    });
  }
  ~EchoServer() {
    // Closing the acceptor does not wake a thread blocked in accept on Linux:
    // one last connection does.
    stopping = true;
    beast::error_code ec;
    asio::io_context wake_io;
    tcp::socket wake(wake_io);
    // Made after stopping is set: accept() returns with this connection and the loop then sees the
    // flag and leaves. In the other order the thread could go back into accept() and the join
    // would hang.
    wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port()), ec);
    t.join();
    acc.close(ec);
  }
  std::uint16_t port() const { return acc.local_endpoint().port(); }
};

// Also the payload of the bare echo, so both round trips send the same bytes. Reusing id 1 is
// enough because the clients count replies and do not match them by id.
constexpr std::string_view kInvoke = R"({"t":"invoke","id":1,"cmd":"bench_echo","args":{}})";

// Times each round trip and reports the median and the 99th percentile,
// which the mean of a loaded machine hides.
template <class F>
void timed_round_trips(benchmark::State& state, F&& round_trip) {
  // Room for 65,536 samples. Growth past that happens after the sample's end time is taken, so it
  // enters the library's own timing but not the percentiles.
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    round_trip();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // Without samples the indexing below would run past the end.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  // Indexes into the sorted samples: with 1,000 of them, p50 is element 500 and p99 element 990.
  // For 100, p99 is element 99, the largest. Integer division keeps both below the size.
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_WsSyncCommandRoundTrip(benchmark::State& state) {
  auto& h = Harness::get();
  WsClient c(h.port, "kavro.v1, kavro.token." + h.token());
  // The server speaks first. Left unread, this message would be taken for the first reply and
  // every later read would be one behind.
  c.read();  // hello
  timed_round_trips(state, [&] {
    c.send(kInvoke);
    c.read();
  });
}
// Real time, because the thread mostly sleeps in the socket and its CPU time would leave the wait
// out.
BENCHMARK(BM_WsSyncCommandRoundTrip)->UseRealTime();

void BM_BareBeastEchoRoundTrip(benchmark::State& state) {
  // Static, so repeated entries into this function share one server and one accept thread.
  static EchoServer echo;
  WsClient c(echo.port(), "");
  timed_round_trips(state, [&] {
    c.send(kInvoke);
    c.read();
  });
}
BENCHMARK(BM_BareBeastEchoRoundTrip)->UseRealTime();

void BM_WsCommands64InFlight(benchmark::State& state) {
  auto& h = Harness::get();
  WsClient c(h.port, "kavro.v1, kavro.token." + h.token());
  c.read();
  // Fills the window before timing starts. Each iteration then takes one reply and sends one
  // command, which keeps 64 outstanding.
  for (int i = 0; i < 64; ++i) c.send(kInvoke);
  std::int64_t n = 0;
  for (auto _ : state) {
    c.read();
    c.send(kInvoke);
    ++n;
  }
  // Collects the replies still owed. With 1,000 iterations, 1,064 commands are sent, 1,000 replies
  // are read in the loop and 64 here; only the 1,000 count as items.
  for (int i = 0; i < 64; ++i) c.read();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_WsCommands64InFlight)->UseRealTime();

void BM_PostKeepAliveRoundTrip(benchmark::State& state) {
  auto& h = Harness::get();
  asio::io_context io;
  beast::tcp_stream s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), h.port));
  s.socket().set_option(tcp::no_delay(true));
  http::request<http::string_body> req{http::verb::post, "/ipc/invoke/bench_echo", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(h.port));
  req.set(http::field::authorization, "Bearer " + h.token());
  req.set(http::field::content_type, "application/json");
  req.body() = "{}";
  // Lets all iterations reuse one connection, so connecting is not part of the round trip.
  req.keep_alive(true);
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  req.prepare_payload();
  beast::flat_buffer buf;
  bool failed = false;
  timed_round_trips(state, [&] {
    http::write(s, req);
    // A new response for each read, while buf lives across iterations because it may hold bytes
    // read past the end of a message.
    http::response<http::string_body> res;
    http::read(s, buf, res);
    // Remembers any failure and reports it after the loop, since the lambda has no way to end the
    // run.
    failed = failed || res.result() != http::status::ok;
  });
  if (failed) state.SkipWithError("not 200");
}
BENCHMARK(BM_PostKeepAliveRoundTrip)->UseRealTime();

void BM_LargeResultWs(benchmark::State& state) {
  auto& h = Harness::get();
  WsClient c(h.port, "kavro.v1, kavro.token." + h.token());
  c.read();
  constexpr std::string_view blob = R"({"t":"invoke","id":2,"cmd":"bench_blob","args":{}})";
  for (auto _ : state) {
    c.send(blob);
    // The message holds the envelope as well as the blob, so a complete one is always longer than
    // kBlobBytes.
    if (c.read() < kBlobBytes) state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlobBytes));
}
BENCHMARK(BM_LargeResultWs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LargeResultPost(benchmark::State& state) {
  auto& h = Harness::get();
  asio::io_context io;
  beast::tcp_stream s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), h.port));
  http::request<http::string_body> req{http::verb::post, "/ipc/invoke/bench_blob", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(h.port));
  req.set(http::field::authorization, "Bearer " + h.token());
  req.keep_alive(true);
  // With an empty body this still writes Content-Length: 0 for a POST, which tells the server that
  // no body follows.
  req.prepare_payload();
  beast::flat_buffer buf;
  // The client keeps its body's block from one answer to the next, as the
  // WebSocket client keeps its read buffer: a fresh 15 MB block per answer
  // costs the client thousands of page faults, which are not the channel's.
  std::string body;
  for (auto _ : state) {
    http::write(s, req);
    body.clear();
    // Moves the string into the parser's body. clear() kept its capacity, so the block goes in
    // here and comes back out after the read.
    http::response_parser<http::string_body> p(std::piecewise_construct, std::make_tuple(std::move(body)));
    // Beast limits a response body to 8 MB by default, which the blob exceeds.
    p.body_limit(64 * 1024 * 1024);
    http::read(s, buf, p);
    body = std::move(p.get().body());
    // Checks the size and both quotes, so a cut or wrapped answer does not pass for the full blob.
    if (body.size() < kBlobBytes || body.front() != '"' || body.back() != '"') state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlobBytes));
}
BENCHMARK(BM_LargeResultPost)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EmitToFourPages(benchmark::State& state) {
  auto& h = Harness::get();
  std::vector<std::unique_ptr<WsClient>> clients;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<WsClient>(h.port, "kavro.v1, kavro.token." + h.token());
    c->read();
    c->send(R"({"t":"invoke","id":1,"cmd":"plugin:event|listen","args":{"event":"kavro://data-changed","target":{"kind":"Any"},"handler":7}})");
    // Waits for the answer to listen, so each page's subscription has been handled before the
    // first emit.
    c->read();
    clients.push_back(std::move(c));
  }
  for (auto& c : clients) {
    // Holds a reference to the vector's element, so clients must not grow from here on and has to
    // outlive the joins below. The readers keep the sockets drained while the loop emits.
    readers.emplace_back([&c, &stop] {
      beast::error_code ec;
      while (!stop) {
        c->buf.consume(c->buf.size());
        c->ws.read(c->buf, ec);
        if (ec) return;
      }
    });
  }
  const std::string payload = R"({"reason":"journal","version":42})";
  // Times only the caller's side of emit(); delivery to the pages goes on behind it, hence the
  // pause after the loop.
  for (auto _ : state) h.server->emit("kavro://data-changed", payload);
  // Let the pages catch up, then end the readers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& c : clients) {
    beast::error_code ec;
    // A reader blocked in read() cannot see the stop flag. Shutting the socket down makes that
    // read fail, and the thread returns.
    c->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& t : readers) t.join();
}
BENCHMARK(BM_EmitToFourPages)->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
