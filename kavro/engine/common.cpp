#include "kavro/engine/common.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <compare>

#include "kavro/engine/convert.hpp"

namespace kavro::engine {

using core::Decimal;

core::Outcome outcome_class(const AnalysisTrade& t) {
  if (t.outcome) return *t.outcome;
  if (t.net && t.net->is_positive()) return core::Outcome::Win;
  if (t.net && t.net->is_negative()) return core::Outcome::Loss;
  return core::Outcome::Breakeven;
}

bool has_result(const AnalysisTrade& t) {
  return t.status == core::TradeStatus::Closed && t.close_time.has_value() && t.net.has_value();
}

bool curve_before(const AnalysisTrade& a, const AnalysisTrade& b) {
  if (a.close_time != b.close_time) {
    if (!a.close_time) return false;
    if (!b.close_time) return true;
    return *a.close_time < *b.close_time;
  }
  return a.trade_id < b.trade_id;
}

std::vector<const AnalysisTrade*> counted_in_curve_order(std::span<const AnalysisTrade> trades) {
  std::vector<const AnalysisTrade*> out;
  out.reserve(trades.size());
  for (const AnalysisTrade& t : trades) {
    if (has_result(t)) out.push_back(&t);
  }
  const auto before = [](const AnalysisTrade* a, const AnalysisTrade* b) { return curve_before(*a, *b); };
  // Views usually arrive in close order already; a sorted list stays as is.
  if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
  return out;
}

std::optional<Decimal> guarded_div(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  return Decimal::checked_div(a, b);
}

std::optional<Decimal> percent_of(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  const std::optional<Decimal> scaled = Decimal::checked_mul(a, Decimal::from_i64(100));
  if (!scaled) return std::nullopt;
  return Decimal::checked_div(*scaled, b);
}

void sort_total_order(std::vector<double>& v) {
  // The IEEE total order is the order of the bit patterns with the sign bit
  // flipped for positives and every bit flipped for negatives: sorting those
  // integers gives the same sequence as comparing with std::strong_order,
  // several times faster.
  const auto key = [](double x) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b & 0x8000'0000'0000'0000ull) != 0 ? ~b : b | 0x8000'0000'0000'0000ull;
  };
  const auto value = [](std::uint64_t k) {
    return std::bit_cast<double>((k & 0x8000'0000'0000'0000ull) != 0 ? k & ~0x8000'0000'0000'0000ull : ~k);
  };
  std::vector<std::uint64_t> keys(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) keys[i] = key(v[i]);
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = value(keys[i]);
}

double interpolate_sorted(std::span<const double> sorted, double q) {
  const double p = q * static_cast<double>(sorted.size() - 1);
  const double lo = std::floor(p);
  const double hi = std::ceil(p);
  const double vlo = sorted[static_cast<std::size_t>(lo)];
  const double vhi = sorted[static_cast<std::size_t>(hi)];
  return (vhi - vlo) * (p - lo) + vlo;
}

}  // namespace kavro::engine
