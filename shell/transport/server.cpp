#include "shell/transport/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include <array>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kavro/app/error.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/security/secret.hpp"
#include "shell/asio_executors.hpp"
#include "shell/assets.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/transport/acl.hpp"
#include "shell/transport/frame_head.hpp"
#include "shell/transport/length_guard.hpp"
#include "shell/transport/refusal_log.hpp"
#include "shell/transport/security.hpp"
#include "shell/transport/wiping_allocator.hpp"

namespace kavro::shell {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace json = core::json;

namespace {

// Requests may carry secrets as arguments (backup passphrases, keys,
// account credentials): their buffers are wiped once read, and their blocks
// when freed.
using SecretBody = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using Request = http::request<SecretBody>;
using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

// A read buffer larger than this is given back after a request rather than
// wiped whole after every later one.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// An answer at least this large hands the freed heap back once written.
constexpr std::size_t kReleaseAfterBytes = std::size_t{16} << 20;

// Zeroes a message's bytes and drops them.
void wipe_message(ReadBuffer& b) {
  auto data = b.data();
  if (data.size() != 0) security::wipe(data.data(), data.size());
  b.consume(b.size());
}

// Zeroes the buffer's block but for the bytes still unread (a pipelined
// request): the parser has consumed what it read, so those bytes are no
// longer among the buffer's data.
void wipe_spare(ReadBuffer& b) {
  if (b.capacity() == b.size()) return;
  // prepare() moves unread bytes to the front and returns the rest.
  auto spare = b.prepare(b.capacity() - b.size());
  security::wipe(spare.data(), spare.size());
}

// Gives back a large empty buffer (the allocator wipes the block), then
// shows the block to a test that asked to see it.
void after_read(ReadBuffer& b, const ServerConfig& config, std::string_view route) {
  if (b.size() == 0 && b.capacity() > kKeptBufferBytes) b.shrink_to_fit();
  if (config.inspect_read_buffer && b.size() == 0) {
    auto whole = b.prepare(b.capacity());
    config.inspect_read_buffer(route, std::string_view(static_cast<const char*>(whole.data()), whole.size()));
  }
}

// Wipes a tree's texts when the scope ends, whichever way it ends.
struct WipeTexts {
  explicit WipeTexts(json::Value& t) : tree(t) {}
  json::Value& tree;
  WipeTexts(const WipeTexts&) = delete;
  WipeTexts& operator=(const WipeTexts&) = delete;
  ~WipeTexts() { args::wipe_texts(tree); }
};

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string json_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}
std::optional<std::string_view> header(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Headers every response carries on a TCP listener any local program can reach.
template <class Res>
void common_headers(Res& res) {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("Cross-Origin-Opener-Policy", "same-origin");
  res.set("Referrer-Policy", "no-referrer");
}

http::response<http::string_body> plain(unsigned version, http::status status, bool ipc) {
  http::response<http::string_body> res{status, version};
  common_headers(res);
  if (ipc) res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]);
      int l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The error a call gets when its text is refused by the reader.
std::string unreadable_error(const json::Error& e) { return app::AppError::invalid_input(e.display()).to_json(); }

// A connection without a valid token waits at most this long for its next
// request head once it has been served; a token holder waits this long.
constexpr auto kTokenIdle = std::chrono::seconds(60);
// A body, once its checks have passed, arrives within this.
constexpr auto kBodyTime = std::chrono::seconds(60);
// After a closing answer, what the peer still sends (a refused body) is
// read and dropped for this long, so the close does not reset the
// connection before the peer has read the answer.
constexpr auto kLinger = std::chrono::seconds(2);

class WsSession;
class HttpSession;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Executors& ex, Dispatcher& d, SecretStore& s, const AssetTable& a, ServerConfig c)
      : executors(ex),
        dispatcher(d),
        secrets(s),
        assets(a),
        config(std::move(c)),
        acceptor(net_io(ex)),
        idle_timer(net_io(ex)) {}

  Executors& executors;
  Dispatcher& dispatcher;
  SecretStore& secrets;
  const AssetTable& assets;
  ServerConfig config;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  asio::steady_timer idle_timer;
  // Net thread only.
  std::set<std::shared_ptr<WsSession>> sessions;
  std::size_t connections = 0;
  // Connections that have shown no valid token yet, oldest first (net only).
  std::map<std::uint64_t, std::weak_ptr<HttpSession>> unauthenticated;
  std::uint64_t next_connection = 0;
  RefusalLog refusals;
  std::size_t windows = 0;
  bool ever_connected = false;
  bool stopping = false;

  void do_accept();
  // Makes room for one more connection: drops the oldest connection without
  // a token when the cap or the share without tokens is reached. False when
  // every place is held by token holders.
  bool make_room();
  void window_opened();
  void window_closed();
  // Hands a call to the dispatcher on main.
  void deliver(Call call);
};

