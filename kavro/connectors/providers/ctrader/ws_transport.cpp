// The Beast WebSocket transport of the Open API connection: TLS with the
// program's own root list (Debian's ca-certificates bundle, taken into the
// binary when it is built), SNI and a host-name check; plain ws only for a
// loopback test server.
//
// Each connection owns one io_context that runs only inside its calls. A
// read, once started, stays in flight until a message arrives: a wait that
// runs out returns Timeout and the next read call waits on the same read, so
// no message is lost and no read is ever cancelled to time out. Writes
// (requests, heartbeats) go out while the read is pending. Beast's own
// timeouts and keep-alive pings are off; the exchange does its own.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "kavro/connectors/providers/ctrader/ws.hpp"

// The root list: the build machine's ca-certificates bundle, NUL-terminated.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global kavro_ctrader_roots_ref\n"
    "kavro_ctrader_roots_ref:\n"
    ".incbin \"/etc/ssl/certs/ca-certificates.crt\"\n"
    ".byte 0\n"
    ".previous\n");
// Declared as an array, so the name stands for the address of the first byte. Declared as a
// pointer, the first bytes of the bundle would be taken for an address. C linkage keeps the name
// equal to the assembler label.
extern "C" const char kavro_ctrader_roots_ref[];

namespace kavro::connectors::ctrader {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Carries the library's message, or a text of this file, as a network error; a bound that ran out
// goes through net_timeout, so callers can tell the two apart by kind.
ConnectorError net_text(std::string text) {
  return ConnectorError::network({net::NetError::Kind::Network, std::move(text), 0, {}});
}
ConnectorError net_timeout() { return ConnectorError::network({net::NetError::Kind::Timeout, {}, 0, {}}); }

// Runs handlers until `done` or `bound` passes; false when the bound passed.
bool run_bounded(asio::io_context& ioc, const bool& done, Millis bound) {
  // The timer and its flags are locals that the handler holds by reference, so this function may
  // not return before that handler has run.
  asio::steady_timer timer(ioc);
  bool fired = false;
  bool timer_done = false;
  timer.expires_after(bound);
  timer.async_wait([&](const ErrorCode& ec) {
    timer_done = true;
    // A cancelled timer completes with an error, which must not count as the bound having passed.
    if (!ec) fired = true;
  });
  // An io_context that ran out of work stays stopped, and run_one would then return 0 at once
  // without this restart.
  ioc.restart();
  // Handlers of other operations run here too: a pending read can complete while something else is
  // being waited for, and its result is then kept in result_.
  while (!done && !fired)
    if (ioc.run_one() == 0) break;
  timer.cancel();
  while (!timer_done)
    if (ioc.run_one() == 0) break;
  // The answer is done, not whether the timer fired, so an operation that completes while the
  // timer is being drained still counts. On false it is still in flight: the caller either cancels
  // and drains it, because its handler refers to the caller's locals, or leaves it running as read
  // does.
  return done;
}

// Runs handlers until `done` (the operation was cancelled or completed).
void drain(asio::io_context& ioc, const bool& done) {
  // There is no time limit in this loop, so a caller that gives up on an operation cancels it or
  // closes the socket first. The loop also ends when the context has no work left.
  ioc.restart();
  while (!done)
    if (ioc.run_one() == 0) break;
}

// Stream is the layer under the WebSocket, plain TCP or TLS over TCP. The calls go in order:
// connect, then the TLS handshake made by open_tls where there is one, then upgrade, and only then
// messages.
template <class Stream>
class BeastTransport final : public WsTransport {
 public:
  // The extra arguments go to the stream after the io_context; the TLS form passes its ssl context
  // this way.
  template <class... Args>
  explicit BeastTransport(CtraderConnectionSettings settings, Args&&... args)
      : settings_(settings), ws_(ioc_, std::forward<Args>(args)...) {}

  // Closing the socket makes a pending read complete with an error, and poll runs its handler
  // while buffer_ and result_ still exist.
  ~BeastTransport() override {
    beast::get_lowest_layer(ws_).close();
    ioc_.restart();
    ioc_.poll();
  }

  asio::io_context& ioc() { return ioc_; }
  websocket::stream<Stream>& ws() { return ws_; }

