/*
 * Turns record values into compact JSON text appended to a string, or into members of a value
 * tree. The put helpers write at a raw pointer and give back the end, while their callers name
 * beforehand an upper bound on the bytes, so each bound must cover the longest text its helper can
 * produce. Fields go through ObjectWriter, either as one append of key and value or, for lists and
 * documents, as the key followed at once by the value in the same buffer. The inserters at the end
 * work on an Object and use none of the text helpers.
 */
#include "kavro/core/json/field_writer.hpp"

#include <charconv>

namespace kavro::core::json {

namespace {

// Takes and returns the pointer as field() expects of its writer, so it can be handed over by
// name.
char* put_null(char* p) {
  std::memcpy(p, "null", 4);
  return p + 4;
}
char* put_bool(char* p, bool b) {
  if (b) {
    std::memcpy(p, "true", 4);
    return p + 4;
  }
  std::memcpy(p, "false", 5);
  return p + 5;
}
// Decimal digits of v at p (room for 20); the end.
char* put_u64(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }
// The longest value, -9223372036854775808, fills exactly 20 characters, so to_chars cannot run out
// of room and its error code is not looked at.
char* put_i64(char* p, std::int64_t v) { return std::to_chars(p, p + 20, v).ptr; }
// The quoted text of a decimal (room for kMaxTextLength + 2).
char* put_decimal(char* p, const Decimal& d) {
  *p++ = '"';
  p = d.format_to(p);
  *p++ = '"';
  return p;
}
char* put_uuid(char* p, const Uuid& id) {
  *p++ = '"';
  // The call's result is not used; the text has a fixed length of 36, so the pointer is moved on
  // by hand.
  id.format_to(p);
  p += 36;
  *p++ = '"';
  return p;
}
// Decimal fields rely on field()'s default bound, so a quoted decimal of the greatest length has
// to fit in it.
static_assert(Decimal::kMaxTextLength + 2 <= ObjectWriter::kMaxValue);

}  // namespace

void write_decimal(std::string& out, const Decimal& d) {
  detail::append_at_most(out, Decimal::kMaxTextLength + 2, [&d](char* p) { return put_decimal(p, d); });
}

void write_uuid(std::string& out, const Uuid& id) {
  // 36 characters and two quotes.
  detail::append_at_most(out, 38, [&id](char* p) { return put_uuid(p, id); });
}

void write_string_array(std::string& out, std::span<const std::string> texts) {
  out.push_back('[');
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& t = texts[k];
    // Without escapes the output length is known from the text; with them it can grow, so
    // write_string takes over.
    if (!detail::has_escape(t.data(), t.size())) {
      // Separator, quotes and text in one append.
      detail::append_at_most(out, t.size() + 3, [&](char* p) {
        if (k > 0) *p++ = ',';
        *p++ = '"';
        p = detail::copy_bytes(p, t.data(), t.size());
        *p++ = '"';
        return p;
      });
    } else {
      if (k > 0) out.push_back(',');
      write_string(out, t);
    }
  }
  out.push_back(']');
}

void write_market_list(std::string& out, std::span<const MarketType> markets) {
  write_code_list<MarketType>(out, markets);
}

void write_uuid_array(std::string& out, std::span<const Uuid> ids) {
  // Each id takes 38 bytes and a comma, and the brackets take 2. Two ids give a bound of 80 and
  // write 79, as the first has no comma.
  detail::append_at_most(out, 2 + 39 * ids.size(), [ids](char* p) {
    *p++ = '[';
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (k > 0) *p++ = ',';
      p = put_uuid(p, ids[k]);
    }
    *p++ = ']';
    return p;
  });
}

void write_i64_array(std::string& out, std::span<const std::int64_t> values) {
  // 20 characters at most for a number, one for its comma, and 2 for the brackets.
  detail::append_at_most(out, 2 + 21 * values.size(), [values](char* p) {
    *p++ = '[';
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k > 0) *p++ = ',';
      p = put_i64(p, values[k]);
    }
    *p++ = ']';
    return p;
  });
}

namespace {

// A text field in one append when the text needs no escape.
void write_text_field(ObjectWriter& w, FieldKey key, std::string_view value) {
  // An escaped text may outgrow its size plus quotes, so key and value are written one after the
  // other without a bound worked out here.
  if (detail::has_escape(value.data(), value.size())) {
    w.key(key);
    write_string(w.out(), value);
    return;
  }
  // The default bound of 48 bytes would not cover a longer text, so the text's own size plus two
  // quotes is passed.
  w.field(
      key,
      [value](char* p) {
        *p++ = '"';
        p = detail::copy_bytes(p, value.data(), value.size());
        *p++ = '"';
        return p;
      },
      value.size() + 2);
}

}  // namespace

void write_string_field(ObjectWriter& w, FieldKey key, std::string_view value) { write_text_field(w, key, value); }

void write_opt_string_field(ObjectWriter& w, FieldKey key, const std::optional<std::string>& value) {
  if (!value) {
    w.field(key, put_null);
    return;
  }
  write_text_field(w, key, *value);
}

void write_string_list_field(ObjectWriter& w, FieldKey key, std::span<const std::string> values) {
  w.key(key);
  write_string_array(w.out(), values);
}

