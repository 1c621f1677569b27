#include "kavro/core/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavro::core {

using u128 = Uint128;

struct DecimalAccess {
  static Decimal make(u128 m, std::uint32_t scale, bool neg) {
    return Decimal(static_cast<std::uint64_t>(m), static_cast<std::uint32_t>(m >> 64), scale, neg && m != 0);
  }
  static Decimal make_raw(u128 m, std::uint32_t scale, bool neg) {
    return Decimal(static_cast<std::uint64_t>(m), static_cast<std::uint32_t>(m >> 64), scale, neg);
  }
  static bool neg(const Decimal& d) { return d.neg_; }
};

namespace {

constexpr u128 kTwo96 = u128{1} << 96;
constexpr u128 kMaxMantissa = kTwo96 - 1;
constexpr int kScaleLimit = static_cast<int>(Decimal::kMaxScale);

constexpr std::array<u128, 39> make_pow10() {
  std::array<u128, 39> t{};
  u128 v = 1;
  for (auto& e : t) {
    e = v;
    v *= 10;
  }
  return t;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();

constexpr std::array<std::uint64_t, 20> make_pow10_64() {
  std::array<std::uint64_t, 20> t{};
  std::uint64_t v = 1;
  for (auto& e : t) {
    e = v;
    v *= 10;
  }
  return t;
}
constexpr std::array<std::uint64_t, 20> kPow10u64 = make_pow10_64();

// kFitLimit[k]: the largest q with (q + 1) * 10^k <= 2^96, so that appending
// k digits to q can never reach 2^96.
constexpr std::array<u128, 29> make_fit_limit() {
  std::array<u128, 29> t{};
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = kTwo96 / kPow10[k] - 1;
  return t;
}
constexpr std::array<u128, 29> kFitLimit = make_fit_limit();

inline int bit_length(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  const auto lo = static_cast<std::uint64_t>(v);
  return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

// n / d and n % d for (n >> 64) < d, so that the quotient fits 64 bits: one
// hardware division where there is one, instead of a 128-bit library call.
inline std::uint64_t div_128_by_64(u128 n, std::uint64_t d, std::uint64_t& rem) {
#if defined(__x86_64__)
  std::uint64_t q, r;
  __asm__("divq %[d]"
          : "=a"(q), "=d"(r)
          : [d] "rm"(d), "a"(static_cast<std::uint64_t>(n)), "d"(static_cast<std::uint64_t>(n >> 64)));
  rem = r;
  return q;
#else
  rem = static_cast<std::uint64_t>(n % d);
  return static_cast<std::uint64_t>(n / d);
#endif
}

// What the digits dropped by a rounding step were worth, relative to one
// unit of the last kept digit.
enum class Tail : std::uint8_t { Zero, Below, Half, Above };

// r is the remainder of a division by d (d even, r < d).
template <typename T>
inline Tail classify(T r, T d) {
  if (r == 0) return Tail::Zero;
  const T half = d / 2;
  if (r < half) return Tail::Below;
  return r == half ? Tail::Half : Tail::Above;
}

// The tail of a division whose remainder classified as `high`, when digits
// of lower order (already dropped) had the tail `low`.
inline Tail combine(Tail high, Tail low) {
  if (low == Tail::Zero) return high;
  if (high == Tail::Zero) return Tail::Below;
  if (high == Tail::Half) return Tail::Above;
  return high;
}

inline bool round_up(u128 q, Tail t, RoundingMode mode) {
  switch (mode) {
    case RoundingMode::HalfEven:
      return t == Tail::Above || (t == Tail::Half && (q & 1) != 0);
    case RoundingMode::HalfAwayFromZero:
      return t == Tail::Above || t == Tail::Half;
    case RoundingMode::TowardZero:
      return false;
    case RoundingMode::AwayFromZero:
      return t != Tail::Zero;
  }
  return false;
}

// Divides m by 10^k in place and folds the remainder into tail.
inline void drop_digits(u128& m, int k, Tail& tail) {
  if (k <= 0) return;
  if (k > 38) {
    tail = (m == 0 && tail == Tail::Zero) ? Tail::Zero : Tail::Below;
    m = 0;
    return;
  }
  if (k <= 19 && (m >> 64) == 0) {
    const auto m64 = static_cast<std::uint64_t>(m);
    const std::uint64_t d = kPow10u64[static_cast<std::size_t>(k)];
    tail = combine(classify<std::uint64_t>(m64 % d, d), tail);
    m = m64 / d;
    return;
  }
  if (k <= 19 && static_cast<std::uint64_t>(m >> 64) < kPow10u64[static_cast<std::size_t>(k)]) {
    const std::uint64_t d = kPow10u64[static_cast<std::size_t>(k)];
    std::uint64_t r;
    m = div_128_by_64(m, d, r);
    tail = combine(classify<std::uint64_t>(r, d), tail);
    return;
  }
  const u128 d = kPow10[static_cast<std::size_t>(k)];
  const u128 q = m / d;
  tail = combine(classify<u128>(m - q * d, d), tail);
  m = q;
}

// 192-bit unsigned integer, little-endian 64-bit limbs.
struct U192 {
  std::uint64_t w0 = 0, w1 = 0, w2 = 0;

  static U192 from(u128 v) { return {static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64), 0}; }
  [[nodiscard]] u128 low128() const { return (static_cast<u128>(w1) << 64) | w0; }

  // Divides by d in place, returns the remainder.
  std::uint64_t divmod(std::uint64_t d) {
    std::uint64_t r = w2 % d;
    w2 /= d;
    w1 = div_128_by_64((static_cast<u128>(r) << 64) | w1, d, r);
    w0 = div_128_by_64((static_cast<u128>(r) << 64) | w0, d, r);
    return r;
  }
};

inline int compare(const U192& a, const U192& b) {
  if (a.w2 != b.w2) return a.w2 < b.w2 ? -1 : 1;
  if (a.w1 != b.w1) return a.w1 < b.w1 ? -1 : 1;
  if (a.w0 != b.w0) return a.w0 < b.w0 ? -1 : 1;
  return 0;
}

inline U192 add(const U192& a, const U192& b) {
  U192 r;
  u128 t = static_cast<u128>(a.w0) + b.w0;
  r.w0 = static_cast<std::uint64_t>(t);
  t = (t >> 64) + a.w1 + b.w1;
  r.w1 = static_cast<std::uint64_t>(t);
  t = (t >> 64) + a.w2 + b.w2;
  r.w2 = static_cast<std::uint64_t>(t);
  return r;
}

// a - b, a >= b.
inline U192 sub(const U192& a, const U192& b) {
  U192 r;
  r.w0 = a.w0 - b.w0;
  std::uint64_t borrow = a.w0 < b.w0 ? 1 : 0;
  r.w1 = a.w1 - b.w1 - borrow;
  borrow = (a.w1 < b.w1 || (a.w1 == b.w1 && borrow != 0)) ? 1 : 0;
  r.w2 = a.w2 - b.w2 - borrow;
  return r;
}

// a * b for a, b < 2^96 (the product fits 192 bits).
inline U192 mul_wide(u128 a, u128 b) {
  const auto a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const auto b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  const u128 p00 = static_cast<u128>(a0) * b0;
  const u128 mid = static_cast<u128>(a0) * b1 + static_cast<u128>(a1) * b0;  // < 2^97
  const u128 p11 = static_cast<u128>(a1) * b1;                               // < 2^64
  U192 r;
  r.w0 = static_cast<std::uint64_t>(p00);
  const u128 t = (p00 >> 64) + static_cast<std::uint64_t>(mid);
  r.w1 = static_cast<std::uint64_t>(t);
  r.w2 = static_cast<std::uint64_t>((t >> 64) + (mid >> 64) + p11);
  return r;
}

// The exact value m / 10^s (plus the lower-order tail), brought to a scale
// <= 28 and a mantissa < 2^96 with one rounding; nullopt on overflow.
std::optional<Decimal> finish_slow(u128 m, int s, Tail tail, bool neg, RoundingMode mode);

inline std::optional<Decimal> finish(u128 m, int s, Tail tail, bool neg,
                                     RoundingMode mode = RoundingMode::HalfEven) {
  if (s <= kScaleLimit && m < kTwo96 && tail == Tail::Zero) [[likely]] {
    return DecimalAccess::make(m, static_cast<std::uint32_t>(s), neg);
  }
  return finish_slow(m, s, tail, neg, mode);
}

[[gnu::noinline]] std::optional<Decimal> finish_slow(u128 m, int s, Tail tail, bool neg, RoundingMode mode) {
  int k = s > kScaleLimit ? s - kScaleLimit : 0;
  if (m >= kTwo96) {
    // A lower bound of the digits to drop: floor((bits - 97) * log10(2)).
    const int need = ((bit_length(m) - 97) * 1233) >> 12;
    if (need > k) k = need;
  }
  if (k > s) return std::nullopt;
  drop_digits(m, k, tail);
  s -= k;
  while (m >= kTwo96) {
    if (s == 0) return std::nullopt;
    drop_digits(m, 1, tail);
    --s;
  }
  if (round_up(m, tail, mode)) {
    if (m == kMaxMantissa) {
      if (s == 0) return std::nullopt;
      drop_digits(m, 1, tail);
      --s;
      if (round_up(m, tail, mode)) ++m;
    } else {
      ++m;
    }
  }
  return DecimalAccess::make(m, static_cast<std::uint32_t>(s), neg);
}

std::optional<Decimal> finish_wide(U192 v, int s, Tail tail, bool neg) {
  if (v.w2 == 0) return finish(v.low128(), s, tail, neg);
  const int bits = 128 + 64 - __builtin_clzll(v.w2);
  // Enough digits to bring the value below 2^128, and never more than the
  // final result needs (that is at least 9 more).
  int k = (((bits - 128) * 1233) >> 12) + 2;
  if (k > s) return std::nullopt;
  s -= k;
  while (k > 0) {
    const int c = k < 19 ? k : 19;
    const std::uint64_t d = kPow10u64[static_cast<std::size_t>(c)];
    tail = combine(classify<std::uint64_t>(v.divmod(d), d), tail);
    k -= c;
  }
  return finish(v.low128(), s, tail, neg);
}

std::optional<Decimal> add_impl(const Decimal& a, const Decimal& b, bool b_neg) {
  const bool a_neg = DecimalAccess::neg(a);
  const u128 ma = a.mantissa(), mb = b.mantissa();
  const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
  const bool same = a_neg == b_neg;
  if (sa == sb) {
    if (same) return finish(ma + mb, sa, Tail::Zero, a_neg);
    if (ma >= mb) return DecimalAccess::make(ma - mb, static_cast<std::uint32_t>(sa), a_neg);
    return DecimalAccess::make(mb - ma, static_cast<std::uint32_t>(sa), b_neg);
  }
  // Align the operand of the smaller scale (y) to the larger scale of x.
  const bool a_is_x = sa > sb;
  const u128 mx = a_is_x ? ma : mb, my = a_is_x ? mb : ma;
  const bool nx = a_is_x ? a_neg : b_neg, ny = a_is_x ? b_neg : a_neg;
  const int s = a_is_x ? sa : sb;
  const int d = s - (a_is_x ? sb : sa);
  if ((my >> 64) == 0 && d <= 19) {
    const u128 y = static_cast<u128>(static_cast<std::uint64_t>(my)) * kPow10u64[static_cast<std::size_t>(d)];
    if ((y >> 127) == 0) {
      if (same) return finish(mx + y, s, Tail::Zero, nx);
      if (mx >= y) return finish(mx - y, s, Tail::Zero, nx);
      return finish(y - mx, s, Tail::Zero, ny);
    }
  }
  const U192 y = mul_wide(my, kPow10[static_cast<std::size_t>(d)]);
  const U192 x = U192::from(mx);
  if (same) return finish_wide(add(x, y), s, Tail::Zero, nx);
  if (compare(x, y) >= 0) return finish_wide(sub(x, y), s, Tail::Zero, nx);
  return finish_wide(sub(y, x), s, Tail::Zero, ny);
}

// The remainder r of a division by m (r < m < 2^96) as a tail.
inline Tail classify_rem(u128 r, u128 m) {
  if (r == 0) return Tail::Zero;
  const u128 twice = r << 1;
  if (twice < m) return Tail::Below;
  return twice == m ? Tail::Half : Tail::Above;
}

// Appends k quotient digits: q = q*10^k + (r*10^k)/d, r = (r*10^k) % d.
// The caller keeps r*10^k within 128 bits.
inline void extend(u128& q, u128& r, u128 d, int k) {
  const u128 p = kPow10[static_cast<std::size_t>(k)];
  const u128 n = r * p;
  if ((d >> 64) == 0) {
    // r < d, so n / d < 10^k <= 10^19 fits 64 bits.
    std::uint64_t rem;
    q = q * p + div_128_by_64(n, static_cast<std::uint64_t>(d), rem);
    r = rem;
    return;
  }
  const u128 nq = n / d;
  q = q * p + nq;
  r = n - nq * d;
}

std::optional<Decimal> div_impl(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) return std::nullopt;
  const bool neg = DecimalAccess::neg(a) != DecimalAccess::neg(b);
  const u128 ma = a.mantissa(), mb = b.mantissa();
  const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
  int s = sa > sb ? sa - sb : 0;
  // Digits of the dividend that are integer digits of the quotient.
  int mandatory = sb > sa ? sb - sa : 0;
  // How many digits r * 10^k can take without leaving 128 bits.
  const int chunk = (mb >> 64) == 0 ? 19 : 9;
  u128 q, r;
  if ((ma >> 64) == 0 && (mb >> 64) == 0) {
    const auto a64 = static_cast<std::uint64_t>(ma), b64 = static_cast<std::uint64_t>(mb);
    q = a64 / b64;
    r = a64 % b64;
  } else {
    q = ma / mb;
    r = ma % mb;
  }
  while (mandatory > 0) {
    int k = mandatory < chunk ? mandatory : chunk;
    while (k > 0 && q > kFitLimit[static_cast<std::size_t>(k)]) --k;
    if (k == 0) {
      // Near the limit: one digit, checked exactly; a second can never fit.
      u128 q1 = q, r1 = r;
      extend(q1, r1, mb, 1);
      if (q1 >= kTwo96 || mandatory > 1) return std::nullopt;
      q = q1;
      r = r1;
      mandatory = 0;
      break;
    }
    extend(q, r, mb, k);
    mandatory -= k;
  }
  while (r != 0 && s < kScaleLimit) {
    const int room = kScaleLimit - s;
    int k = room < chunk ? room : chunk;
    while (k > 0 && q > kFitLimit[static_cast<std::size_t>(k)]) --k;
    if (k == 0) break;
    const int before = s;
    extend(q, r, mb, k);
    s += k;
    if (r == 0) {
      // Exact: keep the smallest scale at which it is.
      while (s > before && q % 10 == 0) {
        q /= 10;
        --s;
      }
    }
  }
  if (r == 0) return DecimalAccess::make(q, static_cast<std::uint32_t>(s), neg);
  if (s < kScaleLimit) {
    // One more digit may still fit once rounded.
    u128 q1 = q, r1 = r;
    extend(q1, r1, mb, 1);
    if (q1 < kTwo96) {
      const Tail t1 = classify_rem(r1, mb);
      if (!(round_up(q1, t1, RoundingMode::HalfEven) && q1 == kMaxMantissa)) {
        q = q1;
        r = r1;
        ++s;
      }
    }
  }
  Tail tail = classify_rem(r, mb);
  if (round_up(q, tail, RoundingMode::HalfEven)) {
    if (q == kMaxMantissa) {
      if (s == 0) return std::nullopt;
      drop_digits(q, 1, tail);
      --s;
      if (round_up(q, tail, RoundingMode::HalfEven)) ++q;
    } else {
      ++q;
    }
  }
  return DecimalAccess::make(q, static_cast<std::uint32_t>(s), neg);
}

std::optional<Decimal> mul_impl(const Decimal& a, const Decimal& b) {
  const bool neg = DecimalAccess::neg(a) != DecimalAccess::neg(b);
  const int s = static_cast<int>(a.scale() + b.scale());
  const u128 ma = a.mantissa(), mb = b.mantissa();
  if ((ma >> 64) == 0 && (mb >> 64) == 0) {
    const u128 p = static_cast<u128>(static_cast<std::uint64_t>(ma)) * static_cast<std::uint64_t>(mb);
    return finish(p, s, Tail::Zero, neg);
  }
  return finish_wide(mul_wide(ma, mb), s, Tail::Zero, neg);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kavro: %s\n", what);
  std::abort();
}

// |a| <=> |b|.
int compare_magnitude(const Decimal& a, const Decimal& b) {
  const u128 ma = a.mantissa(), mb = b.mantissa();
  const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
  if (sa == sb) return ma < mb ? -1 : (ma > mb ? 1 : 0);
  const bool a_is_x = sa > sb;
  const u128 mx = a_is_x ? ma : mb, my = a_is_x ? mb : ma;
  const int d = a_is_x ? sa - sb : sb - sa;
  int c;
  if ((my >> 64) == 0 && d <= 19) {
    const u128 y = static_cast<u128>(static_cast<std::uint64_t>(my)) * kPow10u64[static_cast<std::size_t>(d)];
    c = mx < y ? -1 : (mx > y ? 1 : 0);
  } else {
    c = compare(U192::from(mx), mul_wide(my, kPow10[static_cast<std::size_t>(d)]));
  }
  return a_is_x ? c : -c;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v's decimal digits ending at `end`; returns the first digit's position.
inline char* write_u64_backwards(std::uint64_t v, char* end) {
  while (v >= 100) {
    const auto i = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    *--end = kDigitPairs[i + 1];
    *--end = kDigitPairs[i];
  }
  if (v >= 10) {
    const auto i = static_cast<std::size_t>(v) * 2;
    *--end = kDigitPairs[i + 1];
    *--end = kDigitPairs[i];
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Decimal> Decimal::from_parts(Uint128 mantissa, std::uint32_t scale, bool negative) {
  if (mantissa >= kTwo96 || scale > kScaleLimit) return std::nullopt;
  return DecimalAccess::make_raw(mantissa, scale, negative);
}

Decimal Decimal::from_scaled(std::int64_t value, std::uint32_t scale) {
  if (scale > kScaleLimit) fail("decimal scale above 28");
  Decimal d = from_i64(value);
  d.scale_ = static_cast<std::uint8_t>(scale);
  return d;
}

std::optional<Decimal> Decimal::from_double(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 0x1p96) return std::nullopt;
  if (x == 0) return Decimal();
  // The shortest digits that read back as x ("d.ddde-XX"); fixed notation
  // would print some large values with their exact binary digits instead.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (res.ec != std::errc()) return std::nullopt;
  const char* p = buf;
  const bool neg = *p == '-';
  if (neg) ++p;
  u128 m = 0;
  int digits_after_point = 0;
  bool after_point = false;
  for (; *p != 'e'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    m = m * 10 + static_cast<unsigned>(*p - '0');
    if (after_point) ++digits_after_point;
  }
  ++p;
  const bool exp_neg = *p == '-';
  ++p;
  int exponent = 0;
  for (; p != res.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (exp_neg) exponent = -exponent;
  int s = digits_after_point - exponent;
  if (s < 0) {
    m *= kPow10[static_cast<std::size_t>(-s)];  // |x| < 2^96: at most 29 digits
    s = 0;
  }
  const auto d = finish(m, s, Tail::Zero, neg);
  if (!d) return std::nullopt;
  return d->normalize();
}

std::optional<Decimal> Decimal::from_double_exact(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 0x1p96) return std::nullopt;
  if (x == 0) return Decimal();
  // x = f * 2^e with 0.5 <= |f| < 1, so x is an integer times 2^(e - 53) and
  // its exact expansion has at most 53 - e fraction digits. The fixed form
  // with that precision is exact; the reader rounds it once.
  int e = 0;
  (void)std::frexp(x, &e);
  const int places = std::max(0, 53 - e);
  // |x| < 2^96 gives at most 29 integer digits; 1074 + 53 fraction digits at most.
  char buf[1200];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  if (res.ec != std::errc()) return std::nullopt;
  // The digits past the last non-zero one are exact zeros: the value's own
  // scale ends before them.
  const char* end = res.ptr;
  if (places > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  auto d = parse(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  // The reader refuses a non-zero text that rounds to zero at 28 places (it
  // would hide an amount); here that rounding is what is asked for.
  if (!d && std::fabs(x) < 1e-27) return DecimalAccess::make_raw(0, 28, false);
  if (d && d->is_zero()) return DecimalAccess::make_raw(0, d->scale(), false);
  return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool neg = false;
  if (p != end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  const char* const int_begin = p;
  while (p != end && is_digit(*p)) ++p;
  const char* const int_end = p;
  if (int_begin == int_end) return std::nullopt;
  const char* frac_begin = p;
  const char* frac_end = p;
  if (p != end && *p == '.') {
    ++p;
    frac_begin = p;
    while (p != end && is_digit(*p)) ++p;
    frac_end = p;
    if (frac_begin == frac_end) return std::nullopt;
  }
  const bool plain = p == end;
  int exponent = 0;
  if (!plain) {
    if (*p != 'e' && *p != 'E') return std::nullopt;
    ++p;
    bool exp_neg = false;
    if (p != end && (*p == '+' || *p == '-')) {
      exp_neg = *p == '-';
      ++p;
    }
    if (p == end) return std::nullopt;
    for (; p != end; ++p) {
      if (!is_digit(*p)) return std::nullopt;
      if (exponent < 1000) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent > kScaleLimit) return std::nullopt;
    if (exp_neg) exponent = -exponent;
  }

  // Integer digits: more than 29 significant ones are always 2^96 or more.
  const char* q = int_begin;
  while (q != int_end && *q == '0') ++q;
  if (int_end - q > 29) return std::nullopt;
  u128 m = 0;
  if (int_end - q <= 19 && frac_end - frac_begin <= 19 - (int_end - q)) {
    // Up to 19 digits in all: 64-bit arithmetic.
    std::uint64_t m64 = 0;
    for (; q != int_end; ++q) m64 = m64 * 10 + static_cast<std::uint64_t>(*q - '0');
    for (const char* f = frac_begin; f != frac_end; ++f) m64 = m64 * 10 + static_cast<std::uint64_t>(*f - '0');
    m = m64;
    const int s = static_cast<int>(frac_end - frac_begin) - exponent;
    if (plain) return DecimalAccess::make_raw(m, static_cast<std::uint32_t>(s), neg);
    if (s > kScaleLimit) return std::nullopt;
    if (s < 0) {
      if (m > kMaxMantissa / kPow10[static_cast<std::size_t>(-s)]) return std::nullopt;
      return DecimalAccess::make_raw(m * kPow10[static_cast<std::size_t>(-s)], 0, neg);
    }
    return DecimalAccess::make_raw(m, static_cast<std::uint32_t>(s), neg);
  }
  for (; q != int_end; ++q) m = m * 10 + static_cast<unsigned>(*q - '0');
  int frac_digits = 0;
  int dropped = 0;
  Tail tail = Tail::Zero;
  bool first_dropped = true;
  for (const char* f = frac_begin; f != frac_end; ++f) {
    const unsigned digit = static_cast<unsigned>(*f - '0');
    ++frac_digits;
    if (m < kPow10[37]) {
      m = m * 10 + digit;
      continue;
    }
    // Beyond 128 bits: keep only what the rounding needs.
    ++dropped;
    if (first_dropped) {
      first_dropped = false;
      tail = digit == 0 ? Tail::Zero : (digit < 5 ? Tail::Below : (digit == 5 ? Tail::Half : Tail::Above));
    } else if (digit != 0) {
      tail = combine(tail, Tail::Below);
    }
  }
  if (plain) {
    const int s = frac_digits - dropped;
    if (dropped == 0 && s <= kScaleLimit && m < kTwo96) {
      return DecimalAccess::make_raw(m, static_cast<std::uint32_t>(s), neg);
    }
    auto d = finish(m, s, tail, neg);
    // A non-zero amount too small to keep is refused, as one too large is:
    // silently turning it into zero would change what the text says.
    if (d && d->is_zero() && (m != 0 || tail != Tail::Zero)) return std::nullopt;
    if (d && neg && d->is_zero()) return DecimalAccess::make_raw(0, d->scale(), true);
    return d;
  }
  // Scientific notation must be exact.
  if (dropped != 0 || m >= kTwo96) return std::nullopt;
  int s = frac_digits - exponent;
  if (s > kScaleLimit) return std::nullopt;
  if (s < 0) {
    if (m > kMaxMantissa / kPow10[static_cast<std::size_t>(-s)]) return std::nullopt;
    m *= kPow10[static_cast<std::size_t>(-s)];
    s = 0;
  }
  return DecimalAccess::make_raw(m, static_cast<std::uint32_t>(s), neg);
}

Decimal Decimal::normalize() const {
  if (is_zero()) return Decimal();
  u128 m = mantissa();
  std::uint32_t s = scale_;
  if ((m >> 64) == 0) {
    auto m64 = static_cast<std::uint64_t>(m);
    while (s > 0 && m64 % 10 == 0) {
      m64 /= 10;
      --s;
    }
    m = m64;
  } else {
    // m = hi * 2^64 + lo and 2^64 leaves 6 modulo 10: the last digit
    // without a 128-bit division, which most wide values (rounded
    // quotients) fail at once.
    while (s > 0) {
      const auto hi = static_cast<std::uint64_t>(m >> 64), lo = static_cast<std::uint64_t>(m);
      if (((hi % 10) * 6 + lo % 10) % 10 != 0) break;
      // Long division in two 64-bit steps; the second quotient fits since
      // the carried remainder is below 10.
      std::uint64_t rem;
      const std::uint64_t q_lo = div_128_by_64((static_cast<u128>(hi % 10) << 64) | lo, 10, rem);
      m = (static_cast<u128>(hi / 10) << 64) | q_lo;
      --s;
    }
  }
  return DecimalAccess::make(m, s, neg_);
}

Decimal Decimal::round_dp(std::uint32_t dp, RoundingMode mode) const {
  if (scale_ <= dp) return *this;
  const int k = static_cast<int>(scale_ - dp);
  u128 m = mantissa();
  Tail tail = Tail::Zero;
  drop_digits(m, k, tail);
  // m <= (2^96 - 1) / 10, so the increment cannot overflow.
  if (round_up(m, tail, mode)) ++m;
  return DecimalAccess::make(m, dp, neg_);
}

Decimal Decimal::abs() const {
  Decimal d = *this;
  d.neg_ = false;
  return d;
}

Decimal Decimal::operator-() const {
  Decimal d = *this;
  d.neg_ = !neg_ && !is_zero();
  return d;
}

std::optional<Decimal> Decimal::add_general(const Decimal& a, const Decimal& b, bool b_negative) {
  return add_impl(a, b, b_negative);
}

void Decimal::fail_overflow(const char* what) { fail(what); }
std::optional<Decimal> Decimal::checked_mul(const Decimal& a, const Decimal& b) { return mul_impl(a, b); }
std::optional<Decimal> Decimal::checked_div(const Decimal& a, const Decimal& b) { return div_impl(a, b); }

Decimal operator*(const Decimal& a, const Decimal& b) {
  const auto r = mul_impl(a, b);
  if (!r) fail("decimal overflow in multiplication");
  return *r;
}
Decimal operator/(const Decimal& a, const Decimal& b) {
  if (b.is_zero()) fail("decimal division by zero");
  const auto r = Decimal::checked_div(a, b);
  if (!r) fail("decimal overflow in division");
  return *r;
}

int Decimal::compare_general(const Decimal& a, const Decimal& b) {
  const bool an = a.is_negative(), bn = b.is_negative();
  if (an != bn) return an ? -1 : 1;
  const int c = compare_magnitude(a, b);
  return an ? -c : c;
}

double Decimal::to_double() const {
  const u128 m = mantissa();
  if (m == 0) return 0.0;
  const double sign = neg_ ? -1.0 : 1.0;
  static constexpr double kPow10d[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (m < (u128{1} << 53) && scale_ <= 22) {
    // Both operands are exact doubles: one correctly rounded division.
    return sign * (static_cast<double>(static_cast<std::uint64_t>(m)) / kPow10d[scale_]);
  }
  // Exact: q = floor(m * 2^sh / 10^s) with 64 or more bits, the rest as a
  // sticky bit, then one rounding to 53 bits by the integer conversion.
  const int L = bit_length(m);
  const int P = bit_length(kPow10[scale_]);
  int sh = 64 + P - L;
  if (sh < 0) sh = 0;
  U192 n;
  if (sh >= 64) {
    n.w0 = 0;
    const u128 t = m << (sh - 64);  // L + sh - 64 <= P <= 94 bits
    n.w1 = static_cast<std::uint64_t>(t);
    n.w2 = static_cast<std::uint64_t>(t >> 64);
  } else if (sh > 0) {
    n.w0 = static_cast<std::uint64_t>(m << sh);
    const u128 t = m >> (64 - sh);
    n.w1 = static_cast<std::uint64_t>(t);
    n.w2 = static_cast<std::uint64_t>(t >> 64);
  } else {
    n = U192::from(m);
  }
  bool sticky = false;
  for (int k = scale_; k > 0;) {
    const int c = k < 19 ? k : 19;
    sticky |= n.divmod(kPow10u64[static_cast<std::size_t>(c)]) != 0;
    k -= c;
  }
  u128 q = n.low128();  // 2^63 <= q < 2^96
  const int bits = bit_length(q);
  const int shr = bits > 64 ? bits - 64 : 0;
  if (shr > 0) {
    sticky |= (q & ((u128{1} << shr) - 1)) != 0;
    q >>= shr;
  }
  const std::uint64_t q64 = static_cast<std::uint64_t>(q) | (sticky ? 1U : 0U);
  return sign * std::ldexp(static_cast<double>(q64), shr - sh);
}

std::optional<std::int64_t> Decimal::to_i64() const {
  const u128 q = mantissa() / kPow10[scale_];
  constexpr u128 kLimit = u128{1} << 63;
  if (neg_) {
    if (q > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(~static_cast<std::uint64_t>(q) + 1U);
  }
  if (q >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(q);
}

char* Decimal::format_to(char* out) const {
  // Digits right-aligned in a 29-character field, then copied with the point.
  char digits[40];
  char* const dend = digits + sizeof digits;
  const u128 m = mantissa();
  char* dbeg;
  if ((m >> 64) == 0) {
    dbeg = write_u64_backwards(static_cast<std::uint64_t>(m), dend);
  } else {
    std::uint64_t low;
    const std::uint64_t high = div_128_by_64(m, kPow10u64[19], low);  // m < 2^96
    char* mid = dend - 19;
    char* b = write_u64_backwards(low, dend);
    while (b > mid) *--b = '0';
    dbeg = write_u64_backwards(high, mid);
  }
  const auto n = static_cast<std::uint32_t>(dend - dbeg);
  if (neg_) *out++ = '-';
  if (scale_ == 0) {
    std::memcpy(out, dbeg, n);
    return out + n;
  }
  if (n <= scale_) {
    *out++ = '0';
    *out++ = '.';
    for (std::uint32_t i = n; i < scale_; ++i) *out++ = '0';
    std::memcpy(out, dbeg, n);
    return out + n;
  }
  const std::uint32_t int_digits = n - scale_;
  std::memcpy(out, dbeg, int_digits);
  out += int_digits;
  *out++ = '.';
  std::memcpy(out, dbeg + int_digits, scale_);
  return out + scale_;
}

std::string Decimal::to_string() const {
  char buf[kMaxTextLength];
  char* end = format_to(buf);
  return std::string(buf, end);
}

void Decimal::append_to(std::string& out) const {
  char buf[kMaxTextLength];
  char* end = format_to(buf);
  out.append(buf, end);
}

std::size_t Decimal::hash() const {
  const Decimal n = normalize();
  std::uint64_t h = n.lo_ * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<std::uint64_t>(n.hi_) << 8 | n.scale_ | (n.neg_ ? 0x100000000000ULL : 0)) + 0x632BE59BD9B4E019ULL +
       (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace kavro::core
