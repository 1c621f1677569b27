// Typed reading of JSON reply fields with uniform Italian errors, RFC 3339
// times, time windows, numeric-id comparison and small text filters.
//
// The object argument of the json_field_* readers is expected to be a JSON
// object: anything else makes every field absent, and a field holding null
// counts as absent. Numbers are read from their lexemes, so decimals are exact.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors {

using core::json::Value;

// "campo '{}' mancante" (the key is absent or null) and "campo '{}' non
// valido" (present but unreadable: the two errors every field reader gives).
[[nodiscard]] ConnectorError field_missing(std::string_view key);
[[nodiscard]] ConnectorError field_invalid(std::string_view key);

// A non-empty string as is; true/false as "true"/"false"; a number as its JSON text.
[[nodiscard]] std::optional<std::string> json_field_text(const Value& object, std::string_view key);
// json_field_text, or "campo '{}' mancante".
[[nodiscard]] std::expected<std::string, ConnectorError> json_field_text_req(const Value& object,
                                                                             std::string_view key);
// The text must be an optional sign and decimal digits fitting 64 bits.
[[nodiscard]] std::optional<std::int64_t> json_field_i64_opt(const Value& object, std::string_view key);
// Seconds, milliseconds, microseconds or nanoseconds told apart by size; ≤ 0 is absent.
[[nodiscard]] std::optional<std::int64_t> json_field_epoch_ms(const Value& object, std::string_view key);
// The error for a required field that did not read: "campo '{key}' mancante"
// when the object has no such member (or it is null or empty text),
// "campo '{key}' non valido" when it holds a value that does not read.
[[nodiscard]] ConnectorError json_field_unread(const Value& object, std::string_view key);
// Both give field_missing / field_invalid; the optional one reads an absent
// key, null or "" as absent.
[[nodiscard]] std::expected<core::Decimal, ConnectorError> json_field_decimal(const Value& object,
                                                                              std::string_view key);
[[nodiscard]] std::expected<std::optional<core::Decimal>, ConnectorError> json_field_decimal_opt(
    const Value& object, std::string_view key);
[[nodiscard]] std::optional<bool> json_field_bool(const Value& object, std::string_view key);
// The elements, or nothing when absent or no array.
[[nodiscard]] std::span<const Value> json_field_array(const Value& object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> json_number_as_i64(std::optional<Value> value);

// Whole UTC milliseconds (sub-millisecond digits cut); "data non valida: {}".
[[nodiscard]] std::expected<std::int64_t, ConnectorError> parse_rfc3339_ms(std::string_view text);
// [start, end) cut into windows of `step` (> 0); the last may be shorter.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> split_time_range(std::int64_t start,
                                                                                  std::int64_t end,
                                                                                  std::int64_t step);
// All-digit texts compare as numbers ("007" == "7", "10" > "9"); others bytewise.
[[nodiscard]] std::strong_ordering cmp_numeric_text(std::string_view a, std::string_view b);

// Leading runs of ASCII digits / letters / letters and digits.
[[nodiscard]] std::string keep_digits(std::string_view text);
[[nodiscard]] std::string keep_letters(std::string_view text);
[[nodiscard]] std::string keep_alphanumeric_b(std::string_view text);
// The first n characters (code points).
[[nodiscard]] std::string take_chars(std::string_view text, std::size_t n);
// Every ASCII digit and "+", ",", "-", ".".
[[nodiscard]] std::string keep_number_chars(std::string_view text);
// Every ASCII letter and digit.
[[nodiscard]] std::string keep_alphanumeric(std::string_view text);
// The text without any Unicode white space.
[[nodiscard]] std::string remove_whitespace(std::string_view text);
// Each byte as two characters of `digits`, high half first.
[[nodiscard]] std::string collect_chars(std::span<const std::uint8_t> bytes, std::string_view digits);
[[nodiscard]] std::optional<std::string> none_if_empty(std::optional<std::string> text);
[[nodiscard]] std::optional<std::string> none_if_zero_text(std::optional<std::string> text);
[[nodiscard]] std::vector<std::pair<std::string, std::string>> owned_query_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs);

// An optional sign and decimal digits within the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parse_i64_text(std::string_view text);

// Equal but for the case of ASCII letters (venue codes, hosts, symbols, ids).
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace kavro::connectors
