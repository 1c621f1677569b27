// Compact printing of JSON: texts, numbers and whole value trees. Nothing
// here can fail; every function appends to the caller's buffer.
//
// Texts: a double quote, the bytes of the text, a double quote. The quote and
// the backslash are escaped with a backslash; the control characters 8, 9,
// 10, 12 and 13 as \b \t \n \f \r; every other byte below 32 as \u00XX with
// lower-case hexadecimal digits. Every other byte (the solidus, 127 and all
// non-ASCII bytes included) is copied unchanged.
//
// Trees: no white space; objects with their keys in ascending byte order
// (the order the tree keeps); integers in decimal digits; other numbers in
// the shortest form that reads back to the same binary floating-point value,
// always with a point or an exponent; a non-finite number as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kavro/core/json/value.hpp"

namespace kavro::core::json {

void write_string(std::string& out, std::string_view text);
void write_i64(std::string& out, std::int64_t v);
void write_u64(std::string& out, std::uint64_t v);
void write_double(std::string& out, double v);
void print(std::string& out, const Value& v);
[[nodiscard]] std::string to_text(const Value& v);

}  // namespace kavro::core::json
