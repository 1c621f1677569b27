// Small field readers shared by the Bybit page readers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::bybit {

// An optional decimal kept only when greater than zero.
[[nodiscard]] inline std::expected<std::optional<core::Decimal>, ConnectorError> positive_decimal(
    const core::json::Value& row, std::string_view key) {
  KAVRO_TRY(auto v, json_field_decimal_opt(row, key));
  if (v && !v->is_positive()) v.reset();
  return v;
}

// A required positive time; "campo '{}' mancante" / "non valido".
[[nodiscard]] inline std::expected<std::int64_t, ConnectorError> required_time(const core::json::Value& row,
                                                                               std::string_view key) {
  auto t = json_field_epoch_ms(row, key);
  if (!t) {
    return std::unexpected(json_field_unread(row, key));
  }
  return *t;
}

[[nodiscard]] inline std::string ascii_upper(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

[[nodiscard]] inline std::string ascii_lower_text(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kavro::connectors::bybit
