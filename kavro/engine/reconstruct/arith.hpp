// Exact decimal arithmetic for the reconstruction stages. A result outside
// the decimal range throws DecimalOverflow, which never leaves the engine:
// reconstruct_trades catches it and fails the instrument as a whole, so no
// trade is ever built from a half-finished computation.
#pragma once

#include "kavro/core/decimal.hpp"

namespace kavro::engine::detail {

struct DecimalOverflow {};

using core::Decimal;

[[nodiscard]] inline Decimal checked(std::optional<Decimal> r) {
  if (!r) throw DecimalOverflow{};
  return *r;
}
[[nodiscard]] inline Decimal add(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_add(a, b)); }
[[nodiscard]] inline Decimal sub(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_sub(a, b)); }
[[nodiscard]] inline Decimal mul(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_mul(a, b)); }
// Callers rule out a zero divisor first; a zero divisor here is a fault of
// this engine, reported the same way.
[[nodiscard]] inline Decimal div(const Decimal& a, const Decimal& b) { return checked(Decimal::checked_div(a, b)); }

inline const Decimal kZero = Decimal::from_i64(0);
inline const Decimal kOne = Decimal::from_i64(1);

}  // namespace kavro::engine::detail
