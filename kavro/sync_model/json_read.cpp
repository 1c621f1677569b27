/*
 * Turns what a TextReader yields into owned C++ values: bounded integers, strings and whole JSON
 * trees. The functions share no state but the reader, which each call moves on, so they must be
 * called in the order of the text. The first failure ends a read at once and comes back through
 * KAVRO_TRY. The integer readers look at the number's kind first and at its range second, and
 * read_any calls itself for nested values with the depth passed along.
 */
#include "kavro/sync_model/json_read.hpp"

#include <cmath>

namespace kavro::sync_model::detail {

using core::json::Kind;
using core::json::Number;
using core::json::NumberKind;
using core::json::Value;

namespace {
std::string describe(const Number& n) { return core::json::describe_value(Value::number(n)); }
}  // namespace

Result<std::uint64_t> read_unsigned(TextReader& r, std::string_view expected, std::uint64_t max) {
  KAVRO_TRY(const Number* n, r.read_number(expected));
  if (n->kind == NumberKind::Float) {
    return std::unexpected(r.error(core::json::invalid_type_message(describe(*n), expected)));
  }
  // A Signed number is refused whatever its value. With max 65535, 65535 passes and 70000 fails
  // here.
  if (n->kind == NumberKind::Signed || n->u > max) {
    return std::unexpected(r.error(core::json::invalid_value_message(describe(*n), expected)));
  }
  return n->u;
}

Result<std::int64_t> read_signed(TextReader& r, std::string_view expected) {
  KAVRO_TRY(const Number* n, r.read_number(expected));
  if (n->kind == NumberKind::Float) {
    return std::unexpected(r.error(core::json::invalid_type_message(describe(*n), expected)));
  }
  if (n->kind == NumberKind::Signed) return n->i;
  // Checked before the cast: 9223372036854775808 is one past the largest int64 and would come out
  // negative.
  if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(r.error(core::json::invalid_value_message(describe(*n), expected)));
  }
  return static_cast<std::int64_t>(n->u);
}

Result<std::string> read_text(TextReader& r) {
  KAVRO_TRY(std::string_view s, r.read_string("a string"));
  return std::string(s);
}

Result<void> read_text_into(TextReader& r, std::string& out) {
  KAVRO_TRY(std::string_view s, r.read_string("a string"));
  out.assign(s);
  return {};
}

Result<Value> read_any(TextReader& r, int level, int max_level) {
  KAVRO_TRY(Kind k, r.peek());
  switch (k) {
    case Kind::Null: {
      KAVRO_TRY_VOID(r.take_null());
      return Value();
    }
    case Kind::Bool: {
      KAVRO_TRY(bool b, r.read_bool("a boolean"));
      return Value::boolean(b);
    }
    case Kind::Number: {
      KAVRO_TRY(const Number* n, r.read_number("a number"));
      // Infinity and NaN have no JSON form, so such a float is refused rather than stored.
      if (n->kind == NumberKind::Float && !std::isfinite(n->f)) {
        return std::unexpected(r.error("number out of range"));
      }
      return Value::number(*n);
    }
    case Kind::String: {
      KAVRO_TRY(std::string_view s, r.read_string("a string"));
      return Value::string(std::string(s));
    }
    case Kind::Array: {
      // A container at max_level itself is still read. From level 1 with max_level 2, [[1]] passes
      // and [[[1]]] fails at the third bracket; scalars are not counted.
      if (level > max_level) return std::unexpected(r.error("recursion limit exceeded"));
      KAVRO_TRY_VOID(r.begin_array());
      core::json::Array a;
      for (;;) {
        KAVRO_TRY(bool more, r.next_element());
        if (!more) break;
        KAVRO_TRY(Value v, read_any(r, level + 1, max_level));
        a.push_back(std::move(v));
      }
      return Value::array(std::move(a));
    }
    case Kind::Object: {
      if (level > max_level) return std::unexpected(r.error("recursion limit exceeded"));
      KAVRO_TRY_VOID(r.begin_object());
      core::json::Object o;
      for (;;) {
        KAVRO_TRY(auto key, r.next_key());
        if (!key) break;
        // Copied before the value is read, because read_any moves the reader on and the name is
        // needed afterwards.
        std::string name(*key);
        KAVRO_TRY(Value v, read_any(r, level + 1, max_level));
        o.insert(std::move(name), std::move(v));
      }
      return Value::object(std::move(o));
    }
  }
  // Each case above returns, so this is reached just for a Kind outside the list.
  return Value();
}

}  // namespace kavro::sync_model::detail
