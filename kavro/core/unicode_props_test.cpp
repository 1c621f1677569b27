/*
 * Pins down how UTF-8 text is decoded, classified and case-mapped. Decoding cases run through a
 * helper that collects code points until the text ends, so they also show how far each malformed
 * byte advances. The ASCII shortcuts are compared with ICU's properties, and the case mappings
 * cover both well-formed and malformed input.
 */
#include "kavro/core/unicode_props.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavro::core {
namespace {

// Ends on any input because next_code_point moves at least one byte per call, even on malformed
// text.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

TEST(UnicodeProps, MalformedBytesReadAsReplacementOneByOne) {
  EXPECT_EQ(decode("a\xc3\xa8"), (std::vector<char32_t>{U'a', U'è'}));
  EXPECT_EQ(decode("\xc0\xaf"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));              // overlong
  // The continuation bytes are valid but give 0x2F, below the three-byte minimum 0x800. Only E0 is
  // consumed; 80 and AF then fail as lead bytes, hence three replacements.
  EXPECT_EQ(decode("\xe0\x80\xaf"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));  // overlong
  EXPECT_EQ(decode("\xed\xa0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
  // F4 is an accepted lead byte, but the bits add up to 0x110000, so the range check after
  // decoding rejects it.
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

// The ASCII answers are given without a property lookup: they must be the
// properties' own.
TEST(UnicodeProps, AsciiClassesAreTheUnicodeProperties) {
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    const bool alpha = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0;
    EXPECT_EQ(is_alphanumeric(cp), alpha || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(is_decimal_digit(cp), u_charType(c) == U_DECIMAL_DIGIT_NUMBER) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(is_white_space_char(cp), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0) << static_cast<std::uint32_t>(cp);
    // ZWNJ and ZWJ need no term here: U+200C and U+200D lie above this loop's range.
    const bool word = alpha || (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
    EXPECT_EQ(is_word_char(cp), word) << static_cast<std::uint32_t>(cp);
  }
}

TEST(UnicodeProps, CaseMappings) {
  EXPECT_EQ(to_lower_full("Qual E' IL P&L 2024?"), "qual e' il p&l 2024?");
  // The whole text is mapped at once: a final sigma stays final.
  EXPECT_EQ(to_lower_full("\u039f\u0394\u039f\u03a3 \u03a3\u0391"), "\u03bf\u03b4\u03bf\u03c2 \u03c3\u03b1");
  // Decoding returns 0xFFFD here too; the lead byte EF and the three-byte advance tell it from an
  // error.
  EXPECT_EQ(to_lower_full("\xef\xbf\xbd\xc3\x80"), "\uFFFD\u00e0");  // a real U+FFFD is well formed
  EXPECT_EQ(to_lower_full("ÀB İ"), "àb i\u0307");
  EXPECT_EQ(to_lower_full("a\xffz"), "a\uFFFDz");
  // One code point may grow to two letters; the "a" after it stays as it was.
  EXPECT_EQ(capitalize_first("ßa"), "SSa");
  EXPECT_EQ(capitalize_first(""), "");
}

}  // namespace
}  // namespace kavro::core