namespace {

using ServerImpl = Server::Impl;

// One outgoing WebSocket message: head + body + tail, the body either owned
// (a result) or shared (an event payload sent to several pages).
struct Frame {
  std::string head;
  std::string body;
  std::shared_ptr<const std::string> shared;
  std::string tail;
  [[nodiscard]] std::size_t size() const {
    return head.size() + (shared ? shared->size() : body.size()) + tail.size();
  }
  [[nodiscard]] std::array<asio::const_buffer, 3> buffers() const {
    const std::string& b = shared ? *shared : body;
    return {asio::buffer(head), asio::buffer(b), asio::buffer(tail)};
  }
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<ServerImpl> server, std::string label,
            std::optional<std::uint64_t> print_job)
      : ws_(std::move(socket)),
        idle_timer_(ws_.get_executor()),
        server_(std::move(server)),
        label_(std::move(label)),
        print_job_(print_job) {}

  void start(Request req) {
    // Beast re-arms its idle timer at every read (a timerfd update per
    // message); the idle limit is kept by our own timer instead, armed once
    // and pushed on only when it fires. The handshake and close limits stay
    // Beast's.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, "kavro.v1");
      common_headers(res);
    }));
    // The limit is ours (see on_read); Beast's own would reset mid-message.
    // (A length with its top bit set, which no frame may have, is refused
    // by the guard beneath with 1002.)
    ws_.read_message_max(std::numeric_limits<std::uint64_t>::max() >> 1);
    ws_.auto_fragment(false);
    auto self = shared_from_this();
    ws_.async_accept(req, [self](beast::error_code ec) { self->on_accept(ec); });
  }

  [[nodiscard]] const std::string& label() const { return label_; }

  void send_reply(const std::string& id, bool ok, std::string json_text) {
    Frame f;
    if (json_text.size() > kMaxAnswerBytes) {
      // It could never leave the queue: the page gets an error it shows
      // instead of a dropped connection and a reconnect that asks again.
      logger("kavro::shell")->warn("answer of {} bytes refused: over the outbound limit", json_text.size());
      ok = false;
      json_text = app::AppError(app::code::kInternal, kAnswerTooLarge).to_json();
    }
    f.head = (ok ? R"({"t":"ok","id":)" : R"({"t":"err","id":)") + id + (ok ? R"(,"value":)" : R"(,"error":)");
    f.body = std::move(json_text);
    f.tail = "}";
    enqueue(std::move(f));
  }

  void deliver_event(const std::string& event_json, const std::string& event_name,
                     const std::shared_ptr<const std::string>& payload) {
    for (const auto& [handler, name] : subs_) {
      if (name != event_name) continue;
      Frame f;
      f.head = R"({"t":"event","event":)" + event_json + R"(,"handler":)" + std::to_string(handler) + R"(,"payload":)";
      f.shared = payload;
      f.tail = "}";
      enqueue(std::move(f));
    }
  }

  void close(websocket::close_code code) {
    if (closing_) return;
    closing_ = true;
    auto self = shared_from_this();
    ws_.async_close(code, [self](beast::error_code) {
      beast::error_code ignored;
      self->ws_.next_layer().next_layer().socket().close(ignored);
    });
  }

  void abort() {
    idle_timer_.cancel();
    beast::error_code ignored;
    ws_.next_layer().next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().next_layer().socket().close(ignored);
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) {
      finished();
      return;
    }
    accepted_ = true;
    last_read_ = std::chrono::steady_clock::now();
    wait_idle(last_read_ + server_->config.ws_idle_timeout);
    server_->sessions.insert(shared_from_this());
    server_->window_opened();
    Frame hello;
    hello.head = R"({"t":"hello","label":)" + json_string(label_) + R"(,"version":)" + json_string(kVersion) + "}";
    enqueue(std::move(hello));
    do_read();
  }

  // Reads a message in pieces so that one over the limit is drained to its
  // end before the 1009 close: closing while the page is still sending would
  // reset the connection and lose the close frame.
  void do_read() {
    auto self = shared_from_this();
    ws_.async_read_some(buffer_, 64 * 1024, [self](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  // Fires at the earliest moment the connection could have been idle too
  // long; reads since then move the deadline on.
  void wait_idle(std::chrono::steady_clock::time_point deadline) {
    idle_timer_.expires_at(deadline);
    std::weak_ptr<WsSession> weak = weak_from_this();
    idle_timer_.async_wait([weak](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->done_) return;
      auto next = self->last_read_ + self->server_->config.ws_idle_timeout;
      if (std::chrono::steady_clock::now() < next) {
        self->wait_idle(next);
        return;
      }
      self->abort();
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      finished();
      return;
    }
    last_read_ = std::chrono::steady_clock::now();
    if (!ws_.got_text()) {
      close(websocket::close_code::unknown_data);
      return;
    }
    if (oversize_ || buffer_.size() > kMaxMessageBytes) {
      oversize_ = true;
      wipe_message(buffer_);
      if (ws_.is_message_done()) {
        close(websocket::close_code::too_big);
        return;
      }
      do_read();
      return;
    }
    if (!ws_.is_message_done()) {
      do_read();
      return;
    }
    std::string_view text(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
    const bool handled = handle_frame(text);
    wipe_message(buffer_);
    after_read(buffer_, server_->config, "ws");
    if (!handled) {
      close(websocket::close_code::bad_payload);
      return;
    }
    do_read();
  }

  bool handle_frame(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
      // Well-formed JSON the reader refuses is one bad call, not a broken
      // connection: the other calls in flight go on.
      auto id = answerable_id(text);
      if (!id) return drop_call_without_id(text);
      send_reply(*id, false, unreadable_error(parsed.error()));
      return true;
    }
    // What is left once the arguments are taken (or all of a refused frame).
    WipeTexts wipe{*parsed};
    json::Object* obj = parsed->as_object();
    if (obj == nullptr) return false;
    const json::Value* t = obj->find("t");
    const json::Value* id = obj->find("id");
    const json::Value* cmd = obj->find("cmd");
    if (t == nullptr || t->as_string() == nullptr || *t->as_string() != "invoke") return false;
    if (id == nullptr || id->as_number() == nullptr || !id->as_number()->is_integer()) return drop_call_without_id(text);
    if (cmd == nullptr || cmd->as_string() == nullptr) return false;
    std::string id_text(id->as_number()->lexeme());
    std::string name = *cmd->as_string();
    json::Value args = json::Value::object();
    if (json::Value* a = obj->find("args")) args = std::move(*a);
    invoke(std::move(id_text), std::move(name), std::move(args));
    return true;
  }

  void invoke(std::string id, std::string name, json::Value args);

  // True (the connection stays) for a call no reply can name; false (the
  // connection closes) for anything else.
  bool drop_call_without_id(std::string_view text) {
    if (!call_without_usable_id(text)) return false;
    logger("kavro::shell")->warn("interface call dropped: its id cannot be answered");
    return true;
  }

  void enqueue(Frame f) {
    if (closing_) return;
    queued_ += f.size();
    if (queued_ > kMaxQueuedBytes) {
      // A page that does not read: drop it; it reconnects.
      logger("kavro::shell")->warn("interface connection closed: outbound queue full");
      close(websocket::close_code::policy_error);
      return;
    }
    queue_.push_back(std::move(f));
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.text(true);
    auto self = shared_from_this();
    ws_.async_write(queue_.front().buffers(), [self](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    const std::size_t written = queue_.front().size();
    queued_ -= written;
    queue_.pop_front();
    // A large answer leaves its pages with the process: give them back.
    if (written >= kReleaseAfterBytes) core::release_free_heap();
    if (ec) {
      writing_ = false;
      queue_.clear();
      queued_ = 0;
      return;
    }
    if (!queue_.empty() && !closing_) {
      do_write();
    } else {
      writing_ = false;
    }
  }

  void finished() {
    if (done_) return;
    done_ = true;
    idle_timer_.cancel();
    auto self = shared_from_this();
    if (accepted_) {
      server_->sessions.erase(self);
      server_->window_closed();
    }
    server_->connections--;
  }

  websocket::stream<LengthGuardStream<beast::tcp_stream>> ws_;
  asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_read_;
  ReadBuffer buffer_;
  std::shared_ptr<ServerImpl> server_;
  std::string label_;
  std::optional<std::uint64_t> print_job_;
  std::deque<Frame> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool accepted_ = false;
  bool done_ = false;
  bool oversize_ = false;
  std::map<std::uint64_t, std::string> subs_;  // handler id -> event name
};

class WsReply final : public ReplySink {
 public:
  WsReply(std::weak_ptr<WsSession> s, std::string id, asio::io_context& net) : s_(std::move(s)), id_(std::move(id)), net_(net) {}
  void reply(bool ok, std::string json_text) override {
    asio::post(net_, [s = s_, id = std::move(id_), ok, j = std::move(json_text)]() mutable {
      if (auto sp = s.lock()) sp->send_reply(id, ok, std::move(j));
    });
  }
  void drop_connection() override {
    asio::post(net_, [s = s_] {
      if (auto sp = s.lock()) sp->abort();
    });
  }
  // The session lives while its connection is open.
  [[nodiscard]] bool caller_gone() const override { return s_.expired(); }

 private:
  std::weak_ptr<WsSession> s_;
  std::string id_;
  asio::io_context& net_;
};

void WsSession::invoke(std::string id, std::string name, json::Value args) {
  WipeTexts wipe{args};  // moved-from (empty) when a call takes the arguments
  AclDecision acl = check_plugin(name, label_);
  switch (acl.action) {
    case PluginAction::NotPlugin: {
      auto sink = std::make_shared<WsReply>(weak_from_this(), std::move(id), net_io(server_->executors));
      Call call(std::move(name), args::Payload(std::move(args)), label_, sink, &server_->dispatcher.services());
      call.set_print_job(print_job_);
      server_->deliver(std::move(call));
      return;
    }
    case PluginAction::Refused: send_reply(id, false, acl.refusal); return;
    case PluginAction::Version: send_reply(id, true, json_string(kVersion)); return;
    case PluginAction::SetTheme: send_reply(id, true, "null"); return;
    case PluginAction::Listen: {
      const json::Value* ev = args.find("event");
      const json::Value* h = args.find("handler");
      if (ev == nullptr || ev->as_string() == nullptr || h == nullptr || h->as_number() == nullptr ||
          h->as_number()->kind != json::NumberKind::Unsigned) {
        send_reply(id, false, Outcome::text("invalid args for command plugin:event|listen").json);
        return;
      }
      std::uint64_t handler = h->as_number()->u;
      subs_[handler] = *ev->as_string();
      // The handler id doubles as the event id, so it survives reconnects.
      send_reply(id, true, std::to_string(handler));
      return;
    }
    case PluginAction::Unlisten: {
      const json::Value* eid = args.find("eventId");
      if (eid != nullptr && eid->as_number() != nullptr && eid->as_number()->kind == json::NumberKind::Unsigned) {
        subs_.erase(eid->as_number()->u);
      }
      send_reply(id, true, "null");
      return;
    }
  }
}

// ---- HTTP -------------------------------------------------------------------

class HttpSession;

class HttpReply final : public ReplySink {
 public:
  // Holds the session: nothing else keeps it while the command runs.
  HttpReply(std::shared_ptr<HttpSession> s, unsigned version, bool keep_alive, asio::io_context& net)
      : s_(std::move(s)), version_(version), keep_alive_(keep_alive), net_(net) {}
  void reply(bool ok, std::string json_text) override;
  [[nodiscard]] bool caller_gone() const override;

 private:
  std::shared_ptr<HttpSession> s_;
  unsigned version_;
  bool keep_alive_;
  asio::io_context& net_;
};

// Where a request goes once its head has passed the checks.
enum class Route { Asset, Session, Ws, Invoke };

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<ServerImpl> server, std::uint64_t seq)
      : stream_(std::move(socket)), server_(std::move(server)), seq_(seq) {}
  ~HttpSession() {
    if (!upgraded_) release_place();
    if (unauthenticated_) server_->unauthenticated.erase(seq_);
    security::wipe(drain_.data(), drain_.size());
  }

  void start() {
    server_->unauthenticated.emplace(seq_, weak_from_this());
    unauthenticated_ = true;
    do_read();
  }

  // Dropped to make room: its place is free at once.
  void evict() {
    unauthenticated_ = false;  // the caller took it off the list
    release_place();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // True once the peer has closed or reset the connection. Asked from the
  // command's thread while no read or write is under way on the socket
  // (the next request is read only after the answer), so it only peeks.
  [[nodiscard]] bool peer_gone() {
    char byte = 0;
    const ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  void send(http::response<http::string_body> res) {
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    bool close = !sp->keep_alive();
    auto self = shared_from_this();
    http::async_write(stream_, *sp, [self, sp, close](beast::error_code ec, std::size_t) mutable {
      // A large answer leaves its pages with the process: give them back.
      const bool large = sp->body().size() >= kReleaseAfterBytes;
      sp.reset();
      if (large) core::release_free_heap();
      if (ec || close) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!ec) {
          self->stream_.expires_after(kLinger);
          self->linger();
        }
        return;
      }
      self->do_read();
    });
  }

 private:
  // Drops what still comes in (bounded in time and bytes), then closes.
  void linger() {
    auto self = shared_from_this();
    stream_.async_read_some(asio::buffer(drain_), [self](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kMaxBodyBytes) {
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
        return;
      }
      self->linger();
    });
  }

  void release_place() {
    if (!counted_) return;
    counted_ = false;
    server_->connections--;
  }

  // A valid token or code was shown: the connection keeps its place.
  void authenticated() {
    if (!unauthenticated_) return;
    unauthenticated_ = false;
    server_->unauthenticated.erase(seq_);
  }

  void do_read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // The body's limit depends on the route: it is set once the head passed.
    // (Not boost::none: this Beast compares a length with it as "above".)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (unauthenticated_) {
      stream_.expires_after(server_->config.head_timeout);
    } else {
      stream_.expires_after(kTokenIdle);
    }
    auto self = shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) {
      send(plain(11, http::status::request_header_fields_too_large, false));
      return;
    }
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    auto refusal = check_head(parser_->get());
    if (refusal) {
      // Refused before its body: the body is never read, and the
      // connection ends with the answer.
      send(std::move(*refusal));
      wipe_spare(buffer_);
      after_read(buffer_, server_->config, "http");
      return;
    }
    const std::uint64_t limit = route_ == Route::Invoke ? kMaxBodyBytes : kMaxPlainBodyBytes;
    if (auto length = parser_->content_length(); length && *length > limit) {
      send(plain(11, http::status::payload_too_large, false));
      return;
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) {
      on_read({});
      return;
    }
    stream_.expires_after(kBodyTime);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code e, std::size_t) { self->on_read(e); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      send(plain(11, http::status::payload_too_large, false));
      return;
    }
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    stream_.expires_never();
    handle(parser_->release());
    wipe_spare(buffer_);
    after_read(buffer_, server_->config, "http");
  }

  // The checks a request head must pass before its body is read: the
  // refusal to send, or none (route_ and label_ are set).
  std::optional<http::response<http::string_body>> check_head(const Request& req);
  void handle(Request req);
  void serve_asset(const Request& req, std::string_view path);
  void create_session(const Request& req);
  void invoke(Request& req, std::string_view cmd);
  void upgrade(Request req);

  beast::tcp_stream stream_;
  ReadBuffer buffer_;
  std::optional<http::request_parser<SecretBody>> parser_;
  std::shared_ptr<ServerImpl> server_;
  std::uint64_t seq_;
  Route route_ = Route::Asset;
  std::string label_;  // the token's label on /ipc/invoke and /ipc/ws
  std::optional<std::uint64_t> print_job_;  // and a print page's job
  std::array<char, 4096> drain_{};
  std::size_t drained_ = 0;
  bool upgraded_ = false;
  bool counted_ = true;
  bool unauthenticated_ = false;
};

