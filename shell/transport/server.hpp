// The loopback server: the packed interface and the command channel on
// 127.0.0.1 only.
//
// Routes
//   GET  /...                 packed assets (lookup fallbacks end at index.html)
//   POST /ipc/session         {code} -> {token,label}; one-time code redeemed
//   GET  /ipc/ws              WebSocket; Sec-WebSocket-Protocol
//                             "kavro.v1, kavro.token.<token>", answered "kavro.v1"
//   POST /ipc/invoke/<cmd>    body = args, Authorization: Bearer <token>;
//                             200 + value or 400 + error (same JSON types)
// Every request: Host must be exactly 127.0.0.1:<port> (else 421); only
// origin-form targets. On /ipc/*: a foreign Origin or a cross-site
// Sec-Fetch-Site is 403, a missing or unknown token 401, a query 400;
// OPTIONS is 405 and no CORS header is ever sent.
//
// WebSocket frames (JSON text): in {"t":"invoke","id":N,"cmd":"...","args":{...}};
// out {"t":"hello",...}, {"t":"ok","id":N,"value":V}, {"t":"err","id":N,"error":E},
// {"t":"event","event":"...","handler":H,"payload":P}. Values and payloads
// are spliced in as the texts they are. A binary frame closes with 1003, bad
// JSON or a frame without id/cmd with 1007, a message over 8 MiB with 1009,
// an outbound queue over 64 MiB with 1008.
//
// Limits: header 8 KiB, body 8 MiB (16 KiB but on /ipc/invoke), 32
// connections. A body is read only once its request's Host, Origin, route
// and token checks have passed; a refused request closes its connection
// unread. A connection without a valid token must complete each request
// head within head_timeout (also the longest it may sit idle between
// requests); at most 24 such connections are kept, the oldest being dropped
// for a new one, so the last 8 places stay for the page's own connections.
// Refusals are logged through a RefusalLog (rate-limited per kind). All
// socket work runs on the net executor; dispatch runs on main.
//
// A frame the strict parser refuses although it is well-formed JSON (a lone
// surrogate escape, a number too large, nesting too deep) is answered as
// its call's invalid_input error; the POST route answers any unreadable
// body the same way, with 400.
//
// Arguments may hold secrets (passphrases, keys, credentials). The read
// buffers, request bodies and argument trees are overwritten with zeros once
// a request or message is handled and a call answered, and freed blocks are
// wiped too; nothing is copied for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace kavro::shell {

class Executors;
class Dispatcher;
class SecretStore;
struct AssetTable;

struct ServerConfig {
  // Extra Origin allowed on /ipc/* (debug builds, the interface's dev server).
  std::string dev_origin;
  // No exit when the last page goes away (tests, CI).
  bool serve = false;
  std::chrono::milliseconds idle_exit{10'000};
  // A WebSocket that sends nothing for this long is closed.
  std::chrono::milliseconds ws_idle_timeout{300'000};
  // A connection without a valid token that has not completed a request
  // head for this long is closed.
  std::chrono::milliseconds head_timeout{5'000};
  // Called on main when no page has been connected for idle_exit after one was.
  std::function<void()> on_idle;
  // Called on net whenever a code was redeemed (the opener deletes its page).
  std::function<void()> on_redeemed;
  // Tests: called on net after a request ("http") or a WebSocket message
  // ("ws") was handled and its read buffer wiped, with that buffer's whole
  // block; unset, nothing is looked at.
  std::function<void(std::string_view route, std::string_view block)> inspect_read_buffer;
};

inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// The largest answer one WebSocket frame carries (the rest of the queue's
// room is for events); a larger one is answered with kAnswerTooLarge.
inline constexpr std::size_t kMaxAnswerBytes = kMaxQueuedBytes - 1024 * 1024;
inline constexpr std::string_view kAnswerTooLarge =
    "risposta troppo grande per l'interfaccia: restringi il periodo o i conti selezionati";
inline constexpr std::size_t kMaxConnections = 32;
// Places kept for connections that have shown a valid token.
inline constexpr std::size_t kReservedConnections = 8;
inline constexpr std::size_t kMaxUnauthenticated = kMaxConnections - kReservedConnections;
inline constexpr std::size_t kMaxPlainBodyBytes = 16 * 1024;

class Server {
 public:
  // Binds 127.0.0.1:<port> (0: any free port); accepting starts later.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string> bind(Executors& executors,
                                                                                Dispatcher& dispatcher,
                                                                                SecretStore& secrets,
                                                                                const AssetTable& assets,
                                                                                std::uint16_t port,
                                                                                ServerConfig config);
  ~Server();

  [[nodiscard]] std::uint16_t port() const;
  void start_accepting();
  // Any thread; never blocks; every session forwards to its own listeners.
  void emit(std::string_view event, std::string payload_json);
  // Closes the listener and every connection.
  void stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  // Read by emit() on any thread while stop() clears it.
  std::atomic<std::shared_ptr<Impl>> impl_;
};

}  // namespace kavro::shell
