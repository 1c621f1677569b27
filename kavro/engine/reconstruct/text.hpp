// Small text helpers of the reconstruction: ASCII case-insensitive matching
// and currency codes.
#pragma once

#include <string>
#include <string_view>

namespace kavro::engine {

// Equal ignoring the case of the ASCII letters A-Z only.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);
// Trimmed of Unicode white space at both ends and ASCII-uppercased.
[[nodiscard]] std::string trim_upper(std::string_view text);
// Two currency codes are the same: equal after trimming Unicode white space
// at both ends and ignoring ASCII letter case; no other normalisation.
[[nodiscard]] bool currency_eq(std::string_view a, std::string_view b);

}  // namespace kavro::engine
