// JSON Pointer lookups (RFC 6901) in a value tree.
#pragma once

#include <string_view>

#include "kavro/core/json/value.hpp"

namespace kavro::core::json {

// The value the pointer names, or null when it names nothing: a pointer
// that is not empty and does not start with "/", a missing key, an array
// index that is not a plain decimal number (no sign, no leading zero), one
// past the end ("-" included), or a step into a scalar. "~1" reads as "/"
// and "~0" as "~"; any other "~" makes the pointer name nothing.
[[nodiscard]] const Value* find_pointer(const Value& root, std::string_view pointer);

}  // namespace kavro::core::json
