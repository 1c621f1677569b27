/*
 * Checks Decimal through tables of worked cases and through seeded random runs against a second
 * source of truth. The tables compare printed text, because == ignores scale and the sign of zero
 * and would let a wrong representation pass. The random runs draw operands from CaseGen or a local
 * engine and compare the results with a Python model, with strtod, with a plain reference loop or
 * with the general paths behind the inline ones. Seeds are constants, so a failure can be run
 * again. The Python run writes its cases to a temporary file, closes it, and then starts the model
 * on it.
 */
#include "kavro/core/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace kavro::core {
namespace {

// A bad operand is reported as a non-fatal failure and replaced by zero, so the remaining table
// rows still run. The ASSERT macros cannot be used here because they need a function that returns
// void.
Decimal dec(std::string_view text) {
  const auto d = Decimal::parse(text);
  if (!d) {
    ADD_FAILURE() << "operand does not parse: " << text;
    return Decimal();
  }
  return *d;
}

// Folds a refused result into the word "none", which no Decimal prints, so one string comparison
// covers success, failure, digits, sign and scale.
std::string text_or_none(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

// The case tables hold string_views into this string, so it must outlive them; namespace scope
// guarantees that.
const std::string kMax = "79228162514264337593543950335";  // 2^96 - 1

TEST(DecimalParse, KeepsScaleAndSign) {
  struct Case {
    std::string_view in;
    std::string_view out;  // "none": refused
  };
  // In scientific notation the exponent comes off the scale: 1.50e1 has 2 places less 1 and keeps
  // one, 15.0. 1.5e3 would need scale -2, so its mantissa 15 grows to 1500 at scale 0 instead.
  const Case cases[] = {
      {"1.50", "1.50"},
      {"-0.00", "-0.00"},
      {"+5", "5"},
      {"007.10", "7.10"},
      {"0", "0"},
      {"1.5e3", "1500"},
      {"1.50e1", "15.0"},
      {"2E-4", "0.0002"},
      {"1e+2", "100"},
      {"-1.5E-2", "-0.015"},
      {"1e28", "10000000000000000000000000000"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"7.9228162514264337593543950335e28", kMax},
      {kMax, kMax},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      // Plain text with more places than fit: one rounding, half to even.
      // A non-zero value that would round to zero is refused; zero itself is kept.
      {"0.00000000000000000000000000005", "none"},
      {"0.000000000000000000000000000000000000000000000000001", "none"},
      {"0.00000000000000000000000000000000000000000000000000", "0.0000000000000000000000000000"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250000000001", "0.0000000000000000000000000003"},
      {"-0.00000000000000000000000000001", "none"},
      {"-0.00000000000000000000000000000", "-0.0000000000000000000000000000"},
      {"1.00000000000000000000000000005", "1.0000000000000000000000000000"},
      // 30 digits: the mantissa at 28 places would pass 2^96, so 27 places.
      {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
      {"79228162514264337593543950335.4999", kMax},
      {"000000000000000000000000000000000000000001.5", "1.5"},
      {"1.0000000000000000000000000000000000000000000000001", "1.0000000000000000000000000000"},
      // Refused.
      {"", "none"},
      {"-", "none"},
      {".5", "none"},
      {"5.", "none"},
      {"1e", "none"},
      {"1e+", "none"},
      {"e5", "none"},
      {"1e-29", "none"},
      {"1e29", "none"},
      {"1.5e-28", "none"},  // 29 places in scientific notation
      {"7.9228162514264337593543950336e28", "none"},
      {"100000000000000000000000000000e-1", "none"},  // mantissa beyond 96 bits
      {"79228162514264337593543950336", "none"},
      {"79228162514264337593543950335.5", "none"},
      {"1,5", "none"},
      {" 1", "none"},
      {"1 ", "none"},
      {"1_000", "none"},
      {"--1", "none"},
      {"+-1", "none"},
      {"0x10", "none"},
      {"1e5.0", "none"},
      {"1.2.3", "none"},
      {"١٢", "none"},  // Arabic-Indic digits
      {"inf", "none"},
      {"NaN", "none"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
  for (const auto& c : cases) {
    EXPECT_EQ(text_or_none(Decimal::parse(c.in)), c.out) << "input: " << c.in;
  }
}

// Pins the scale rule together with the value, so a result that is numerically right but has too
// many or too few places fails as well.
TEST(DecimalArithmetic, ExactResultsAndSingleRounding) {
  struct Case {
    std::string_view a;
    char op;
    std::string_view b;
    std::string_view out;  // "none": overflow or division by zero
  };
  // Worked rows: 10 / 0.5 prefers scale max(0, 0 - 1) = 0 and gives 20. The maximum plus 0.4 would
  // need a 30-digit mantissa at one place, so it is rounded at scale 0, where .4 drops away; plus
  // 0.5 is a tie whose even neighbour is 2^96, which does not fit. 200 / 0.0045 gets 24 places,
  // because 29 fours stay below 2^96 and 30 do not.
  const Case cases[] = {
      {"1.50", '+', "1.50", "3.00"},
      {"1.5", '+', "-1.5", "0.0"},
      {"-1.5", '-', "-1.5", "0.0"},
      {"0.1", '+', "0.02", "0.12"},
      {"-0.1", '+', "0.02", "-0.08"},
      {"1", '-', "0.0000000000000000000000000001", "0.9999999999999999999999999999"},
      {kMax, '+', "1", "none"},
      {kMax, '+', "0.4", kMax},
      {kMax, '+', "0.5", "none"},
      {kMax, '-', "0.5", "79228162514264337593543950334"},  // ...334.5, tie to even
      {kMax, '-', "1.5", "79228162514264337593543950334"},  // ...333.5, tie to even
      {"-79228162514264337593543950335", '-', "1", "none"},
      // ...033.55: at one place the mantissa rounds up to 2^96 itself, so none.
      {"7922816251426433759354395033.5", '+', "0.05", "7922816251426433759354395034"},
      {"1.5", '*', "1.5", "2.25"},
      {"1.50", '*', "2", "3.00"},
      {"-0.5", '*', "0.2", "-0.10"},
      {"0", '*', "-3.5", "0.0"},
      {kMax, '*', "0.1", "7922816251426433759354395033.5"},
      {kMax, '*', "2", "none"},
      {kMax, '*', "1.0", kMax},
      // Products beyond 28 places: one rounding of the exact product.
      {"0.0000000000000000000000000001", '*', "0.5", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", '*', "0.5", "0.0000000000000000000000000002"},
      {"0.0000000000000000000000000001", '*', "1.495", "0.0000000000000000000000000001"},
      {"0.0000000000000000000000000001", '*', "-1.5000001", "-0.0000000000000000000000000002"},
      {"-0.0000000000000000000000000001", '*', "0.0000000000000000000000000001", "0.0000000000000000000000000000"},
      {"1.0000000000000000000000000001", '*', "1.0000000000000000000000000001", "1.0000000000000000000000000002"},
      // The low 19 of 28 dropped digits decide: ...0006|5000000000000000000000000001.
      {"6.0000000000000000000000000001", '*', "0.5000000000000000000000000001", "3.0000000000000000000000000007"},
      {"3.3333333333333333333333333333", '*', "3", "10.000000000000000000000000000"},  // 29 nines need 97 bits
      // 96 bits: 2^96 - 1 squared at 56 places rounds to 28 digits of ...
      {"7.9228162514264337593543950335", '*', "7.9228162514264337593543950335", "62.771017353866807638357894230"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"100", '/', "3", "33.333333333333333333333333333"},
      {"-1", '/', "7", "-0.1428571428571428571428571429"},
      {"12.50", '/', "5", "2.50"},
      {"1", '/', "4", "0.25"},
      {"1.000", '/', "8", "0.125"},
      {"10", '/', "0.5", "20"},
      {"200", '/', "0.0045", "44444.444444444444444444444444"},
      {"80000", '/', "10500", "7.6190476190476190476190476190"},
      {"0", '/', "7.25", "0"},
      {"0.000", '/', "7", "0.000"},
      {"1", '/', "0", "none"},
      {"0", '/', "0.00", "none"},
      {kMax, '/', "0.5", "none"},
      {"7922816251426433759354395033", '/', "0.01", "none"},  // one more digit fits, the second not
      {kMax, '/', "1", kMax},
      {kMax, '/', "2", "39614081257132168796771975168"},  // ...167.5 needs 97 bits
      {kMax, '/', "-0.9999999999999999999999999999", "none"},
      // One place more fits only once rounded, just below 2^96.
      {"79228162514264337593543950334", '/', "10", "7922816251426433759354395033.4"},
      {"55459713759985036315480765234", '/', "7", "7922816251426433759354395033.4"},
      {"1", '/', kMax, "0.0000000000000000000000000000"},
      {"5", '/', "79228162514264337593543950335", "0.0000000000000000000000000001"},
      {"0.0000000000000000000000000001", '/', "2", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", '/', "2", "0.0000000000000000000000000002"},
      {"7.9228162514264337593543950335", '/', "0.0000000000000000000000000001", kMax},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a), b = dec(c.b);
    std::optional<Decimal> r;
    switch (c.op) {
      case '+': r = Decimal::checked_add(a, b); break;
      case '-': r = Decimal::checked_sub(a, b); break;
      case '*': r = Decimal::checked_mul(a, b); break;
      // Division is the default branch, so a new operator character needs its own case or it would
      // be divided.
      default: r = Decimal::checked_div(a, b); break;
    }
    EXPECT_EQ(text_or_none(r), c.out) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

// EXPECT_DEATH runs its statement in a child process and matches the text written to stderr, so
// the abort messages are part of what is tested.
TEST(DecimalArithmetic, OperatorsAbortOnOverflowAndZeroDivision) {
  // Takes the inline path: 2 is brought to scale 2 as 200, and 125 + 200 = 325 prints as 3.25.
  EXPECT_EQ((dec("1.25") + dec("2")).to_string(), "3.25");
  EXPECT_EQ((dec("1.25") / dec("0.5")).to_string(), "2.5");
  // max() has bits above 64, so add_fits_64 declines, add_or_abort gets nullopt from add_general
  // and ends the process.
  EXPECT_DEATH((void)(Decimal::max() + Decimal::from_i64(1)), "decimal overflow in addition");
  EXPECT_DEATH((void)(Decimal::max() * Decimal::from_i64(2)), "decimal overflow in multiplication");
  EXPECT_DEATH((void)(Decimal::from_i64(1) / Decimal()), "decimal division by zero");
}

// The order of the groups is the expected result: two texts must compare as their group indexes
// do. Three of the groups near the top share the mantissa 2^96 - 1 at different scales, so looking
// at mantissas alone would call them equal.
TEST(DecimalCompare, NumericIgnoringScaleAndZeroSign) {
  // Ascending; entries in one group are equal.
  const std::vector<std::vector<std::string_view>> ladder = {
      {"-79228162514264337593543950335", "-79228162514264337593543950335.000000000"},
      {"-1.5", "-1.50", "-15e-1"},
      {"-0.0000000000000000000000000001"},
      {"0", "-0", "0.000", "-0.00", "0e5"},
      {"0.0000000000000000000000000001", "1e-28"},
      {"1", "1.0000000000000000000000000000"},
      {"7.9228162514264337593543950335"},
      {"7922816251426433759354395033.5"},
      {"79228162514264337593543950334"},
      {"79228162514264337593543950335"},
  };
  // Goes through the pairs in both orders and also sets an entry against itself, which catches a
  // comparison that is not symmetric.
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    for (std::size_t j = 0; j < ladder.size(); ++j) {
      for (auto x : ladder[i]) {
        for (auto y : ladder[j]) {
          const Decimal a = dec(x), b = dec(y);
          EXPECT_EQ(a == b, i == j) << x << " == " << y;
          EXPECT_EQ(a < b, i < j) << x << " < " << y;
          EXPECT_EQ(Decimal::compare(a, b), i < j ? -1 : (i > j ? 1 : 0)) << x << " vs " << y;
          // Equal values must hash alike even when their scales differ. identical() is stricter:
          // within a group it may hold just where the texts match, since the text shows sign,
          // digits and scale.
          if (i == j) {
            EXPECT_EQ(a.hash(), b.hash()) << x << " hash " << y;
            EXPECT_EQ(a.identical(b), a.to_string() == b.to_string()) << x << " identical " << y;
          }
        }
      }
    }
  }
  // Four texts leave two elements, one for 1.5 and one for zero. This needs hash() and == to
  // agree, as a set first picks a bucket by hash and then compares.
  std::unordered_set<Decimal> set = {dec("1.5"), dec("1.50"), dec("-0"), dec("0.0")};
  EXPECT_EQ(set.size(), 2U);
}

TEST(DecimalRounding, NormalizeAndRoundDp) {
  struct Case {
    std::string_view in;
    int dp;  // -1: normalize()
    RoundingMode mode;
    std::string_view out;
  };
  using M = RoundingMode;
  // Half-even rows at two places: 2.345 is a tie between 234 and 235 and stays at the even 2.34,
  // 2.355 goes up to 2.36, and 2.3451 is past the tie and becomes 2.35. With AwayFromZero 2.340
  // stays 2.34, because the dropped digit is 0.
  const Case cases[] = {
      {"1.500", -1, M::HalfEven, "1.5"},
      {"-0.00", -1, M::HalfEven, "0"},
      {"100", -1, M::HalfEven, "100"},
      {"100.000", -1, M::HalfEven, "100"},
      {"-12.3400", -1, M::HalfEven, "-12.34"},
      {"7.9228162514264337593543950330", -1, M::HalfEven, "7.922816251426433759354395033"},
      {"2.345", 2, M::HalfEven, "2.34"},
      {"2.355", 2, M::HalfEven, "2.36"},
      {"-2.345", 2, M::HalfEven, "-2.34"},
      {"2.3451", 2, M::HalfEven, "2.35"},
      {"2.5", 0, M::HalfEven, "2"},
      {"3.5", 0, M::HalfEven, "4"},
      {"-0.001", 2, M::HalfEven, "0.00"},
      {"1.2", 4, M::HalfEven, "1.2"},  // no padding
      {"0.3333333333333333333333333333", 16, M::HalfEven, "0.3333333333333333"},
      {"0.6666666666666666666666666667", 16, M::HalfEven, "0.6666666666666667"},
      {kMax, 0, M::HalfEven, kMax},
      {"7.9228162514264337593543950335", 0, M::HalfEven, "8"},
      {"7922816251426433759354395033.5", 0, M::HalfEven, "7922816251426433759354395034"},
      {"2.345", 2, M::HalfAwayFromZero, "2.35"},
      {"-2.345", 2, M::HalfAwayFromZero, "-2.35"},
      {"2.3449", 2, M::HalfAwayFromZero, "2.34"},
      {"-2.349", 2, M::TowardZero, "-2.34"},
      {"2.341", 2, M::AwayFromZero, "2.35"},
      {"-2.341", 2, M::AwayFromZero, "-2.35"},
      {"2.340", 2, M::AwayFromZero, "2.34"},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.in);
    // The cast to unsigned is reached for dp of 0 or more; -1 takes the other branch and would
    // otherwise turn into a huge place count.
    const Decimal r = c.dp < 0 ? d.normalize() : d.round_dp(static_cast<std::uint32_t>(c.dp), c.mode);
    EXPECT_EQ(r.to_string(), c.out) << c.in << " to " << c.dp;
    // Rounding may change the value, so equality with the input is demanded just for the
    // normalize() rows.
    EXPECT_TRUE(r == d || c.dp >= 0) << "normalize changed the value of " << c.in;
  }
  // identical() is needed here, since -0.000 already equals 0 under == and the check would pass
  // without any normalizing.
  EXPECT_TRUE(dec("-0.000").normalize().identical(Decimal()));
  EXPECT_TRUE((-dec("0.00")).identical(dec("0.00")));
  EXPECT_EQ((-dec("1.50")).to_string(), "-1.50");
  EXPECT_EQ(dec("-1.50").abs().to_string(), "1.50");
}

TEST(DecimalConvert, IntegersDoublesAndParts) {
  // The smallest int64 has no positive counterpart. from_i64 forms the magnitude in unsigned
  // arithmetic: the complement of 2^63 is 2^63 - 1, and adding 1 gives 2^63 without signed
  // overflow.
  EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
  EXPECT_EQ(Decimal::from_scaled(-1250, 2).to_string(), "-12.50");
  EXPECT_EQ(Decimal::max().to_string(), kMax);
  EXPECT_EQ(Decimal::min().to_string(), "-" + kMax);

  // Both limits are tested one step outside, mantissa 2^96 and scale 29, and then together at
  // their last legal values.
  EXPECT_FALSE(Decimal::from_parts(Uint128{1} << 96, 0, false));
  EXPECT_FALSE(Decimal::from_parts(1, 29, false));
  EXPECT_EQ(text_or_none(Decimal::from_parts((Uint128{1} << 96) - 1, 28, true)), "-7.9228162514264337593543950335");

  struct I64Case {
    std::string_view in;
    std::optional<std::int64_t> out;
  };
  // The fraction is cut before the range is judged, so 9223372036854775807.9 still fits int64
  // while 9223372036854775808 does not. -0.5 becomes plain 0.
  const I64Case ints[] = {
      {"123.99", 123},
      {"-123.99", -123},
      {"-0.5", 0},
      {"9223372036854775807.9", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808.7", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(dec(c.in).to_i64(), c.out) << c.in;

  struct DoubleCase {
    double in;
    std::string_view out;
  };
  // Ties are counted in units of the 28th place: 1.25e-27 is 12.5 units and goes to the even 12,
  // 5e-29 is half a unit and goes to 0. Results are normalised, so the values that round to zero
  // print as "0" and not with 28 zeros.
  const DoubleCase doubles[] = {
      {0.1, "0.1"},
      {2.675, "2.675"},  // the shortest text, not the binary value 2.67499...
      {-1.5, "-1.5"},
      {100.0, "100"},
      {-0.0, "0"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.25e-27, "0.0000000000000000000000000012"},  // 29 places, tie to even
      {1e-30, "0"},
      {5e-29, "0"},  // tie at the 28th place, to even
      {1.5e-28, "0.0000000000000000000000000002"},
      {7.9228162514264329e28, "79228162514264330000000000000"},
      {1e23, "100000000000000000000000"},
      {4.9e-324, "0"},
  };
  for (const auto& c : doubles) EXPECT_EQ(text_or_none(Decimal::from_double(c.in)), c.out) << c.in;
  // 2^96 is a power of two and so an exact double, the first magnitude outside the range.
  EXPECT_FALSE(Decimal::from_double(0x1p96));
  EXPECT_FALSE(Decimal::from_double(-0x1p96));
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()));

  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  // EXPECT_EQ takes 0.0 and -0.0 as equal; the strtod comparison further down looks at the bits
  // and settles the sign.
  EXPECT_EQ(dec("-0.000").to_double(), 0.0);
  // 2^96 - 1 needs 96 significant bits and a double has 53, so the nearest double is 2^96 itself.
  // from_double refuses that value, so the maximum does not survive a trip through double.
  EXPECT_EQ(dec(kMax).to_double(), 0x1p96);
  EXPECT_EQ(fmt::format("[{}]", dec("-0.50")), "[-0.50]");
}

// ---------------------------------------------------------------------------
// Differential check against an independent exact model (Python fractions).

class CaseGen {
 public:
  // The draws share one engine, so adding, removing or reordering a call changes the cases that
  // follow it.
  explicit CaseGen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t u64() { return rng_(); }
  // Gives 0 to n - 1. n must be positive: 0 would divide by zero, and a negative n would become a
  // huge unsigned divisor.
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Mixes eight kinds of mantissa, since evenly drawn 96-bit values would hardly ever hit ties,
  // carries, powers of ten or zero. Each branch must stay below 2^96, because decimal()
  // dereferences the result of from_parts without a check.
  Uint128 mantissa() {
    static const Uint128 kTop = (Uint128{1} << 96) - 1;
    switch (below(8)) {
      case 0: {  // any bit length
        const int bits = below(97);
        // Zero bits has to leave early, as the shift by bits - 1 below would be negative.
        if (bits == 0) return 0;
        Uint128 v = (static_cast<Uint128>(u64()) << 64) | u64();
        v &= (bits == 128 ? ~Uint128{0} : ((Uint128{1} << bits) - 1));
        // Setting the top bit makes the length exact: for 3 bits the mask leaves 0 to 7, and
        // adding bit 2 gives 4 to 7.
        return v | (Uint128{1} << (bits - 1));
      }
      case 1:  // just below 2^96
        return kTop - static_cast<Uint128>(below(1000));
      case 2: {  // around powers of ten, and halves of them
        Uint128 p = 1;
        for (int k = below(29); k > 0; --k) p *= 10;
        const int kind = below(4);
        if (kind == 0) return p;
        if (kind == 1) return p - 1;
        if (kind == 2) return p + 1;
        // 5 * 10^k is half of the next power of ten, the pattern that makes a tie when those
        // digits are dropped.
        return p * 5 > kTop ? p : p * 5;
      }
      case 3:
        // The range 0 to 20 includes zero, so division by zero comes up regularly.
        return static_cast<Uint128>(below(21));
      case 4: {  // random decimal digits, 1 to 29 of them
        Uint128 v = 0;
        for (int n = 1 + below(29); n > 0; --n) v = v * 10 + static_cast<unsigned>(below(10));
        // 29 random digits can reach 10^29 - 1, which is above 2^96; dropping one digit brings the
        // value back into range.
        return v > kTop ? v / 10 : v;
      }
      case 5:  // small divisors that end exactly or tie
      {
        // Divisors made of 2s and 5s give quotients that end; 3, 7, 9, 11 and 13 usually give
        // endless ones that must be rounded.
        static const unsigned kSmall[] = {2, 3, 4, 5, 7, 8, 16, 25, 125, 128, 625, 1024, 3125, 9, 11, 13};
        return kSmall[below(16)];
      }
      case 6: {  // 64-bit values
        return u64() >> below(64);
      }
      default: {  // full 96-bit values
        return ((static_cast<Uint128>(u64()) << 64) | u64()) & kTop;
      }
    }
  }

  // Scales 0, 27 and 28 get an extra tenth of the draws each, because alignment and rounding meet
  // their limits there.
  std::uint32_t scale() {
    const int k = below(10);
    if (k == 0) return 0;
    if (k == 1) return 28;
    if (k == 2) return 27;
    return static_cast<std::uint32_t>(below(29));
  }

  // The dereference relies on mantissa() staying below 2^96 and scale() staying at most 28. A zero
  // mantissa with the sign set is possible, so negative zeros are among the operands.
  Decimal decimal() { return *Decimal::from_parts(mantissa(), scale(), below(2) == 0); }

  // A text for the reader, mostly valid in one of the two notations.
  std::string number_text() {
    std::string t;
    const int sign = below(4);
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    if (below(6) == 0) t.append(static_cast<std::size_t>(below(4)), '0');
    // A third of the texts may have up to 35 integer digits, more than the 29 that 96 bits can
    // hold, so overflow is drawn as well.
    const int int_digits = 1 + (below(3) == 0 ? below(35) : below(12));
    // The first of several digits is 1 to 9, so the drawn length is the real one; leading zeros
    // are added separately above.
    for (int i = 0; i < int_digits; ++i) t += static_cast<char>('0' + (i == 0 && int_digits > 1 ? 1 + below(9) : below(10)));
    if (below(3) != 0) {
      t += '.';
      const int frac_digits = 1 + (below(3) == 0 ? below(45) : below(30));
      for (int i = 0; i < frac_digits; ++i) t += static_cast<char>('0' + (below(4) == 0 ? 0 : below(10)));
      // A closing 5 or 50000 makes exact ties at the cut more frequent than random digits would.
      if (below(4) == 0) t += below(2) == 0 ? "5" : "50000";
    }
    if (below(3) == 0) {
      t += below(2) == 0 ? 'e' : 'E';
      const int es = below(3);
      if (es == 1) t += '-';
      if (es == 2) t += '+';
      // Exponents run to 33 either way, past the limit of 28, so refusals for range are covered
      // too.
      t += std::to_string(below(34));
    }
    // The damaged text may still be valid, for example with a point put into an integer; the model
    // decides what is expected. None of the inserted characters is a space, which would break the
    // space-separated case line.
    if (below(20) == 0) {  // damage it
      static const char kBad[] = ".,e_x-+";
      t.insert(static_cast<std::size_t>(below(static_cast<int>(t.size()) + 1)), 1, kBad[below(7)]);
    }
    return t;
  }

 private:
  std::mt19937_64 rng_;
};

// Compares doubles by bits, so 0.0 and -0.0 differ and no printing can round a difference away.
// memcpy reads the representation without breaking the aliasing rules.
std::string hex_bits(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // 16 hexadecimal digits and the terminating zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

TEST(DecimalDifferential, AgreesWithExactFractionModel) {
  const std::string path = ::testing::TempDir() + "kavro_decimal_cases.txt";
  CaseGen gen(20240115);
  // Counts the lines written; the model must report the same number, or a run that ended halfway
  // could look like a success.
  int written = 0;
  {
    // The inner block closes the stream at its end, so the buffered lines are on disk before the
    // model opens the file.
    std::ofstream out(path);
    ASSERT_TRUE(out) << path;
    static const char* const kOps[] = {"add", "sub", "mul", "div"};
    for (int i = 0; i < 60000; ++i) {
      const int op = gen.below(4);
      const Decimal a = gen.decimal();
      Decimal b = gen.decimal();
      // Scale pairs that force rounding at the 28th place.
      if (op == 2 && gen.below(4) == 0) b = *Decimal::from_parts(gen.mantissa() % 1000, 1 + gen.below(3), gen.below(2) == 0);
      std::optional<Decimal> r;
      switch (op) {
        case 0: r = Decimal::checked_add(a, b); break;
        case 1: r = Decimal::checked_sub(a, b); break;
        case 2: r = Decimal::checked_mul(a, b); break;
        default: r = Decimal::checked_div(a, b); break;
      }
      // One case per line, with the operation first, then the operands, then the result under
      // test. The model reads this layout, so a change here needs the same change there.
      out << kOps[op] << ' ' << a.to_string() << ' ' << b.to_string() << ' ' << text_or_none(r) << '\n';
      ++written;
    }
    for (int i = 0; i < 8000; ++i) {
      const Decimal a = gen.decimal();
      const auto n = static_cast<std::uint32_t>(gen.below(29));
      out << "round " << a.to_string() << ' ' << n << ' ' << a.round_dp(n).to_string() << '\n';
      ++written;
    }
    for (int i = 0; i < 10000; ++i) {
      const Decimal a = gen.decimal();
      out << "dbl " << a.to_string() << ' ' << hex_bits(a.to_double()) << '\n';
      ++written;
    }
    for (int i = 0; i < 15000; ++i) {
      const std::string t = gen.number_text();
      out << "parse " << t << ' ' << text_or_none(Decimal::parse(t)) << '\n';
      ++written;
    }
    for (int i = 0; i < 6000; ++i) {
      // Half the doubles get random sign and fraction bits with a binary exponent from -110 to 99,
      // which reaches below the 28th decimal place and past 2^96. The others are whole numbers up
      // to 10^9 in magnitude divided by 10^0 to 10^11.
      double x;
      if (gen.below(2) == 0) {
        // Any finite double of moderate exponent.
        const std::uint64_t bits = (gen.u64() & 0x800FFFFFFFFFFFFFULL) |
                                   (static_cast<std::uint64_t>(1023 - 110 + gen.below(210)) << 52);
        std::memcpy(&x, &bits, sizeof x);
      } else {
        // Short decimals as people and providers write them.
        x = static_cast<double>(static_cast<std::int64_t>(gen.u64() % 2000000001ULL) - 1000000000) /
            std::pow(10.0, gen.below(12));
      }
      out << "fromd " << hex_bits(x) << ' ' << text_or_none(Decimal::from_double(x)) << '\n';
      ++written;
    }
  }
  // Errors are merged into standard output, so a Python traceback shows up in the failure message.
  const std::string cmd = std::string("/usr/bin/python3 ") + KAVRO_SOURCE_DIR +
                          "/kavro/core/testing/decimal_model.py " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  // Called after the output has been read to its end, since pclose closes the pipe; it then waits
  // for the process and returns its status.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << output;
  // The model must have read every case, not stopped early.
  EXPECT_NE(output.find("checked " + std::to_string(written) + " mismatches 0"), std::string::npos) << output;
  // The checks just above are EXPECTs, so the file is removed after a mismatch too and the printed
  // output is what remains for diagnosis.
  std::remove(path.c_str());
}

TEST(DecimalDifferential, ToDoubleMatchesStrtodOfTheText) {
  CaseGen gen(7);
  for (int i = 0; i < 50000; ++i) {
    const Decimal a = gen.decimal();
    const std::string t = a.to_string();
    const double want = std::strtod(t.c_str(), nullptr);
    // strtod reads "-0.00" as -0.0, while to_double gives a positive zero. -0.0 == 0.0 holds, so
    // the conditional turns the expected value into 0.0 before the bits are compared.
    ASSERT_EQ(hex_bits(a.to_double()), hex_bits(want == 0.0 ? 0.0 : want)) << t;
  }
}

TEST(DecimalDifferential, TextRoundTripsExactly) {
  CaseGen gen(11);
  for (int i = 0; i < 50000; ++i) {
    const Decimal a = gen.decimal();
    const auto back = Decimal::parse(a.to_string());
    ASSERT_TRUE(back && back->identical(a)) << a.to_string();
    const auto n = a.normalize();
    // Being equal is not enough: a normalised value must also have no fraction zero left. Zeros of
    // an integer stay, so 100 at scale 0 is accepted.
    ASSERT_TRUE(n == a && (n.scale() == 0 || n.mantissa() % 10 != 0)) << a.to_string();
  }
}

// The inline addition and comparison against the general paths, on operands
// that reach them: one scale or scales a few places apart, mantissas around
// 0, 2^32, 2^63 and 2^64 - 1 (where the sum carries past 64 bits and the
// aligned operand leaves 64 bits), negative zeros, scale gaps of 19 and more,
// and wide mantissas that must go through the general path unchanged.
TEST(DecimalDifferential, InlineAdditionAndComparisonMatchGeneralPaths) {
  std::mt19937_64 rng(2026);
  const std::uint64_t kEdges[] = {0,
                                  1,
                                  2,
                                  0xFFFF'FFFFull,
                                  0x1'0000'0000ull,
                                  0x7FFF'FFFF'FFFF'FFFFull,
                                  0x8000'0000'0000'0000ull,
                                  0xFFFF'FFFF'FFFF'FFFEull,
                                  0xFFFF'FFFF'FFFF'FFFFull};
  const std::uint32_t kScales[] = {0, 1, 2, 8, 27, 28};
  const auto mantissa = [&]() -> Uint128 {
    switch (rng() % 4) {
      case 0: return kEdges[rng() % std::size(kEdges)];
      case 1: return rng() % 100'000;
      case 2: return rng();
      default:  // beyond 64 bits: the general path, up to 2^96 - 1
        // Forcing bit 64 makes hi_ non-zero, so the inline addition and the inline comparison both
        // have to hand over.
        return ((static_cast<Uint128>(rng() & 0xFFFF'FFFFull) << 64) | rng()) | (Uint128{1} << 64);
    }
  };
  const auto operand = [&](std::uint32_t scale) {
    const auto d = Decimal::from_parts(mantissa(), scale, rng() % 2 == 0);
    EXPECT_TRUE(d.has_value());
    return d.value_or(Decimal());
  };
  // Counts pairs whose mantissas both fit 64 bits. Three of four draws do, so about 9/16 of
  // 200,000, or 112,500, are expected, which leaves room above the 100,000 demanded at the end.
  std::size_t fast = 0;
  for (int i = 0; i < 200'000; ++i) {
    const std::uint32_t sa = kScales[rng() % std::size(kScales)];
    // Half the pairs keep one scale outright, which the inline comparison needs; the rest use
    // scales a few places apart or far apart.
    std::uint32_t sb = sa;
    switch (rng() % 4) {
      case 0: sb = kScales[rng() % std::size(kScales)]; break;
      case 1: sb = std::min<std::uint32_t>(28, sa + static_cast<std::uint32_t>(rng() % 5)); break;
      default: break;
    }
    const Decimal a = operand(sa), b = operand(sb);
    if ((a.mantissa() >> 64) == 0 && (b.mantissa() >> 64) == 0) ++fast;
    // add_general takes the sign of b separately, so subtraction is addition with that sign
    // flipped. The stored sign bit is passed, not is_negative(), because checked_add does the same
    // for a negative zero.
    const auto want_add = Decimal::add_general(a, b, b.is_sign_negative());
    const auto want_sub = Decimal::add_general(a, b, !b.is_sign_negative());
    const auto got_add = Decimal::checked_add(a, b);
    const auto got_sub = Decimal::checked_sub(a, b);
    const std::string what = a.to_string() + " , " + b.to_string();
    ASSERT_EQ(got_add.has_value(), want_add.has_value()) << what;
    ASSERT_EQ(got_sub.has_value(), want_sub.has_value()) << what;
    // The operators abort on overflow and would end the whole test program, so they run just where
    // the general path has a result.
    if (want_add) {
      ASSERT_TRUE(got_add->identical(*want_add)) << what << " + gave " << got_add->to_string();
      ASSERT_TRUE((a + b).identical(*want_add)) << what;
    }
    if (want_sub) {
      ASSERT_TRUE(got_sub->identical(*want_sub)) << what << " - gave " << got_sub->to_string();
      ASSERT_TRUE((a - b).identical(*want_sub)) << what;
    }
    ASSERT_EQ(Decimal::compare(a, b), Decimal::compare_general(a, b)) << what;
    ASSERT_EQ(Decimal::compare(b, a), Decimal::compare_general(b, a)) << what;
  }
  // Most cases must have gone through the inline paths, or this compares
  // the general path with itself.
  EXPECT_GT(fast, 100'000u);

  // The carry past 64 bits and the zero results keep their sign rules.
  const Decimal top = *Decimal::from_parts(0xFFFF'FFFF'FFFF'FFFFull, 2, true);
  // Adding 2^64 - 1 to itself wraps the low word to 2^64 - 2. That is less than either operand, so
  // a carry of 1 goes into hi_, and the mantissa is 36893488147419103230.
  EXPECT_EQ((top + top).to_string(), "-368934881474191032.30");
  const Decimal neg_zero = *Decimal::parse("-0.00");
  // The signs agree, but the sum keeps the minus just for a non-zero result, so two negative zeros
  // give a positive one.
  EXPECT_EQ((neg_zero + neg_zero).to_string(), "0.00");
  EXPECT_EQ((top - top).to_string(), "0.00");
  EXPECT_EQ(Decimal::compare(neg_zero, Decimal::from_scaled(0, 2)), 0);
  // Aligned across scales: 1.5 - 1.50 is 0.00, and a zero far below keeps the scale.
  EXPECT_EQ((Decimal::from_scaled(15, 1) - Decimal::from_scaled(150, 2)).to_string(), "0.00");
  // The gap of 25 places is beyond the 10^19 that kPow10Small ends with, so even a zero operand
  // goes through the general path and still sets the scale.
  EXPECT_EQ((Decimal::from_scaled(-7, 0) + *Decimal::from_parts(0, 25, true)).to_string(),
            "-7.0000000000000000000000000");
  // -3 is aligned to -300 at scale 4; with unlike signs the smaller magnitude is taken off the
  // larger, 300 - 1 = 299, and the sign of the larger is kept.
  EXPECT_EQ((Decimal::from_scaled(-3, 2) + Decimal::from_scaled(1, 4)).to_string(), "-0.0299");
}

TEST(DecimalDifferential, NormalizeMatchesDroppingOneZeroAtATime) {
  // The plain rule: drop a trailing zero while there is a fraction digit.
  const auto reference = [](const Decimal& d) -> Decimal {
    // Without this line the loop would bring a negative zero to scale 0 but keep its sign, and
    // normalize() must return a positive zero.
    if (d.is_zero()) return Decimal();
    Uint128 m = d.mantissa();
    std::uint32_t s = d.scale();
    while (s > 0 && m % 10 == 0) {
      m /= 10;
      --s;
    }
    return *Decimal::from_parts(m, s, d.is_sign_negative());
  };
  std::mt19937_64 rng(4105);
  Uint128 pow10[29] = {1};
  for (std::size_t k = 1; k < 29; ++k) pow10[k] = pow10[k - 1] * 10;
  const Uint128 limit = (Uint128{1} << 96) - 1;
  std::size_t wide = 0;
  for (int i = 0; i < 200'000; ++i) {
    const std::uint32_t scale = static_cast<std::uint32_t>(rng() % 29);
    // A mantissa of up to 96 bits times a power of ten (trailing zeros,
    // sometimes more of them than the scale), kept below 2^96.
    Uint128 m = (static_cast<Uint128>(rng() & 0xFFFF'FFFFull) << 64) | rng();
    // Shifting by 0 to 95 bits spreads the lengths, so short and long mantissas both meet the
    // power of ten.
    m >>= rng() % 96;
    const Uint128 p = pow10[rng() % 29];
    // Caps the factor so that the product stays below 2^96. For p = 10^28 limit / p is 7, and
    // taking off at most 6 leaves at least 1, so the subtraction cannot wrap.
    m = m > limit / p ? (limit / p) - (rng() % 7) : m;
    m *= p;
    // 2^96 - 1 ends in 5 and has no zero to drop; 0 is the special case of the rule.
    if (rng() % 16 == 0) m = (rng() % 2 == 0) ? limit : 0;
    const auto d = Decimal::from_parts(m, scale, rng() % 2 == 0);
    ASSERT_TRUE(d.has_value());
    if ((m >> 64) != 0) ++wide;
    const Decimal want = reference(*d);
    const Decimal got = d->normalize();
    ASSERT_TRUE(got.identical(want)) << d->to_string() << " gave " << got.to_string() << ", want " << want.to_string();
  }
  EXPECT_GT(wide, 50'000u);
  // The mantissa needs more than 64 bits, and the last 0 of the integer part must survive once the
  // scale reaches 0.
  EXPECT_EQ(Decimal::parse("79228162514264337593543950.000")->normalize().to_string(), "79228162514264337593543950");
  // Here and in the next line the zeros dropped leave exactly 2^64, the smallest mantissa that
  // still needs hi_. A switch to 64-bit arithmetic made one step too early would lose it.
  EXPECT_EQ(Decimal::parse("-18446744073709551616.0000000")->normalize().to_string(), "-18446744073709551616");
  EXPECT_EQ(Decimal::parse("184467440737095516.1600")->normalize().to_string(), "184467440737095516.16");
}

}  // namespace
}  // namespace kavro::core

namespace kavro::core {
namespace {

// The exact binary value, rounded only where 28 places or 96 bits require;
// the expected texts are Python's Decimal(x) cut the same way.
TEST(DecimalFromDoubleExact, KeepsTheBinaryValue) {
  struct Case {
    double x;
    const char* text;
  };
  // Values too small for 28 places come back as zero at scale 28, as the result is not normalised,
  // while -0.0 has nothing to round and stays at scale 0. The large integer is 2^95 + 2^60, which
  // a double holds exactly, so its 29 digits must appear unchanged.
  const Case cases[] = {
      {12.345, "12.345000000000000639488462184"},  // 29 digits: scale 27
      {0.1, "0.1000000000000000055511151231"},     // 28 places, rest dropped
      {2.675, "2.6749999999999998223643160600"},   // ...59974 rounds up at place 28
      {-0.004, "-0.0040000000000000000832667268"},
      {0.125, "0.125"},
      {-2.5, "-2.5"},
      {3.0, "3"},
      {123456789.12345679, "123456789.12345679104328155518"},
      {39614081258285090301378822144.0, "39614081258285090301378822144"},
      {1e-30, "0.0000000000000000000000000000"},
      {-1e-30, "0.0000000000000000000000000000"},  // a zero is positive
      {-0.0, "0"},
  };
  for (const Case& c : cases) {
    const auto d = Decimal::from_double_exact(c.x);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->to_string(), c.text);
  }
  EXPECT_FALSE(Decimal::from_double_exact(std::nan("")).has_value());
  EXPECT_FALSE(Decimal::from_double_exact(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(Decimal::from_double_exact(0x1p96).has_value());
  EXPECT_FALSE(Decimal::from_double_exact(-0x1p96).has_value());
  // Doubles just below 2^96 lie 2^43 apart, so this is the largest one in range.
  EXPECT_TRUE(Decimal::from_double_exact(0x1p96 - 0x1p43).has_value());
  // from_double reads the shortest digits instead: the two never agree here.
  EXPECT_EQ(Decimal::from_double(12.345)->to_string(), "12.345");
}

// Halves away from zero on the binary value: doubles just below a half
// round down, the exact ones up.
TEST(DecimalFromDoubleExact, RoundsAsTheBinaryValueSays) {
  struct Case {
    double x;
    const char* two_places;
  };
  // 2.675 is stored slightly below the half and gives 2.67, where the shortest digits used by
  // from_double would give 2.68. 0.125 is exact in binary, a real tie, and moves away from zero to
  // 0.13.
  const Case cases[] = {{12.345, "12.35"}, {2.675, "2.67"}, {1.855, "1.85"}, {0.125, "0.13"}, {-0.125, "-0.13"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Decimal::from_double_exact(c.x)->round_dp(2, RoundingMode::HalfAwayFromZero).to_string(),
              c.two_places);
  }
}

// Wherever 28 places keep 17 significant digits the value reads back as
// the same double.
TEST(DecimalFromDoubleExact, RoundTripsThroughToDouble) {
  std::mt19937_64 rng(7);
  // The exponent is drawn evenly so that each order of magnitude is equally likely. At 10^-9 there
  // are still about 20 significant digits within 28 places, and 10^28 is below 2^96, so neither
  // end breaks the round trip.
  std::uniform_real_distribution<double> exponent(-9.0, 28.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = ((rng() & 1U) != 0U ? -1.0 : 1.0) * std::pow(10.0, exponent(rng));
    const auto d = Decimal::from_double_exact(x);
    ASSERT_TRUE(d.has_value()) << x;
    // Exact equality is intended: with 17 or more significant digits, correct rounding must lead
    // back to the same double.
    ASSERT_EQ(d->to_double(), x) << d->to_string();
  }
}

}  // namespace
}  // namespace kavro::core
