// Unicode character properties and case mapping over UTF-8 text, for code
// that matches words typed by people (questions, names). Backed by ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::core {

// The code point starting at text[pos]; pos moves past it. A malformed or
// cut sequence reads as U+FFFD and moves one byte. pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The full lower-case mapping of every character (one may become several).
// Malformed bytes become U+FFFD.
[[nodiscard]] std::string to_lower_full(std::string_view text);
// The full upper-case mapping of the first code point, the rest unchanged.
[[nodiscard]] std::string capitalize_first(std::string_view text);

// Alphabetic or Numeric (any numeric type).
[[nodiscard]] bool is_alphanumeric(char32_t cp);
// General category Nd.
[[nodiscard]] bool is_decimal_digit(char32_t cp);
// The White_Space property.
[[nodiscard]] bool is_white_space_char(char32_t cp);
// A regular-expression word character: Alphabetic, Mark, Nd, Pc, ZWNJ, ZWJ.
[[nodiscard]] bool is_word_char(char32_t cp);

}  // namespace kavro::core