void HttpReply::reply(bool ok, std::string json_text) {
  asio::post(net_, [sp = std::move(s_), v = version_, ka = keep_alive_, ok, j = std::move(json_text)]() mutable {
    http::response<http::string_body> res{ok ? http::status::ok : http::status::bad_request, v};
    common_headers(res);
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "application/json");
    res.keep_alive(ka);
    res.body() = std::move(j);
    res.prepare_payload();
    sp->send(std::move(res));
  });
}

bool HttpReply::caller_gone() const { return s_ != nullptr && s_->peer_gone(); }

std::optional<http::response<http::string_body>> HttpSession::check_head(const Request& req) {
  unsigned v = req.version();
  auto host = header(req, http::field::host);
  if (!host || !host_allowed(*host, server_->port)) return plain(v, http::status::misdirected_request, false);
  std::string_view target(req.target().data(), req.target().size());
  if (target.empty() || target.front() != '/') return plain(v, http::status::bad_request, false);
  if (req.method() == http::verb::options) return plain(v, http::status::method_not_allowed, false);
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  bool ipc = path == "/ipc" || path.starts_with("/ipc/");
  if (!ipc) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return plain(v, http::status::method_not_allowed, false);
    }
    route_ = Route::Asset;
    return std::nullopt;
  }
  auto verdict = check_origin(header(req, http::field::origin), header(req, "Sec-Fetch-Site"), server_->port,
                              server_->config.dev_origin);
  if (verdict == OriginVerdict::Forbidden) {
    server_->refusals.refused("interface request refused: foreign origin");
    return plain(v, http::status::forbidden, true);
  }
  // Secrets never travel in a URL.
  if (q != std::string_view::npos) return plain(v, http::status::bad_request, true);
  if (path == "/ipc/session") {
    if (req.method() != http::verb::post) return plain(v, http::status::method_not_allowed, true);
    route_ = Route::Session;
    return std::nullopt;
  }
  if (path == "/ipc/ws") {
    if (!websocket::is_upgrade(req)) return plain(v, http::status::bad_request, true);
    auto protocols = header(req, http::field::sec_websocket_protocol);
    std::optional<Grant> grant;
    if (protocols) {
      if (auto t = subprotocol_token(*protocols)) grant = server_->secrets.token_grant(*t);
    }
    if (!grant) {
      server_->refusals.refused("interface connection refused: no valid token");
      return plain(v, http::status::unauthorized, true);
    }
    authenticated();
    label_ = std::move(grant->label);
    print_job_ = grant->print_job;
    route_ = Route::Ws;
    return std::nullopt;
  }
  constexpr std::string_view kInvoke = "/ipc/invoke/";
  if (path.starts_with(kInvoke) && path.size() > kInvoke.size()) {
    if (req.method() != http::verb::post) return plain(v, http::status::method_not_allowed, true);
    auto auth = header(req, http::field::authorization);
    std::optional<Grant> grant;
    if (auth) {
      if (auto t = bearer_token(*auth)) grant = server_->secrets.token_grant(*t);
    }
    if (!grant) {
      server_->refusals.refused("interface request refused: no valid token");
      return plain(v, http::status::unauthorized, true);
    }
    authenticated();
    label_ = std::move(grant->label);
    print_job_ = grant->print_job;
    route_ = Route::Invoke;
    return std::nullopt;
  }
  return plain(v, http::status::not_found, true);
}

