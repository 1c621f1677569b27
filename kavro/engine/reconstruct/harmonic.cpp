#include "kavro/engine/reconstruct/harmonic.hpp"

#include <boost/multiprecision/cpp_int.hpp>

namespace kavro::engine {

namespace {

using boost::multiprecision::cpp_int;
using core::Decimal;

// The places the sum of quotients keeps once its exact denominator grew too long.
constexpr std::uint32_t kFixedDigits = 120;

cpp_int pow10(std::uint32_t n) {
  cpp_int p = 1;
  for (std::uint32_t i = 0; i < n; ++i) p *= 10;
  return p;
}

cpp_int signed_mantissa(const Decimal& d) {
  const core::Uint128 m = d.mantissa();
  cpp_int v = static_cast<std::uint64_t>(m >> 64);
  v <<= 64;
  v += static_cast<std::uint64_t>(m);
  return d.is_negative() ? cpp_int(-v) : v;
}

std::size_t decimal_digits(const cpp_int& v) {
  if (v == 0) return 0;
  return v.str().size() - (v < 0 ? 1 : 0);
}

// round(n / d) half to even, d > 0
cpp_int rounded_quotient(const cpp_int& n, const cpp_int& d) {
  cpp_int q;
  cpp_int r;
  boost::multiprecision::divide_qr(n, d, q, r);
  if (r < 0) {
    r += d;
    --q;
  }
  const cpp_int twice = r * 2;
  if (twice > d || (twice == d && (q & 1) != 0)) ++q;
  return q;
}

// num / den (den > 0) as Decimal division rounds an inexact quotient: half to
// even at the largest scale <= 28 whose mantissa is below 2^96. An exact
// quotient comes out exact (normalised afterwards by the callers).
std::optional<Decimal> to_decimal(cpp_int num, const cpp_int& den) {
  const bool negative = num < 0;
  if (negative) num = -num;
  static const cpp_int kLimit = cpp_int(1) << 96;
  const std::size_t int_digits = decimal_digits(cpp_int(num / den));
  // A mantissa below 2^96 has at most 29 digits.
  std::int64_t scale = std::min<std::int64_t>(Decimal::kMaxScale, 29 - static_cast<std::int64_t>(int_digits));
  for (; scale >= 0; --scale) {
    const cpp_int q = rounded_quotient(num * pow10(static_cast<std::uint32_t>(scale)), den);
    if (q >= kLimit) continue;
    const auto lo = static_cast<std::uint64_t>(q & cpp_int(~std::uint64_t{0}));
    const auto hi = static_cast<std::uint64_t>(q >> 64);
    const core::Uint128 m = (static_cast<core::Uint128>(hi) << 64) | lo;
    return Decimal::from_parts(m, static_cast<std::uint32_t>(scale), negative && m != 0);
  }
  return std::nullopt;
}

}  // namespace

// Σq = qty_num / 10^qty_scale; Σ(q/p) = inv_num / inv_den, whose denominator
// is the least common multiple of the fills' own.
// Many fills at prices with no common factor make that multiple grow with
// every fill; past `fixed_after_bits` the sum goes on at 10^-kFixedDigits
// instead, each quotient rounded there: far below what the 28 digits of the
// result can show, and a bounded cost per fill.
struct HarmonicMean::Sums {
  cpp_int qty_num = 0;
  std::uint32_t qty_scale = 0;
  cpp_int inv_num = 0;
  cpp_int inv_den = 1;
  bool fixed = false;
  std::size_t fixed_after_bits = 0;
};

HarmonicMean::HarmonicMean(std::size_t fixed_after_bits) : sums_(std::make_unique<Sums>()) {
  sums_->fixed_after_bits = fixed_after_bits;
}
HarmonicMean::~HarmonicMean() = default;
HarmonicMean::HarmonicMean(HarmonicMean&&) noexcept = default;
HarmonicMean& HarmonicMean::operator=(HarmonicMean&&) noexcept = default;

void HarmonicMean::add(const Decimal& qty, const Decimal& price) {
  Sums& s = *sums_;
  const cpp_int q = signed_mantissa(qty);
  if (qty.scale() > s.qty_scale) {
    s.qty_num *= pow10(qty.scale() - s.qty_scale);
    s.qty_scale = qty.scale();
  }
  s.qty_num += q * pow10(s.qty_scale - qty.scale());

  // q/p = (Q / 10^a) / (P / 10^b) = Q * 10^b / (P * 10^a)
  cpp_int n = q * pow10(price.scale());
  cpp_int d = signed_mantissa(price) * pow10(qty.scale());
  if (d < 0) {
    d = -d;
    n = -n;
  }
  if (s.fixed) {
    s.inv_num += rounded_quotient(n * s.inv_den, d);
    return;
  }
  // n/d + N/D over lcm(d, D): D is large only when many fills have prices
  // with no common factor; the gcd is taken against the small d.
  const cpp_int g = boost::multiprecision::gcd(d, cpp_int(s.inv_den % d));
  const cpp_int d_part = d / g;
  s.inv_num = s.inv_num * d_part + n * (s.inv_den / g);
  s.inv_den *= d_part;
  if (boost::multiprecision::msb(s.inv_den) + 1 > s.fixed_after_bits) {
    const cpp_int scale = pow10(kFixedDigits);
    s.inv_num = rounded_quotient(s.inv_num * scale, s.inv_den);
    s.inv_den = scale;
    s.fixed = true;
  }
}

std::optional<Decimal> HarmonicMean::value() const {
  const Sums& s = *sums_;
  if (s.qty_num == 0 || s.inv_num == 0) return std::nullopt;
  // (Qn / 10^k) / (N / D) = Qn * D / (10^k * N)
  cpp_int num = s.qty_num * s.inv_den;
  cpp_int den = pow10(s.qty_scale) * s.inv_num;
  if (den < 0) {
    den = -den;
    num = -num;
  }
  return to_decimal(std::move(num), den);
}

}  // namespace kavro::engine
