/*
 * Runs a blocking WebSocket server on a loopback port, with one thread accepting connections and
 * one more for each connection. A session reads a message, records it, calls the handler on its
 * own thread and carries out the returned actions in order before it reads again. Handlers of
 * different connections can therefore run at the same time and must guard what they share.
 * Destruction follows a fixed order that unblocks each thread before joining it.
 */
#include "kavro/connectors/providers/ctrader/testing/ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace kavro::connectors::ctrader::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// The mutex guards frames, workers, sockets and the two counters. The options, handler, TLS
// context and port are set before the accept thread starts and only read afterwards. The
// io_context must be declared ahead of the acceptor built on it; it is never run, since all socket
// calls are synchronous.
struct WsServer::Impl {
  WsServerOptions options;
  Handler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  mutable std::condition_variable closed;
  std::vector<ReceivedFrame> frames;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::size_t connections = 0;
  std::size_t closes = 0;
  std::uint16_t port = 0;

  // Templated so that plain and TLS streams share one loop. Returning ends the connection's
  // thread.
  template <class Ws>
  void session(Ws& ws, std::size_t index) {
    boost::system::error_code ec;
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer, ec);
      if (ec) {
        // Only a Close met by this read is counted. A client's answer to a Close that the server
        // began is read further down and not counted.
        if (ec == websocket::error::closed) {
          {
            std::lock_guard lock(mutex);
            ++closes;
          }
          closed.notify_all();
        }
        return;
      }
      ReceivedFrame f{index, beast::buffers_to_string(buffer.data()), std::chrono::steady_clock::now()};
      // read() appends to the buffer, so without this the next message would begin with the text
      // of the last one.
      buffer.consume(buffer.size());
      {
        // Recorded before the handler runs, so a client that has its reply can rely on the frame
        // being listed. The lock ends here, which lets a handler call frames() and keeps pauses
        // from blocking other sessions.
        std::lock_guard lock(mutex);
        frames.push_back(f);
      }
      for (const ServerAction& a : handler(f)) {
        if (stopping) return;
        switch (a.kind) {
          case ServerAction::Kind::Send:
            ws.write(asio::buffer(a.text), ec);
            if (ec) return;
            break;
          case ServerAction::Kind::Pause: std::this_thread::sleep_for(a.pause); break;
          case ServerAction::Kind::Close: {
            ws.close(websocket::close_code::normal, ec);
            // Wait for the client's answer so the close completes cleanly.
            ws.read(buffer, ec);
            return;
          }
          case ServerAction::Kind::Drop:
            // Cuts the TCP connection underneath the WebSocket layer, so the client gets no Close
            // frame.
            beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(ws).close(ec);
            return;
        }
      }
    }
  }

  void serve(std::shared_ptr<tcp::socket> socket, std::size_t index) {
    if (options.stall_handshake) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    try {
      if (tls) {
        // The stream only refers to the socket, so the destructor can shut the same socket down
        // through the sockets list and end a blocked read.
        websocket::stream<ssl::stream<tcp::socket&>> ws(*socket, *tls);
        boost::system::error_code ec;
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        if (ec) return;
        session(ws, index);
      } else {
        websocket::stream<tcp::socket&> ws(*socket);
        session(ws, index);
      }
    } catch (const std::exception&) {
      // A client that went away mid-frame ends its session.
    }
  }

  void run() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked before anything is recorded, so the destructor's wake-up connection is not counted
      // and gets no worker.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mutex);
      const std::size_t index = connections++;
      sockets.push_back(socket);
      workers.emplace_back([this, socket, index] { serve(socket, index); });
    }
  }
};

WsServer::WsServer(WsServerOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
  if (impl_->options.cert_pem && impl_->options.key_pem) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(*impl_->options.cert_pem));
    impl_->tls->use_private_key(asio::buffer(*impl_->options.key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which can be read back only after the bind.
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, because run() uses everything set up above.
  impl_->accept_thread = std::thread([this] { impl_->run(); });
}

WsServer::~WsServer() {
  impl_->stopping = true;
  {
    // Wake the blocked accept with a connection of our own.
    boost::system::error_code ec;
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // Once this thread has ended no socket or worker can be added, so the lists below are final.
  impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& s : impl_->sockets) {
      boost::system::error_code ec;
      s->shutdown(tcp::socket::shutdown_both, ec);
      s->close(ec);
    }
  }
  // Joined without the mutex, since a session may still need it to record a frame or a Close
  // before it can finish.
  for (auto& w : impl_->workers) w.join();
}

std::uint16_t WsServer::port() const { return impl_->port; }

std::string WsServer::base_url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ReceivedFrame> WsServer::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t WsServer::closes_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closes;
}

std::size_t WsServer::wait_for_closes(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before any waiting, so closes counted earlier are not missed. On a
  // timeout the count returned is below the one asked for, and the caller has to compare.
  impl_->closed.wait_for(lock, limit, [&] { return impl_->closes >= count; });
  return impl_->closes;
}

}  // namespace kavro::connectors::ctrader::testing