void HttpSession::handle(Request req) {
  // The body has been parsed into a tree (or refused) by the time this ends;
  // its block is wiped when freed, but a short body lives inside the string.
  struct WipeBody {
    Request& req;
    ~WipeBody() {
      auto& body = req.body();
      if (!body.empty()) security::wipe(body.data(), body.size());
    }
  } wipe_body{req};
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  switch (route_) {
    case Route::Asset: serve_asset(req, path); return;
    case Route::Session: create_session(req); return;
    case Route::Ws: upgrade(std::move(req)); return;
    case Route::Invoke: invoke(req, path.substr(std::string_view("/ipc/invoke/").size())); return;
  }
}

void HttpSession::serve_asset(const Request& req, std::string_view path) {
  const AssetTable& table = server_->assets;
  const AssetEntry* e = table.resolve(path);
  unsigned v = req.version();
  if (e == nullptr) {
    send(plain(v, http::status::not_found, false));
    return;
  }
  http::response<http::string_body> res{http::status::ok, v};
  common_headers(res);
  res.set(http::field::content_type, beast::string_view(e->content_type.data(), e->content_type.size()));
  bool html = e->path.ends_with(".html");
  if (html) {
    res.set("Content-Security-Policy", build_csp(server_->port, table, *e));
    res.set(http::field::cache_control, "no-store");
  } else if (e->path.starts_with("/assets/")) {
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  } else {
    res.set(http::field::cache_control, "no-cache");
  }
  auto ae = header(req, http::field::accept_encoding);
  bool br = ae && ae->find("br") != std::string_view::npos;
  res.set(http::field::vary, "Accept-Encoding");
  if (br) {
    res.set(http::field::content_encoding, "br");
    res.body() = std::string(table.compressed(*e));
  } else {
    auto body = table.decompress(*e);
    if (!body) {
      send(plain(v, http::status::internal_server_error, false));
      return;
    }
    res.body() = std::move(*body);
  }
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) {
    // Content-Length of the full answer, no body.
    auto len = res.body().size();
    res.body().clear();
    res.content_length(len);
  }
  send(std::move(res));
}

