// PlainClient: one HTTP request to a service that is not a trading venue (a
// local model server, a language-model service), outside the read-only
// endpoint policies that bind NetClient.
//
// Each request is one libcurl transfer with a limit on the whole exchange,
// no redirects followed, no proxy (the environment's proxy variables are
// ignored), user names in URLs refused, the allowed protocols locked, TLS
// verified against the system's certificate authorities, and a cap on the
// body kept. With loopback_only, every connection curl would open is
// checked first and refused unless its address is 127.0.0.0/8 or ::1, so a
// name that resolves elsewhere never gets a connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/net/error.hpp"

namespace kavro::net {

struct PlainClientOptions {
  std::chrono::milliseconds total_timeout{60'000};  // the whole exchange
  std::string protocols = "https";                  // "http", "https" or "http,https"
  bool loopback_only = false;
  std::size_t max_body_bytes = 4U << 20;
  // Tests only: a CA bundle in place of the system's, and curl's
  // CONNECT_TO entries ("host:port:127.0.0.1:port").
  std::optional<std::string> ca_file;
  std::vector<std::string> connect_to;
};

struct PlainRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST only
};

struct PlainResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body passed max_body_bytes: the transfer stopped and body is empty.
  bool body_over_cap = false;
};

class PlainClient {
 public:
  // Fails only when libcurl cannot be set up.
  [[nodiscard]] static std::expected<PlainClient, NetError> create(PlainClientOptions options);

  // Network: connection refused, name not resolved, address refused by
  // loopback_only, URL that cannot be parsed; Timeout past the limit. A
  // reply of any status is a response. Never follows a redirect.
  [[nodiscard]] std::expected<PlainResponse, NetError> send(const PlainRequest& request) const;

  [[nodiscard]] const PlainClientOptions& options() const { return options_; }

 private:
  explicit PlainClient(PlainClientOptions options) : options_(std::move(options)) {}
  PlainClientOptions options_;
};

}  // namespace kavro::net
