// Secrets sent as arguments do not stay in the transport's memory: after a
// call, neither the request's read buffer (HTTP or WebSocket) nor the
// call's argument tree holds the passphrase that came in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kavro/args/values.hpp"
#include "shell/testing/live_server.hpp"

namespace kavro::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Long enough to live on the heap, and one short enough to live inside the
// string object.
constexpr std::string_view kSecret = "tr0ub4dor-and-3-correct-horse-staples";
constexpr std::string_view kShortSecret = "p4ss-w0rd!";

// What the probe body saw: the argument as read, and whether the call's
// tree still held either secret once the call was answered.
struct ProbeLog {
  // Guards the three lists below. probe_body and the inspect_read_buffer hook fill them on the
  // server's threads while the test thread reads them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> read;
  std::vector<bool> left_after_answer;
  std::vector<std::pair<std::string, std::string>> blocks;  // route, block

  // Takes no lock itself: callers already hold m, as wait_for's predicate does, and locking m
  // again here would deadlock. The copies keep arrival order, so index 0 is the first request or
  // message handled.
  [[nodiscard]] std::vector<std::string> blocks_of(std::string_view route) const {
    std::vector<std::string> out;
    for (const auto& [r, b] : blocks) {
      if (r == route) out.push_back(b);
    }
    return out;
  }
  // The client can have its answer before the server side has logged the call or wiped the buffer,
  // so the tests wait for both counts. After ten seconds it gives up without reporting it; the
  // exact size checks that follow in each test then fail. The lock is released on return and must
  // be taken again to read the lists.
  void wait_for(std::size_t calls, std::string_view route, std::size_t blocks_seen) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10),
                [&] { return read.size() >= calls && blocks_of(route).size() >= blocks_seen; });
  }
};
// Global because probe_body is a plain function and receives nothing but the call. It outlives
// every test, so SetUp has to empty it.
ProbeLog g_log;

// Searches string values at any depth of arrays and objects, and either secret counts, even as
// part of a longer string. Member names are not looked at; numbers, booleans and null hold
// nothing.
bool holds_secret(const core::json::Value& v) {
  if (const std::string* s = v.as_string()) {
    return s->find(kSecret) != std::string::npos || s->find(kShortSecret) != std::string::npos;
  }
  if (const auto* a = v.as_array()) {
    for (const auto& item : *a) {
      if (holds_secret(item)) return true;
    }
  }
  if (const auto* o = v.as_object()) {
    for (const auto& m : o->members()) {
      if (holds_secret(m.value)) return true;
    }
  }
  return false;
}

// Answers the call itself instead of leaving that to its return value, because the tree has to be
// examined after the answer while the call still exists.
Outcome probe_body(Call& call) {
  auto pass = call.arg(0, args::read_text);
  auto pin = call.arg(1, args::read_text);
  if (!pass || !pin) return Outcome::refusal(pass ? pin.error().to_json() : pass.error().to_json());
  // A reference, not a copy: the second look must see the very tree that the answer is expected to
  // wipe.
  const auto& tree = std::get<core::json::Value>(call.payload());
  const bool before = holds_secret(tree);
  call.answer("null");
  const bool after = holds_secret(tree);
  std::lock_guard lock(g_log.m);
  // Without the check made before the answer, a tree that never held the secrets would pass as
  // wiped. The added text makes the test's comparison with "passphrase|pin" fail in that case.
  g_log.read.push_back(*pass + "|" + *pin + (before ? "" : "|not in the tree before the answer"));
  g_log.left_after_answer.push_back(after);
  g_log.cv.notify_all();
  return Outcome::null();
}

constexpr ArgKey kProbeKeys[] = {{"passphrase", false}, {"pin", false}};
const ExtraCommand kProbe[] = {{{"wipe_probe", Mode::Sync, 0, kProbeKeys}, probe_body, nullptr}};

struct LiveServer : testing::LiveServer {
  LiveServer()
      : testing::LiveServer(kProbe, [](ServerConfig& cfg) {
          // Runs on the net executor. Both views are copied because the test searches them long
          // after this callback has returned.
          cfg.inspect_read_buffer = [](std::string_view route, std::string_view block) {
            std::lock_guard lock(g_log.m);
            g_log.blocks.emplace_back(std::string(route), std::string(block));
            g_log.cv.notify_all();
          };
        }) {}
};

// The secrets contain no character that JSON escapes, so they travel byte for byte as written
// here. A plain search for them in the read buffer would therefore find them if they were left.
std::string probe_args() {
  return R"({"passphrase":")" + std::string(kSecret) + R"(","pin":")" + std::string(kShortSecret) + R"("})";
}

