// Decimal: the exact decimal number of every money amount, price and
// quantity in the system.
//
// A Decimal is a sign, an unsigned 96-bit integer mantissa m (m < 2^96) and a
// scale s in 0..28; its value is (-1)^sign * m / 10^s. The scale is part of
// the representation: 1.5 and 1.50 are equal numbers but print differently,
// and stored JSON documents round-trip the scale. A negative zero ("-0.000")
// can be read and printed so that such documents round-trip too; arithmetic,
// rounding and normalize() never produce one.
//
// Arithmetic rule (add, sub, mul, div and the text reader):
//   Every operation first defines its exact result q and a preferred scale:
//     add/sub  max(sa, sb)            (1.50 + 1.50 = 3.00)
//     mul      sa + sb                (1.5 * 1.5 = 2.25, 1.50 * 2 = 3.00)
//     div      the smallest scale >= max(0, sa - sb) at which q is exact
//              (12.50 / 5 = 2.50, 1 / 4 = 0.25); none when q has no
//              terminating decimal expansion (1 / 3)
//   If the preferred scale exists, is <= 28 and q's mantissa there is below
//   2^96, the result is exact at that scale. Otherwise the result is q rounded
//   ONCE, half to even, at the largest scale <= min(preferred, 28) at which
//   the rounded mantissa is below 2^96 (1/3 = 0.3333333333333333333333333333,
//   100/3 = 33.333333333333333333333333333). The rounding looks at the whole
//   exact remainder; it never rounds digit by digit. When even scale 0 does
//   not fit, the operation overflows.
//   A zero result is a positive zero at the scale the rule gives.
//
// Overflow and division by zero: the checked_* functions return
// std::nullopt; the operators treat them as a broken invariant and abort the
// process with a message. Code that can see values near 7.9e28 or a zero
// divisor uses checked_*.
//
// Comparisons (==, <=>) are numeric and ignore the scale and the sign of
// zero; identical() compares the representation.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

namespace kavro::core {

__extension__ typedef unsigned __int128 Uint128;

// How round_dp treats the dropped digits.
enum class RoundingMode : std::uint8_t {
  HalfEven,          // to nearest, ties to the even neighbour (the default)
  HalfAwayFromZero,  // to nearest, ties away from zero
  TowardZero,        // drop the digits
  AwayFromZero,      // up in magnitude whenever a dropped digit is not 0
};

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  // The longest text to_string / format_to can write: "-0." and 28 digits,
  // or a sign, 29 digits and a point.
  static constexpr std::size_t kMaxTextLength = 31;

  // Zero, scale 0.
  constexpr Decimal() = default;

  // m / 10^scale with the given sign; nullopt when m >= 2^96 or scale > 28.
  [[nodiscard]] static std::optional<Decimal> from_parts(Uint128 mantissa, std::uint32_t scale, bool negative);
  // value / 10^scale, for constants and tests: Decimal::from_scaled(1250, 2) is 12.50.
  // Aborts when scale > 28.
  [[nodiscard]] static Decimal from_scaled(std::int64_t value, std::uint32_t scale);
  [[nodiscard]] static constexpr Decimal from_i64(std::int64_t value) {
    const bool neg = value < 0;
    const std::uint64_t mag = neg ? (~static_cast<std::uint64_t>(value) + 1U) : static_cast<std::uint64_t>(value);
    return Decimal(mag, 0, 0, neg);
  }
  [[nodiscard]] static constexpr Decimal from_u64(std::uint64_t value) { return Decimal(value, 0, 0, false); }
  // The largest value, 2^96 - 1 = 79228162514264337593543950335.
  [[nodiscard]] static constexpr Decimal max() { return Decimal(~std::uint64_t{0}, ~std::uint32_t{0}, 0, false); }
  [[nodiscard]] static constexpr Decimal min() { return Decimal(~std::uint64_t{0}, ~std::uint32_t{0}, 0, true); }

  // The number a double holds, read through the shortest decimal digits that
  // convert back to it (the digits JSON writers and Python's repr print:
  // 0.1 gives 0.1, 2.675 gives 2.675, 1e23 gives 100000000000000000000000),
  // rounded half to even to 28 places when they reach further, normalised.
  // nullopt for NaN, the infinities and |x| >= 2^96.
  [[nodiscard]] static std::optional<Decimal> from_double(double x);
  // The exact binary value a double holds (12.345 is
  // 12.3450000000000006394884621840901672840118408203125), rounded once,
  // half to even, only as far as 28 places and a mantissa below 2^96
  // require (12.345000000000000639488462184). Not normalised; zero is a
  // positive zero. nullopt for NaN, the infinities and |x| >= 2^96. Never
  // mixed with from_double: texts that must show how a double really rounds
  // (half away from zero on its binary value) use this one.
  [[nodiscard]] static std::optional<Decimal> from_double_exact(double x);

