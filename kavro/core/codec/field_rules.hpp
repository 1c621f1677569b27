// The value rules of the record readers, written once over the pull-reader
// interface (kavro/core/json/reader.hpp) so that a record read from text and
// the same record read from a parsed value tree accept exactly the same
// values with the same messages.
//
//   integers   a JSON integer lexeme in the member's range; a fraction or an
//              exponent is "invalid type: floating point `1.0`, expected i64",
//              out of range "invalid value: integer `300`, expected u8"
//   decimals   a JSON string with a plain decimal, else scientific notation
//              (the text's scale kept); a JSON integer exactly; another number
//              through its shortest decimal text; else "invalid value" or
//              "invalid type", expected "a Decimal type representing a
//              fixed-point number"
//   UUIDs      a JSON string in one of the standard forms; else "UUID parsing
//              failed: <reason>" or "invalid type: ..., expected a formatted
//              UUID string"
//   lists      a JSON array, each element by its rule ("a sequence")
//   optionals  null is absent
//
// read_struct reads the object form (members matched exactly by key, unknown
// members skipped, a known key given twice failing with "duplicate field
// `k`" before its value is read) or the positional array form of a record,
// and reports which fields were given; the record then applies its defaults
// or its "missing field `k`" rule. A stored record whose absent keys take
// defaults reads, for example, like this (one template for text and trees):
//
//   template <class R>
//   Result<WebUsage> read_usage(R& r) {
//     static constexpr std::array<std::string_view, 2> keys{"used", "quota"};
//     WebUsage u;  // the defaults
//     KAVRO_TRY_VOID(read_struct(r, "struct WebUsage", keys, ShortArray::Defaults,
//         [&](R& x, std::size_t i) -> Result<void> {
//           KAVRO_TRY(std::uint64_t v, read_u64(x));
//           (i == 0 ? u.used : u.quota) = v;
//           return {};
//         }));
//     return u;
//   }
//   json::TreeReader r(doc);  // or json::TextReader r(text), then r.finish()
//   auto usage = read_usage(r);
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/hidden_values.hpp"
#include "kavro/core/json/lexer.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::core::codec {

using json::Result;

inline constexpr std::string_view kExpectDecimal = "a Decimal type representing a fixed-point number";
inline constexpr std::string_view kExpectUuid = "a formatted UUID string";

// Why a text is no UUID (the detail after "UUID parsing failed: ").
[[nodiscard]] std::string uuid_failure_reason(std::string_view text);
// A decimal from a JSON number: integers exactly, others through their
// shortest decimal text.
[[nodiscard]] std::optional<Decimal> decimal_from_number(const json::Number& n);

// True for a JSON integer too large for 64 bits, which the value tree holds
// as a floating-point number: it is still an integer out of range ("invalid
// value: integer `...`"), not a number with a fraction.
[[nodiscard]] bool is_big_integer(const json::Number& n);

template <class R>
[[nodiscard]] Result<std::uint64_t> read_unsigned(R& r, std::string_view kind_name, std::uint64_t max) {
  KAVRO_TRY(const json::Number* n, r.read_number(kind_name));
  switch (n->kind) {
    case json::NumberKind::Unsigned:
      if (n->u > max) {
        return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_number(*n), kind_name)));
      }
      return n->u;
    case json::NumberKind::Signed:
      return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_number(*n), kind_name)));
    case json::NumberKind::Float: break;
  }
  if (is_big_integer(*n)) {
    return std::unexpected(
        r.error(json::invalid_value_message(json::describe_integer_text(n->lexeme()), kind_name)));
  }
  return std::unexpected(r.error(json::invalid_type_message(json::lex::describe_number(*n), kind_name)));
}

template <class R>
[[nodiscard]] Result<std::int64_t> read_signed(R& r, std::string_view kind_name, std::int64_t min, std::int64_t max) {
  KAVRO_TRY(const json::Number* n, r.read_number(kind_name));
  switch (n->kind) {
    case json::NumberKind::Unsigned:
      if (n->u > static_cast<std::uint64_t>(max)) {
        return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_number(*n), kind_name)));
      }
      return static_cast<std::int64_t>(n->u);
    case json::NumberKind::Signed:
      if (n->i < min) {
        return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_number(*n), kind_name)));
      }
      return n->i;
    case json::NumberKind::Float: break;
  }
  if (is_big_integer(*n)) {
    return std::unexpected(
        r.error(json::invalid_value_message(json::describe_integer_text(n->lexeme()), kind_name)));
  }
  return std::unexpected(r.error(json::invalid_type_message(json::lex::describe_number(*n), kind_name)));
}