void expect_wiped(const std::string& block, std::size_t request_bytes) {
  // The block is the one the request was read into, not some fresh one.
  EXPECT_GE(block.size(), request_bytes);
  EXPECT_EQ(block.find(kSecret), std::string::npos);
  EXPECT_EQ(block.find(kShortSecret), std::string::npos);
  // The argument's name is searched for too, so a block in which only the two values had been
  // blanked would still fail.
  EXPECT_EQ(block.find("passphrase"), std::string::npos);
}

class TransportWipe : public ::testing::Test {
 protected:
  // The tests compare exact counts of calls and blocks, so entries left by an earlier test would
  // break them.
  void SetUp() override {
    std::lock_guard lock(g_log.m);
    g_log.read.clear();
    g_log.left_after_answer.clear();
    g_log.blocks.clear();
  }
};

TEST_F(TransportWipe, PostRouteLeavesNoArgumentInItsBuffers) {
  LiveServer live;
  asio::io_context io;
  beast::tcp_stream s(io);
  s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), live.server->port()));
  http::request<http::string_body> req{http::verb::post, "/ipc/invoke/wipe_probe", 11};
  req.set(http::field::host, live.host());
  req.set(http::field::authorization, "Bearer " + live.token());
  req.set(http::field::content_type, "application/json");
  req.body() = probe_args();
  req.keep_alive(true);
  req.prepare_payload();
  // Serialised once only to learn the size of the whole request, head and body, which the
  // inspected block must at least have.
  std::ostringstream wire;
  wire << req;
  // Kept across both reads, since a read may take in bytes beyond the response it returns.
  beast::flat_buffer buf;
  // Twice on one connection: the second request reuses the first one's block.
  for (int i = 0; i < 2; ++i) {
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buf, res);
    ASSERT_EQ(res.result(), http::status::ok) << res.body();
    EXPECT_EQ(res.body(), "null");
  }
  g_log.wait_for(2, "http", 2);
  // The server is still running here, so the lock is held for as long as the lists are read.
  std::lock_guard lock(g_log.m);
  ASSERT_EQ(g_log.read.size(), 2u);
  for (const auto& r : g_log.read) EXPECT_EQ(r, std::string(kSecret) + "|" + std::string(kShortSecret));
  for (bool left : g_log.left_after_answer) EXPECT_FALSE(left) << "the argument tree kept a secret";
  const auto blocks = g_log.blocks_of("http");
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& b : blocks) expect_wiped(b, wire.str().size());
}

TEST_F(TransportWipe, WebSocketRouteLeavesNoArgumentInItsBuffers) {
  LiveServer live;
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), live.server->port()));
  const std::string protocols = "kavro.v1, kavro.token." + live.token();
  // The token travels in the subprotocol header of the upgrade request, so the header must be set
  // before the handshake sends that request.
  ws.set_option(websocket::stream_base::decorator(
      [&protocols](websocket::request_type& r) { r.set(http::field::sec_websocket_protocol, protocols); }));
  ws.handshake(live.host(), "/ipc/ws");
  ws.text(true);
  beast::flat_buffer buf;
  // The greeting has to be taken off first, or the read after the invoke frame would return it
  // instead of the answer.
  ws.read(buf);  // hello
  const std::string frame = R"({"t":"invoke","id":7,"cmd":"wipe_probe","args":)" + probe_args() + "}";
  // A frame the server refuses (no id) still carries the secret in.
  const std::string refused = R"({"t":"invoke","cmd":"wipe_probe","args":)" + probe_args() + "}";
  ws.write(asio::buffer(frame));
  buf.consume(buf.size());
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"t":"ok","id":7,"value":null})");
  // Sent last because it ends the connection: a frame without an id is closed with 1007, which
  // Beast names bad_payload, and the next read reports closed.
  ws.write(asio::buffer(refused));
  beast::error_code ec;
  buf.consume(buf.size());
  ws.read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::bad_payload);

  // One call but two blocks: the refused frame never reaches probe_body, yet it was read into the
  // buffer and has to be wiped like the other.
  g_log.wait_for(1, "ws", 2);
  std::lock_guard lock(g_log.m);
  ASSERT_EQ(g_log.read.size(), 1u);
  EXPECT_EQ(g_log.read[0], std::string(kSecret) + "|" + std::string(kShortSecret));
  EXPECT_FALSE(g_log.left_after_answer[0]) << "the argument tree kept a secret";
  const auto blocks = g_log.blocks_of("ws");
  ASSERT_EQ(blocks.size(), 2u);
  expect_wiped(blocks[0], frame.size());
  expect_wiped(blocks[1], refused.size());
}

}  // namespace
}  // namespace kavro::shell