void HttpSession::create_session(const Request& req) {
  unsigned v = req.version();
  auto parsed = json::parse(req.body());
  const json::Value* code = parsed ? parsed->find("code") : nullptr;
  std::optional<Session> session;
  if (code != nullptr && code->as_string() != nullptr) session = server_->secrets.redeem(*code->as_string());
  if (!session) {
    server_->refusals.refused("interface session refused: code used, expired or unknown");
    send(plain(v, http::status::forbidden, true));
    return;
  }
  authenticated();
  if (server_->config.on_redeemed) server_->config.on_redeemed();
  http::response<http::string_body> res{http::status::ok, v};
  common_headers(res);
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::content_type, "application/json");
  res.body() = R"({"label":)" + json_string(session->label) + R"(,"token":)" + json_string(session->token) + "}";
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  send(std::move(res));
}

void HttpSession::invoke(Request& req, std::string_view cmd_path) {
  unsigned v = req.version();
  const std::string* label = &label_;
  std::string name = percent_decode(cmd_path);
  json::Value args = json::Value::object();
  WipeTexts wipe{args};  // moved-from (empty) when a call takes the arguments
  if (!req.body().empty()) {
    auto parsed = json::parse(req.body());
    if (!parsed) {
      // The call's own error, as the page would get it.
      HttpReply(shared_from_this(), v, req.keep_alive(), net_io(server_->executors))
          .reply(false, unreadable_error(parsed.error()));
      return;
    }
    args = std::move(*parsed);
  }
  bool ka = req.keep_alive();
  auto sink = std::make_shared<HttpReply>(shared_from_this(), v, ka, net_io(server_->executors));
  // No event channel on this route: listening is refused.
  AclDecision acl = check_plugin(name, *label);
  if (acl.action == PluginAction::Listen || acl.action == PluginAction::Unlisten) {
    acl = {PluginAction::Refused, Outcome::text("Command " + name + " not allowed by ACL").json};
  }
  switch (acl.action) {
    case PluginAction::NotPlugin:
    {
      Call call(std::move(name), args::Payload(std::move(args)), *label, sink, &server_->dispatcher.services());
      call.set_print_job(print_job_);
      server_->deliver(std::move(call));
      return;
    }
    case PluginAction::Version: sink->reply(true, json_string(kVersion)); return;
    case PluginAction::SetTheme: sink->reply(true, "null"); return;
    default: sink->reply(false, acl.refusal); return;
  }
}

