// Decimal and fingerprint micro-benchmarks. Targets (release build, ns per
// operation): parse and format <= 60; add/sub <= 8; mul <= 15; div <= 120;
// round_dp <= 30; to_double <= 60; fingerprint of three short parts <= 400.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/money.hpp"

namespace {

using kavro::core::Decimal;

// The text has to be a valid decimal, as the result is dereferenced at once. Meant for the
// literals in this file.
Decimal d(std::string_view t) { return *Decimal::parse(t); }

// Typical money values: prices, quantities, fees, P&L.
const std::array<std::string_view, 8> kTexts = {"43215.37", "0.00125", "-12.5", "1999.999999",
                                                "0.3333333333333333", "100", "-0.0004", "7.619047619"};

void BM_ParseDecimal(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask walks the eight texts in a ring, so that i = 8 is back at text 0. It works because
    // the array size is a power of two; a different size needs a different mask.
    auto r = kavro::core::parse_decimal(kTexts[i++ & 7]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseDecimal);

// Uses the same texts as BM_ParseDecimal, so the two results show the difference between the
// parsing functions.
void BM_DecimalParseKeepScale(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = Decimal::parse(kTexts[i++ & 7]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalParseKeepScale);

void BM_Format(benchmark::State& state) {
  std::array<Decimal, 8> v;
  // Parsed before the loop, so that only the formatting is timed.
  for (std::size_t k = 0; k < 8; ++k) v[k] = d(kTexts[k]);
  std::size_t i = 0;
  char buf[Decimal::kMaxTextLength];
  for (auto _ : state) {
    char* end = v[i++ & 7].format_to(buf);
    benchmark::DoNotOptimize(end);
    // Makes the compiler treat the characters in buf as read. Without it the writes could be
    // dropped, since nothing here looks at the text.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Format);

void BM_ToString(benchmark::State& state) {
  std::array<Decimal, 8> v;
  for (std::size_t k = 0; k < 8; ++k) v[k] = d(kTexts[k]);
  std::size_t i = 0;
  for (auto _ : state) {
    // Builds a new string per call, where BM_Format reuses one buffer; the gap between them is the
    // cost of the string.
    auto s = v[i++ & 7].to_string();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToString);

void BM_FormatLarge(benchmark::State& state) {
  // The digits are 2^96 - 1 with 28 decimal places, so both the digit count and the scale are at
  // their largest.
  Decimal v = d("-7.9228162514264337593543950335");
  char buf[Decimal::kMaxTextLength];
  for (auto _ : state) {
    // Hides the value from the compiler, which could otherwise work out the result of a constant
    // input ahead of time or move it out of the loop.
    benchmark::DoNotOptimize(v);
    char* end = v.format_to(buf);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatLarge);

// Pairs of operands, one op per iteration over a small ring.
template <typename Op>
void run_pairs(benchmark::State& state, const std::vector<std::pair<Decimal, Decimal>>& pairs, Op op) {
  // The list must not be empty, because pairs[0] is read before the first wrap.
  std::size_t i = 0;
  const std::size_t n = pairs.size();
  for (auto _ : state) {
    const auto& p = pairs[i];
    // Wraps by comparison because the lists have 1, 2, 3 or 6 pairs, which a mask cannot handle,
    // and a remainder would add a division to each timed operation. Three pairs give 0, 1, 2, 0.
    i = i + 1 == n ? 0 : i + 1;
    auto r = op(p.first, p.second);
    benchmark::DoNotOptimize(r);
  }
}

// Shared by add, subtract, multiply, divide and compare. BM_Div uses the second value as divisor,
// so it must not be zero. The last pair is equal, which gives a difference of 0 and a quotient of
// 1.
std::vector<std::pair<Decimal, Decimal>> money_pairs() {
  return {{d("43215.37"), d("0.00125")}, {d("-12.5"), d("1999.999999")}, {d("100"), d("-0.0004")},
          {d("7.619047619"), d("3")},     {d("0.1"), d("0.2")},           {d("250.25"), d("250.25")}};
}

void BM_AddSameScale(benchmark::State& state) {
  // Both sides have two decimals, so neither has to be rescaled. In money_pairs, 43215.37 plus
  // 0.00125 first needs a common scale of five.
  run_pairs(state, {{d("43215.37"), d("12.05")}, {d("-12.50"), d("1999.99")}, {d("100.00"), d("-0.04")}},
            [](const Decimal& a, const Decimal& b) { return Decimal::checked_add(a, b); });
}
BENCHMARK(BM_AddSameScale);

void BM_AddMixedScale(benchmark::State& state) {
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return Decimal::checked_add(a, b); });
}
BENCHMARK(BM_AddMixedScale);

void BM_Sub(benchmark::State& state) {
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return Decimal::checked_sub(a, b); });
}
BENCHMARK(BM_Sub);

void BM_AddOperator(benchmark::State& state) {
  // The same pairs as BM_AddMixedScale, through the operator in place of checked_add.
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return a + b; });
}
BENCHMARK(BM_AddOperator);

void BM_Mul(benchmark::State& state) {
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return Decimal::checked_mul(a, b); });
}
BENCHMARK(BM_Mul);

