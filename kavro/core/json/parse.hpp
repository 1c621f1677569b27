// Strict JSON parser into a value tree.
//
// Accepts exactly one JSON value (RFC 8259) surrounded by optional white
// space (space, tab, line feed, carriage return); anything else after it
// fails with "trailing characters". Strings must be valid UTF-8 and their
// escapes are decoded. Nesting deeper than 128 arrays or objects fails with
// "recursion limit exceeded". A key given twice in one object keeps its last
// value. Every error carries the line and column where parsing stopped.
// Never throws (except std::bad_alloc, which ends the process as any
// allocation failure does).
#pragma once

#include <expected>
#include <string_view>

#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::core::json {

[[nodiscard]] std::expected<Value, Error> parse(std::string_view text);

}  // namespace kavro::core::json
