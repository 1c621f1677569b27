// Which maker's service this program talks to: its host (a build setting,
// empty when the build has none), the support address named in some
// remediations, and, for test builds only, a loopback address that replaces
// the host on the wire. Set once at start-up, before any context opens.
//
// Without a host the account features are not available: no policy is set
// on the context and every call fails in shared_http_client.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/e2e/opaque.hpp"
#include "kavro/net/policy.hpp"

namespace kavro::app {

struct ServiceConfig {
  std::string host;           // bare host name; empty: no service
  std::string support_email;  // named by "Scrivi a …" remediations
  std::optional<std::string> base_url;  // loopback http, test builds only
  // The shared client's requests per second (burst 20); test builds may
  // raise it so that runs against a stand-in do not wait on the limiter.
  std::optional<double> rate_per_sec = std::nullopt;
  // The time one attempt may take; test builds may shorten it so that a
  // stand-in that stalls shows the time-out quickly.
  std::optional<std::chrono::milliseconds> attempt_timeout = std::nullopt;
  // The OPAQUE key stretching: always Argon2id in the product; unit tests
  // against the in-process stand-in may take the identity to stay cheap.
  e2e::OpaqueKsf ksf = e2e::OpaqueKsf::Argon2id;
};

// Replaces the process-wide configuration (start-up and tests).
void set_service_config(ServiceConfig config);
[[nodiscard]] ServiceConfig service_config();
[[nodiscard]] std::string service_host();
[[nodiscard]] std::string service_support_email();
// "https://" + host; empty without a host.
[[nodiscard]] std::string service_origin();
// "<host> OPAQUE v1": the context of the login's key exchange.
[[nodiscard]] std::string opaque_context();
[[nodiscard]] bool service_available();

// The policy of the 27 rows for the configured host; null without a host.
// The returned policy lives as long as the process (each configuration
// change makes a new one and keeps the old, which contexts may still hold).
[[nodiscard]] const net::EndpointPolicy* service_endpoint_policy();

}  // namespace kavro::app
