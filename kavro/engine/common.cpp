#include "kavro/engine/common.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <compare>

#include "kavro/engine/convert.hpp"

namespace kavro::engine {

using core::Decimal;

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
  // No drawdown (every new peak of a curve): the quotient is a positive zero
  // at the scale the division gives it, without dividing.
  if (a.is_zero()) return Decimal::from_parts(0, a.scale() > b.scale() ? a.scale() - b.scale() : 0, false);
  const std::optional<Decimal> scaled = Decimal::checked_mul(a, Decimal::from_i64(100));
  if (!scaled) return std::nullopt;
  return Decimal::checked_div(*scaled, b);
}

namespace {

// Ascending. Large lists by least-significant-digit radix sort on 11-bit
// digits (six passes at most, a pass skipped where every key shares the
// digit, as the high digits of amounts of one magnitude do); small ones by
// comparison. Integers have one ascending order, so both give the same list.
void sort_keys(std::vector<std::uint64_t>& keys) {
  constexpr std::size_t kRadixFrom = 2048;
  if (keys.size() < kRadixFrom) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  constexpr int kBits = 11;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  for (const std::uint64_t k : keys) {
    for (int p = 0; p < kPasses; ++p) ++counts[static_cast<std::size_t>(p)][(k >> (p * kBits)) & (kBuckets - 1)];
  }
  std::vector<std::uint64_t> other(keys.size());
  for (int p = 0; p < kPasses; ++p) {
    std::array<std::size_t, kBuckets>& c = counts[static_cast<std::size_t>(p)];
    const std::size_t first = (keys.front() >> (p * kBits)) & (kBuckets - 1);
    if (c[first] == keys.size()) continue;  // one digit for all: the order stands
    std::size_t at = 0;
    for (std::size_t& n : c) {
      const std::size_t here = n;
      n = at;
      at += here;
    }
    for (const std::uint64_t k : keys) other[c[(k >> (p * kBits)) & (kBuckets - 1)]++] = k;
    keys.swap(other);
  }
}

}  // namespace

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
  sort_keys(keys);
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
