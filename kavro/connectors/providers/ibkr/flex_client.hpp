// The Interactive Brokers Flex Web Service client: a statement is fetched in
// two steps (SendRequest returns a reference code, GetStatement is polled
// with it until the statement is ready), under the service's limit of one
// request a second and ten a minute per token, with its numeric error codes
// mapped to connector errors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/time.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::ibkr {

using namespace std::chrono_literals;

struct FlexTiming {
  std::chrono::nanoseconds poll_interval = 7s;   // SendRequest → first GetStatement
  std::chrono::nanoseconds backoff_base = 10s;   // base of the exponential waits
  std::chrono::nanoseconds backoff_cap = 60s;    // no exponential wait is longer
  std::chrono::nanoseconds throttle_wait = 61s;  // after code 1018
  std::chrono::nanoseconds deadline = 600s;      // one fetch, from its start
  std::uint32_t requests_per_minute = 10;        // 0 counts as 1
  std::chrono::nanoseconds window = 60s;         // span of the request window

  // Every duration multiplied by `factor` (tests run the schedule faster).
  [[nodiscard]] FlexTiming scaled(double factor) const;
};

struct FlexReply {
  enum class Kind { ReferenceCode, Error, Statement };
  Kind kind = Kind::Statement;
  std::string text;        // ReferenceCode: the code; Error: the message; Statement: the body
  std::uint32_t code = 0;  // Error only
};

// One check or sync run's client. The token is kept in a secret buffer,
// zeroed when the client goes; it never reaches a log line or an error text.
class FlexClient {
 public:
  FlexClient(std::string_view token, FlexTiming timing, net::NetClient net, std::shared_ptr<net::NetTimer> timer);
  FlexClient(const FlexClient&) = delete;
  FlexClient& operator=(const FlexClient&) = delete;

  [[nodiscard]] std::uint64_t requests() const { return requests_.load(); }
  [[nodiscard]] const FlexTiming& timing() const { return timing_; }
  [[nodiscard]] net::NetTimer& timer() const { return *timer_; }
  [[nodiscard]] const net::NetClient& net() const { return net_; }
  [[nodiscard]] const security::SecretString& token() const { return token_; }

  // Waits until the request window admits one more request, then counts it.
  void admit();

 private:
  security::SecretString token_;
  FlexTiming timing_;
  net::NetClient net_;
  std::shared_ptr<net::NetTimer> timer_;
  std::atomic<std::uint64_t> requests_{0};
  std::mutex window_mutex_;
  std::deque<std::chrono::nanoseconds> window_;
};

// Classifies a 2xx reply body. A Statement reply carries no text here: the
// body is the statement and stays with the caller, so a statement of many
// megabytes is looked at only in its first 512 characters and never copied.
[[nodiscard]] std::expected<FlexReply, ConnectorError> parse_flex_reply(std::string_view body);

[[nodiscard]] ConnectorError flex_error(std::uint32_t code, std::string_view message);

// Sends one request through the window and the HTTP client and classifies
// the reply (a Statement reply carries the body).
[[nodiscard]] std::expected<FlexReply, ConnectorError> flex_request(FlexClient& client, net::NetRequest request);

// The statement of `query_id`, for `from`…`to` when `from` is given (else
// the query's own period). The sink is only asked whether the run was
// cancelled, before every request.
[[nodiscard]] std::expected<std::string, ConnectorError> flex_fetch_statement(FlexClient& client,
                                                                             std::string_view query_id,
                                                                             std::optional<core::NaiveDate> from,
                                                                             core::NaiveDate to, SyncSink* sink);

}  // namespace kavro::connectors::ibkr
