// NetClient: the one way out to an outside service.
//
// A client is bound to one static EndpointPolicy. send_with_retry runs the
// read-only guard once, then makes up to max_retries + 1 attempts: each one
// rebuilds the request, has the caller's signer sign it afresh, takes tokens
// from the host's bucket, sends it and decides from the outcome whether to
// return, honour the server's Retry-After or back off and try again.
//
// The transport never follows redirects, never uses a proxy (the proxy
// variables of the environment are ignored), verifies TLS against the
// system's certificate authorities, caps the reply size, refuses header
// names and values that could inject headers, refuses caller-set headers
// that would change framing, target host or method, and never sends a body
// with a GET. A base-URL override exists for tests and local servers only:
// it must point at the loopback interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/net/error.hpp"
#include "kavro/net/policy.hpp"
#include "kavro/net/ratelimit.hpp"
#include "kavro/net/stats.hpp"

namespace kavro::net {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// A request to send; send_with_retry takes it over.
struct NetRequest {
  const ReadEndpoint* endpoint = nullptr;         // an entry of the client's policy
  std::vector<std::string> path_params;           // values of the template's "{}", in order
  NamedValues query;                              // query pairs, in order
  NamedValues headers;                            // request headers, in order
  std::optional<std::string> body;                // signed and sent
  std::optional<std::string> content_type;        // sent whenever a body is sent
  std::optional<std::span<const std::uint8_t>> raw_body;  // borrowed; sent when body is absent, never signed
  bool want_bytes = false;                        // keep a 2xx body as bytes
  // Called once for every block of a 2xx reply's body as it arrives, with
  // the reply's headers; the body is still kept as the reply says.
  std::function<void(std::string_view block, const NamedValues& headers)> on_body_block;
};

// A request for `endpoint` with nothing else set.
[[nodiscard]] inline NetRequest net_request(const ReadEndpoint& endpoint) {
  NetRequest r;
  r.endpoint = &endpoint;
  return r;
}

// Appends a query pair and returns the request.
[[nodiscard]] NetRequest request_query_param(NetRequest request, std::string key, std::string value);

// What the signer sees and may change; rebuilt before every attempt.
struct OutgoingRequest {
  RequestMethod method = RequestMethod::Get;
  std::string host;   // as the guard chose it
  std::string path;   // the concrete path
  std::string query;  // encode_request_query of the request; empty without pairs
  NamedValues headers;
  std::optional<std::string> body;
};

// Implemented by the exchange connectors: adds timestamp, key and signature
// as headers, query parameters or body. Reads the clock itself, so each
// attempt carries a fresh timestamp. May be called concurrently for
// different requests. Changing the method, host or path is refused.
class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  [[nodiscard]] virtual std::expected<void, NetError> sign(OutgoingRequest& request) = 0;
};

struct NetResponse {
  std::uint16_t status = 0;
  // Headers whose value is visible ASCII and tabs only, names lower case, in order.
  NamedValues headers;
  // The body as UTF-8, invalid sequences replaced by U+FFFD; empty when bytes is set.
  std::string body;
  // The body as received, for a 2xx reply to a request with want_bytes.
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The transport of a client (libcurl handles and their settings); opaque.
class HttpLayer;

// One client per owner: a connector run, a candle source, the application.
// All fields but http, stats and buckets may be changed by the owner.
struct NetClient {
  const EndpointPolicy* policy = nullptr;
  std::shared_ptr<HttpLayer> http;
  std::optional<std::string> base_url;  // set only through client_with_base_url
  HostOverrides host_overrides;
  std::chrono::nanoseconds backoff_base = std::chrono::milliseconds(500);
  std::chrono::nanoseconds backoff_cap = std::chrono::seconds(30);
  std::chrono::seconds retry_after_max{120};
  std::uint32_t max_retries = 5;
  // Retry only answers saying the request was not handled (418, 429, 503),
  // for a request the server must not act on twice: a time-out, a lost
  // connection or another 5xx may come after it acted.
  bool retry_unhandled_only = false;
  std::shared_ptr<NetStats> stats;
  std::shared_ptr<BucketMap> buckets;
  double rate_per_sec = 0;
  std::uint32_t burst = 0;
  // Transport limits: connecting (TLS included) and a whole attempt up to the
  // last body byte, and the largest reply body accepted.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds attempt_timeout = std::chrono::seconds(60);
  std::uint64_t max_reply_bytes = std::uint64_t{256} << 20;
  // Clock and sleep for rate waits and retry delays.
  std::shared_ptr<NetTimer> timer;
};

// A client for `policy`: User-Agent "Kavro/1.4.0 (read-only analytics)",
// https only, the default retry settings, new counters and buckets.
[[nodiscard]] std::expected<NetClient, NetError> net_client_new(const EndpointPolicy& policy);

// Points the client at a local server: `url` (http or https, loopback host,
// optional port and path prefix) replaces "https://" and the host of every
// request. The new transport accepts plain http and sends no User-Agent. Any
// other host is refused with InvalidRequest.
[[nodiscard]] std::expected<NetClient, NetError> client_with_base_url(NetClient client, std::string url);
[[nodiscard]] std::expected<NetClient, NetError> client_with_base_url_str(NetClient client, std::string_view url);

// The guard for a client's request (see prepare_request in policy.hpp).
[[nodiscard]] std::expected<GuardedTarget, NetError> prepare_request(const NetClient& client,
                                                                     const NetRequest& request);

// The shared bucket of `host`, created full on first use.
[[nodiscard]] std::shared_ptr<TokenBucket> host_rate_bucket(const NetClient& client, std::string_view host);

// Sends `request` under the client's policy; blocks until done. `signer` may
// be null; a signed endpoint without a signer is refused.
[[nodiscard]] std::expected<NetResponse, NetError> send_with_retry(const NetClient& client, NetRequest request,
                                                                   RequestSigner* signer);

// send_with_retry, then: a status outside 200–299 becomes Http with the
// status and a body excerpt; a 2xx body is parsed as one JSON value.
[[nodiscard]] std::expected<core::json::Value, NetError> send_json(const NetClient& client, NetRequest request,
                                                                   RequestSigner* signer);

// The reply body as one JSON value, or UnexpectedResponse
// "{parser error}; body starts with: {excerpt}".
[[nodiscard]] std::expected<core::json::Value, NetError> parse_json_response(const NetResponse& reply);

// The delay before retry n (1 for the first; 0 counts as 1): min(cap, base·2^(n−1))
// plus a random jitter of 0 to floor(d/4) + 1 ms.
[[nodiscard]] std::chrono::milliseconds retry_backoff_delay(const NetClient& client, std::uint32_t retry);

// Retry-After as whole seconds: digits with one optional leading "+", white
// space trimmed, fitting 64 bits. Dates and anything else give nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// key=value pairs joined with "&", both percent-encoded outside A–Z a–z 0–9 - . _ ~.
[[nodiscard]] std::string encode_query_pairs(std::span<const std::pair<std::string, std::string>> pairs);
[[nodiscard]] std::string encode_request_query(const NetRequest& request);

// The value of the first header named `name`, ASCII case ignored.
[[nodiscard]] std::optional<std::string_view> header_lookup_ci(std::span<const std::pair<std::string, std::string>> headers,
                                                               std::string_view name);

}  // namespace kavro::net