// In the first pair 28 and 1 decimal places make 29, one more than fits, so the product has to be
// rounded. The third pair makes 30.
void BM_MulRounding(benchmark::State& state) {
  // Products beyond 28 places or 96 bits.
  run_pairs(state,
            {{d("0.3333333333333333333333333333"), d("3.5")},
             {d("7.9228162514264337593543950335"), d("7.9228162514264337593543950335")},
             {d("123456789.123456789123456789"), d("0.000000000123")}},
            [](const Decimal& a, const Decimal& b) { return Decimal::checked_mul(a, b); });
}
BENCHMARK(BM_MulRounding);

void BM_DivOneThird(benchmark::State& state) {
  // The quotient never ends, so the division has to run to full precision. With a single pair the
  // ring index stays at 0.
  run_pairs(state, {{d("1"), d("3")}}, [](const Decimal& a, const Decimal& b) { return Decimal::checked_div(a, b); });
}
BENCHMARK(BM_DivOneThird);

void BM_Div(benchmark::State& state) {
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return Decimal::checked_div(a, b); });
}
BENCHMARK(BM_Div);

void BM_DivLarge(benchmark::State& state) {
  // 96-bit dividends and divisors.
  run_pairs(state,
            {{d("79228162514264337593543950335"), d("3.1415926535897932384626433832")},
             {d("12345678901234567890.123456789"), d("98765432109876543210.98765432")}},
            [](const Decimal& a, const Decimal& b) { return Decimal::checked_div(a, b); });
}
BENCHMARK(BM_DivLarge);

void BM_RoundDp(benchmark::State& state) {
  // The values differ in how rounding to 8 places ends: 1999.9999999999 carries through every nine
  // to 2000, while 43215.3700000005 just loses its tail.
  std::array<Decimal, 4> v = {d("0.3333333333333333333333333333"), d("1999.9999999999"), d("-12.345678901234567"),
                              d("43215.3700000005")};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    auto r = v[i++ & 3].round_dp(8);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RoundDp);

void BM_RoundDp16Large(benchmark::State& state) {
  Decimal v = d("7.6190476190476190476190476190");
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    // Cuts 28 decimal places to 16, so 12 digits go at once.
    auto r = v.round_dp(16);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RoundDp16Large);

void BM_ToDouble(benchmark::State& state) {
  std::array<Decimal, 8> v;
  for (std::size_t k = 0; k < 8; ++k) v[k] = d(kTexts[k]);
  std::size_t i = 0;
  for (auto _ : state) {
    double x = v[i++ & 7].to_double();
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ToDouble);

void BM_ToDoubleLarge(benchmark::State& state) {
  Decimal v = d("0.3333333333333333333333333333");
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    double x = v.to_double();
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ToDoubleLarge);

void BM_Compare(benchmark::State& state) {
  run_pairs(state, money_pairs(), [](const Decimal& a, const Decimal& b) { return a < b; });
}
BENCHMARK(BM_Compare);

void BM_Fingerprint3(benchmark::State& state) {
  for (auto _ : state) {
    // The list of parts is built in each round and counts in the time. The spaces around the
    // second part belong to the input.
    auto f = kavro::core::fingerprint({"binance", " BTCUSDT ", "1234567890"});
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Fingerprint3);

}  // namespace

BENCHMARK_MAIN();
