// Exact decimal steps of the risk figures: a result outside the decimal
// range throws DecimalOverflow (risk_figures.hpp), which the request bodies
// turn into an "internal" answer.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/risk/engine_error.hpp"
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
// The body's result, or the overflow as an error value: the public entry
// points run their checked steps inside this so nothing is thrown past them.
template <class F>
[[nodiscard]] auto guarded(F&& body) -> std::expected<std::invoke_result_t<F>, DecimalOverflowError> {
  try {
    return body();
  } catch (const DecimalOverflow&) {
    return std::unexpected(DecimalOverflowError{});
  }
}
[[nodiscard]] inline Decimal rounded(const Decimal& d, std::uint32_t places) { return d.round_dp(places).normalize(); }

}  // namespace kavro::engine::risk_arith