void HttpSession::upgrade(Request req) {
  upgraded_ = true;
  auto ws = std::make_shared<WsSession>(stream_.release_socket(), server_, label_, print_job_);
  ws->start(std::move(req));
}

}  // namespace

// ---- server -------------------------------------------------------------------

void ServerImpl::do_accept() {
  auto self = shared_from_this();
  acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                        [self](beast::error_code ec, tcp::socket socket) {
    if (self->stopping) return;
    if (!ec) {
      set_cloexec(socket.native_handle());
      if (!self->make_room()) {
        self->refusals.refused("interface connection refused: every place is taken by pages");
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        self->connections++;
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(std::move(socket), self, self->next_connection++)->start();
      }
    }
    self->do_accept();
  });
}

bool ServerImpl::make_room() {
  if (connections < kMaxConnections && unauthenticated.size() < kMaxUnauthenticated) return true;
  while (!unauthenticated.empty()) {
    auto oldest = unauthenticated.begin();
    auto session = oldest->second.lock();
    unauthenticated.erase(oldest);
    if (!session) continue;
    session->evict();
    return connections < kMaxConnections;
  }
  return connections < kMaxConnections;
}

void ServerImpl::window_opened() {
  ever_connected = true;
  windows++;
  idle_timer.cancel();
}