  std::expected<void, ConnectorError> connect(const std::string& host, std::uint16_t port) {
    tcp::resolver resolver(ioc_);
    bool done = false;
    ErrorCode ec;
    tcp::resolver::results_type results;
    const auto started = std::chrono::steady_clock::now();
    resolver.async_resolve(host, std::to_string(port), [&](const ErrorCode& e, tcp::resolver::results_type r) {
      ec = e;
      results = std::move(r);
      done = true;
    });
    if (!run_bounded(ioc_, done, settings_.connect_timeout)) {
      resolver.cancel();
      // The handler writes to done, ec and results on this stack frame, so it has to finish before
      // the return.
      drain(ioc_, done);
      return std::unexpected(net_timeout());
    }
    if (ec) return std::unexpected(net_text(ec.message()));
    if (results.empty()) return std::unexpected(net_text("could not resolve to any address"));
    // Resolving and connecting share one bound: with 15 s in all, a lookup that took 4 s leaves 11
    // s for the connection.
    const auto left = settings_.connect_timeout -
                      std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - started);
    done = false;
    beast::get_lowest_layer(ws_).async_connect(results, [&](const ErrorCode& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    // What is left can be zero or negative when the lookup ended right at its limit; at least 1 ms
    // is given.
    if (!run_bounded(ioc_, done, std::max(left, Millis(1)))) {
      beast::get_lowest_layer(ws_).close();
      drain(ioc_, done);
      return std::unexpected(net_timeout());
    }
    if (ec) return std::unexpected(net_text(ec.message()));
    return {};
  }

  std::expected<void, ConnectorError> upgrade(const std::string& host, std::uint16_t port) {
    // The bounds come from run_bounded, and a quiet connection must be able to keep its read
    // pending, so the stream's own limits are switched off before the handshake.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    // Removes the User-Agent field from the upgrade request before it is sent.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    bool done = false;
    ErrorCode ec;
    ws_.async_handshake(host + ":" + std::to_string(port), "/", [&](const ErrorCode& e) {
      ec = e;
      done = true;
    });
    if (!run_bounded(ioc_, done, settings_.handshake_timeout)) {
      beast::get_lowest_layer(ws_).close();
      drain(ioc_, done);
      return std::unexpected(net_timeout());
    }
    if (ec) return std::unexpected(net_text(ec.message()));
    // Outgoing messages are marked as text from here on, which suits the JSON frames the exchange
    // writes.
    ws_.text(true);
    return {};
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    bool done = false;
    ErrorCode ec;
    // The buffer only refers to the caller's text, which stays valid because the function drains
    // the write before it returns. A message that arrives meanwhile is stored by the read handler
    // and handed out by the next read.
    ws_.async_write(asio::buffer(text.data(), text.size()), [&](const ErrorCode& e, std::size_t) {
      ec = e;
      done = true;
    });
    drain(ioc_, done);
    // The context ran out of work before the write completed, so ec was never set and says
    // nothing.
    if (!done) return std::unexpected(std::string("scrittura cTrader interrotta"));
    if (ec) return std::unexpected(ec.message());
    return {};
  }

  WsEvent read(Millis max_wait) override {
    // A stream allows one read at a time, so a new one starts only when none is in flight and no
    // finished result is waiting. A result that came in during a write is returned at once,
    // without running the context.
    if (!result_ && !reading_) start_read();
    if (!result_) {
      // run_bounded watches a plain bool, so has_result_ mirrors result_; both are set and cleared
      // together.
      const bool& ready = has_result_;
      run_bounded(ioc_, ready, max_wait);
    }
    if (!result_) return WsEvent{WsEvent::Kind::Timeout, {}};
    WsEvent e = std::move(*result_);
    result_.reset();
    has_result_ = false;
    return e;
  }

  void close() override {
    bool done = false;
    // The peer's own Close is not waited for beyond a short bound.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(2));
    ws_.async_close(websocket::close_reason{}, [&](const ErrorCode&) { done = true; });
    drain(ioc_, done);
    beast::get_lowest_layer(ws_).close();
    ioc_.restart();
    // Lets the handler of a read that was still pending run now that the socket is closed.
    ioc_.poll();
  }

 private:
  void start_read() {
    reading_ = true;
    ws_.async_read(buffer_, [this](const ErrorCode& ec, std::size_t) {
      reading_ = false;
      WsEvent e;
      if (!ec) {
        if (ws_.got_text()) {
          e.kind = WsEvent::Kind::Text;
          // The text is copied out before the buffer is emptied below. Without that consume, the
          // next message would be appended to this one.
          e.text = beast::buffers_to_string(buffer_.data());
        } else {
          e.kind = WsEvent::Kind::Other;
        }
        buffer_.consume(buffer_.size());
      } else if (ec == websocket::error::closed) {
        // Close means that the peer ended the WebSocket with a Close frame; the branch after it
        // covers a connection that dropped without one, including TLS cut off without its closing
        // notice.
        e.kind = WsEvent::Kind::Close;
      } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
                 ec == asio::error::connection_reset) {
        e.kind = WsEvent::Kind::Ended;
      } else {
        e.kind = WsEvent::Kind::Error;
        e.text = ec.message();
      }
      result_ = std::move(e);
      has_result_ = true;
    });
  }

