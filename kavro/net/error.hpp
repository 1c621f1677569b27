// NetError: the one error of the HTTP client (guard, send loop, JSON helpers,
// request signers). Display texts are English and safe to log: Network texts
// have their URL queries redacted by whoever builds them, Http bodies are
// one-line excerpts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kavro::net {

struct NetError {
  // In this order; callers switch on it.
  enum class Kind { PolicyViolation, InvalidRequest, Http, RateLimited, Timeout, Network, UnexpectedResponse, Signing };

  Kind kind;
  // PolicyViolation, InvalidRequest, Network, UnexpectedResponse, Signing: the message.
  // Http: the body excerpt.
  std::string text;
  // Http, RateLimited: the reply's status.
  std::uint16_t status = 0;
  // RateLimited: the server's Retry-After in seconds, when it asked for one.
  std::optional<std::uint64_t> retry_after;

  static NetError policy_violation(std::string t) { return {Kind::PolicyViolation, std::move(t), 0, {}}; }
  static NetError invalid_request(std::string t) { return {Kind::InvalidRequest, std::move(t), 0, {}}; }
  static NetError http(std::uint16_t st, std::string body) { return {Kind::Http, std::move(body), st, {}}; }
  static NetError rate_limited(std::uint16_t st, std::optional<std::uint64_t> secs) {
    return {Kind::RateLimited, {}, st, secs};
  }
  static NetError timeout() { return {Kind::Timeout, {}, 0, {}}; }
  static NetError network(std::string t) { return {Kind::Network, std::move(t), 0, {}}; }
  static NetError unexpected_response(std::string t) { return {Kind::UnexpectedResponse, std::move(t), 0, {}}; }
  static NetError signing(std::string t) { return {Kind::Signing, std::move(t), 0, {}}; }

  [[nodiscard]] std::string display() const {
    switch (kind) {
      case Kind::PolicyViolation:
        return "read-only policy violation: " + text;
      case Kind::InvalidRequest:
        return "invalid request: " + text;
      case Kind::Http:
        return "HTTP " + std::to_string(status) + ": " + text;
      case Kind::RateLimited:
        if (retry_after) {
          return "rate limited (HTTP " + std::to_string(status) + "), retry after " + std::to_string(*retry_after) + "s";
        }
        return "rate limited (HTTP " + std::to_string(status) + ")";
      case Kind::Timeout:
        return "request timed out";
      case Kind::Network:
        return "network error: " + text;
      case Kind::UnexpectedResponse:
        return "unexpected response: " + text;
      case Kind::Signing:
        return "signing failed: " + text;
    }
    return {};
  }

  friend bool operator==(const NetError&, const NetError&) = default;
};

}  // namespace kavro::net
