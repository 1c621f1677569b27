/*
 * Sends requests over one cTrader connection and waits for each answer in turn. ctrader_request()
 * spaces the requests, tags each with a fresh id, reads events until the matching reply or an
 * error arrives, and retries when the server limits the rate. The timestamps and counters it
 * relies on live in the CtraderConnection, which has no lock here and so must not be used by two
 * threads at once. All waiting and timing goes through the connection's clock.
 */
#include "kavro/connectors/providers/ctrader/ws.hpp"

#include <algorithm>
#include <thread>

#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::ctrader {

namespace {

using Clock = std::chrono::steady_clock;

ConnectorError net_text(std::string text) {
  return ConnectorError::network({net::NetError::Kind::Network, std::move(text), 0, {}});
}

ConnectorError net_timeout() { return ConnectorError::network({net::NetError::Kind::Timeout, {}, 0, {}}); }

Millis since(const CtraderConnection& c, Clock::time_point t) {
  return std::chrono::duration_cast<Millis>(c.clock->now() - t);
}

// Measured from the last frame of any kind, so a steady flow of requests makes heartbeats
// unnecessary.
std::expected<void, ConnectorError> heartbeat_if_due(CtraderConnection& c) {
  if (since(c, c.last_send) >= c.settings.heartbeat_interval) return send_heartbeat(c);
  return {};
}

}  // namespace

Clock::time_point CtraderClock::now() { return Clock::now(); }
void CtraderClock::sleep(Millis d) {
  if (d > Millis::zero()) std::this_thread::sleep_for(d);
}

std::shared_ptr<CtraderClock> real_ctrader_clock() {
  static const auto clock = std::make_shared<CtraderClock>();
  return clock;
}

std::expected<CtraderEndpoints, ConnectorError> endpoints_from_base_url(std::string_view url) {
  CtraderEndpoints e;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    e.tls = false;
    rest = url.substr(5);
  } else {
    return std::unexpected(ConnectorError::config("indirizzo del server cTrader di prova non valido"));
  }
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  // The last colon is used because "[::1]:9001" has colons in the host too. The path has to be
  // gone by now, or a colon in it would be taken for the port's.
  const auto colon = rest.rfind(':');
  std::string host(rest.substr(0, colon));
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
    return std::unexpected(ConnectorError::config("il server cTrader di prova deve essere locale"));
  if (colon == std::string_view::npos) return std::unexpected(ConnectorError::config("porta del server cTrader di prova mancante"));
  auto port = parse_i64_text(rest.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535)
    return std::unexpected(ConnectorError::config("porta del server cTrader di prova non valida"));
  // Live and demo share the one server, so the choice of environment does not change where a
  // connection goes.
  e.live_host = host;
  e.demo_host = host;
  e.port = static_cast<std::uint16_t>(*port);
  return e;
}

std::expected<CtraderConnection, ConnectorError> connect_ctrader(const TransportFactory& factory,
                                                                 const CtraderConnectionSettings& settings,
                                                                 std::shared_ptr<CtraderClock> clock, bool demo) {
  auto t = factory(demo);
  if (!t) return std::unexpected(t.error());
  CtraderConnection c;
  c.transport = std::move(*t);
  c.settings = settings;
  c.clock = clock ? std::move(clock) : real_ctrader_clock();
  // Counts the connection as just used, so the first heartbeat falls due one full interval from
  // now.
  c.last_send = c.clock->now();
  return c;
}

// Can be called again without effect: the reset leaves no transport, and send_frame() then reports
// a closed connection.
void close_ctrader_connection(CtraderConnection& connection) {
  if (connection.transport) {
    connection.transport->close();
    connection.transport.reset();
  }
}

// Gives up the transport without calling close() on it, unlike the function above.
void release_ctrader_connection(CtraderConnection& connection) { connection.transport.reset(); }

std::expected<void, ConnectorError> send_frame(CtraderConnection& c, std::string_view text) {
  if (!c.transport) return std::unexpected(net_text("connessione cTrader chiusa"));
  if (auto w = c.transport->write_text(text); !w) return std::unexpected(net_text(w.error()));
  // Updated only after a successful write, since a failed one has not kept the session alive.
  c.last_send = c.clock->now();
  return {};
}

std::expected<void, ConnectorError> send_heartbeat(CtraderConnection& c) {
  // Sent without a message id, so no reply is matched to it. It also leaves the request spacing
  // and the message counter untouched.
  auto text = encode_ctrader_request(heartbeat_request(), std::nullopt);
  if (!text) return std::unexpected(text.error());
  return send_frame(c, *text);
}