void ServerImpl::window_closed() {
  windows--;
  if (windows != 0 || config.serve || stopping || !ever_connected) return;
  idle_timer.expires_after(config.idle_exit);
  auto self = shared_from_this();
  idle_timer.async_wait([self](beast::error_code ec) {
    if (ec || self->windows != 0 || self->stopping) return;
    logger("kavro::shell")->info("no interface page left: exiting");
    if (self->config.on_idle) self->executors.post_main(self->config.on_idle);
  });
}

void ServerImpl::deliver(Call call) {
  auto owned = std::make_shared<Call>(std::move(call));
  Dispatcher* d = &dispatcher;
  executors.post_main([owned, d] {
    if (!d->dispatch(*owned)) owned->refuse(not_found_text(owned->name()));
  });
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::expected<std::unique_ptr<Server>, std::string> Server::bind(Executors& executors, Dispatcher& dispatcher,
                                                                 SecretStore& secrets, const AssetTable& assets,
                                                                 std::uint16_t port, ServerConfig config) {
  auto impl = std::make_shared<Impl>(executors, dispatcher, secrets, assets, std::move(config));
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) set_cloexec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_.load()->port; }

void Server::start_accepting() {
  auto impl = impl_.load();
  asio::post(net_io(impl->executors), [impl] { impl->do_accept(); });
}

