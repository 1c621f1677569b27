// Building a provider's HTTP client and reading its replies as JSON with the
// connector error mapping.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors {

struct JsonReply {
  std::string snippet;  // first 300 characters of the body, on one line
  net::NamedValues headers;
  std::optional<core::json::Value> json;  // absent when the body is not one JSON value
  std::uint16_t status = 0;
};

// (policy host, host to call instead)
using HostOverride = std::pair<std::string, std::string>;

// A client for `policy`. Each override must name a host entry of the policy
// and a replacement that the policy lists for it ("host '{}' non consentito
// per {}" otherwise); an override to the same host (ASCII case ignored) is
// skipped. A base URL (loopback only) points the client at a local server
// with fast retry and rate settings.
[[nodiscard]] std::expected<net::NetClient, ConnectorError> build_provider_client(
    const net::EndpointPolicy& policy, std::optional<std::string_view> base_url,
    const std::vector<HostOverride>& overrides);

// Sends with send_with_retry; any reply, whatever its status, becomes a JsonReply.
[[nodiscard]] std::expected<JsonReply, ConnectorError> fetch_json(const net::NetClient& client,
                                                                  net::NetRequest request, net::RequestSigner* signer);
[[nodiscard]] std::expected<JsonReply, ConnectorError> fetch_json_b(const net::NetClient& client,
                                                                    net::NetRequest request,
                                                                    net::RequestSigner* signer);

// A 2xx reply's JSON; "risposta non JSON: {}" without it; other statuses map
// like an HTTP error of the client (401, 403, others).
[[nodiscard]] std::expected<core::json::Value, ConnectorError> json_or_connector_error(JsonReply reply);

// "JSON non valido ({}): {}" with the reader's error and 160 characters of the body.
[[nodiscard]] std::expected<core::json::Value, ConnectorError> parse_json_body(std::string_view body);

}  // namespace kavro::connectors