  // Reads a decimal text, keeping its scale and sign (also "-0.00"):
  //  - plain notation first: [+-]?[0-9]+(\.[0-9]+)? ; more fraction digits
  //    than fit (28 places, 96 bits) are rounded once, half to even; an
  //    integer part of 2^96 or more fails;
  //  - else scientific notation: plain, [eE], [+-]?[0-9]+ ; the exponent must
  //    lie in -28..28 and the result must be exact (at most 28 places, a
  //    mantissa below 2^96), otherwise it fails. 1.5e3 is 1500, 1.50e1 is
  //    15.0, 2E-4 is 0.0002.
  // No white space, no ".5" or "5.", no group separators.
  [[nodiscard]] static std::optional<Decimal> parse(std::string_view text);

  // ---- inspection
  [[nodiscard]] constexpr std::uint32_t scale() const { return scale_; }
  [[nodiscard]] constexpr Uint128 mantissa() const { return (static_cast<Uint128>(hi_) << 64) | lo_; }
  [[nodiscard]] constexpr bool is_zero() const { return lo_ == 0 && hi_ == 0; }
  // Strictly below / above zero (a negative zero is neither).
  [[nodiscard]] constexpr bool is_negative() const { return neg_ && !is_zero(); }
  [[nodiscard]] constexpr bool is_positive() const { return !neg_ && !is_zero(); }
  // The sign bit as stored (true for a negative zero read from "-0.0").
  [[nodiscard]] constexpr bool is_sign_negative() const { return neg_; }
  // Same mantissa, scale and sign.
  [[nodiscard]] constexpr bool identical(const Decimal& o) const {
    return lo_ == o.lo_ && hi_ == o.hi_ && scale_ == o.scale_ && neg_ == o.neg_;
  }

  // ---- value changes (never fail)
  // The same value without trailing fraction zeros; zero becomes 0 (positive, scale 0).
  [[nodiscard]] Decimal normalize() const;
  // Rounded to dp places; a value with at most dp places is returned unchanged
  // (no zeros are added). A zero result is positive.
  [[nodiscard]] Decimal round_dp(std::uint32_t dp, RoundingMode mode = RoundingMode::HalfEven) const;
  [[nodiscard]] Decimal abs() const;
  // Flips the sign; the negation of a zero is a positive zero.
  [[nodiscard]] Decimal operator-() const;
  constexpr Decimal operator+() const { return *this; }

  // ---- arithmetic (the rule at the top of this file)
  [[nodiscard]] static std::optional<Decimal> checked_add(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (add_fits_64(a, b, b.neg_, r)) return r;
    return add_general(a, b, b.neg_);
  }
  [[nodiscard]] static std::optional<Decimal> checked_sub(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (add_fits_64(a, b, !b.neg_, r)) return r;
    return add_general(a, b, !b.neg_);
  }
  [[nodiscard]] static std::optional<Decimal> checked_mul(const Decimal& a, const Decimal& b);
  // nullopt also when b is zero.
  [[nodiscard]] static std::optional<Decimal> checked_div(const Decimal& a, const Decimal& b);
  [[nodiscard]] std::optional<Decimal> checked_add(const Decimal& b) const { return checked_add(*this, b); }
  [[nodiscard]] std::optional<Decimal> checked_sub(const Decimal& b) const { return checked_sub(*this, b); }
  [[nodiscard]] std::optional<Decimal> checked_mul(const Decimal& b) const { return checked_mul(*this, b); }
  [[nodiscard]] std::optional<Decimal> checked_div(const Decimal& b) const { return checked_div(*this, b); }

  // Abort on overflow and on division by zero (see the top of this file).
  friend Decimal operator+(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (add_fits_64(a, b, b.neg_, r)) return r;
    return add_or_abort(a, b, b.neg_, "decimal overflow in addition");
  }
  friend Decimal operator-(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (add_fits_64(a, b, !b.neg_, r)) return r;
    return add_or_abort(a, b, !b.neg_, "decimal overflow in subtraction");
  }
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
  Decimal& operator/=(const Decimal& b) { return *this = *this / b; }

