// Readers of decimal numbers written as text.
//
//  - parse_decimal: machine-written numbers (provider JSON, CSV cells,
//    reference-rate files). Plain notation first, then scientific; see
//    Decimal::parse for the grammar.
//  - parse_optional_decimal: cells that may be empty or hold a placeholder.
//  - parse_human_decimal: numbers written by people, with digit grouping and
//    a comma or a point as the decimal separator.
// Every result is normalised (1.500 gives 1.5, -0.00 gives 0). The only
// error is CoreError::InvalidDecimal; which text it carries is stated per
// function.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "kavro/core/decimal.hpp"
#include "kavro/core/error.hpp"

namespace kavro::core {

// Trims Unicode white space at both ends and reads the rest. The error
// carries the text exactly as passed in (white space included).
[[nodiscard]] std::expected<Decimal, CoreError> parse_decimal(std::string_view text);

// After trimming: no value for "", "-", "--" and, in any ASCII case, "n/a"
// and "null"; otherwise parse_decimal of the trimmed text, whose error
// carries the trimmed text.
[[nodiscard]] std::expected<std::optional<Decimal>, CoreError> parse_optional_decimal(std::string_view text);

// Deletes every white-space character and every "'" (typographic
// apostrophes and currency signs stay), then resolves the separators:
//  - both "." and ",": the later of the two last occurrences is the decimal
//    separator, every occurrence of the other is deleted;
//  - only ",": two or more are grouping (deleted); a single one is grouping
//    when exactly 3 bytes follow it and 1 to 3 bytes (leading "-" not
//    counted) precede it, the part before being neither "0" nor "-0";
//    otherwise it is the decimal point;
//  - otherwise the text stays as it is.
// The error carries the input as passed when nothing is left after the
// deletion, otherwise the rewritten text ("$1,500" fails as "$1500").
[[nodiscard]] std::expected<Decimal, CoreError> parse_human_decimal(std::string_view text);

}  // namespace kavro::core
