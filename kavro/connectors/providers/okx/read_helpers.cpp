// Small reading rules shared by the OKX readers.
#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx::detail {

// Gives the readers one shared rule for optional numbers, sides, upper-casing and the wording of
// errors. The helpers keep no state, and those that can fail return a ConnectorError for the
// caller to pass on.
std::expected<std::optional<core::Decimal>, ConnectorError> positive_decimal(const Value& row, std::string_view key) {
  KAVRO_TRY(auto d, json_field_decimal_opt(row, key));
  // Zero and negative values come back as empty, not as an error; only a value that fails to parse
  // is an error.
  if (d && d->is_positive()) return d;
  return std::optional<core::Decimal>{};
}

ConnectorError missing(std::string_view key) {
  return ConnectorError::unexpected_response(fmt::format("campo '{}' mancante", key));
}

ConnectorError missing_or_invalid(std::string_view key) {
  return ConnectorError::unexpected_response(fmt::format("campo '{}' mancante o non valido", key));
}

std::expected<core::Side, ConnectorError> read_side(const Value& row) {
  auto side = json_field_text(row, "side");
  if (!side) return std::unexpected(missing("side"));
  if (*side == "buy") return core::Side::Buy;
  if (*side == "sell") return core::Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response(fmt::format("lato sconosciuto: {}", *side)));
}

// Cannot fail, unlike read_side: an absent or unknown posSide becomes Both.
core::PositionSide read_position_side(const Value& row) {
  auto side = json_field_text(row, "posSide");
  if (side == std::optional<std::string>("long")) return core::PositionSide::Long;
  if (side == std::optional<std::string>("short")) return core::PositionSide::Short;
  return core::PositionSide::Both;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Works byte by byte on a to z only, so the result does not depend on the locale and other
    // bytes pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kavro::connectors::okx::detail