std::expected<Value, ConnectorError> ctrader_request(CtraderConnection& c, const CtraderRequest& request) {
  std::uint32_t retries = 0;
  for (;;) {
    if (auto h = heartbeat_if_due(c); !h) return std::unexpected(h.error());
    Millis wait{0};
    // The longer of the two waits wins. With spacings of 100 ms and 250 ms and both last sent 60
    // ms ago, 40 ms and 190 ms remain, so a history request sleeps 190 ms. A wait already over is
    // negative and loses to zero.
    if (c.last_request) wait = std::max(wait, c.settings.request_spacing - since(c, *c.last_request));
    if (request.is_history() && c.last_history_request)
      wait = std::max(wait, c.settings.history_spacing - since(c, *c.last_history_request));
    if (wait > Millis::zero()) c.clock->sleep(wait);
    c.last_request = c.clock->now();
    if (request.is_history()) c.last_history_request = c.last_request;
    // Each attempt gets a new id, so a late reply to an earlier attempt cannot be taken for the
    // answer to a retry.
    ++c.message_counter;
    const std::string id = "kavro-" + std::to_string(c.message_counter);
    auto text = encode_ctrader_request(request, id);
    if (!text) return std::unexpected(text.error());
    auto sent = send_frame(c, *text);
    // The frame may carry a secret (client secret, access token).
    std::fill(text->begin(), text->end(), '\0');
    if (!sent) return std::unexpected(sent.error());
    ++c.requests_sent;
    const Clock::time_point sent_at = c.clock->now();

    std::optional<CtraderErrorReply> error;
    std::optional<Value> reply;
    while (!reply && !error) {
      // Checked between reads, so the limit can be overrun by up to one read. With a 15 s timeout
      // and silent reads of 10 s, the check passes at 10 s and fails at 20 s.
      if (since(c, sent_at) > c.settings.request_timeout) return std::unexpected(net_timeout());
      WsEvent ev = c.transport->read(c.settings.heartbeat_interval);
      switch (ev.kind) {
        case WsEvent::Kind::Timeout:
          // A whole interval without an event calls for a heartbeat at once, with no check of the
          // last send time.
          if (auto h = send_heartbeat(c); !h) return std::unexpected(h.error());
          continue;
        case WsEvent::Kind::Ended: return std::unexpected(net_text("connessione cTrader chiusa"));
        case WsEvent::Kind::Error: return std::unexpected(net_text(ev.text));
        case WsEvent::Kind::Close: return std::unexpected(net_text("connessione chiusa dal server cTrader"));
        case WsEvent::Kind::Other: break;
        case WsEvent::Kind::Text: {
          auto frame = decode_ctrader_frame(ev.text);
          if (!frame) return std::unexpected(frame.error());
          // Whether a matching frame is an error is decided by its payload, not its payload type.
          // The continue returns to the loop condition, which then ends the wait.
          if (frame->client_msg_id && *frame->client_msg_id == id) {
            if (auto e = parse_ctrader_error_reply(frame->payload)) error = std::move(e);
            else reply = std::move(frame->payload);
            continue;
          }
          const std::uint32_t type = frame->payload_type.value_or(0);
          if (type == payload::kErrorRes || type == payload::kOaErrorRes) {
            // An error without an id is taken as the answer to this request, the only one in
            // flight. An error with a different id is ignored.
            if (!frame->client_msg_id) {
              if (auto e = parse_ctrader_error_reply(frame->payload)) {
                error = std::move(e);
                continue;
              }
            }
          } else if (type == payload::kTokenInvalidated) {
            return std::unexpected(ConnectorError::invalid_credentials(
                "token cTrader invalidato (revocato o aggiornato altrove): autorizza di nuovo Kavro"));
          } else if (type == payload::kClientDisconnect) {
            return std::unexpected(ConnectorError::provider(
                "CLIENT_DISCONNECT",
                "il server cTrader ha chiuso la sessione: " + json_field_text(frame->payload, "reason").value_or("")));
          } else if (type == payload::kAccountDisconnect) {
            return std::unexpected(
                ConnectorError::provider("ACCOUNT_DISCONNECT", "il conto cTrader è stato disconnesso dal server"));
          }
          break;
        }
      }
      // Reached after frames that did not settle the request, so a steady stream of unrelated
      // messages cannot hold back heartbeats.
      if (auto h = heartbeat_if_due(c); !h) return std::unexpected(h.error());
    }
    if (reply) return std::move(*reply);

    // Being logged in already is what the caller wanted, so it counts as success. The result is an
    // empty object, with none of the fields of a normal reply.
    if (request.is_auth() && (error->code == "ALREADY_LOGGED_IN" || error->code == "CH_CLIENT_ALREADY_AUTHENTICATED"))
      return Value::object();
    if ((error->code == "REQUEST_FREQUENCY_EXCEEDED" || error->code == "BLOCKED_PAYLOAD_TYPE") &&
        retries < c.settings.max_retries) {
      ++retries;
      // Without a hint from the server the wait grows with the attempt: 1 s, then 2 s. A hint of
      // 90 is capped at 60, and a wait_divisor of 10 turns that into 6000 ms; a divisor of 0 is
      // treated as 1.
      const std::uint64_t secs = std::min<std::uint64_t>(error->retry_after.value_or(retries), 60);
      c.clock->sleep(Millis(static_cast<std::int64_t>(secs) * 1000 / std::max<std::uint32_t>(c.settings.wait_divisor, 1)));
      continue;
    }
    // Also reached by a rate-limit error once max_retries is used up.
    return std::unexpected(ctrader_error_to_connector_error(*error));
  }
}

}  // namespace kavro::connectors::ctrader
