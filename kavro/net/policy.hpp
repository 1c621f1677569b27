// Endpoint policies and the read-only guard.
//
// Every request to an outside service names one ReadEndpoint of the static
// EndpointPolicy of that service. Before anything is sent, prepare_request
// builds the concrete path and refuses the request unless it is a listed
// read, matches a listed template of its method, contains no forbidden
// fragment, matches no known write endpoint and goes to an allowed host.
// This is what keeps the program read-only towards trading venues.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "kavro/core/enums.hpp"
#include "kavro/net/error.hpp"
#include "kavro/net/stats.hpp"

namespace kavro::net {

enum class RequestMethod : std::uint8_t { Get = 0, Post = 1 };

// "GET" or "POST".
[[nodiscard]] constexpr std::string_view method_text(RequestMethod m) { return m == RequestMethod::Get ? "GET" : "POST"; }

// One allow-listed call. All six fields make up its identity.
struct ReadEndpoint {
  std::string_view host;         // host name, no scheme or port
  std::string_view path;         // template; each "{}" is one whole path segment
  std::string_view description;  // what it returns and the provider's own limits
  std::uint32_t weight;          // tokens taken from the host's bucket per call
  RequestMethod method;
  bool signed_;                  // the request must carry a signature

  friend bool operator==(const ReadEndpoint&, const ReadEndpoint&) = default;
};

// Hosts that may be contacted in place of `host` (demo, testnet, mirrors, regions).
struct AllowedHost {
  std::string_view host;
  std::span<const std::string_view> alternatives;
};

// A known write endpoint of the provider: "GET", "POST", "PUT" or "DELETE" and a template.
struct ForbiddenEndpoint {
  std::string_view method;
  std::string_view path;
};

// The static read-only description of one outside service.
struct EndpointPolicy {
  std::span<const ReadEndpoint> reads;
  std::span<const AllowedHost> hosts;
  std::span<const ForbiddenEndpoint> writes;
  std::span<const std::string_view> forbidden_fragments;  // lower case
  double rate_per_sec;
  std::uint32_t burst;
  core::ProviderId provider;  // its code is shown in refusals and log events ("binance", "kraken", …)
};

// Entry host → host to contact instead; keys compare as exact text.
using HostOverrides = std::map<std::string, std::string, std::less<>>;

// Where the guard lets a request go.
struct GuardedTarget {
  std::string host;
  std::string path;
};

// Substitutes the percent-encoded path parameters into the template's "{}".
// Fails with InvalidRequest "missing path parameter for {}" or
// "too many path parameters for {}" (showing the template).
[[nodiscard]] std::expected<std::string, NetError> fill_path_template(std::string_view templ,
                                                                      std::span<const std::string> params);

// Whether a concrete path has the template's shape: same "/"-separated
// segments; a "{}" segment matches one non-empty segment other than "." and
// ".." made only of letters, digits and - . _ ~ : @; other segments match
// byte for byte.
[[nodiscard]] bool path_matches_template(std::string_view templ, std::string_view path);

// Whether `host` may be contacted for `entry`: it is the entry's host, or one
// of that host's listed alternatives (ASCII case ignored).
[[nodiscard]] bool host_allowed(const EndpointPolicy& policy, const ReadEndpoint& entry, std::string_view host);

// The guard. Returns the host to contact and the concrete path, or the
// refusal. Refusals of the allow-list, template, fragment and write checks
// add one to `stats.blocked`; path-parameter and host refusals do not.
[[nodiscard]] std::expected<GuardedTarget, NetError> prepare_request(const EndpointPolicy& policy,
                                                                     const HostOverrides& overrides, NetStats& stats,
                                                                     const ReadEndpoint& entry,
                                                                     std::span<const std::string> path_params);

// Percent-encodes every byte except ASCII letters, digits and - . _ ~ as %XX
// (upper-case hex). Shared by path parameters and query pairs.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace kavro::net
