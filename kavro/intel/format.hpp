// The Italian number text of every answer and insight: "." between
// thousands, "," before the decimals, U+2212 "−" for a negative value, and
// halves rounded away from zero. The one way numbers are written in
// intelligence texts.
#pragma once

#include <cstdint>
#include <string>

#include "kavro/core/decimal.hpp"

namespace kavro::intel {

// The value rounded to `places` decimals (halves away from zero), its
// integer digits grouped in threes by ".", then "," and exactly `places`
// decimals (none, and no comma, for 0 places). A value that rounds to zero
// has no sign; never a "+". 1234567.891 with 2 gives "1.234.567,89",
// -0.004 with 2 gives "0,00", 999.995 with 2 gives "1.000,00".
[[nodiscard]] std::string format_decimal_it(const core::Decimal& value, std::uint32_t places);

// A count as sentences write it: thousands grouped by "." (12500 gives
// "12.500"), like every other number of a sentence.
[[nodiscard]] std::string count_it(std::uint64_t n);

// A count with its noun, singular for one: "1 operazione", "12 operazioni";
// `closed` adds the agreeing "chiusa"/"chiuse".
[[nodiscard]] std::string trades_it(std::uint64_t n, bool closed = false);

}  // namespace kavro::intel
