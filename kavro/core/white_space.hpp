// Unicode white space in UTF-8 text: the characters with the Unicode
// White_Space property (tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
#pragma once

#include <cstddef>
#include <string_view>

namespace kavro::core {

// The byte length of the white-space character starting text, or 0.
[[nodiscard]] std::size_t white_space_prefix(std::string_view text);
// The byte length of the white-space character ending text, or 0.
[[nodiscard]] std::size_t white_space_suffix(std::string_view text);
// text without white space at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace kavro::core
