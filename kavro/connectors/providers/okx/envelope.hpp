// The OKX reply envelope {code, msg, data} and the mapping of OKX error
// codes and HTTP statuses to connector errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::okx {

// The `code` member as text: a string as it is (the empty one included), a
// number by its lexeme (so 0.0 is not "0"); anything else gives none.
[[nodiscard]] std::optional<std::string> okx_code_text(const core::json::Value& reply);
// A 2xx reply: its `data` rows (moved out), an empty list when `data` is no
// array, or the error its code names.
[[nodiscard]] std::expected<core::json::Array, ConnectorError> okx_envelope(core::json::Value reply);
// Five-character codes of the table; anything else is Provider {code, msg}.
[[nodiscard]] ConnectorError okx_error_from_code(std::string code, std::string msg);
// A non-2xx reply: an OKX code in the body first, then 401, 429 or Provider {"HTTP {}", "risposta non valida"}.
[[nodiscard]] ConnectorError okx_error_map(std::uint16_t status, std::string_view body);

}  // namespace kavro::connectors::okx
