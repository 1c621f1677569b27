// Another local program cannot lock the page out or flood the log, and one
// bad call fails alone:
// - slow and idle connections without a token are closed after the head
//   time-out, and at the cap the oldest of them makes room, while a token
//   client keeps calling, reloads and reconnects;
// - a body is not read before its request's checks pass;
// - 10,000 refused requests write a handful of log lines;
// - well-formed JSON the reader refuses is answered as that call's
//   invalid_input; only text that is not JSON closes the WebSocket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "kavro/core/json/parse.hpp"
#include "shell/testing/live_server.hpp"
#include "shell/transport/frame_head.hpp"
#include "shell/transport/refusal_log.hpp"

namespace kavro::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

Outcome ping(Call&) { return Outcome::value(R"("pong")"); }
// Answers after 300 ms, so a later frame is read while it runs.
void slow(Call& call) {
  std::move(call).blocking([] {
    std::this_thread::sleep_for(300ms);
    return Outcome::value(R"("slow")");
  });
}
const ExtraCommand kCommands[] = {
    {{"lockout_ping", Mode::Sync, 0, {}}, ping, nullptr},
    {{"lockout_slow", Mode::Async, 0, {}}, nullptr, slow},
};

struct Server : testing::LiveServer {
  explicit Server(std::chrono::milliseconds head_timeout)
      : LiveServer(kCommands, [head_timeout](ServerConfig& cfg) { cfg.head_timeout = head_timeout; }) {}
  tcp::endpoint endpoint() const { return {asio::ip::make_address_v4("127.0.0.1"), server->port()}; }
};

// A raw connection: whatever bytes the test wants, then what comes back.
struct Raw {
  asio::io_context io;
  tcp::socket s{io};
  explicit Raw(const tcp::endpoint& ep) { s.connect(ep); }
  void send(std::string_view bytes) { asio::write(s, asio::buffer(bytes)); }
  // Everything until the server closes (or `limit` passes).
  std::string read_all(std::chrono::milliseconds limit = 5000ms) {
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    while (true) {
      beast::error_code ec;
      auto n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }
  // Whether the server has closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    s.non_blocking(true);
    char buf[256];
    while (std::chrono::steady_clock::now() < deadline) {
      beast::error_code ec;
      s.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (ec) return true;
    }
    return false;
  }
};

// The answer of POST /ipc/invoke/<cmd> on a new connection.
http::response<http::string_body> post(Server& srv, const std::string& token, std::string_view cmd,
                                       std::string body = "{}") {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(srv.endpoint());
  http::request<http::string_body> req{http::verb::post, "/ipc/invoke/" + std::string(cmd), 11};
  req.set(http::field::host, srv.host());
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return res;
}

struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buf;
  Page(Server& s, const std::string& token) {
    ws.next_layer().connect(s.endpoint());
    const std::string protocols = "kavro.v1, kavro.token." + token;
    ws.set_option(websocket::stream_base::decorator(
        [protocols](websocket::request_type& r) { r.set(http::field::sec_websocket_protocol, protocols); }));
    ws.handshake(s.host(), "/ipc/ws");
    ws.text(true);
    next();  // hello
  }
  std::string next() {
    buf.consume(buf.size());
    ws.read(buf);
    return beast::buffers_to_string(buf.data());
  }
  void send(std::string_view text) { ws.write(asio::buffer(text)); }
};

