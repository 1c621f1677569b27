// Value readers of command arguments, one per value kind. Each takes one
// parsed JSON value and gives the typed value or the reader's error text;
// document readers (kavro/args/documents.hpp) use the same rules for their
// fields, through the tree reader forms of kavro/core/codec/field_rules.hpp.
//
//   text       a string, exactly as sent                      "a string"
//   boolean    true or false                                  "a boolean"
//   integers   an integer lexeme within the range; a fraction or an exponent
//              (even 2.0) is a wrong type, an integer out of range (negative
//              ones for unsigned kinds) a wrong value          "u8" ... "usize", "i32", "i64"
//   f64        any number                                     "f64"
//   decimal    a string in plain, else scientific notation (its scale kept:
//              "12.50"); an integer of 64 bits exactly; another number
//              through its shortest text (12.50 -> 12.5)
//                                     "a Decimal type representing a fixed-point number"
//   UUID       32 hex digits, hyphenated 8-4-4-4-12, that in braces, or
//              behind urn:uuid: (any case)                    "a formatted UUID string"
//   list       an array, each element by its reader           "a sequence"
//   enumeration a code as a string, or an object whose single key is the
//              code and whose value is null                   "string or map"
// Found values are described as null, boolean `true`, integer `5`, floating
// point `1.5`, string "abc", sequence, map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/args/args.hpp"
#include "kavro/core/codec/codes.hpp"
#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::engine {
enum class Dimension : std::uint8_t;
}

namespace kavro::args {

using json::TreeReader;

// The reader's text of a tree reader's result.
template <class T>
[[nodiscard]] ReadResult<T> to_read_result(json::Result<T>&& result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

// Runs a tree reader (TreeReader& -> json::Result<T>) over one whole value.
template <class F>
[[nodiscard]] auto read_with(const json::Value& value, F&& read)
    -> ReadResult<typename std::invoke_result_t<F&, TreeReader&>::value_type> {
  TreeReader r(value);
  return to_read_result(read(r));
}

[[nodiscard]] ReadResult<std::string> read_text(const json::Value& v);
[[nodiscard]] ReadResult<bool> read_boolean(const json::Value& v);
[[nodiscard]] ReadResult<std::uint8_t> read_u8(const json::Value& v);
[[nodiscard]] ReadResult<std::uint16_t> read_u16(const json::Value& v);
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const json::Value& v);
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const json::Value& v);
[[nodiscard]] ReadResult<std::uint64_t> read_usize(const json::Value& v);
[[nodiscard]] ReadResult<std::int32_t> read_i32(const json::Value& v);
[[nodiscard]] ReadResult<std::int64_t> read_i64(const json::Value& v);
[[nodiscard]] ReadResult<double> read_f64(const json::Value& v);
[[nodiscard]] ReadResult<core::Decimal> read_decimal(const json::Value& v);
[[nodiscard]] ReadResult<core::Uuid> read_uuid_value(const json::Value& v);
// accountIds of TradeFilter and AccountGroup.
[[nodiscard]] ReadResult<std::vector<core::Uuid>> read_uuid_list(const json::Value& v);
// Any JSON value, held as it came.
[[nodiscard]] ReadResult<json::Value> read_json_value(const json::Value& v);

// A list: an array whose elements are each read by `element`; the first
// failing element fails the list; order and repeats are kept.
template <class F>
[[nodiscard]] auto read_list(const json::Value& v, F&& element)
    -> ReadResult<std::vector<typename std::invoke_result_t<F&, const json::Value&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const json::Value&>::value_type;
  const json::Array* items = v.as_array();
  if (items == nullptr) {
    return std::unexpected(json::invalid_type_message(json::describe_value(v), "a sequence"));
  }
  std::vector<T> out;
  out.reserve(items->size());
  for (const json::Value& item : *items) {
    auto value = element(item);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return out;
}

// null is no value; anything else goes to `read`.
template <class F>
[[nodiscard]] auto read_optional(const json::Value& v, F&& read)
    -> ReadResult<std::optional<typename std::invoke_result_t<F&, const json::Value&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const json::Value&>::value_type;
  if (v.is_null()) return std::optional<T>();
  auto value = read(v);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// One enumeration value by its code (the names and their order:
// core::EnumTable<E>).
template <core::CodedEnum E>
[[nodiscard]] ReadResult<E> read_enum(const json::Value& v) {
  return read_with(v, [](TreeReader& r) { return core::codec::read_code<E>(r); });
}

template <core::CodedEnum E>
[[nodiscard]] ReadResult<std::vector<E>> read_enum_list(const json::Value& v) {
  return read_list(v, [](const json::Value& item) { return read_enum<E>(item); });
}

// The breakdown dimensions, by the engine's codes.
[[nodiscard]] std::span<const std::string_view> dimension_codes();
[[nodiscard]] json::Result<engine::Dimension> read_dimension_code(TreeReader& r);
[[nodiscard]] ReadResult<engine::Dimension> read_dimension(const json::Value& v);
[[nodiscard]] ReadResult<std::vector<engine::Dimension>> read_dimension_list(const json::Value& v);

}  // namespace kavro::args
