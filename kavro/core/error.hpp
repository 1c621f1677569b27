// CoreError: the error of kavro-core (enumeration codes, time, decimals).
// Its display texts are English and built exactly as callers show them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kavro::core {

struct CoreError {
  enum class Kind { UnknownValue, InvalidDecimal, InvalidTimestamp, InvalidTimezone, Validation };

  Kind kind;
  // UnknownValue: the enumeration's kind name (static text). Empty otherwise.
  std::string_view enum_kind;
  // The carried text: the rejected input, or a message.
  std::string text;

  static CoreError unknown_value(std::string_view enum_kind_name, std::string_view value) {
    return {Kind::UnknownValue, enum_kind_name, std::string(value)};
  }
  static CoreError invalid_decimal(std::string text) { return {Kind::InvalidDecimal, {}, std::move(text)}; }
  static CoreError invalid_timestamp(std::string text) { return {Kind::InvalidTimestamp, {}, std::move(text)}; }
  static CoreError invalid_timezone(std::string text) { return {Kind::InvalidTimezone, {}, std::move(text)}; }
  static CoreError validation(std::string text) { return {Kind::Validation, {}, std::move(text)}; }

  // "unknown {kind} value '{value}'", "invalid decimal '{}'", "invalid timestamp: {}",
  // "invalid timezone '{}'", "validation failed: {}".
  [[nodiscard]] std::string display() const {
    switch (kind) {
      case Kind::UnknownValue:
        return "unknown " + std::string(enum_kind) + " value '" + text + "'";
      case Kind::InvalidDecimal:
        return "invalid decimal '" + text + "'";
      case Kind::InvalidTimestamp:
        return "invalid timestamp: " + text;
      case Kind::InvalidTimezone:
        return "invalid timezone '" + text + "'";
      case Kind::Validation:
        return "validation failed: " + text;
    }
    return {};
  }

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

}  // namespace kavro::core
