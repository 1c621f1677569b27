/*
 * Runs a small HTTP server on a background thread inside the test process. Each constructor sets
 * up its script, handler or TLS context and then calls start(), which binds a loopback port and
 * launches run(). That loop accepts a connection, lets serve() read one request and send one
 * reply, and closes it. The mutex guards the recorded requests and the connection count, which the
 * test thread reads while the server works. The destructor writes a byte to the stop pipe, which
 * ends the poll waits, and then joins the thread.
 */
#include "kavro/net/testing/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace kavro::net::testing {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
// Limits each wait for more bytes, not the whole request, so a slow client that keeps sending is
// not cut off.
constexpr int kReadTimeoutMs = 5000;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Call it straight after the failing call, because perror reads errno.
void die(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

// One accepted connection, plain or TLS.
struct ScriptedServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // A plain socket gives 0 when the peer closes, while TLS folds a close and an error into -1.
  // Callers therefore treat anything not above 0 as the end.
  ssize_t recv(char* buf, std::size_t n) {
    if (ssl == nullptr) return ::recv(fd, buf, n, 0);
    const int got = SSL_read(ssl, buf, static_cast<int>(n));
    return got > 0 ? got : -1;
  }
  void send_all(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE on a plain socket. SSL_write
      // takes no such flag, which is why the TLS constructor ignores the signal for the whole
      // process.
      const ssize_t n = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                       : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went away
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// The pointer refers into headers, so it lasts only as long as this request and its header list
// stay unchanged.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equals_ci(n, name)) return &v;
  }
  return nullptr;
}

namespace {

// KAVRO_FAKE_REPLY_EDITS: lines of "PATH<TAB>FIND<TAB>REPLACE". A routed
// stand-in's reply to PATH (the target without its query) has the first
// FIND in its body replaced by REPLACE, so a check can put one misshapen row
// into a venue's own history without a fixture of its own.
struct ReplyEdit {
  std::string path, find, replace;
};

const std::vector<ReplyEdit>& reply_edits() {
  // The variable is read once, on the first call; changing it later in the process has no effect.
  static const std::vector<ReplyEdit> edits = [] {
    std::vector<ReplyEdit> out;
    const char* env = std::getenv("KAVRO_FAKE_REPLY_EDITS");
    if (env == nullptr) return out;
    std::string_view text(env);
    while (!text.empty()) {
      const auto nl = text.find('\n');
      const std::string_view line = text.substr(0, nl);
      const auto t1 = line.find('\t');
      // A line with fewer than two tabs is skipped, and tabs after the second belong to the
      // replacement. For "/p", tab, "ab", tab, "c", t1 is 2 and t2 is 5, so the text to find is
      // the 2 characters from index 3.
      const auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
      if (t2 != std::string_view::npos) {
        out.push_back({std::string(line.substr(0, t1)), std::string(line.substr(t1 + 1, t2 - t1 - 1)),
                       std::string(line.substr(t2 + 1))});
      }
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
    return out;
  }();
  return edits;
}

void apply_reply_edits(const RecordedRequest& req, ScriptedReply& reply) {
  const std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
  for (const auto& e : reply_edits()) {
    // An empty search text would match at position 0 and insert the replacement there, so it is
    // skipped. Edits run in file order, each on the result of the one before.
    if (e.path != path || e.find.empty()) continue;
    if (const auto at = reply.body.find(e.find); at != std::string::npos) reply.body.replace(at, e.find.size(), e.replace);
  }
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script) : script_(std::move(script)) { start(); }

ScriptedServer::ScriptedServer(Routed, Handler handler) : handler_(std::move(handler)) { start(); }

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script, Tls tls) : script_(std::move(script)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    std::abort();
  }
  // Must be set before start(), since the new thread reads it to choose between TLS and plain
  // HTTP.
  tls_ = ctx;
  // A client that hangs up mid-reply must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  start();
}