TEST(Lockout, IdleAndSlowConnectionsNeverLockThePageOut) {
  // A long head time-out: only making room at the cap can let the page in.
  Server srv(10'000ms);
  const std::string token = srv.token();
  std::vector<std::unique_ptr<Raw>> hostile;
  for (int i = 0; i < 40; ++i) {
    hostile.push_back(std::make_unique<Raw>(srv.endpoint()));
    if (i % 2 == 0) {
      hostile.back()->send("GET / HTTP/1.1\r\nHost: " + srv.host() + "\r\nX-Slow: ");  // a head never finished
    } else {
      // A whole request, then silence on a kept-alive connection.
      hostile.back()->send("HEAD / HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n");
    }
  }
  std::this_thread::sleep_for(100ms);
  for (int round = 0; round < 3; ++round) {
    auto res = post(srv, token, "lockout_ping");
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), R"("pong")");
    // Reload: the page's document, on a connection without a token.
    Raw reload(srv.endpoint());
    reload.send("GET / HTTP/1.1\r\nHost: " + srv.host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reload.read_all().starts_with("HTTP/1.1 200")) << round;
    // Reconnect: a new WebSocket with the same token answers calls.
    Page page(srv, token);
    page.send(R"({"t":"invoke","id":7,"cmd":"lockout_ping"})");
    EXPECT_EQ(page.next(), R"({"t":"ok","id":7,"value":"pong"})");
    // More hostile connections keep coming meanwhile.
    for (int i = 0; i < 10; ++i) hostile.push_back(std::make_unique<Raw>(srv.endpoint()));
  }
}

TEST(Lockout, ConnectionsWithoutTokenEndAfterTheHeadTimeout) {
  Server srv(300ms);
  const std::string token = srv.token();
  Raw slowloris(srv.endpoint());
  slowloris.send("GET / HTTP/1.1\r\nHost: " + srv.host() + "\r\n");
  Raw idle(srv.endpoint());
  idle.send("HEAD / HTTP/1.1\r\nHost: " + srv.host() + "\r\n\r\n");
  // A token holder's kept-alive connection stays.
  asio::io_context io;
  beast::tcp_stream kept(io);
  kept.connect(srv.endpoint());
  auto call = [&] {
    http::request<http::string_body> req{http::verb::post, "/ipc/invoke/lockout_ping", 11};
    req.set(http::field::host, srv.host());
    req.set(http::field::authorization, "Bearer " + token);
    req.prepare_payload();
    http::write(kept, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(kept, buf, res);
    return res.body();
  };
  EXPECT_EQ(call(), R"("pong")");
  // Bytes dribbling in do not hold the head open.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    slowloris.send("X-A: b\r\n");
  }
  EXPECT_TRUE(slowloris.closed_within(2000ms));
  EXPECT_TRUE(idle.closed_within(2000ms));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(call(), R"("pong")");
}

TEST(Lockout, BodiesAreReadOnlyAfterTheChecks) {
  Server srv(5'000ms);
  const std::string token = srv.token();
  constexpr std::size_t kBig = 8 * 1024 * 1024 - 64;
  struct Case {
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      {"POST /ipc/invoke/lockout_ping HTTP/1.1\r\nHost: " + srv.host(), "HTTP/1.1 401"},
      {"POST /ipc/invoke/lockout_ping HTTP/1.1\r\nHost: " + srv.host() + "\r\nAuthorization: Bearer nope", "HTTP/1.1 401"},
      {"POST /ipc/invoke/lockout_ping HTTP/1.1\r\nHost: evil.example", "HTTP/1.1 421"},
      {"POST /ipc/invoke/lockout_ping HTTP/1.1\r\nHost: " + srv.host() + "\r\nOrigin: http://evil.example\r\n"
       "Authorization: Bearer " + token, "HTTP/1.1 403"},
      {"POST /ipc/session HTTP/1.1\r\nHost: " + srv.host(), "HTTP/1.1 413"},
      {"POST /index.html HTTP/1.1\r\nHost: " + srv.host(), "HTTP/1.1 405"},
  };
  std::vector<std::unique_ptr<Raw>> open;
  for (const auto& c : cases) {
    // The head and a first slice of the body only: an answer that waited
    // for (or read into memory) the rest would never come, since the rest
    // is never sent.
    auto raw = std::make_unique<Raw>(srv.endpoint());
    raw->send(c.head + "\r\nContent-Length: " + std::to_string(kBig) + "\r\n\r\n" + std::string(1000, 'x'));
    const std::string got = raw->read_all(3000ms);
    EXPECT_TRUE(got.starts_with(c.status)) << c.head << "\n-> " << got;
    open.push_back(std::move(raw));
  }
  // With the token, the same body is read and the call answered.
  std::string body = "{\"pad\":\"" + std::string(kBig - 10, 'y') + "\"}";
  auto res = post(srv, token, "lockout_ping", body);
  EXPECT_EQ(res.result_int(), 200);
}

// Lines written while the test runs, through the default logger.
struct CapturedLog {
  std::ostringstream out;
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("kavro", sink));
  }
  ~CapturedLog() { spdlog::set_default_logger(previous); }
  std::size_t count(std::string_view needle) const {
    std::string s = out.str();
    std::size_t n = 0;
    for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
  }
};

