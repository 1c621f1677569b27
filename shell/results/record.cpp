/*
 * Turns parsed JSON values into decimals, doubles and integers for the templated reader in the
 * header, and words the error texts that reader passes up. Each reading function returns an empty
 * result on success or a message on failure, and assigns its output arguments only on success.
 * Integers come back as sign and magnitude, so one plain function can serve signed and unsigned
 * targets of different widths.
 */
#include "shell/results/record.hpp"

#include <cmath>
#include <limits>

namespace kavro::results {

// A number is shown by its lexeme, so 1.5 where a whole number is due ends as "expected an
// integer, found the number 1.5".
std::string describe_kind(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "a boolean";
    case json::Kind::Number: return "the number " + std::string(v.as_number()->lexeme());
    case json::Kind::String: return "a text";
    case json::Kind::Array: return "an array";
    case json::Kind::Object: return "an object";
  }
  return "a value";
}

ReadResult read_decimal_value(const json::Value& x, core::Decimal& v) {
  if (x.is_string()) {
    // The text's own scale is kept ("0.10" stays 0.10).
    auto d = core::Decimal::parse(*x.as_string());
    if (!d) return std::unexpected("not a decimal: " + *x.as_string());
    v = *d;
    return {};
  }
  if (x.is_number()) {
    auto d = core::codec::decimal_from_number(*x.as_number());
    if (!d) return std::unexpected("not a decimal: " + std::string(x.as_number()->lexeme()));
    v = *d;
    return {};
  }
  return std::unexpected("expected a decimal, found " + describe_kind(x));
}

ReadResult read_double_value(const json::Value& x, double& v) {
  // The writer puts null for a double that is not finite, so null reads back as NaN; an infinity
  // keeps its sign only through the texts below.
  if (x.is_null()) {
    v = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (x.is_string()) {
    const std::string& s = *x.as_string();
    if (s == "NaN") v = std::numeric_limits<double>::quiet_NaN();
    else if (s == "Infinity") v = std::numeric_limits<double>::infinity();
    else if (s == "-Infinity") v = -std::numeric_limits<double>::infinity();
    else return std::unexpected("expected a number, \"NaN\", \"Infinity\" or \"-Infinity\", found \"" + s + "\"");
    return {};
  }
  if (!x.is_number()) return std::unexpected("expected a number, found " + describe_kind(x));
  const json::Number& n = *x.as_number();
  switch (n.kind) {
    case json::NumberKind::Unsigned: v = static_cast<double>(n.u); break;
    case json::NumberKind::Signed: v = static_cast<double>(n.i); break;
    case json::NumberKind::Float: v = n.f; break;
  }
  return {};
}

ReadResult read_integer_value(const json::Value& x, std::int64_t min, std::uint64_t max, std::uint64_t& magnitude,
                              bool& negative) {
  if (!x.is_number() || !x.as_number()->is_integer()) {
    return std::unexpected("expected an integer, found " + describe_kind(x));
  }
  const json::Number& n = *x.as_number();
  if (n.kind == json::NumberKind::Unsigned) {
    if (n.u > max) return std::unexpected("integer out of range: " + std::string(n.lexeme()));
    magnitude = n.u;
    negative = false;
    return {};
  }
  // An unsigned target passes min 0, so -1 fails here.
  if (n.i < min) return std::unexpected("integer out of range: " + std::string(n.lexeme()));
  negative = true;
  // Adding 1 before negating keeps the lowest int64 from overflowing. For -128 this gives 127 + 1
  // = 128, which read_value turns back with -(128 - 1) - 1.
  magnitude = static_cast<std::uint64_t>(-(n.i + 1)) + 1;
  return {};
}

}  // namespace kavro::results
