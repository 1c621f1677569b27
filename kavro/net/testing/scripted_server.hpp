// A scripted HTTP/1.1 server for tests: listens on 127.0.0.1 only, answers
// each request with the next reply of its script (one connection at a time,
// each closed after its reply) and records every request it receives, so a
// test can prove that a refused request never reached it. With a
// certificate and key (PEM files, e.g. signed by a throw-away CA the test
// made) it speaks TLS instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavro::net::testing {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long after reading the request before sending anything.
  std::chrono::milliseconds stall_before_headers{0};
  // Send the headers and the first half of the body, then wait this long.
  std::chrono::milliseconds stall_in_body{0};
  // Send no Content-Length: the body ends when the connection closes.
  bool close_delimited = false;
  // Close the connection without sending anything.
  bool drop = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, ASCII case ignored; empty when none.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

class ScriptedServer {
 public:
  // Requests beyond the script get 599 "unscripted".
  explicit ScriptedServer(std::vector<ScriptedReply> script);
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };
  ScriptedServer(std::vector<ScriptedReply> script, Tls tls);
  // A routed server: every request is answered by `handler` (called on the
  // server's thread, one request at a time), so a venue stand-in can serve
  // its paging and errors from data rather than from a fixed script.
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
  struct Routed {};
  ScriptedServer(Routed, Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", "https://..." in TLS mode.
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // TCP connections accepted, whether or not a request followed.
  [[nodiscard]] std::size_t connections() const;

 private:
  void run();
  struct Conn;
  void serve(Conn& conn);
  bool wait_readable(int fd, int timeout_ms) const;
  bool wait_readable(Conn& conn, int timeout_ms) const;
  bool pause(std::chrono::milliseconds d) const;  // false when stopping

  void start();

  std::vector<ScriptedReply> script_;
  void* tls_ = nullptr;  // SSL_CTX, when serving TLS
  Handler handler_;
  std::size_t next_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

}  // namespace kavro::net::testing
