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
  for (int round = 0; round < 2; ++round) {
    std::vector<double> want = v;
    std::sort(want.begin(), want.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> got = v;
    sort_total_order(got);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i])) << i;
    }
    v = {};  // the empty list too
  }
}

}  // namespace
}  // namespace kavro::engine
