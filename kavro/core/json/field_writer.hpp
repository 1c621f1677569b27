// Compact field writers: the stored JSON texts of the program's own records
// are written by record writers that emit one object field by field through
// these members. Every member appends to the caller's buffer and cannot fail.
//
// A record writer opens the object, writes each field in the record's fixed
// order and closes it:
//
//   std::string out;
//   ObjectWriter w(out);          // writes "{"
//   write_i64_field(w, "id", 7);  // "id":7
//   write_opt_string_field(w, "notes", std::nullopt);  // ,"notes":null
//   w.close();                    // writes "}"
//
// Field: "," unless it is the object's first field, the key as a JSON text,
// ":" and the value. No white space anywhere. An absent optional value is
// written as null; a key is never left out.
//
// Value forms: texts as write_string (print.hpp) escapes them; integers in
// decimal digits; exact decimals as JSON texts at their own scale ("12.50",
// "-0.000", never an exponent); UUIDs as 36 lower-case hyphenated characters;
// enumeration values as their codes; arrays with "," and no spaces.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::core::json {

class ObjectWriter {
 public:
  // Opens the object ("{").
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Writes the separator, the key and the colon of the next field.
  void key(std::string_view k) {
    // Keys are short literals: one append for separator, key and colon.
    char buf[72];
    if (k.size() <= 64 && plain_key(k)) {
      std::size_t n = 0;
      if (!first_) buf[n++] = ',';
      buf[n++] = '"';
      std::memcpy(buf + n, k.data(), k.size());
      n += k.size();
      buf[n++] = '"';
      buf[n++] = ':';
      out_.append(buf, n);
    } else {
      if (!first_) out_.push_back(',');
      write_string(out_, k);
      out_.push_back(':');
    }
    first_ = false;
  }
  // Closes the object ("}").
  void close() { out_.push_back('}'); }
  [[nodiscard]] std::string& out() { return out_; }

 private:
  static bool plain_key(std::string_view k) {
    bool bad = false;  // no early exit, so the loop vectorises
    for (char c : k) bad |= (static_cast<unsigned char>(c) < 0x20) | (c == '"') | (c == '\\');
    return !bad;
  }
  std::string& out_;
  bool first_ = true;
};

// ---- bare values

void write_decimal(std::string& out, const Decimal& d);
void write_uuid(std::string& out, const Uuid& id);
template <CodedEnum E>
void write_code(std::string& out, E value) {
  // Codes hold no character that needs an escape.
  const std::string_view code = as_str(value);
  char buf[48];
  if (code.size() + 2 <= sizeof buf) {
    buf[0] = '"';
    std::memcpy(buf + 1, code.data(), code.size());
    buf[code.size() + 1] = '"';
    out.append(buf, code.size() + 2);
  } else {
    out.push_back('"');
    out += code;
    out.push_back('"');
  }
}
template <CodedEnum E>
void write_code_list(std::string& out, std::span<const E> values) {
  out.push_back('[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_code(out, values[k]);
  }
  out.push_back(']');
}
void write_string_array(std::string& out, std::span<const std::string> texts);
void write_market_list(std::string& out, std::span<const MarketType> markets);
void write_uuid_array(std::string& out, std::span<const Uuid> ids);
void write_i64_array(std::string& out, std::span<const std::int64_t> values);

// ---- fields

void write_string_field(ObjectWriter& w, std::string_view key, std::string_view value);
void write_opt_string_field(ObjectWriter& w, std::string_view key, const std::optional<std::string>& value);
void write_string_list_field(ObjectWriter& w, std::string_view key, std::span<const std::string> values);
void write_decimal_field(ObjectWriter& w, std::string_view key, const Decimal& value);
void write_opt_decimal_field(ObjectWriter& w, std::string_view key, const std::optional<Decimal>& value);
void write_uuid_field(ObjectWriter& w, std::string_view key, const Uuid& value);
void write_bool_field(ObjectWriter& w, std::string_view key, bool value);
void write_opt_bool_field(ObjectWriter& w, std::string_view key, std::optional<bool> value);
void write_u32_field(ObjectWriter& w, std::string_view key, std::uint32_t value);
void write_opt_u32_field(ObjectWriter& w, std::string_view key, std::optional<std::uint32_t> value);
void write_u64_field(ObjectWriter& w, std::string_view key, std::uint64_t value);
void write_opt_u8_field(ObjectWriter& w, std::string_view key, std::optional<std::uint8_t> value);
void write_i64_field(ObjectWriter& w, std::string_view key, std::int64_t value);
void write_opt_i64_field(ObjectWriter& w, std::string_view key, std::optional<std::int64_t> value);
void write_u8_list_field(ObjectWriter& w, std::string_view key, std::span<const std::uint8_t> values);
void write_session_list_field(ObjectWriter& w, std::string_view key, std::span<const TradingSession> values);
// A JSON document held as a value tree, in the printer's form; null when absent.
void write_json_field(ObjectWriter& w, std::string_view key, const Value& value);
void write_opt_json_field(ObjectWriter& w, std::string_view key, const std::optional<Value>& value);

template <CodedEnum E>
void write_code_field(ObjectWriter& w, std::string_view key, E value) {
  w.key(key);
  write_code(w.out(), value);
}
template <CodedEnum E>
void write_opt_code_field(ObjectWriter& w, std::string_view key, std::optional<E> value) {
  w.key(key);
  if (value) {
    write_code(w.out(), *value);
  } else {
    w.out() += "null";
  }
}
template <CodedEnum E>
void write_code_list_field(ObjectWriter& w, std::string_view key, std::span<const E> values) {
  w.key(key);
  write_code_list(w.out(), values);
}

// A list of nested records, each written by `write(out, record)`.
template <class T, class F>
void write_record_list_field(ObjectWriter& w, std::string_view key, std::span<const T> records, F&& write) {
  w.key(key);
  std::string& out = w.out();
  out.push_back('[');
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (k > 0) out.push_back(',');
    write(out, records[k]);
  }
  out.push_back(']');
}
// A nested record written by `write(out, record)`, or null.
template <class T, class F>
void write_opt_record_field(ObjectWriter& w, std::string_view key, const std::optional<T>& record, F&& write) {
  w.key(key);
  if (record) {
    write(w.out(), *record);
  } else {
    w.out() += "null";
  }
}

// ---- value-tree inserters: each inserts under a copy of the key, replacing
// a present member.

void value_insert_string_field(Object& o, std::string_view key, std::string_view value);
void value_insert_opt_string_field(Object& o, std::string_view key, const std::optional<std::string>& value);
void value_insert_opt_u8_field(Object& o, std::string_view key, std::optional<std::uint8_t> value);
void value_insert_opt_bool_field(Object& o, std::string_view key, std::optional<bool> value);
// The decimal's text at its own scale ("1.50"), or null.
void value_insert_opt_decimal_field(Object& o, std::string_view key, const std::optional<Decimal>& value);
void value_insert_string_list_field(Object& o, std::string_view key, std::span<const std::string> values);
// An array of objects already built (for example one per journal attachment).
void value_insert_object_list_field(Object& o, std::string_view key, std::vector<Value> objects);
void value_insert_i64_field(Object& o, std::string_view key, std::int64_t value);
void value_insert_u64_field(Object& o, std::string_view key, std::uint64_t value);
template <CodedEnum E>
void value_insert_opt_code_field(Object& o, std::string_view key, std::optional<E> value) {
  o.insert(std::string(key), value ? Value::string(std::string(as_str(*value))) : Value::null());
}

}  // namespace kavro::core::json
