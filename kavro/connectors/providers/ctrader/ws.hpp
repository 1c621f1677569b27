// One cTrader Open API connection and the request exchange on it.
//
// A connection carries one request at a time: the caller writes a request
// and reads frames until its reply has come, writing heartbeats while it
// waits. Nothing runs in the background. The transport underneath (a
// WebSocket over TLS, or plain on loopback) is behind WsTransport, so the
// exchange runs the same on a scripted transport with virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/connectors/providers/ctrader/protocol.hpp"

namespace kavro::connectors::ctrader {

using Millis = std::chrono::milliseconds;

struct CtraderConnectionSettings {
  Millis request_timeout{60'000};
  Millis heartbeat_interval{10'000};
  Millis request_spacing{25};
  Millis history_spacing{250};
  std::uint32_t max_retries = 3;
  // Bounds of resolving and connecting, of the TLS handshake and of the
  // WebSocket upgrade, each on its own.
  Millis connect_timeout{15'000};
  Millis handshake_timeout{15'000};
  // Rate-limit waits are divided by this (tests and the developer tool).
  std::uint32_t wait_divisor = 1;
};

// A monotonic clock and a sleeper; the default reads and sleeps for real.
class CtraderClock {
 public:
  virtual ~CtraderClock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now();
  virtual void sleep(Millis d);
};
[[nodiscard]] std::shared_ptr<CtraderClock> real_ctrader_clock();

struct WsEvent {
  enum class Kind { Text, Close, Ended, Error, Other, Timeout };
  Kind kind = Kind::Timeout;
  std::string text;  // Text: the message; Error: the error's text
};

// The message stream of one connection. read waits at most `max_wait` for the
// next message; a wait that runs out leaves the read in flight for the next call.
class WsTransport {
 public:
  virtual ~WsTransport() = default;
  [[nodiscard]] virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  [[nodiscard]] virtual WsEvent read(Millis max_wait) = 0;
  // Writes a Close frame without code or reason, then drops the connection.
  virtual void close() = 0;
};

// Where connections go. Hosts of the live and demo servers, or one loopback
// endpoint for both; TLS unless the endpoint is plain ws://.
struct CtraderEndpoints {
  std::string live_host = "live.ctraderapi.com";
  std::string demo_host = "demo.ctraderapi.com";
  std::uint16_t port = 5036;
  bool tls = true;
  // Test only: the roots to trust instead of the program's own list.
  std::optional<std::string> trust_pem;
  // Test only: the server name to send and check instead of the host.
  std::optional<std::string> server_name;
};

// Endpoints from a loopback base URL ("ws://127.0.0.1:P" or "wss://…"):
// both environments go there. "configurazione: …" for anything else.
[[nodiscard]] std::expected<CtraderEndpoints, ConnectorError> endpoints_from_base_url(std::string_view url);

using TransportFactory =
    std::function<std::expected<std::unique_ptr<WsTransport>, ConnectorError>(bool demo)>;

// Beast WebSocket connections to the endpoints.
[[nodiscard]] TransportFactory websocket_transport_factory(CtraderEndpoints endpoints,
                                                           CtraderConnectionSettings settings);

struct CtraderConnection {
  std::unique_ptr<WsTransport> transport;
  CtraderConnectionSettings settings;
  std::shared_ptr<CtraderClock> clock;
  std::chrono::steady_clock::time_point last_send{};
  std::optional<std::chrono::steady_clock::time_point> last_request;
  std::optional<std::chrono::steady_clock::time_point> last_history_request;
  std::uint64_t message_counter = 0;
  std::uint64_t requests_sent = 0;
};

[[nodiscard]] std::expected<CtraderConnection, ConnectorError> connect_ctrader(
    const TransportFactory& factory, const CtraderConnectionSettings& settings, std::shared_ptr<CtraderClock> clock,
    bool demo);
// Close frame, then the connection is dropped; never fails.
void close_ctrader_connection(CtraderConnection& connection);
// Drops the connection without a closing handshake.
void release_ctrader_connection(CtraderConnection& connection);

[[nodiscard]] std::expected<void, ConnectorError> send_frame(CtraderConnection& connection, std::string_view text);
[[nodiscard]] std::expected<void, ConnectorError> send_heartbeat(CtraderConnection& connection);
// One read-only request; its reply's payload (an empty object when it had none).
[[nodiscard]] std::expected<Value, ConnectorError> ctrader_request(CtraderConnection& connection,
                                                                   const CtraderRequest& request);

}  // namespace kavro::connectors::ctrader