  // ---- comparison: numeric, scale and the sign of zero ignored
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int c = compare(a, b);
    return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
  }
  // -1, 0 or 1.
  [[nodiscard]] static int compare(const Decimal& a, const Decimal& b) {
    if (a.scale_ == b.scale_ && (a.hi_ | b.hi_) == 0) {
      const bool an = a.neg_ && a.lo_ != 0, bn = b.neg_ && b.lo_ != 0;
      if (an != bn) return an ? -1 : 1;
      const int c = a.lo_ < b.lo_ ? -1 : (a.lo_ > b.lo_ ? 1 : 0);
      return an ? -c : c;
    }
    return compare_general(a, b);
  }

  // The general paths behind the inline ones above, for every operand
  // (differential tests compare the two).
  [[nodiscard]] static std::optional<Decimal> add_general(const Decimal& a, const Decimal& b, bool b_negative);
  [[nodiscard]] static int compare_general(const Decimal& a, const Decimal& b);

  // ---- conversions
  // The nearest double (correctly rounded, ties to even).
  [[nodiscard]] double to_double() const;
  // The integer part (digits dropped toward zero); nullopt outside int64.
  // Round first (round_dp(0)) for the nearest integer.
  [[nodiscard]] std::optional<std::int64_t> to_i64() const;

  // Plain text at the value's own scale: "-" when the sign bit is set, the
  // integer digits ("0" when there are none), then "." and exactly scale()
  // digits when the scale is not 0. Never an exponent. 1.50 -> "1.50".
  [[nodiscard]] std::string to_string() const;
  // Writes the same text to out (room for kMaxTextLength chars), returns the end.
  char* format_to(char* out) const;
  void append_to(std::string& out) const;

  // Hash consistent with ==: equal values (1.5, 1.50, -0) hash alike.
  [[nodiscard]] std::size_t hash() const;

 private:
  constexpr Decimal(std::uint64_t lo, std::uint32_t hi, std::uint32_t scale, bool neg)
      : lo_(lo), hi_(hi), scale_(static_cast<std::uint8_t>(scale)), neg_(neg) {}

  // Sums of amounts are the bulk of the arithmetic, and their mantissas are
  // mostly below 2^64. When the operand of the smaller scale, brought to the
  // larger one, still fits 64 bits, the exact result always fits, so it is
  // formed here without the general path's wide alignment and rounding.
  // Gives the general path's result bit for bit; false when the operands are
  // not of that kind.
  static constexpr bool add_fits_64(const Decimal& a, const Decimal& b, bool b_neg, Decimal& out) {
    if ((a.hi_ | b.hi_) != 0) return false;
    std::uint64_t ma = a.lo_, mb = b.lo_;
    std::uint8_t scale = a.scale_;
    if (a.scale_ > b.scale_) {
      const int d = a.scale_ - b.scale_;
      if (d > 19 || __builtin_mul_overflow(mb, kPow10Small[d], &mb)) return false;
    } else if (b.scale_ > a.scale_) {
      const int d = b.scale_ - a.scale_;
      if (d > 19 || __builtin_mul_overflow(ma, kPow10Small[d], &ma)) return false;
      scale = b.scale_;
    }
    if (a.neg_ == b_neg) {
      const std::uint64_t lo = ma + mb;
      const std::uint32_t carry = lo < ma ? 1U : 0U;
      out = Decimal(lo, carry, scale, a.neg_ && (lo != 0 || carry != 0));
    } else if (ma >= mb) {
      const std::uint64_t m = ma - mb;
      out = Decimal(m, 0, scale, a.neg_ && m != 0);
    } else {
      out = Decimal(mb - ma, 0, scale, b_neg);
    }
    return true;
  }
  // 10^k for k = 0..19, the powers that fit 64 bits.
  static constexpr std::uint64_t kPow10Small[20] = {
      1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
      1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
      100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
      1000000000000000000ULL, 10000000000000000000ULL};
  [[noreturn]] static void fail_overflow(const char* what);
  static Decimal add_or_abort(const Decimal& a, const Decimal& b, bool b_neg, const char* what) {
    const std::optional<Decimal> r = add_general(a, b, b_neg);
    if (!r) fail_overflow(what);
    return *r;
  }
  friend struct DecimalAccess;

  std::uint64_t lo_ = 0;   // mantissa bits 0..63
  std::uint32_t hi_ = 0;   // mantissa bits 64..95
  std::uint8_t scale_ = 0;
  bool neg_ = false;
};

// Cheap to copy and store in bulk.
static_assert(sizeof(Decimal) == 16);
static_assert(std::is_trivially_copyable_v<Decimal>);

}  // namespace kavro::core

template <>
struct std::hash<kavro::core::Decimal> {
  std::size_t operator()(const kavro::core::Decimal& d) const noexcept { return d.hash(); }
};

// fmt::format("{}", d) writes to_string()'s text; no format options.
template <>
struct fmt::formatter<kavro::core::Decimal> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(const kavro::core::Decimal& d, FormatContext& ctx) const {
    char buf[kavro::core::Decimal::kMaxTextLength];
    const char* const end = d.format_to(buf);
    auto out = ctx.out();
    for (const char* p = buf; p != end; ++p) *out++ = *p;
    return out;
  }
};
