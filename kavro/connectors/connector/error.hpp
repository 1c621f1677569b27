// ConnectorError: the one error of the connectors, the candle sources and the
// file importers. Its texts are Italian and reach the user (through the sync
// orchestration, which redacts them and adds the remediation by kind).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "kavro/net/error.hpp"

namespace kavro::connectors {

struct ConnectorError {
  // In this order; the application picks its code and remediation by kind.
  enum class Kind {
    NotReadOnly,
    InvalidCredentials,
    MissingPermission,
    RateLimited,
    Provider,
    Network,
    UnexpectedResponse,
    Config,
    Cancelled,
    Storage,
    Unsupported
  };

  Kind kind;
  // The payload text of every kind but Provider (its message), Network and Cancelled.
  std::string text;
  // Provider: the provider's error code.
  std::string code;
  // Network: the client's error, unchanged.
  net::NetError net{net::NetError::Kind::Network, {}, 0, {}};
  // What only the log keeps (a reply's excerpt, a parser's English words);
  // not part of the error's identity.
  std::string log_detail;

  static ConnectorError not_read_only(std::string t) { return make(Kind::NotReadOnly, std::move(t)); }
  static ConnectorError invalid_credentials(std::string t) { return make(Kind::InvalidCredentials, std::move(t)); }
  static ConnectorError missing_permission(std::string t) { return make(Kind::MissingPermission, std::move(t)); }
  static ConnectorError rate_limited(std::string t) { return make(Kind::RateLimited, std::move(t)); }
  static ConnectorError provider(std::string code, std::string message) {
    ConnectorError e = make(Kind::Provider, std::move(message));
    e.code = std::move(code);
    return e;
  }
  static ConnectorError network(net::NetError n) {
    ConnectorError e = make(Kind::Network, {});
    e.net = std::move(n);
    return e;
  }
  static ConnectorError unexpected_response(std::string t) { return make(Kind::UnexpectedResponse, std::move(t)); }
  static ConnectorError config(std::string t) { return make(Kind::Config, std::move(t)); }
  static ConnectorError cancelled() { return make(Kind::Cancelled, {}); }
  static ConnectorError storage(std::string t) { return make(Kind::Storage, std::move(t)); }
  static ConnectorError unsupported(std::string t) { return make(Kind::Unsupported, std::move(t)); }

  // The Italian display text, e.g. "configurazione: credenziale 'apiKey' mancante".
  [[nodiscard]] std::string display() const;

  // What the log shows beside display(): the client's English text for
  // Network errors, else log_detail (may be empty).
  [[nodiscard]] std::string log_text() const;

  friend bool operator==(const ConnectorError& a, const ConnectorError& b) {
    return a.kind == b.kind && a.text == b.text && a.code == b.code && a.net == b.net;
  }

 private:
  static ConnectorError make(Kind k, std::string t) {
    ConnectorError e{k, std::move(t), {}, {net::NetError::Kind::Network, {}, 0, {}}, {}};
    return e;
  }
};

// The Italian form of a client error, as the user reads it: the kind, the
// status and the wait, never a reply body or a transport's own words (those
// stay in the log, in the client's English texts).
[[nodiscard]] std::string net_error_italian(const net::NetError& error);

// How a failure of the HTTP client reaches the user: 401 and 403 become
// credential and permission errors naming the status, a rate limit
// that survived the retries becomes RateLimited, anything else stays a
// network error carrying the client's error.
[[nodiscard]] ConnectorError connector_error_from_net(net::NetError error);

}  // namespace kavro::connectors