void Server::emit(std::string_view event, std::string payload_json) {
  auto payload = std::make_shared<const std::string>(std::move(payload_json));
  auto name = std::make_shared<const std::string>(event);
  auto impl = impl_.load();
  if (!impl) return;  // stopped: nobody left to tell
  asio::post(net_io(impl->executors), [impl, payload, name] {
    std::string event_json = json_string(*name);
    for (const auto& s : impl->sessions) s->deliver_event(event_json, *name, payload);
  });
}

void Server::stop() {
  auto impl = impl_.load();
  if (!impl) return;
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  asio::post(net_io(impl->executors), [impl, done] {
    impl->stopping = true;
    impl->refusals.flush();
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    // Connections still being read (no page yet) end now too.
    auto waiting = std::move(impl->unauthenticated);
    impl->unauthenticated.clear();
    for (auto& [seq, weak] : waiting) {
      if (auto sp = weak.lock()) sp->evict();
    }
    impl->idle_timer.cancel();
    auto sessions = std::move(impl->sessions);
    impl->sessions.clear();
    for (const auto& s : sessions) s->abort();
    // Sessions hold the server and the set held them: dropping the set here
    // breaks that cycle even when their last handlers never run at exit.
    sessions.clear();
    done->set_value();
  });
  // The net thread may already be gone at exit; then nothing is left to close.
  if (!net_io(impl->executors).stopped()) fut.wait_for(std::chrono::seconds(2));
  impl_.store(nullptr);
}

}  // namespace kavro::shell
