// A loopback WebSocket server for the cTrader connector's tests and the
// developer tool: plain ws, or TLS with a given certificate and key. Each
// connection runs on its own thread; every text frame received is recorded,
// and a handler answers it with a list of actions (frames to send, pauses,
// a Close, a dropped TCP connection).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavro::connectors::ctrader::testing {

struct ServerAction {
  enum class Kind { Send, Pause, Close, Drop };
  Kind kind = Kind::Send;
  std::string text;
  std::chrono::milliseconds pause{0};

  static ServerAction send(std::string t) { return {Kind::Send, std::move(t), {}}; }
  static ServerAction wait(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
  static ServerAction close() { return {Kind::Close, {}, {}}; }
  static ServerAction drop() { return {Kind::Drop, {}, {}}; }
};

struct ReceivedFrame {
  std::size_t connection = 0;  // from 0, in accept order
  std::string text;
  std::chrono::steady_clock::time_point at;
};

struct WsServerOptions {
  // Both set: TLS with this certificate chain and key (PEM).
  std::optional<std::string> cert_pem;
  std::optional<std::string> key_pem;
  // Accept TCP connections and then say nothing (no TLS, no upgrade).
  bool stall_handshake = false;
};

class WsServer {
 public:
  using Handler = std::function<std::vector<ServerAction>(const ReceivedFrame&)>;
  WsServer(WsServerOptions options, Handler handler);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "ws://127.0.0.1:P" or "wss://127.0.0.1:P".
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<ReceivedFrame> frames() const;
  [[nodiscard]] std::size_t connections() const;
  // Close frames received from clients.
  [[nodiscard]] std::size_t closes_received() const;
  // The client's call returns once its Close is written; this server's
  // thread reads it later. Waits until `count` have been read or `limit`
  // has passed, and returns how many were.
  [[nodiscard]] std::size_t wait_for_closes(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::connectors::ctrader::testing
