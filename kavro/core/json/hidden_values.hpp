// Reader error texts that say what kind of value was found, never the value.
//
// The readers' texts quote what they found ("invalid type: integer `5`,
// expected a string"). A command argument's text goes back to the page and
// into the log, and an argument may be a password or a key, so while it is
// read the texts name only the kind: "invalid type: integer, expected a
// string", "unknown variant, expected one of `net`, `gross`, `r`". The
// expected type, field names and positions stay.
#pragma once

#include <string>
#include <string_view>

namespace kavro::core::json {

// While one lives, the error texts made on this thread quote no value.
// Nests; ends with its scope.
class HiddenValues {
 public:
  HiddenValues() noexcept;
  ~HiddenValues();
  HiddenValues(const HiddenValues&) = delete;
  HiddenValues& operator=(const HiddenValues&) = delete;
};

// Whether a HiddenValues lives on this thread.
[[nodiscard]] bool values_hidden() noexcept;

// "integer `<digits>`" for an integer given as its text, or "integer" while
// values are hidden.
[[nodiscard]] std::string describe_integer_text(std::string_view digits);

}  // namespace kavro::core::json