TEST(Lockout, TenThousandRefusalsWriteAFewLines) {
  CapturedLog log;
  {
    Server srv(5'000ms);
    for (int i = 0; i < 10'000; ++i) {
      Raw raw(srv.endpoint());
      raw.send("POST /ipc/invoke/lockout_ping HTTP/1.1\r\nHost: " + srv.host() +
               "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
      raw.s.shutdown(tcp::socket::shutdown_send);
      // Each answer is awaited, so every refusal has been counted.
      ASSERT_TRUE(raw.read_all(3000ms).starts_with("HTTP/1.1 401")) << i;
    }
  }  // the server's stop writes the count
  EXPECT_EQ(log.count("interface request refused: no valid token"), 2u) << log.out.str();
  EXPECT_EQ(log.count("(9999 more refused since the last line)"), 1u) << log.out.str();
}

TEST(RefusalLog, FirstLineThenOneCountPerInterval) {
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::string> lines;
  RefusalLog log(1000ms, [&] { return now; }, [&](const std::string& l) { lines.push_back(l); });
  for (int i = 0; i < 500; ++i) log.refused("a");
  log.refused("b");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  now += 1500ms;
  log.refused("a");  // a new interval: the count so far, this one included
  log.refused("b");  // nothing was held back: its own line
  now += 1500ms;
  log.refused("a");
  log.flush();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "a (500 more refused since the last line)", "b", "a"}));
}

TEST(FrameHead, WellFormedTextKeepsItsId) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  std::string deep = R"({"t":"invoke","id":5,"cmd":"x","args":)" + std::string(300, '[') + std::string(300, ']') + "}";
  const Case cases[] = {
      {R"({"t":"invoke","id":3,"cmd":"x","args":{"s":"\ud83d"}})", "3"},
      {R"({"args":{"n":1e400,"a":[1,{"k":"\udc00"}]},"cmd":"x","id":42,"t":"invoke"})", "42"},
      {deep, "5"},
      {R"({"t":"invoke","id":1.5,"cmd":"x"})", std::nullopt},    // no integer id
      {R"({"t":"invoke","id":-9223372036854775808,"cmd":"x"})", "-9223372036854775808"},
      {R"({"t":"invoke","id":18446744073709551615,"cmd":"x"})", "18446744073709551615"},
      {R"({"t":"invoke","id":-0,"cmd":"x"})", std::nullopt},     // read as floating point
      {R"({"t":"invoke","id":-9223372036854775809,"cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":-9999999999999999999,"cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":18446744073709551616,"cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":3,"cmd":7})", std::nullopt},        // cmd not a string
      {R"({"t":"other","id":3,"cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":3,"cmd":"x",})", std::nullopt},     // not JSON
      {R"({"t":"invoke","id":3,"cmd":"x"} x)", std::nullopt},
      {R"({"t":"invoke","id":3,"cmd":"x","a":[1,2})", std::nullopt},
      {R"({"t":"invoke","id":3,"cmd":"x","a":"\q"})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answerable_id(c.text), c.id) << c.text;
  }
  struct Drop {
    std::string text;
    bool dropped;
  };
  const Drop drops[] = {
      {R"({"t":"invoke","id":123456789012345678901,"cmd":"x"})", true},
      {R"({"t":"invoke","id":1.5,"cmd":"x"})", true},
      {R"({"t":"invoke","id":-0,"cmd":"x"})", true},
      {R"({"t":"invoke","id":-9223372036854775809,"cmd":"x"})", true},
      {R"({"t":"invoke","id":"3","cmd":"x"})", true},  // not a number
      {R"({"t":"invoke","id":null,"cmd":"x"})", true},
      {R"({"t":"invoke","id":true,"cmd":"x"})", true},
      {R"({"t":"invoke","id":{"n":3},"cmd":"x"})", true},
      {R"({"t":"invoke","id":[3],"cmd":"x"})", true},
      {R"({"t":"invoke","id":3,"cmd":"x"})", false},   // answerable
      {R"({"t":"invoke","id":-9223372036854775808,"cmd":"x"})", false},
      {R"({"t":"invoke","cmd":"x"})", false},          // no id at all: closes
      {R"({"t":"invoke","id":1.5,"cmd":7})", false},
      {R"({"t":"invoke","id":1.5,"cmd":"x",)", false},  // not JSON
      {R"({"t":"invoke","args":{"id":"x"},"cmd":"x"})", false},  // an inner id is not the call's
  };
  for (const auto& d : drops) EXPECT_EQ(call_without_usable_id(d.text), d.dropped) << d.text;
}

