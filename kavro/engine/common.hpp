// Helpers shared by the statistics engine: which trades count, the class of
// a trade, the curve order, interpolated order statistics, capped counts and
// the guarded decimal quotients. Pure functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine {

// Both asked of every trade in every pass: inline.
// Class of a trade with a result: its outcome when set, else the sign of net.
[[nodiscard]] inline core::Outcome outcome_class(const AnalysisTrade& t) {
  if (t.outcome) return *t.outcome;
  if (t.net && t.net->is_positive()) return core::Outcome::Win;
  if (t.net && t.net->is_negative()) return core::Outcome::Loss;
  return core::Outcome::Breakeven;
}

// Closed, with a close time and a net amount in the reference currency.
[[nodiscard]] inline bool has_result(const AnalysisTrade& t) {
  return t.status == core::TradeStatus::Closed && t.close_time.has_value() && t.net.has_value();
}

// The trades with a result, by close time then trade id.
[[nodiscard]] std::vector<const AnalysisTrade*> counted_in_curve_order(std::span<const AnalysisTrade> trades);

// Close time ascending (absent last), ties by trade id.
[[nodiscard]] bool curve_before(const AnalysisTrade& a, const AnalysisTrade& b);

// Counts sent as 32-bit unsigned stop at 4,294,967,295.
[[nodiscard]] constexpr std::uint32_t cap_u32(std::size_t n) {
  return n > 0xFFFF'FFFFull ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(n);
}

// a / b; absent when b is zero or the quotient leaves the decimal range.
[[nodiscard]] std::optional<core::Decimal> guarded_div(const core::Decimal& a, const core::Decimal& b);
// a x 100 / b; absent when b is zero or on overflow.
[[nodiscard]] std::optional<core::Decimal> percent_of(const core::Decimal& a, const core::Decimal& b);

// Ascending in the IEEE total order (NaNs of either sign at the ends).
void sort_total_order(std::vector<double>& v);

// The value at fraction q of a sorted non-empty list: position q x (n - 1),
// a straight line between its two neighbours.
[[nodiscard]] double interpolate_sorted(std::span<const double> sorted, double q);

// The worse of two qualities.
[[nodiscard]] constexpr core::DataQuality worst_of(core::DataQuality a, core::DataQuality b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// √365 as the ratios use it.
inline constexpr double kSqrt365 = 19.1049731745428;

}  // namespace kavro::engine
