// A job whose caller has gone sees it at its cancellation points: over POST
// once the connection is closed, over the WebSocket once the socket is; a
// caller that stays gets its answer and its job never sees itself cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kavro/app/cancel.hpp"
#include "shell/testing/live_server.hpp"

namespace kavro::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// What the job saw, and when it started; released by the test when the
// caller stays. The job gives up after 20 s (a fault: it never saw the
// caller go, or was never released).
struct JobState {
  std::promise<void> started;
  std::promise<bool> saw_cancel;
  std::atomic<bool> release{false};
};
std::atomic<JobState*> g_job{nullptr};

void wait_for_gone(Call& call) {
  std::move(call).blocking([] {
    JobState& s = *g_job.load();
    s.started.set_value();
    for (int i = 0; i < 2000 && !s.release.load(); ++i) {
      if (app::request_cancelled()) {
        s.saw_cancel.set_value(true);
        return Outcome::null();
      }
      std::this_thread::sleep_for(10ms);
    }
    s.saw_cancel.set_value(false);
    return Outcome::value(R"("stayed")");
  });
}
const ExtraCommand kWait[] = {{{"wait_for_gone", Mode::Async, 0, {}}, nullptr, wait_for_gone}};

struct CancelServer : testing::LiveServer {
  CancelServer() : LiveServer(kWait, [](ServerConfig&) {}) {}
};

tcp::endpoint endpoint(CancelServer& s) {
  return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.server->port());
}

// Sends the command over POST; the socket stays open for the caller.
void post(tcp::socket& sock, CancelServer& s, const std::string& token) {
  const std::string req = "POST /ipc/invoke/wait_for_gone HTTP/1.1\r\nHost: " + s.host() +
                          "\r\nOrigin: http://" + s.host() + "\r\nAuthorization: Bearer " + token +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  asio::write(sock, asio::buffer(req));
}

TEST(TransportCancel, ClosedPostStopsItsJob) {
  CancelServer server;
  JobState job;
  g_job = &job;
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(endpoint(server));
  post(sock, server, server.token());
  job.started.get_future().wait();
  sock.close();
  auto seen = job.saw_cancel.get_future();
  EXPECT_TRUE(seen.get());
}

TEST(TransportCancel, PostWhoseCallerStaysIsAnswered) {
  CancelServer server;
  JobState job;
  g_job = &job;
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(endpoint(server));
  post(sock, server, server.token());
  job.started.get_future().wait();
  std::this_thread::sleep_for(100ms);  // several of the job's questions
  job.release = true;
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), R"("stayed")");
  EXPECT_FALSE(job.saw_cancel.get_future().get());
}

TEST(TransportCancel, ClosedSocketStopsItsJob) {
  CancelServer server;
  JobState job;
  g_job = &job;
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(endpoint(server));
  const std::string protocols = "kavro.v1, kavro.token." + server.token();
  ws.set_option(websocket::stream_base::decorator(
      [protocols](websocket::request_type& r) { r.set(http::field::sec_websocket_protocol, protocols); }));
  ws.handshake(server.host(), "/ipc/ws");
  ws.text(true);
  beast::flat_buffer buf;
  ws.read(buf);  // hello
  ws.write(asio::buffer(std::string_view(R"({"t":"invoke","id":1,"cmd":"wait_for_gone","args":{}})")));
  job.started.get_future().wait();
  ws.next_layer().close();
  EXPECT_TRUE(job.saw_cancel.get_future().get());
}

}  // namespace
}  // namespace kavro::shell