TEST(Lockout, OneBadCallFailsAlone) {
  Server srv(5'000ms);
  const std::string token = srv.token();
  Page page(srv, token);
  page.send(R"({"t":"invoke","id":1,"cmd":"lockout_slow"})");
  // JSON.stringify('😀'.slice(0,1)) gives the lone escape.
  page.send(R"({"t":"invoke","id":2,"cmd":"lockout_ping","args":{"s":"\ud83d"}})");
  page.send(R"({"t":"invoke","id":3,"cmd":"lockout_ping","args":{"n":1e999}})");
  page.send(R"({"t":"invoke","id":4,"cmd":"lockout_ping","args":)" + std::string(200, '[') + std::string(200, ']') +
            "}");
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(page.next());
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    auto v = core::json::parse(got[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(v.has_value()) << got[static_cast<std::size_t>(i)];
    EXPECT_EQ(*v->find("t")->as_string(), "err");
    EXPECT_EQ(v->find("id")->as_number()->lexeme(), std::to_string(i + 2));
    EXPECT_EQ(*v->find("error")->find("code")->as_string(), "invalid_input");
  }
  EXPECT_NE(got[0].find("hex escape at line 1 column"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("number out of range at line 1 column"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find("recursion limit exceeded"), std::string::npos) << got[2];
  EXPECT_EQ(got[3], R"({"t":"ok","id":1,"value":"slow"})");
  page.send(R"({"t":"invoke","id":5,"cmd":"lockout_ping"})");
  EXPECT_EQ(page.next(), R"({"t":"ok","id":5,"value":"pong"})");
  // Calls whose id no reply can carry are dropped; the connection stays.
  for (const char* id : {"12345678901234567890123", "1.5", "1e3", "-99999999999999999999"}) {
    page.send(std::string(R"({"t":"invoke","id":)") + id + R"(,"cmd":"lockout_ping"})");
  }
  page.send(R"({"t":"invoke","id":7,"cmd":"lockout_ping"})");
  EXPECT_EQ(page.next(), R"({"t":"ok","id":7,"value":"pong"})");
  // Text that is not JSON still ends the connection, with 1007.
  page.send(R"({"t":"invoke","id":6,)");
  beast::error_code ec;
  page.buf.consume(page.buf.size());
  page.ws.read(page.buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(page.ws.reason().code, websocket::close_code::bad_payload);
}

TEST(Lockout, EveryOddIdFailsAloneWhileCallsAreInFlight) {
  Server srv(5'000ms);
  Page page(srv, srv.token());
  page.send(R"({"t":"invoke","id":1,"cmd":"lockout_slow"})");
  page.send(R"({"t":"invoke","id":2,"cmd":"lockout_slow"})");
  // Each odd id twice: once in a frame the reader takes, once in a frame it
  // refuses for its arguments (a lone surrogate), which takes the second look.
  const char* odd[] = {"-0",   "-9223372036854775809", "-10000000000000000000", "18446744073709551616",
                       "1e3",  "1.5",                  R"("x")",                "null",
                       R"({"id":3})", "[3]"};
  for (const char* id : odd) {
    page.send(std::string(R"({"t":"invoke","id":)") + id + R"(,"cmd":"lockout_ping"})");
    page.send(std::string(R"({"t":"invoke","id":)") + id + R"(,"cmd":"lockout_ping","args":{"s":"\ud83d"}})");
  }
  // The limits of 64 bits are still answered, each alone.
  page.send(R"({"t":"invoke","id":-9223372036854775808,"cmd":"lockout_ping"})");
  page.send(R"({"t":"invoke","id":18446744073709551615,"cmd":"lockout_ping","args":{"s":"\ud83d"}})");
  page.send(R"({"t":"invoke","id":3,"cmd":"lockout_ping"})");
  // Five answers, in whatever order the threads give them; nothing else.
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(page.next());
  std::string refused;
  std::vector<std::string> ok;
  for (const auto& g : got) (g.starts_with(R"({"t":"err")") ? refused : ok.emplace_back()) = g;
  std::sort(ok.begin(), ok.end());
  EXPECT_EQ(ok, (std::vector<std::string>{R"({"t":"ok","id":-9223372036854775808,"value":"pong"})",
                                          R"({"t":"ok","id":1,"value":"slow"})",
                                          R"({"t":"ok","id":2,"value":"slow"})",
                                          R"({"t":"ok","id":3,"value":"pong"})"}));
  auto err = core::json::parse(refused);
  ASSERT_TRUE(err.has_value()) << refused;
  EXPECT_EQ(err->find("id")->as_number()->lexeme(), "18446744073709551615");
  EXPECT_EQ(*err->find("error")->find("code")->as_string(), "invalid_input");
  // The next call comes back next: no odd frame was answered late.
  page.send(R"({"t":"invoke","id":4,"cmd":"lockout_ping"})");
  EXPECT_EQ(page.next(), R"({"t":"ok","id":4,"value":"pong"})");
}

TEST(Lockout, PostAnswersAnUnreadableBodyWithTheErrorJson) {
  Server srv(5'000ms);
  const std::string token = srv.token();
  for (std::string body : {std::string(R"({"s":"\ud83d"})"), std::string("not json"), std::string("{\"a\":")}) {
    auto res = post(srv, token, "lockout_ping", body);
    EXPECT_EQ(res.result_int(), 400) << body;
    EXPECT_EQ(res[http::field::content_type], "application/json");
    auto v = core::json::parse(res.body());
    ASSERT_TRUE(v.has_value()) << res.body();
    EXPECT_EQ(*v->find("code")->as_string(), "invalid_input") << body;
    EXPECT_FALSE(v->find("message")->as_string()->empty());
  }
}

TEST(Lockout, FrameLengthWithTheTopBitSetClosesAtOnce) {
  Server srv(5'000ms);
  Page page(srv, srv.token());
  // FIN + text, masked, 64-bit length 0x8000000000000001, a mask key.
  const unsigned char frame[] = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0x01, 1, 2, 3, 4};
  asio::write(page.ws.next_layer(), asio::buffer(frame, sizeof frame));
  beast::error_code ec;
  page.buf.consume(page.buf.size());
  page.ws.read(page.buf, ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(page.ws.reason().code, websocket::close_code::protocol_error);
}

}  // namespace
}  // namespace kavro::shell
