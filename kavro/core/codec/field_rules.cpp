#include "kavro/core/codec/field_rules.hpp"

#include <cmath>

namespace kavro::core::codec {

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string uuid_failure_reason(std::string_view text) {
  std::string_view core = text;
  if (core.size() == 45 && core.substr(0, 4).find_first_not_of("urnURN") == std::string_view::npos) {
    core.remove_prefix(9);
  } else if (core.size() == 38 && core.front() == '{' && core.back() == '}') {
    core = core.substr(1, 36);
  }
  if (core.size() != 32 && core.size() != 36) {
    return "invalid length: expected 32 hexadecimal digits or 36 characters in the hyphenated form, found " +
           std::to_string(text.size());
  }
  for (std::size_t k = 0; k < core.size(); ++k) {
    char c = core[k];
    if (!is_hex(c) && c != '-') {
      return std::string("invalid character: expected a hexadecimal digit or `-`, found `") + c + "` at " +
             std::to_string(k + 1 + static_cast<std::size_t>(core.data() - text.data()));
    }
  }
  return "invalid group structure: expected the groups 8-4-4-4-12";
}

std::optional<Decimal> decimal_from_number(const json::Number& n) {
  switch (n.kind) {
    case json::NumberKind::Unsigned: return Decimal::from_u64(n.u);
    case json::NumberKind::Signed: return Decimal::from_i64(n.i);
    case json::NumberKind::Float: break;
  }
  if (!std::isfinite(n.f)) return std::nullopt;
  return Decimal::parse(json::lex::shortest_plain(n.f));
}

}  // namespace kavro::core::codec