void ScriptedServer::start() {
  if (::pipe(stop_pipe_) != 0) die("pipe");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listen_fd_, 16) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  port_ = ntohs(addr.sin_port);
  // Started last, when the pipe, socket and port are ready. The socket already listens, so a
  // client may connect as soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  const char stop = 'x';
  // Nobody reads this byte, so the pipe stays readable and every later poll sees the stop as well.
  // The descriptors and TLS context are released only after the join, when the thread can no
  // longer use them.
  [[maybe_unused]] const auto n = ::write(stop_pipe_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string ScriptedServer::base_url() const {
  return (tls_ != nullptr ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool ScriptedServer::wait_readable(int fd, int timeout_ms) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // A stop wins even when the descriptor is ready too. Hang-ups and errors count as readable so
  // that the next recv or accept reports them.
  return n > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ScriptedServer::wait_readable(Conn& conn, int timeout_ms) const {
  // Bytes OpenSSL has already decrypted are invisible to poll; without this check the wait could
  // time out with data at hand.
  if (conn.ssl != nullptr && SSL_pending(conn.ssl) > 0) return true;
  return wait_readable(conn.fd, timeout_ms);
}

bool ScriptedServer::pause(std::chrono::milliseconds d) const {
  if (d.count() <= 0) return true;
  pollfd fds[1] = {{stop_pipe_[0], POLLIN, 0}};
  // Sleeps by polling the stop pipe: 0 means the full time passed. The early return above matters,
  // as a negative timeout would make poll wait without limit.
  return ::poll(fds, 1, static_cast<int>(d.count())) == 0;
}

void ScriptedServer::run() {
  while (wait_readable(listen_fd_, -1)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // Counted before the handshake, so a client that rejects the certificate shows up in
      // connections() but not in requests().
      ++connections_;
    }
    Conn conn{fd, nullptr};
    if (tls_ != nullptr) {
      // SSL_accept reads the socket without going through wait_readable, so this 5 second receive
      // timeout is what stops a silent client from holding the thread.
      timeval limit{kReadTimeoutMs / 1000, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
      SSL_set_fd(conn.ssl, fd);
      if (SSL_accept(conn.ssl) == 1) serve(conn);
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    } else {
      serve(conn);
    }
    ::close(fd);
  }
}

// A request that is malformed, too large or too slow is neither recorded nor answered; returning
// makes run() close the connection.
void ScriptedServer::serve(Conn& conn) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buf[8192];
  // Searches the whole buffer after each read, because the blank line may be split across two
  // reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead || !wait_readable(conn, kReadTimeoutMs)) return;
    const ssize_t n = conn.recv(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  RecordedRequest req;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return;
  req.method = request_line.substr(0, sp1);
  // For "GET /a?b=1 HTTP/1.1" the first space is at 3 and the last at 10, so the target is the 6
  // characters from index 4.
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    // The last header has no line break, as head was cut before the blank line; pos then passes
    // the end and the loop stops.
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(pos, e - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    pos = e + 2;
  }
  std::size_t content_length = 0;
  if (const std::string* cl = req.header("content-length")) content_length = std::strtoul(cl->c_str(), nullptr, 10);
  if (content_length > kMaxBody) return;
  // Part of the body may have arrived along with the head. Bytes beyond Content-Length are trimmed
  // below, so a request without that header is recorded with an empty body.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < content_length) {
    if (!wait_readable(conn, kReadTimeoutMs)) return;
    const ssize_t n = conn.recv(buf, sizeof buf);
    if (n <= 0) return;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  req.body.resize(std::min(req.body.size(), content_length));

  ScriptedReply reply;
  if (handler_) {
    // Called without the lock, so a handler may call requests() without deadlock; the current
    // request is not in that list yet.
    reply = handler_(req);
    apply_reply_edits(req, reply);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before any reply goes out, so a client that has its answer can rely on finding the
    // request in requests().
    requests_.push_back(std::move(req));
    if (!handler_ && next_ < script_.size()) {
      reply = script_[next_++];
    } else if (!handler_) {
      reply.status = 599;
      reply.body = "unscripted";
    }
  }
  if (!pause(reply.stall_before_headers)) return;
  // Checked after the stall, so a reply with both set waits first and then closes.
  if (reply.drop) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
  for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
  if (!reply.close_delimited) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (reply.stall_in_body.count() > 0) {
    // A 5 byte body goes out as 2 bytes, then 3. Content-Length, when sent, already names the full
    // size, so the client knows more is due.
    const std::size_t half = reply.body.size() / 2;
    conn.send_all(out + reply.body.substr(0, half));
    if (!pause(reply.stall_in_body)) return;
    conn.send_all(std::string_view(reply.body).substr(half));
  } else {
    conn.send_all(out + reply.body);
  }
}

}  // namespace kavro::net::testing
