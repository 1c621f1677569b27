// Internal: the field readers shared by the manifest and edit-op readers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "kavro/core/json/reader.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/result.hpp"

namespace kavro::sync_model::detail {

using core::json::Error;
using core::json::Result;
using core::json::TextReader;

// An integer written without fraction or exponent, within [lo, hi]:
// "invalid type: floating point `1.0`, expected u16" or
// "invalid value: integer `70000`, expected u16".
[[nodiscard]] Result<std::uint64_t> read_unsigned(TextReader& r, std::string_view expected, std::uint64_t max);
[[nodiscard]] Result<std::int64_t> read_signed(TextReader& r, std::string_view expected);
[[nodiscard]] Result<std::string> read_text(TextReader& r);
[[nodiscard]] Result<void> read_text_into(TextReader& r, std::string& out);
// Any JSON value; containers from `level` on count towards max_level
// ("recursion limit exceeded" past it). Object members given twice: the last wins.
[[nodiscard]] Result<core::json::Value> read_any(TextReader& r, int level, int max_level);

}  // namespace kavro::sync_model::detail
