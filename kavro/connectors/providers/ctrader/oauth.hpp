// cTrader OAuth on the connector side: the consent-page address and the
// token request (authorization code or refresh token) with its reply.
//
// Secrets (code, client secret, refresh token) never enter the prepared
// request: SecretQuerySigner adds them to the address of each attempt only,
// and wipes them when the request is done.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::ctrader {

inline constexpr std::string_view kConsentOrigin = "https://id.ctrader.com";
inline constexpr std::string_view kConsentPath = "/my/settings/openapi/grantingaccess/";

// The consent page with client_id, redirect_uri, scope=accounts, product=web
// (values trimmed, percent-encoded).
[[nodiscard]] std::string ctrader_authorization_address(std::string_view client_id, std::string_view redirect_uri);

class SecretQuerySigner final : public net::RequestSigner {
 public:
  explicit SecretQuerySigner(std::vector<std::pair<std::string, security::SecretString>> pairs)
      : pairs_(std::move(pairs)) {}
  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

 private:
  std::vector<std::pair<std::string, security::SecretString>> pairs_;
};

struct CtraderToken {
  security::SecretString access_token;
  std::optional<security::SecretString> refresh_token;
  std::optional<std::int64_t> expires_in;  // seconds
};

struct AuthorizationCodeGrant {
  std::string_view code;
  std::string_view redirect_uri;
  std::string_view client_id;
  std::string_view client_secret;
};
struct RefreshTokenGrant {
  std::string_view refresh_token;
  std::string_view client_id;
  std::string_view client_secret;
};

// A client for the token endpoint's policy; a loopback base URL points it at
// a local server.
[[nodiscard]] std::expected<net::NetClient, ConnectorError> ctrader_token_client(
    std::optional<std::string_view> base_url = std::nullopt);

[[nodiscard]] std::expected<CtraderToken, ConnectorError> request_ctrader_token(const net::NetClient& client,
                                                                                const AuthorizationCodeGrant& grant);
[[nodiscard]] std::expected<CtraderToken, ConnectorError> request_ctrader_token(const net::NetClient& client,
                                                                                const RefreshTokenGrant& grant);

[[nodiscard]] std::expected<CtraderToken, ConnectorError> parse_ctrader_token_response(std::string_view body);

}  // namespace kavro::connectors::ctrader
