/*
 * Talks to the cTrader token endpoint and builds the address of the consent page. Both grant
 * overloads split their fields into public pairs, which go into the prepared query, and secret
 * pairs, which a SecretQuerySigner appends when an attempt is signed. send_token_request joins the
 * two, sends the request and turns the reply into a CtraderToken or an error. Grant fields are
 * trimmed before use, so blanks around a pasted value do not reach the server.
 */
#include "kavro/connectors/providers/ctrader/oauth.hpp"

#include <sodium.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::ctrader {

namespace {

using core::trim_white_space;

// Encodes secret pairs into a wiping buffer, byte by byte.
void append_encoded(security::SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte above 127 held in a signed char would be negative and c >> 4
  // would index outside kHex. A '/' (0x2F) becomes %2F, and the UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::expected<CtraderToken, ConnectorError> send_token_request(
    const net::NetClient& client, std::vector<std::pair<std::string, std::string>> public_pairs,
    std::vector<std::pair<std::string, security::SecretString>> secret_pairs) {
  const net::EndpointPolicy& policy = net::ctrader_token_policy();
  net::NetRequest request = net::net_request(policy.reads[0]);
  request.query = std::move(public_pairs);
  std::expected<net::NetResponse, net::NetError> reply;
  {
    // The block bounds the signer's lifetime, so reply is declared outside it and the secrets are
    // gone before the body is parsed.
    SecretQuerySigner signer(std::move(secret_pairs));
    reply = net::send_with_retry(client, std::move(request), &signer);
  }  // the signer's secrets are wiped here
  if (!reply) return std::unexpected(ConnectorError::network(reply.error()));
  auto token = parse_ctrader_token_response(reply->body);
  // A refusal named in the body wins over the HTTP status, so a 400 carrying an errorCode is
  // reported as bad credentials and not as a plain HTTP error.
  if (!token && token.error().kind == ConnectorError::Kind::InvalidCredentials) return token;
  // With a 2xx status the parse result is returned as it is, including a parse error. Any other
  // status becomes an HTTP error with at most the first 200 characters of the body.
  if (reply->status >= 200 && reply->status <= 299) return token;
  return std::unexpected(ConnectorError::network(net::NetError::http(reply->status, take_chars(reply->body, 200))));
}

}  // namespace

std::string ctrader_authorization_address(std::string_view client_id, std::string_view redirect_uri) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"client_id", std::string(trim_white_space(client_id))},
      {"redirect_uri", std::string(trim_white_space(redirect_uri))},
      {"scope", "accounts"},
      {"product", "web"},
  };
  return std::string(kConsentOrigin) + std::string(kConsentPath) + "?" + net::encode_query_pairs(pairs);
}

std::expected<void, net::NetError> SecretQuerySigner::sign(net::OutgoingRequest& request) {
  security::SecretString encoded;
  bool first = true;
  // Pairs code="a/b" and client_secret="x" give code=a%2Fb&client_secret=x. Keys are encoded as
  // well as values, and an '&' goes before each pair but the first.
  for (const auto& [key, value] : pairs_) {
    if (!first) encoded.push_back('&');
    first = false;
    append_encoded(encoded, key);
    encoded.push_back('=');
    append_encoded(encoded, value.view());
  }
  // The outgoing query lives only for this attempt; the transport sends it.
  if (request.query.empty()) request.query.assign(encoded.view());
  else request.query.append("&").append(encoded.view());
  return {};
}

std::expected<net::NetClient, ConnectorError> ctrader_token_client(std::optional<std::string_view> base_url) {
  return build_provider_client(net::ctrader_token_policy(), base_url, {});
}

std::expected<CtraderToken, ConnectorError> request_ctrader_token(const net::NetClient& client,
                                                                  const AuthorizationCodeGrant& g) {
  std::vector<std::pair<std::string, security::SecretString>> secrets;
  secrets.emplace_back("code", security::SecretString(trim_white_space(g.code)));
  secrets.emplace_back("client_secret", security::SecretString(trim_white_space(g.client_secret)));
  return send_token_request(client,
                            {{"grant_type", "authorization_code"},
                             {"redirect_uri", std::string(trim_white_space(g.redirect_uri))},
                             {"client_id", std::string(trim_white_space(g.client_id))}},
                            std::move(secrets));
}

std::expected<CtraderToken, ConnectorError> request_ctrader_token(const net::NetClient& client,
                                                                  const RefreshTokenGrant& g) {
  std::vector<std::pair<std::string, security::SecretString>> secrets;
  secrets.emplace_back("refresh_token", security::SecretString(trim_white_space(g.refresh_token)));
  secrets.emplace_back("client_secret", security::SecretString(trim_white_space(g.client_secret)));
  return send_token_request(
      client, {{"grant_type", "refresh_token"}, {"client_id", std::string(trim_white_space(g.client_id))}},
      std::move(secrets));
}

std::expected<CtraderToken, ConnectorError> parse_ctrader_token_response(std::string_view body) {
  auto v = core::json::parse(body);
  if (!v) return std::unexpected(ConnectorError::unexpected_response("risposta del token cTrader non JSON"));
  // Checked before accessToken, so a refusal is reported with its code and description and not as
  // a reply that lacks a token.
  if (auto code = json_field_text(*v, "errorCode"))
    return std::unexpected(ConnectorError::invalid_credentials("autorizzazione cTrader rifiutata (" + *code +
                                                               "): " + json_field_text(*v, "description").value_or("")));
  const Value* access = v->find("accessToken");
  auto access_text = json_field_text(*v, "accessToken");
  if (access == nullptr || !access_text)
    return std::unexpected(ConnectorError::unexpected_response("risposta del token cTrader senza accessToken"));
  CtraderToken t;
  t.access_token = security::SecretString(*access_text);
  // A std::string frees its buffer without clearing it, so this copy is zeroed by hand. It must
  // come after the SecretString is built, or zeros would be stored as the token.
  sodium_memzero(access_text->data(), access_text->size());
  if (auto refresh = json_field_text(*v, "refreshToken")) {
    t.refresh_token = security::SecretString(*refresh);
    sodium_memzero(refresh->data(), refresh->size());
  }
  // The lifetime is optional: when it is absent or not an integer, the token is still returned
  // with expires_in unset.
  if (auto e = json_field_text(*v, "expiresIn")) t.expires_in = parse_i64_text(*e);
  return t;
}

}  // namespace kavro::connectors::ctrader
