/*
 * Pins the generator to known values: the raw 12-round keystream, the byte order of the key, the
 * first results of the draw primitives, and 64-bit reads across buffer boundaries. Draws share one
 * stream, so the expected numbers hold just for this sequence of calls. The last test checks the
 * normal draws statistically.
 */
#include "kavro/app/demo/rng.hpp"

#include <cmath>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace kavro::app::demo {
namespace {

// Takes each word from its lowest byte up, the order in which ChaCha serialises its keystream. The
// 16 words limit bytes to 64.
std::string block_hex(const std::array<std::uint32_t, 16>& words, std::size_t bytes) {
  std::string s;
  for (std::size_t i = 0; i < bytes; ++i) s += fmt::format("{:02x}", (words[i / 4] >> (8 * (i % 4))) & 0xFF);
  return s;
}

TEST(DemoRng, ChaCha12ZeroKeyVector) {
  const std::array<std::uint32_t, 8> zero{};
  // The 12-round keystream of the zero key and zero nonce, block 0.
  EXPECT_EQ(block_hex(engine::ChaCha12(zero).block_at(0), 32),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f");
}

TEST(DemoRng, KeyIsBytesZeroToThirtyOne) {
  const auto k = demo_key();
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ((k[i / 4] >> (8 * (i % 4))) & 0xFF, i) << i;
  }
}

TEST(DemoRng, FirstDrawsOfEachPrimitive) {
  {
    DemoRng r;
    EXPECT_EQ(r.next_u32(), 0xfff931f2u);
    EXPECT_EQ(r.next_u32(), 0x5ec67ad1u);
    EXPECT_EQ(r.next_u32(), 0x25f30544u);
    EXPECT_EQ(r.next_u32(), 0xaa40e9d7u);
  }
  DemoRng r;
  // The first word, 0xfff931f2, is rejected for n = 4 because its low half is 0xffe4c7c8; the
  // second, 0x5ec67ad1, gives 1.
  EXPECT_EQ(r.index32(4), 1u);
  EXPECT_EQ(r.index64(3), 2u);
  EXPECT_EQ(r.uniform(1500, 7000), 2662.34705916290841);
  EXPECT_EQ(r.standard(), 0.622993812438562777);
  EXPECT_FALSE(r.bernoulli(kP055));
  EXPECT_EQ(r.uniform(1e-12, 1.0), 0.0873636542920479958);
  EXPECT_EQ(r.index64(79'200'000), 69438049u);
}

TEST(DemoRng, SixtyFourBitValueAcrossARefill) {
  // The stream's buffer is larger than the four blocks of the definition,
  // so cross both the 64-word boundary and the engine's own.
  DemoRng r;
  // After 63 words the low half is the last word of the first 64 and the high half is the first
  // word after them.
  for (int i = 0; i < 63; ++i) r.next_u32();
  EXPECT_EQ(r.next_u64(), 0x56e96aa54b626621ull);
  DemoRng words;
  for (int i = 0; i < 255; ++i) words.next_u32();
  const std::uint64_t lo = words.next_u32();
  const std::uint64_t hi = words.next_u32();
  DemoRng pairs;
  for (int i = 0; i < 255; ++i) pairs.next_u32();
  EXPECT_EQ(pairs.next_u64(), lo | (hi << 32));
}

TEST(DemoRng, BernoulliBoundsAndNormalRange) {
  EXPECT_EQ(kP050, 1ull << 63);
  EXPECT_EQ(kP030, static_cast<std::uint64_t>(0.3 * 0x1.0p64));
  DemoRng r;
  double sum = 0, sq = 0;
  // The standard error of the mean is 1 / sqrt(200000), about 0.0022, so 0.02 leaves wide room.
  constexpr int kN = 200'000;
  for (int i = 0; i < kN; ++i) {
    const double z = r.normal();
    ASSERT_TRUE(std::isfinite(z));
    sum += z;
    sq += z * z;
  }
  const double mean = sum / kN;
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(sq / kN - mean * mean, 1.0, 0.02);
}

}  // namespace
}  // namespace kavro::app::demo
