#include "kavro/core/unicode_props.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::core {
namespace {

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

TEST(UnicodeProps, MalformedBytesReadAsReplacementOneByOne) {
  EXPECT_EQ(decode("a\xc3\xa8"), (std::vector<char32_t>{U'a', U'è'}));
  EXPECT_EQ(decode("\xc0\xaf"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));              // overlong
  EXPECT_EQ(decode("\xe0\x80\xaf"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));  // overlong
  EXPECT_EQ(decode("\xed\xa0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  EXPECT_EQ(decode("\xf4\x90\x80\x80").size(), 4u);                                    // past U+10FFFF
  EXPECT_EQ(decode("\xe2\x82"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));              // cut short
  EXPECT_EQ(decode("\xf0\x9f\x98\x80"), (std::vector<char32_t>{0x1F600}));
}

TEST(UnicodeProps, Classes) {
  EXPECT_TRUE(is_decimal_digit(U'7'));
  EXPECT_TRUE(is_decimal_digit(U'٣'));
  EXPECT_FALSE(is_decimal_digit(U'½'));
  EXPECT_TRUE(is_alphanumeric(U'½'));  // Numeric, not a decimal digit
  EXPECT_TRUE(is_alphanumeric(U'ñ'));
  EXPECT_FALSE(is_alphanumeric(U'€'));
  EXPECT_TRUE(is_white_space_char(U'\u3000'));
  EXPECT_FALSE(is_white_space_char(U'\u200b'));
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_TRUE(is_word_char(U'\u0301'));
  EXPECT_FALSE(is_word_char(U'%'));
}

TEST(UnicodeProps, CaseMappings) {
  EXPECT_EQ(to_lower_full("ÀB İ"), "àb i\u0307");
  EXPECT_EQ(to_lower_full("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(capitalize_first("ßa"), "SSa");
  EXPECT_EQ(capitalize_first(""), "");
}

}  // namespace
}  // namespace kavro::core
