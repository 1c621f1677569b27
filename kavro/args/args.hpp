// Command arguments: how a command takes each of its named arguments out of
// the invocation payload and reads it into a typed value, before its body
// runs.
//
// The payload is the JSON object the page sends (or, in principle, a byte
// payload, which the transport never produces). A command reads its
// arguments one by one in declaration order; the first that fails ends the
// invocation with the argument error, a plain JSON string:
//
//   invalid args `<key>` for command `<command>`: <lookup or reader text>
//
// The reader's text names the field and the type it expected, never the
// value it found (json::HiddenValues): the text reaches the page and the
// log, and an argument may be a password.
//
// Lookup (find_arg_value):
//   byte payload       "command C expected a value for key K but the IPC call used a bytes payload"
//   key present        its value, whatever its type, null included
//   key absent, or the payload is no object
//                      required: "command C missing required key K"; optional: absent
// An optional argument that is absent or null gives no value and its reader
// does not run. Keys are compared exactly, case included.
//
// Readers are free of side effects and hold no state: any reader of
// kavro/args/values.hpp or kavro/args/documents.hpp (const json::Value& in,
// the value or the reader's error text out) can read an argument.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/core/json/hidden_values.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::args {

namespace json = core::json;

// A reader's result: the value, or its error text ("invalid type: null,
// expected a string", "missing field `tags`", ...).
template <class T>
using ReadResult = std::expected<T, std::string>;

// The raw bytes of an invocation that carried no JSON.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// What a command invocation carries.
using Payload = std::variant<json::Value, BytesPayload>;

// The error of an argument that could not be read.
struct ArgError {
  std::string text;  // "invalid args `key` for command `cmd`: ..."
  // The text as the JSON string that the invocation fails with.
  [[nodiscard]] std::string to_json() const;
  friend bool operator==(const ArgError&, const ArgError&) = default;
};

// "invalid args `key` for command `command`: detail"
[[nodiscard]] ArgError make_arg_error(std::string_view command, std::string_view key, std::string_view detail);

// The value under `key`; nullptr for an optional argument that is absent; or
// the lookup's error text.
[[nodiscard]] ReadResult<const json::Value*> find_arg_value(std::string_view command, std::string_view key,
                                                            const Payload& payload, bool optional);

namespace detail {
template <class F>
using reader_value_t = typename std::invoke_result_t<F&, const json::Value&>::value_type;
}  // namespace detail

// One required argument, read with `reader` (const json::Value& -> ReadResult<T>).
template <class F>
[[nodiscard]] auto read_command_arg(std::string_view command, std::string_view key, const Payload& payload,
                                    F&& reader) -> std::expected<detail::reader_value_t<F>, ArgError> {
  auto found = find_arg_value(command, key, payload, false);
  if (!found) return std::unexpected(make_arg_error(command, key, found.error()));
  json::HiddenValues hidden;
  auto value = reader(**found);
  if (!value) return std::unexpected(make_arg_error(command, key, value.error()));
  return std::move(*value);
}

// One optional argument: absent or null gives no value.
template <class F>
[[nodiscard]] auto read_optional_command_arg(std::string_view command, std::string_view key, const Payload& payload,
                                             F&& reader)
    -> std::expected<std::optional<detail::reader_value_t<F>>, ArgError> {
  using T = detail::reader_value_t<F>;
  auto found = find_arg_value(command, key, payload, true);
  if (!found) return std::unexpected(make_arg_error(command, key, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  json::HiddenValues hidden;
  auto value = reader(**found);
  if (!value) return std::unexpected(make_arg_error(command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// Overwrites with zeros, in place, every byte the payload holds as text:
// each string and member key of the tree (sizes unchanged), or the bytes of
// a byte payload. Called once a call is answered, so that secrets sent as
// arguments (passphrases, keys) do not stay in the transport's memory.
void wipe_payload(Payload& payload) noexcept;
// The same for a value tree.
void wipe_texts(json::Value& tree) noexcept;

// The name with every \ / : * ? " < > | removed; nothing else changes (the
// result may be empty).
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

}  // namespace kavro::args
