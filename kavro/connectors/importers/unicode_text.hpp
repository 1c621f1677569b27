// Small Unicode helpers shared by the statement readers: UTF-8 encoding and
// stepping, the White_Space property, trimming and folding of white space,
// and full (root-locale) lower-casing. Texts are UTF-8 throughout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kavro/core/utf8.hpp"

namespace kavro::connectors::importers {

// Appends code point `cp` (a Unicode scalar value) to `out` as UTF-8.
using core::append_utf8;

// Decodes the code point at `pos` of valid UTF-8 `text` and advances `pos`.
// Bytes that do not form a valid sequence are returned one at a time as
// U+FFFD, so the loop always progresses.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

// True for the characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t cp);

// `text` without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Splits at runs of White_Space and joins the pieces with one blank.
[[nodiscard]] std::string fold_white_space(std::string_view text);

// `text` with every White_Space character removed.
[[nodiscard]] std::string strip_white_space(std::string_view text);

// Full Unicode lower-casing with the root locale (so "İ" becomes "i̇").
[[nodiscard]] std::string to_lower_full(std::string_view text);

// ASCII-only lower-casing.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace kavro::connectors::importers
