#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kavro/engine/common.hpp"

namespace kavro::engine {
namespace {

// Every kind of double, NaNs of both signs and payloads, zeros of both signs,
// infinities and subnormals among random values and repeats: the sorted list
// is bit for bit the one std::strong_order gives.
TEST(SortTotalOrder, MatchesTheIeeeTotalOrderBitForBit) {
  using L = std::numeric_limits<double>;
  std::vector<double> v = {0.0, -0.0, L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
                           std::bit_cast<double>(0x7ff0'0000'0000'0001ull), std::bit_cast<double>(0xfff8'0000'0000'0007ull),
                           L::denorm_min(), -L::denorm_min(), L::min(), -L::max(), L::max(), 1.5, 1.5, -2.25};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> money(-5000.0, 5000.0);
  for (int i = 0; i < 5'000; ++i) v.push_back(i % 3 == 0 ? std::bit_cast<double>(rng()) : money(rng));
  // Rounds: the mixed list, amounts of one magnitude (whose high digits all
  // agree), a short list and the empty one.
  std::vector<double> amounts;
  for (int i = 0; i < 60'000; ++i) amounts.push_back(static_cast<double>(static_cast<int>(money(rng) * 100)) / 100.0);
  std::vector<double> short_list(v.begin(), v.begin() + 100);
  const std::vector<double> rounds[] = {v, amounts, short_list, {}};
  for (const std::vector<double>& list : rounds) {
    v = list;
    std::vector<double> want = v;
    std::sort(want.begin(), want.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> got = v;
    sort_total_order(got);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
    }
  }
}

// A percentage is the product by 100 divided, zero numerators included (no
// drawdown at a new peak): same value, scale and sign as the two operations.
TEST(PercentOf, IsTheProductBy100Divided) {
  using core::Decimal;
  const Decimal zeros[] = {Decimal(), Decimal::from_scaled(0, 2), *Decimal::parse("-0.0000"),
                           *Decimal::from_parts(0, 28, false)};
  const Decimal others[] = {Decimal::from_scaled(12345, 2), Decimal::from_scaled(-3, 0), *Decimal::parse("0.000007"),
                            Decimal::from_scaled(1'000'000, 0), *Decimal::parse("7.9228162514264337593543950335"),
                            Decimal::max()};
  for (const Decimal& b : others) {
    for (const Decimal& a : zeros) {
      const auto scaled = Decimal::checked_mul(a, Decimal::from_i64(100));
      const auto want = Decimal::checked_div(*scaled, b);
      const auto got = percent_of(a, b);
      ASSERT_TRUE(want && got);
      EXPECT_TRUE(got->identical(*want)) << a.to_string() << " / " << b.to_string() << ": " << got->to_string()
                                         << " against " << want->to_string();
    }
    for (const Decimal& a : others) {
      const auto scaled = Decimal::checked_mul(a, Decimal::from_i64(100));
      const auto want = scaled ? Decimal::checked_div(*scaled, b) : std::nullopt;
      const auto got = percent_of(a, b);
      ASSERT_EQ(got.has_value(), want.has_value()) << a.to_string() << " / " << b.to_string();
      if (got) {
        EXPECT_TRUE(got->identical(*want)) << a.to_string() << " / " << b.to_string();
      }
    }
    EXPECT_FALSE(percent_of(b, Decimal::from_scaled(0, 3)).has_value());
  }
}

}  // namespace
}  // namespace kavro::engine
