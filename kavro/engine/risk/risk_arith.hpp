// Exact decimal steps of the risk figures: a result outside the decimal
// range throws DecimalOverflow (risk_figures.hpp), which the request bodies
// turn into an "internal" answer.
#pragma once

#include <cstdint>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/risk/risk_figures.hpp"

namespace kavro::engine::risk_arith {

using core::Decimal;

[[nodiscard]] inline Decimal checked(std::optional<Decimal> r) {
  if (!r) throw DecimalOverflow();
  return *r;
}
[[nodiscard]] inline Decimal add(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_add(a, b)); }
[[nodiscard]] inline Decimal sub(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_sub(a, b)); }
[[nodiscard]] inline Decimal mul(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_mul(a, b)); }
[[nodiscard]] inline Decimal div(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_div(a, b)); }
[[nodiscard]] inline Decimal rounded(const Decimal& d, std::uint32_t places) { return d.round_dp(places).normalize(); }

}  // namespace kavro::engine::risk_arith
