// A page that sends nothing for the idle limit loses its connection; one
// that keeps talking keeps it, however long it stays connected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/testing/live_server.hpp"

namespace kavro::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kIdle = 400ms;

Outcome idle_echo(Call&) { return Outcome::null(); }
const ExtraCommand kEcho[] = {{{"idle_echo", Mode::Sync, 0, {}}, idle_echo, nullptr}};

struct IdleServer : testing::LiveServer {
  IdleServer()
      : LiveServer(kEcho, [](ServerConfig& cfg) {
          cfg.ws_idle_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kIdle);
        }) {}
};

struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buf;

  explicit Page(IdleServer& s) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), s.server->port()));
    const std::string protocols = "kavro.v1, kavro.token." + s.token();
    ws.set_option(websocket::stream_base::decorator(
        [protocols](websocket::request_type& r) { r.set(http::field::sec_websocket_protocol, protocols); }));
    ws.handshake("127.0.0.1:" + std::to_string(s.server->port()), "/ipc/ws");
    ws.text(true);
    ws.read(buf);  // hello
  }
  // The answer to one command; an error once the server has closed.
  beast::error_code call() {
    beast::error_code ec;
    ws.write(asio::buffer(std::string_view(R"({"t":"invoke","id":1,"cmd":"idle_echo","args":{}})")), ec);
    if (ec) return ec;
    buf.consume(buf.size());
    ws.read(buf, ec);
    if (!ec && beast::buffers_to_string(buf.data()) != R"({"t":"ok","id":1,"value":null})") {
      ADD_FAILURE() << beast::buffers_to_string(buf.data());
    }
    return ec;
  }
};

TEST(TransportIdle, TalkingPageStaysSilentPageIsClosed) {
  IdleServer server;
  Page page(server);
  const auto opened = std::chrono::steady_clock::now();
  // Three idle limits' worth of commands, each well inside the limit.
  // The limit runs from the last message the server read.
  auto silent = opened;
  while (std::chrono::steady_clock::now() - opened < 3 * kIdle) {
    silent = std::chrono::steady_clock::now();
    ASSERT_FALSE(page.call()) << "closed while the page was talking";
    std::this_thread::sleep_for(kIdle / 4);
  }
  // Then silence: the server ends the connection on its own.
  auto read = std::async(std::launch::async, [&page] {
    beast::error_code ec;
    page.buf.consume(page.buf.size());
    page.ws.read(page.buf, ec);
    return ec;
  });
  if (read.wait_for(10s) != std::future_status::ready) {
    beast::error_code ignored;
    page.ws.next_layer().close(ignored);
    read.wait();
    FAIL() << "a silent page was never closed";
  }
  EXPECT_TRUE(read.get()) << "a message came instead of the close";
  const auto waited = std::chrono::steady_clock::now() - silent;
  EXPECT_GE(waited, kIdle - 50ms);
}

}  // namespace
}  // namespace kavro::shell
