/*
 * Turns a parsed OKX reply into its data rows or into a connector error. okx_envelope takes
 * replies that arrived with a good status, okx_error_map the others, and both read the code
 * through okx_code_text and translate it with okx_error_from_code. A code other than "0" decides
 * the outcome before data or the HTTP status is looked at.
 */
#include "kavro/connectors/providers/okx/envelope.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors::okx {

using core::json::Value;

std::optional<std::string> okx_code_text(const Value& reply) {
  const Value* code = reply.find("code");
  if (code == nullptr) return std::nullopt;
  if (const auto* s = code->as_string()) return *s;
  if (const auto* n = code->as_number()) return std::string(n->lexeme());
  return std::nullopt;
}

namespace {

// An absent or non-text msg gives an empty text, so an error can still be built from the code
// alone.
std::string message_of(const Value& reply) {
  const Value* msg = reply.find("msg");
  if (msg != nullptr) {
    if (const auto* s = msg->as_string()) return *s;
  }
  return {};
}

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

ConnectorError okx_error_from_code(std::string code, std::string msg) {
  // All codes in the table have five characters; a code such as "1" goes straight to the provider
  // error with its msg.
  if (code.size() == 5) {
    if (one_of(code, {"50100", "50103", "50104", "50105", "50106", "50107", "50111", "50112", "50113", "50114",
                      "50119"})) {
      return ConnectorError::invalid_credentials(
          fmt::format("credenziali OKX non valide ({}): verifica chiave, secret e passphrase", code));
    }
    if (code == "50101") {
      return ConnectorError::invalid_credentials(
          "la chiave appartiene a un altro ambiente (demo/reale) o a un'altra regione (Global/EEA/US)");
    }
    // Kept apart from the bad-key codes because the cure is the PC clock, not the key; okx_get has
    // then already tried a new measurement.
    if (code == "50102") {
      return ConnectorError::invalid_credentials(fmt::format("orario della richiesta scaduto: sincronizza {}",
                                                        platform::text(platform::kSystemClock)));
    }
    if (one_of(code, {"50110", "50121"})) {
      return ConnectorError::invalid_credentials(fmt::format("IP non autorizzato per questa chiave ({})", code));
    }
    if (one_of(code, {"50030", "50120"})) {
      return ConnectorError::missing_permission(fmt::format("permesso mancante per questa sezione ({}): {}", code, msg));
    }
    if (one_of(code, {"50011", "50013", "50061"})) {
      return ConnectorError::rate_limited(fmt::format("limite di richieste OKX ({})", code));
    }
  }
  // Code and msg are moved only here, after the last branch that formats them.
  return ConnectorError::provider(std::move(code), std::move(msg));
}

std::expected<core::json::Array, ConnectorError> okx_envelope(Value reply) {
  auto code = okx_code_text(reply);
  if (!code) return std::unexpected(ConnectorError::unexpected_response("risposta OKX senza 'code'"));
  if (*code != "0") return std::unexpected(okx_error_from_code(std::move(*code), message_of(reply)));
  if (auto* object = reply.as_object()) {
    if (Value* data = object->find("data")) {
      // The reply is held by value, so its rows can be moved out without a copy.
      if (auto* rows = data->as_array()) return std::move(*rows);
    }
  }
  // A success code with data missing, null or no array counts as a success with no rows.
  return core::json::Array{};
}

ConnectorError okx_error_map(std::uint16_t status, std::string_view body) {
  // The body comes first because its code says more than the status: a 401 carrying 50102 becomes
  // the expired-clock error, not the general refusal. A body that is no JSON, has no code or has
  // code "0" falls through to the status.
  if (auto parsed = core::json::parse(body)) {
    if (auto code = okx_code_text(*parsed); code && *code != "0") {
      return okx_error_from_code(std::move(*code), message_of(*parsed));
    }
  }
  if (status == 401) return ConnectorError::invalid_credentials("richiesta non autorizzata");
  if (status == 429) return ConnectorError::rate_limited("OKX HTTP 429");
  return ConnectorError::provider(fmt::format("HTTP {}", status), "risposta non valida");
}

}  // namespace kavro::connectors::okx
