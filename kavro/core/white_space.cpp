/*
 * Finds Unicode white space at either end of UTF-8 text by comparing bytes, without decoding code
 * points. The prefix and suffix functions share the same byte tests, and trimming repeats each
 * until it returns 0.
 */
#include "kavro/core/white_space.hpp"

namespace kavro::core {

namespace {

inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The three-byte forms: U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
inline bool three_byte_space(unsigned char a, unsigned char b, unsigned char c) {
  // U+200A ends in 8A and counts; U+200B ends in 8B and does not. A8, A9 and AF are U+2028, U+2029
  // and U+202F.
  if (a == 0xE2 && b == 0x80) return c <= 0x8A ? c >= 0x80 : (c == 0xA8 || c == 0xA9 || c == 0xAF);
  if (a == 0xE2) return b == 0x81 && c == 0x9F;
  if (a == 0xE1) return b == 0x9A && c == 0x80;
  return a == 0xE3 && b == 0x80 && c == 0x80;
}

// U+0085 and U+00A0.
inline bool two_byte_space(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

}  // namespace

std::size_t white_space_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (ascii_space(p[0])) return 1;
  if (n >= 2 && two_byte_space(p[0], p[1])) return 2;
  if (n >= 3 && three_byte_space(p[0], p[1], p[2])) return 3;
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return 0;
  if (ascii_space(p[n - 1])) return 1;
  // Looking backwards needs no search for a character start: in well-formed UTF-8, C2 is always a
  // lead byte.
  if (n >= 2 && two_byte_space(p[n - 2], p[n - 1])) return 2;
  if (n >= 3 && three_byte_space(p[n - 3], p[n - 2], p[n - 1])) return 3;
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  // Text made only of white space ends up empty here, and the second loop then stops at once.
  for (std::size_t k; (k = white_space_prefix(text)) != 0;) text.remove_prefix(k);
  for (std::size_t k; (k = white_space_suffix(text)) != 0;) text.remove_suffix(k);
  return text;
}

}  // namespace kavro::core
