#include "kavro/connectors/providers/coinbase/request.hpp"

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/time.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::coinbase {

using core::json::Value;

const net::ReadEndpoint& coinbase_endpoint(CoinbaseEndpoint endpoint) {
  return net::coinbase_policy().reads[static_cast<std::size_t>(endpoint)];
}

std::expected<Value, ConnectorError> coinbase_get(const net::NetClient& client, CoinbaseRead read) {
  net::NetRequest request = net::net_request(coinbase_endpoint(read.endpoint));
  request.path_params = std::move(read.path_params);
  request.query = std::move(read.query);
  KAVRO_TRY(JsonReply reply, fetch_json_b(client, std::move(request), read.signer));
  if (reply.status >= 200 && reply.status <= 299) {
    if (reply.json) return std::move(*reply.json);
    return std::unexpected(ConnectorError::unexpected_response("risposta Coinbase non JSON"));
  }
  return std::unexpected(
      coinbase_error_from_reply(reply.status, reply.json ? &*reply.json : nullptr, reply.snippet));
}

namespace {

// A member as text: a string as is, a number or boolean as its text.
std::string member_text(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr) return {};
  if (const auto* s = v->as_string()) return *s;
  if (const auto* n = v->as_number()) return std::string(n->lexeme());
  if (const auto* b = v->as_bool()) return *b ? "true" : "false";
  return {};
}

}  // namespace

ConnectorError coinbase_error_from_reply(std::uint16_t status, const Value* json, std::string_view body) {
  std::string code;
  std::string message;
  if (json != nullptr && json->is_object() && json->find("errors") != nullptr) {
    const Value* errors = json->find("errors");
    if (const auto* list = errors->as_array(); list != nullptr && !list->empty()) {
      code = member_text(list->front(), "id");
      message = member_text(list->front(), "message");
    }
  } else if (json != nullptr) {
    code = member_text(*json, "error");
    message = member_text(*json, "message");
  } else {
    // A body that is no JSON (an HTML error page) is never shown: the status is.
    message = "HTTP " + std::to_string(status);
  }
  const std::string text = code.empty() ? message : code + ": " + message;
  if (status == 401 || code == "invalid_token" || code == "expired_token" || code == "revoked_token" ||
      code == "UNAUTHENTICATED" || code == "authentication_error") {
    return ConnectorError::invalid_credentials("Coinbase: " + text);
  }
  if (status == 403 || code == "PERMISSION_DENIED" || code == "invalid_scope") {
    return ConnectorError::missing_permission("Coinbase: " + text);
  }
  if (status == 429 || code == "resource_exhausted" || code == "rate_limit_exceeded") {
    return ConnectorError::rate_limited("Coinbase: " + text);
  }
  auto e = ConnectorError::provider(code.empty() ? std::to_string(status) : code, message);
  if (json == nullptr) e.log_detail = std::string(body);
  return e;
}

std::expected<std::int64_t, ConnectorError> coinbase_server_time(const Value& reply) {
  if (auto text = json_field_text(reply, "epochMillis")) {
    if (auto ms = parse_i64_text(*text)) return *ms;
  }
  KAVRO_TRY(auto iso, json_field_text_req(reply, "iso"));
  return parse_rfc3339_ms(iso);
}

std::optional<std::int64_t> coinbase_time_text_opt(std::string_view text) {
  auto ms = parse_rfc3339_ms(text);
  if (!ms) return std::nullopt;
  return *ms;
}

std::string coinbase_ledger_description(std::string_view kind, std::string_view text) {
  return fmt::format("Coinbase {}: {}", kind, text);
}

std::optional<std::string> first_present_text(std::optional<std::string> first, std::optional<std::string> second) {
  return first ? std::move(first) : std::move(second);
}

std::string rfc3339_seconds(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const core::NaiveDate date = core::civil_from_days(days);
  if (date.year < 0 || date.year > 9999) return "1970-01-01T00:00:00Z";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, rem / 3600,
                     (rem / 60) % 60, rem % 60);
}

}  // namespace kavro::connectors::coinbase