void write_decimal_field(ObjectWriter& w, FieldKey key, const Decimal& value) {
  w.field(key, [&value](char* p) { return put_decimal(p, value); });
}

void write_opt_decimal_field(ObjectWriter& w, FieldKey key, const std::optional<Decimal>& value) {
  w.field(key, [&value](char* p) { return value ? put_decimal(p, *value) : put_null(p); });
}

void write_uuid_field(ObjectWriter& w, FieldKey key, const Uuid& value) {
  w.field(key, [&value](char* p) { return put_uuid(p, value); });
}

void write_bool_field(ObjectWriter& w, FieldKey key, bool value) {
  w.field(key, [value](char* p) { return put_bool(p, value); });
}

void write_opt_bool_field(ObjectWriter& w, FieldKey key, std::optional<bool> value) {
  w.field(key, [value](char* p) { return value ? put_bool(p, *value) : put_null(p); });
}

void write_u32_field(ObjectWriter& w, FieldKey key, std::uint32_t value) {
  w.field(key, [value](char* p) { return put_u64(p, value); });
}

void write_opt_u32_field(ObjectWriter& w, FieldKey key, std::optional<std::uint32_t> value) {
  w.field(key, [value](char* p) { return value ? put_u64(p, *value) : put_null(p); });
}

void write_u64_field(ObjectWriter& w, FieldKey key, std::uint64_t value) {
  w.field(key, [value](char* p) { return put_u64(p, value); });
}

void write_opt_u8_field(ObjectWriter& w, FieldKey key, std::optional<std::uint8_t> value) {
  // The byte is widened to an integer and written in digits: 7 becomes the character 7, not the
  // control byte.
  w.field(key, [value](char* p) { return value ? put_u64(p, *value) : put_null(p); });
}

void write_i64_field(ObjectWriter& w, FieldKey key, std::int64_t value) {
  w.field(key, [value](char* p) { return put_i64(p, value); });
}

void write_opt_i64_field(ObjectWriter& w, FieldKey key, std::optional<std::int64_t> value) {
  w.field(key, [value](char* p) { return value ? put_i64(p, *value) : put_null(p); });
}

void write_u8_list_field(ObjectWriter& w, FieldKey key, std::span<const std::uint8_t> values) {
  w.key(key);
  // Up to three digits and a comma per value, plus the brackets: {1, 7} has a bound of 10 and
  // writes the 5 bytes [1,7].
  detail::append_at_most(w.out(), 2 + 4 * values.size(), [values](char* p) {
    *p++ = '[';
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k > 0) *p++ = ',';
      p = put_u64(p, values[k]);
    }
    *p++ = ']';
    return p;
  });
}

void write_session_list_field(ObjectWriter& w, FieldKey key, std::span<const TradingSession> values) {
  write_code_list_field<TradingSession>(w, key, values);
}

void write_json_field(ObjectWriter& w, FieldKey key, const Value& value) {
  // key() already counts the field as written, so the value has to follow before anything else
  // reaches the buffer.
  w.key(key);
  print(w.out(), value);
}

// An absent document and a present null value both come out as null and cannot be told apart
// afterwards.
void write_opt_json_field(ObjectWriter& w, FieldKey key, const std::optional<Value>& value) {
  w.key(key);
  if (value) {
    print(w.out(), *value);
  } else {
    w.out() += "null";
  }
}

void value_insert_string_field(Object& o, std::string_view key, std::string_view value) {
  o.insert(std::string(key), Value::string(std::string(value)));
}

void value_insert_opt_string_field(Object& o, std::string_view key, const std::optional<std::string>& value) {
  o.insert(std::string(key), value ? Value::string(*value) : Value::null());
}

void value_insert_opt_u8_field(Object& o, std::string_view key, std::optional<std::uint8_t> value) {
  o.insert(std::string(key), value ? Value::unsigned_integer(*value) : Value::null());
}

void value_insert_opt_bool_field(Object& o, std::string_view key, std::optional<bool> value) {
  o.insert(std::string(key), value ? Value::boolean(*value) : Value::null());
}

void value_insert_opt_decimal_field(Object& o, std::string_view key, const std::optional<Decimal>& value) {
  // Stored as a string because a JSON number would lose the scale: 1.50 would print as 1.5.
  o.insert(std::string(key), value ? Value::string(value->to_string()) : Value::null());
}

void value_insert_string_list_field(Object& o, std::string_view key, std::span<const std::string> values) {
  Array a;
  a.reserve(values.size());
  for (const std::string& s : values) a.push_back(Value::string(s));
  o.insert(std::string(key), Value::array(std::move(a)));
}

// The list is taken by value and moved into the tree, so a caller that moves it in avoids copying
// the objects. The elements are not checked to be objects.
void value_insert_object_list_field(Object& o, std::string_view key, std::vector<Value> objects) {
  o.insert(std::string(key), Value::array(std::move(objects)));
}

void value_insert_i64_field(Object& o, std::string_view key, std::int64_t value) {
  o.insert(std::string(key), Value::integer(value));
}

// Kept apart from the signed inserter for values above 9223372036854775807, which an int64 cannot
// hold.
void value_insert_u64_field(Object& o, std::string_view key, std::uint64_t value) {
  o.insert(std::string(key), Value::unsigned_integer(value));
}

}  // namespace kavro::core::json
