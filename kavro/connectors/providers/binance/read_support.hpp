// Field readers shared by the Binance reply readers, with the readers' texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::binance::detail {

using core::Decimal;
using core::json::Value;

// Sets one error kind for the texts these readers write themselves.
inline ConnectorError bad(std::string text) { return ConnectorError::unexpected_response(std::move(text)); }

// On success the pointer is never null, and it points into `reply`, so the reply must outlive it.
inline std::expected<const core::json::Array*, ConnectorError> list_reply(const Value& reply) {
  const auto* a = reply.as_array();
  if (a == nullptr) return std::unexpected(bad("attesa una lista JSON"));
  return a;
}

// Chosen for a non-const reply; the mutable list lets a reader move rows out instead of copying
// them.
inline std::expected<core::json::Array*, ConnectorError> list_reply(Value& reply) {
  auto* a = reply.as_array();
  if (a == nullptr) return std::unexpected(bad("attesa una lista JSON"));
  return a;
}

// The list under `key` of an object reply, or nothing.
inline core::json::Array* rows_of(Value& reply, std::string_view key) {
  // A reply that is no object, an absent key and a value that is no list all give null.
  Value* v = reply.is_object() ? reply.as_object()->find(key) : nullptr;
  return v == nullptr ? nullptr : v->as_array();
}

// "campo '{}' mancante" when absent or empty.
inline std::expected<std::string, ConnectorError> req_text(const Value& row, std::string_view key) {
  return json_field_text_req(row, key);
}

// "campo '{}' mancante" when absent, "non valido" when not positive or unreadable.
inline std::expected<std::int64_t, ConnectorError> req_time(const Value& row, std::string_view key) {
  // A failed read says nothing about its cause, so the row is looked at again to pick the text.
  auto t = json_field_epoch_ms(row, key);
  if (!t) return std::unexpected(json_field_unread(row, key));
  return *t;
}

// The outer error is for the reader to pass up; an empty inner value just means the row gives no
// number.
inline std::expected<std::optional<Decimal>, ConnectorError> opt_dec(const Value& row, std::string_view key) {
  return json_field_decimal_opt(row, key);
}

// Drops only zero: -3 stays -3, where `positive` would drop it too.
inline std::optional<Decimal> non_zero(std::optional<Decimal> d) {
  if (d && d->is_zero()) return std::nullopt;
  return d;
}

inline std::optional<Decimal> positive(std::optional<Decimal> d) {
  if (d && !d->is_positive()) return std::nullopt;
  return d;
}

// Changes only a to z, whatever the locale; bytes of multi-byte characters pass through untouched.
inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// No readable flag counts as false, so a caller cannot tell absent from false.
inline bool flag_true(const Value& row, std::string_view key) { return json_field_bool(row, key).value_or(false); }

}  // namespace kavro::connectors::binance::detail