  CtraderConnectionSettings settings_;
  // Declared before ws_, which is built on it, and so destroyed after it.
  asio::io_context ioc_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool has_result_ = false;
  std::optional<WsEvent> result_;
};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::expected<std::unique_ptr<WsTransport>, ConnectorError> open_plain(const CtraderEndpoints& ep,
                                                                       const CtraderConnectionSettings& s,
                                                                       const std::string& host) {
  auto t = std::make_unique<BeastTransport<PlainStream>>(s);
  if (auto c = t->connect(host, ep.port); !c) return std::unexpected(c.error());
  // No deadline stays on the TCP layer, so a read may remain pending for as long as the server is
  // silent.
  beast::get_lowest_layer(t->ws()).expires_never();
  if (auto u = t->upgrade(host, ep.port); !u) return std::unexpected(u.error());
  return std::unique_ptr<WsTransport>(std::move(t));
}

// A TLS transport keeps its context alive for as long as its stream.
struct TlsHolder {
  ssl::context context{ssl::context::tls_client};
};

class TlsTransport final : public WsTransport {
 public:
  TlsTransport(std::unique_ptr<TlsHolder> holder, const CtraderConnectionSettings& s)
      : holder_(std::move(holder)), inner_(s, holder_->context) {}
  BeastTransport<TlsStream>& inner() { return inner_; }
  std::expected<void, std::string> write_text(std::string_view text) override { return inner_.write_text(text); }
  WsEvent read(Millis max_wait) override { return inner_.read(max_wait); }
  void close() override { inner_.close(); }

 private:
  // The stream refers to the context held here, so the holder comes first: it exists before inner_
  // is built and goes away after it.
  std::unique_ptr<TlsHolder> holder_;
  BeastTransport<TlsStream> inner_;
};

std::expected<std::unique_ptr<WsTransport>, ConnectorError> open_tls(const CtraderEndpoints& ep,
                                                                     const CtraderConnectionSettings& s,
                                                                     const std::string& host) {
  auto holder = std::make_unique<TlsHolder>();
  ErrorCode ec;
  holder->context.set_verify_mode(ssl::verify_peer, ec);
  if (ep.trust_pem) {
    holder->context.add_certificate_authority(asio::buffer(*ep.trust_pem), ec);
  } else {
    // The length is found from the zero byte placed after the bundle.
    const std::string_view roots(kavro_ctrader_roots_ref);
    holder->context.add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
  }
  if (ec) return std::unexpected(net_text(ec.message()));
  // One name serves for SNI, the certificate check and the Host field, while the TCP connection
  // still goes to host. This lets a loopback address present a certificate issued for another
  // name.
  const std::string name = ep.server_name.value_or(host);
  auto t = std::make_unique<TlsTransport>(std::move(holder), s);
  auto& inner = t->inner();
  auto& tls = inner.ws().next_layer();
  // The name travels in the first handshake message, so it has to be set before async_handshake,
  // as does the verify callback below.
  if (SSL_set_tlsext_host_name(tls.native_handle(), name.c_str()) != 1)
    return std::unexpected(net_text("nome del server TLS non valido"));
  tls.set_verify_callback(ssl::host_name_verification(name));
  if (auto c = inner.connect(host, ep.port); !c) return std::unexpected(c.error());
  beast::get_lowest_layer(inner.ws()).expires_never();
  bool done = false;
  tls.async_handshake(ssl::stream_base::client, [&](const ErrorCode& e) {
    ec = e;
    done = true;
  });
  // The handshake runs on the io_context of the inner transport, to which its stream belongs.
  if (!run_bounded(inner.ioc(), done, s.handshake_timeout)) {
    beast::get_lowest_layer(inner.ws()).close();
    drain(inner.ioc(), done);
    return std::unexpected(net_timeout());
  }
  if (ec) {
    // A server that hangs up during the handshake can show up as either of these two errors; both
    // get the same text.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return std::unexpected(net_text("tls handshake eof"));
    return std::unexpected(net_text(ec.message()));
  }
  if (auto u = inner.upgrade(name, ep.port); !u) return std::unexpected(u.error());
  return std::unique_ptr<WsTransport>(std::move(t));
}

}  // namespace

// The returned function holds its own copies, so it can outlive the arguments and be called again
// for each new connection. Nothing is opened until it is called.
TransportFactory websocket_transport_factory(CtraderEndpoints endpoints, CtraderConnectionSettings settings) {
  return [endpoints = std::move(endpoints), settings](bool demo)
             -> std::expected<std::unique_ptr<WsTransport>, ConnectorError> {
    const std::string& host = demo ? endpoints.demo_host : endpoints.live_host;
    return endpoints.tls ? open_tls(endpoints, settings, host) : open_plain(endpoints, settings, host);
  };
}

}  // namespace kavro::connectors::ctrader
