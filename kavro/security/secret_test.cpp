/*
 * Checks the secret containers through their public interface: content and terminator across
 * growth, copy and move, zeroing on clear and on shrinking, and equality by content and length.
 * Bytes past size() are read back on purpose, since remains of a secret would sit there.
 */
#include "kavro/security/secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::security {
namespace {

TEST(SecretString, GrowsKeepsContentAndStaysTerminated) {
  SecretString s;
  EXPECT_EQ(s.view(), "");
  EXPECT_STREQ(s.c_str(), "");
  std::string expected;
  // 200 characters take the capacity through 16, 32, 64, 128 and 256, so the content has to
  // survive four reallocations.
  for (int i = 0; i < 200; ++i) {
    char c = static_cast<char>('a' + i % 26);
    s.push_back(c);
    expected.push_back(c);
  }
  s += "tail";
  expected += "tail";
  EXPECT_EQ(s.view(), expected);
  EXPECT_EQ(s.c_str()[s.size()], '\0');

  SecretString copy = s;
  EXPECT_TRUE(copy == s);
  SecretString moved = std::move(copy);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from state is specified as empty

  // cap is 256 here; the loop below also reads index 256, the extra byte for the terminator.
  const std::size_t cap = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.view(), "");
  // clear() keeps the allocation and leaves no byte of the old content in it.
  for (std::size_t i = 0; i <= cap; ++i) {
    ASSERT_EQ(s.data()[i], '\0') << i;
  }
}

TEST(SecretBytes, ResizeShrinkWipesAndGrowZeroFills) {
  SecretBytes b;
  const std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
  b.append(data);
  // Six bytes fit the first capacity of 16, so neither resize reallocates: the zeros at indexes 2
  // to 5 come from the wipe on shrinking.
  b.resize(2);
  b.resize(6);
  const std::uint8_t expected[] = {1, 2, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(b.span().begin(), b.span().end(), std::begin(expected), std::end(expected)));
  SecretBytes other{std::span<const std::uint8_t>(expected)};
  EXPECT_TRUE(b == other);
  other.resize(5);
  EXPECT_FALSE(b == other);
}

TEST(SecretKey, EqualityAndCopy) {
  std::array<std::uint8_t, 32> raw{};
  raw[3] = 9;
  SecretKey a(raw);
  SecretKey b = a;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == SecretKey());
}

}  // namespace
}  // namespace kavro::security
