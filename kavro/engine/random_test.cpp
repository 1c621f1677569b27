#include "kavro/engine/random.hpp"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

// Bulk draws against single draws for bounds around 2^32, where the bulk
// path changes how it forms the 128-bit product, and where rejection is
// about half (2^31 + 1) or near zero; random batch lengths and seeds.
TEST(ChaCha, BulkIndicesMatchSingleDrawsNearTwoToThe32) {
  const std::uint64_t sizes[] = {0xFFFF'FFFFu, 0x8000'0001u, std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1,
                                 0x1234'5679u, 2};
  std::mt19937_64 lengths(5);
  for (const std::uint64_t n : sizes) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      ChaCha8 one = seeded_chacha8(seed);
      ChaCha8 bulk = seeded_chacha8(seed);
      std::vector<std::uint64_t> got;
      for (int batch = 0; batch < 12; ++batch) {
        std::vector<std::uint64_t> chunk(lengths() % 700);
        bulk.indices_below(n, chunk);
        got.insert(got.end(), chunk.begin(), chunk.end());
        if (batch % 4 == 3) {
          // An odd word consumed between batches.
          for (const std::uint64_t x : got) ASSERT_EQ(x, one.index_below(n)) << "n " << n << " seed " << seed;
          got.clear();
          ASSERT_EQ(bulk.next_u32(), one.next_u32());
        }
      }
      for (const std::uint64_t x : got) {
        ASSERT_LT(x, n);
        ASSERT_EQ(x, one.index_below(n)) << "n " << n << " seed " << seed;
      }
      EXPECT_EQ(one.next_u64(), bulk.next_u64());
    }
  }
}

}  // namespace
}  // namespace kavro::engine