template <class R>
[[nodiscard]] Result<std::int64_t> read_i64(R& r) {
  return read_signed(r, "i64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

template <class R>
[[nodiscard]] Result<std::int32_t> read_i32(R& r) {
  KAVRO_TRY(std::int64_t v, read_signed(r, "i32", std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

template <class R>
[[nodiscard]] Result<std::uint64_t> read_u64(R& r) {
  return read_unsigned(r, "u64", std::numeric_limits<std::uint64_t>::max());
}

// A count or an index ("usize", 64 bits).
template <class R>
[[nodiscard]] Result<std::uint64_t> read_usize(R& r) {
  return read_unsigned(r, "usize", std::numeric_limits<std::uint64_t>::max());
}

template <class R>
[[nodiscard]] Result<std::uint32_t> read_u32(R& r) {
  KAVRO_TRY(std::uint64_t v, read_unsigned(r, "u32", std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(v);
}

template <class R>
[[nodiscard]] Result<std::uint16_t> read_u16(R& r) {
  KAVRO_TRY(std::uint64_t v, read_unsigned(r, "u16", std::numeric_limits<std::uint16_t>::max()));
  return static_cast<std::uint16_t>(v);
}

// Any JSON number; integers are converted.
template <class R>
[[nodiscard]] Result<double> read_f64(R& r) {
  KAVRO_TRY(const json::Number* n, r.read_number("f64"));
  switch (n->kind) {
    case json::NumberKind::Unsigned: return static_cast<double>(n->u);
    case json::NumberKind::Signed: return static_cast<double>(n->i);
    case json::NumberKind::Float: break;
  }
  return n->f;
}

template <class R>
[[nodiscard]] Result<std::uint8_t> read_u8(R& r) {
  KAVRO_TRY(std::uint64_t v, read_unsigned(r, "u8", std::numeric_limits<std::uint8_t>::max()));
  return static_cast<std::uint8_t>(v);
}

template <class R>
[[nodiscard]] Result<bool> read_bool(R& r) {
  return r.read_bool("a boolean");
}

template <class R>
[[nodiscard]] Result<std::string> read_string(R& r) {
  KAVRO_TRY(std::string_view s, r.read_string("a string"));
  return std::string(s);
}

template <class R>
[[nodiscard]] Result<Decimal> read_decimal(R& r) {
  KAVRO_TRY(json::Kind kind, r.peek());
  if (kind == json::Kind::String) {
    KAVRO_TRY(std::string_view s, r.read_string(kExpectDecimal));
    if (auto d = Decimal::parse(s)) return *d;
    return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_string(s), kExpectDecimal)));
  }
  if (kind == json::Kind::Number) {
    KAVRO_TRY(const json::Number* n, r.read_number(kExpectDecimal));
    if (auto d = decimal_from_number(*n)) return *d;
    return std::unexpected(r.error(json::invalid_value_message(json::lex::describe_number(*n), kExpectDecimal)));
  }
  return std::unexpected(r.invalid_type(kExpectDecimal));
}

template <class R>
[[nodiscard]] Result<Uuid> read_uuid(R& r) {
  KAVRO_TRY(std::string_view s, r.read_string(kExpectUuid));
  if (auto id = Uuid::parse(s)) return *id;
  return std::unexpected(r.error("UUID parsing failed: " + uuid_failure_reason(s)));
}

// null gives an absent value; anything else is read by `read`.
template <class R, class F>
[[nodiscard]] auto read_opt(R& r, F&& read) -> Result<std::optional<typename decltype(read(r))::value_type>> {
  using T = typename decltype(read(r))::value_type;
  KAVRO_TRY(bool is_null, r.take_null());
  if (is_null) return std::optional<T>();
  KAVRO_TRY(T value, read(r));
  return std::optional<T>(std::move(value));
}

template <class R, class F>
[[nodiscard]] auto read_list(R& r, F&& read) -> Result<std::vector<typename decltype(read(r))::value_type>> {
  using T = typename decltype(read(r))::value_type;
  KAVRO_TRY(json::Kind kind, r.peek());
  if (kind != json::Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
  KAVRO_TRY_VOID(r.begin_array());
  std::vector<T> out;
  for (;;) {
    KAVRO_TRY(bool more, r.next_element());
    if (!more) return out;
    KAVRO_TRY(T value, read(r));
    out.push_back(std::move(value));
  }
}

using FieldSet = std::bitset<64>;

// How a record takes a positional form with fewer values than fields.
enum class ShortArray {
  Defaults,  // the remaining fields keep their defaults
  Fails,     // "invalid length <n>, expected <struct name> with <N> elements"
};

namespace detail {
// Byte order of two short keys, inline (a library memcmp call costs more
// than the comparison of a field name).
[[nodiscard]] constexpr int key_compare(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
}  // namespace detail

// The field indices of `keys` in ascending byte order of the keys: with it a
// record reader walks the sorted members of a value tree and its own keys in
// step, instead of searching every key for every member.
template <std::size_t N>
[[nodiscard]] constexpr std::array<std::uint8_t, N> key_order(const std::array<std::string_view, N>& keys) {
  static_assert(N <= 256);
  std::array<std::uint8_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 1; i < N; ++i) {
    for (std::size_t j = i; j > 0 && detail::key_compare(keys[order[j]], keys[order[j - 1]]) < 0; --j) {
      const std::uint8_t t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  }
  return order;
}

// Reads a record in its object or array form. `read_field(r, index)` reads
// the value of field `index` (in `keys` order) into the record. Returns the
// fields that were given.
//
// `order` (key_order of `keys`, or empty) speeds up the object form when its
// members arrive in ascending key order, as a value tree gives them; members
// in any other order are still matched, by a search.
//
// `positional_defaults` says, per field, whether a positional array may end
// before it: an array that ends before field i reads on while the fields from
// i on all have that bit (they keep the record's defaults); at the first one
// without it the reading fails with "invalid length <its index>, expected
// <struct name> with <N> elements". So a record whose defaulted fields sit
// between required ones reports the next field that has no default.
template <class R, class F>
[[nodiscard]] Result<FieldSet> read_struct(R& r, std::string_view struct_name, std::span<const std::string_view> keys,
                                           std::span<const std::uint8_t> order, FieldSet positional_defaults,
                                           F&& read_field) {
  KAVRO_TRY(json::Kind kind, r.peek());
  FieldSet seen;
  if (kind == json::Kind::Object) {
    KAVRO_TRY_VOID(r.begin_object());
    std::size_t cursor = 0;  // keys[order[0..cursor)] sort before the members seen
    for (;;) {
      KAVRO_TRY(std::optional<std::string_view> key, r.next_key());
      if (!key) return seen;
      std::size_t index = keys.size();
      if (!order.empty() && (cursor == 0 || detail::key_compare(keys[order[cursor - 1]], *key) < 0)) {
        int c = 1;
        while (cursor < order.size() && (c = detail::key_compare(keys[order[cursor]], *key)) < 0) ++cursor;
        if (cursor < order.size() && c == 0) index = order[cursor++];
      } else {
        for (std::size_t k = 0; k < keys.size(); ++k) {
          if (keys[k] == *key) {
            index = k;
            break;
          }
        }
      }
      if (index == keys.size()) {
        KAVRO_TRY_VOID(r.skip_value());
        continue;
      }
      if (seen.test(index)) return std::unexpected(r.error(json::duplicate_field_message(keys[index])));
      seen.set(index);
      KAVRO_TRY_VOID(read_field(r, index));
    }
  }
  if (kind == json::Kind::Array) {
    KAVRO_TRY_VOID(r.begin_array());
    for (std::size_t index = 0; index < keys.size(); ++index) {
      KAVRO_TRY(bool more, r.next_element());
      if (!more) {
        for (std::size_t k = index; k < keys.size(); ++k) {
          if (!positional_defaults.test(k)) {
            return std::unexpected(r.error(json::invalid_length_message(
                k, std::string(struct_name) + " with " + std::to_string(keys.size()) + " elements")));
          }
        }
        return seen;
      }
      seen.set(index);
      KAVRO_TRY_VOID(read_field(r, index));
    }
    KAVRO_TRY_VOID(r.close_array());
    return seen;
  }
  return std::unexpected(r.invalid_type(struct_name));
}

template <class R, class F>
[[nodiscard]] Result<FieldSet> read_struct(R& r, std::string_view struct_name, std::span<const std::string_view> keys,
                                           FieldSet positional_defaults, F&& read_field) {
  return read_struct(r, struct_name, keys, {}, positional_defaults, std::forward<F>(read_field));
}

// The shorthand: every field, or none, may be cut off by a short array.
template <class R, class F>
[[nodiscard]] Result<FieldSet> read_struct(R& r, std::string_view struct_name, std::span<const std::string_view> keys,
                                           ShortArray short_array, F&& read_field) {
  FieldSet positional_defaults;
  if (short_array == ShortArray::Defaults) positional_defaults.set();
  return read_struct(r, struct_name, keys, positional_defaults, std::forward<F>(read_field));
}

// The first required field (in `keys` order) that was not given, as the
// "missing field `k`" error.
template <class R>
[[nodiscard]] Result<void> require_fields(R& r, std::span<const std::string_view> keys, FieldSet seen,
                                          FieldSet required) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (required.test(k) && !seen.test(k)) return std::unexpected(r.error(json::missing_field_message(keys[k])));
  }
  return {};
}

}  // namespace kavro::core::codec
