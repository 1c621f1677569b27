// The generation is held to the values it drew when first written: a digest
// of every bar, fill, level and ledger row for several `now` values, and the
// price path compared with its first form on random inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/core.h>

#include "kavro/app/demo/synthesis.hpp"
#include "kavro/app/demo/testing/demo_digest.hpp"
#include "kavro/app/demo/testing/reference_price_path.hpp"

namespace kavro::app::demo {
namespace {

TEST(DemoGenerationIdentity, WholeGenerationDigestsAsFirstWritten) {
  // Digests of the generator's form since the crypto account stopped drawing
  // a trade on a symbol that still holds one (such a trade made no records
  // from then on; every draw is still taken). The second `now` puts 29
  // February and both DST changes of 2023 inside the crypto window.
  const std::vector<std::pair<std::int64_t, std::uint64_t>> cases{
      {1765886400000, 0xae3b913d5850b991ull},  // 2025-12-16T12:00:00Z
      {1709208000000, 0x2fd546a456c8ffccull},  // 2024-02-29T12:00:00Z
      {1735732800000, 0x6f2862f83d9747efull},  // 2025-01-01T12:00:00Z
      {1700000000000, 0x087e0531aa02d7e4ull},  // 2023-11-14T22:13:20Z
  };
  for (const auto& [now, digest] : cases) {
    EXPECT_EQ(fmt::format("{:#018x}", testing::demo_digest(build_demo_data(now))), fmt::format("{:#018x}", digest))
        << "now " << now;
  }
}

TEST(DemoGenerationIdentity, DigestSeesAOneBitChange) {
  DemoData d = build_demo_data(1765886400000);
  const auto before = testing::demo_digest(d);
  auto& bar = d.prop.paths[1].bars[20'000];
  bar.low = std::bit_cast<double>(std::bit_cast<std::uint64_t>(bar.low) ^ 1u);
  EXPECT_NE(testing::demo_digest(d), before);
}

TEST(DemoGenerationIdentity, PricePathMatchesTheFirstFormOnRandomInputs) {
  std::mt19937_64 pick(20251216);
  std::uniform_real_distribution<double> log_price(-3, 12);
  std::uniform_real_distribution<double> vol(0.01, 3.0);
  std::uniform_int_distribution<std::uint32_t> decimals(0, 5);
  std::uniform_int_distribution<int> skip(0, 300);
  for (int round = 0; round < 12; ++round) {
    // Both generators at the same, arbitrary position of the stream.
    DemoRng a, b;
    for (int k = skip(pick); k > 0; --k) {
      (void)a.next_u32();
      (void)b.next_u32();
    }
    const std::int64_t start = 1'600'000'000'000 + static_cast<std::int64_t>(pick() % 1'000'000) * kDayMs / 1000;
    const double price = std::exp(log_price(pick));
    const double v = vol(pick);
    const std::uint32_t places = decimals(pick);
    const PricePath fast = demo_price_path(a, start, price, v, places);
    const auto ref = testing::reference_price_path(b, start, price, v, places);
    SCOPED_TRACE(fmt::format("round {} price {} vol {} places {}", round, price, v, places));
    ASSERT_EQ(fast.bars.size(), ref.bars.size());
    ASSERT_TRUE(std::equal(fast.closes.begin(), fast.closes.end(), ref.closes.begin(), ref.closes.end(),
                           [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); }));
    for (std::size_t i = 0; i < ref.bars.size(); ++i) {
      const auto& x = fast.bars[i];
      const auto& y = ref.bars[i];
      ASSERT_EQ(x.time, y.time) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x.open), std::bit_cast<std::uint64_t>(y.open)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x.high), std::bit_cast<std::uint64_t>(y.high)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x.low), std::bit_cast<std::uint64_t>(y.low)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x.close), std::bit_cast<std::uint64_t>(y.close)) << i;
      ASSERT_EQ(x.volume, y.volume) << i;
    }
    // Both left the stream at the same place.
    EXPECT_EQ(a.next_u64(), b.next_u64());
  }
}

TEST(DemoGenerationIdentity, RoundHalfAwayIsStdRoundToTheBit) {
  auto same = [](double v) {
    return std::bit_cast<std::uint64_t>(round_half_away(v)) == std::bit_cast<std::uint64_t>(std::round(v));
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> edges{0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                  -0.49999999999999994, 0.3, -0.3, 1e-310, -1e-310, 0x1p52, -0x1p52,
                                  0x1p52 - 0.5, -(0x1p52 - 0.5), 0x1p51 + 0.5, 0x1p53 + 2, 1e300, -1e300, inf,
                                  -inf, 6400000.5, 108500.49999999999, 234999999.5};
  for (const double v : edges) EXPECT_TRUE(same(v)) << v;
  EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<double>::quiet_NaN())));
  // Arbitrary bit patterns, and values near halves at the magnitudes the
  // paths round (prices times up to 10^5).
  std::mt19937_64 pick(7);
  std::uniform_real_distribution<double> mag(-1, 10);
  for (int i = 0; i < 200'000; ++i) {
    const double bits = std::bit_cast<double>(pick());
    if (!std::isnan(bits)) {
      ASSERT_TRUE(same(bits)) << bits;
    }
    const double near = std::floor(std::pow(10.0, mag(pick))) + 0.5;
    ASSERT_TRUE(same(near)) << near;
    ASSERT_TRUE(same(std::nextafter(near, 0.0))) << near;
    ASSERT_TRUE(same(std::nextafter(near, inf))) << near;
    ASSERT_TRUE(same(-near)) << near;
  }
}

TEST(DemoGenerationIdentity, FreshPagesHoldWhatIsWritten) {
  // Small and large blocks, a large one over a huge page and an odd size.
  for (const std::size_t n : {std::size_t{10}, std::size_t{40'320}, std::size_t{300'000}, std::size_t{1'000'003}}) {
    std::vector<std::uint64_t, FreshPagesAllocator<std::uint64_t>> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) v.push_back(i * 0x9e3779b97f4a7c15ull);
    std::vector<std::uint64_t, FreshPagesAllocator<std::uint64_t>> w = v;
    v.push_back(1);  // regrows: the contents move to a new block
    ASSERT_EQ(v.size(), n + 1);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), v.begin())) << n;
    EXPECT_EQ(w.back(), (n - 1) * 0x9e3779b97f4a7c15ull);
  }
}

}  // namespace
}  // namespace kavro::app::demo
