// Pull readers: one over JSON text (TextReader) and one over an already
// parsed value tree (TreeReader), with the same operations, so that a record
// codec written once as a template over the reader applies the same field
// rules to both.
//
// The operations follow the value the record expects next:
//   peek()                 what the next value is (text: "EOF while parsing a value" at the end)
//   take_null()            consumes a null if that is the next value (optional fields)
//   read_bool/number/string(expected)
//                          the value of that kind, else "invalid type: <found>, expected <expected>"
//   begin_array()/next_element()/close_array()
//   begin_object()/next_key()
//   skip_value()           consumes any well-formed value (unknown members)
//   read_code(codes)       an enumeration code: a string, or an object with the code as
//                          its single key and null as the value
//   invalid_type(expected) the error for the next value, which it consumes where it can
//   error(message)         an error at the current place
// Strings and keys returned as string_view stay valid until the next call.
// Calls out of order (next_key with no object open, begin_array before
// something that is no array) give an error, never undefined behaviour.
//
// TextReader reads in one pass with no intermediate document; it validates
// UTF-8, limits nesting to 128 levels (skipped values and code objects
// included: "recursion limit exceeded") and appends " at line L column C" to
// every error. TreeReader reports no position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::core::json {

template <class T>
using Result = std::expected<T, Error>;

// The messages of the record readers.
[[nodiscard]] std::string missing_field_message(std::string_view key);
[[nodiscard]] std::string duplicate_field_message(std::string_view key);
[[nodiscard]] std::string invalid_length_message(std::size_t n, std::string_view expected);
[[nodiscard]] std::string invalid_type_message(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value_message(std::string_view found, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`, `c`" ("expected `a` or `b`" for two codes).
[[nodiscard]] std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> codes);
// How a value is named in a type error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc", sequence, map.
[[nodiscard]] std::string describe_value(const Value& v);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  [[nodiscard]] Result<Kind> peek();
  [[nodiscard]] Result<bool> take_null();
  [[nodiscard]] Result<bool> read_bool(std::string_view expected);
  // The number, valid until the next call.
  [[nodiscard]] Result<const Number*> read_number(std::string_view expected);
  [[nodiscard]] Result<std::string_view> read_string(std::string_view expected);

  // Call after peek() gave Array.
  [[nodiscard]] Result<void> begin_array();
  // True when another element follows; false when the array ended (it is then closed).
  [[nodiscard]] Result<bool> next_element();
  // Closes an array of which a record took all the values it has fields for;
  // more values fail ("trailing characters").
  [[nodiscard]] Result<void> close_array();

  // Call after peek() gave Object.
  [[nodiscard]] Result<void> begin_object();
  // The next key; nullopt when the object ended (it is then closed). The
  // member's value must be read or skipped before the next call.
  [[nodiscard]] Result<std::optional<std::string_view>> next_key();

  [[nodiscard]] Result<void> skip_value();
  // Consumes any well-formed value without recursion and without counting
  // its nesting against the depth limit: for documents whose unknown members
  // may nest arbitrarily deep (a megabyte of "[[[[" must not exhaust the
  // stack). Its own stack grows on the heap with the nesting.
  [[nodiscard]] Result<void> skip_value_any_depth();
  [[nodiscard]] Result<std::size_t> read_code(std::span<const std::string_view> codes);

  [[nodiscard]] Error invalid_type(std::string_view expected);
  [[nodiscard]] Error error(std::string message) const;

  // Only white space may follow the value read ("trailing characters").
  [[nodiscard]] Result<void> finish();

 private:
  Error fail_at(std::string message, const char* at) const;
  [[nodiscard]] Result<void> prepare();  // eats a pending colon and white space
  [[nodiscard]] Result<void> skip_at(int depth);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool pending_colon_ = false;
  bool first_[130] = {};
  std::string scratch_;
  Number number_;
};

class TreeReader {
 public:
  explicit TreeReader(const Value& root) : cur_(&root) {}

  [[nodiscard]] Result<Kind> peek();
  [[nodiscard]] Result<bool> take_null();
  [[nodiscard]] Result<bool> read_bool(std::string_view expected);
  [[nodiscard]] Result<const Number*> read_number(std::string_view expected);
  [[nodiscard]] Result<std::string_view> read_string(std::string_view expected);
  [[nodiscard]] Result<void> begin_array();
  [[nodiscard]] Result<bool> next_element();
  // More values fail with "invalid length <n>, expected fewer elements in array".
  [[nodiscard]] Result<void> close_array();
  [[nodiscard]] Result<void> begin_object();
  [[nodiscard]] Result<std::optional<std::string_view>> next_key();
  [[nodiscard]] Result<void> skip_value();
  [[nodiscard]] Result<std::size_t> read_code(std::span<const std::string_view> codes);
  [[nodiscard]] Error invalid_type(std::string_view expected);
  [[nodiscard]] Error error(std::string message) const;
  [[nodiscard]] Result<void> finish() { return {}; }
  // The next value itself, consumed: for a field that holds any JSON value,
  // or one read by a reader of whole values. Valid while the tree lives.
  [[nodiscard]] Result<const Value*> take_value();

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* take();
  const Value* cur_;
  std::vector<Frame> stack_;
};

}  // namespace kavro::core::json
