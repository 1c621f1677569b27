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

// The key of a field. A string literal is checked for bytes that need an
// escape when the program is compiled; any other text when it is written.
class FieldKey {
 public:
  // Implicit, so that keys are given as they are.
  template <std::size_t N>
  consteval FieldKey(const char (&literal)[N])
      : data_(literal), size_(pack(N - 1, plain_text(std::string_view(literal, N - 1)))) {}
  FieldKey(std::string_view text)
      : data_(text.data()), size_(pack(text.size(), !detail::has_escape(text.data(), text.size()))) {}
  FieldKey(const std::string& text) : FieldKey(std::string_view(text)) {}
  [[nodiscard]] constexpr std::string_view text() const { return {data_, size_ & ~kPlain}; }
  // No byte that write_string would escape.
  [[nodiscard]] constexpr bool plain() const { return (size_ & kPlain) != 0; }

 private:
  // The flag rides in the size's top bit, so that a key is passed in two
  // registers.
  static constexpr std::size_t kPlain = ~(~std::size_t{0} >> 1);
  static constexpr std::size_t pack(std::size_t size, bool plain) { return size | (plain ? kPlain : 0); }
  static constexpr bool plain_text(std::string_view k) {
    for (char ch : k) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  const char* data_;
  std::size_t size_;
};

class ObjectWriter {
 public:
  // Opens the object ("{").
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // Writes the separator, the key and the colon of the next field.
  void key(FieldKey k) {
    // Keys are short literals: one append for separator, key and colon.
    if (k.plain()) {
      detail::append_at_most(out_, k.text().size() + 4, [&](char* p) { return put_key(p, k.text()); });
    } else {
      slow_key(k.text());
    }
    first_ = false;
  }
  // The whole field at once: separator, key, colon and a value of at most
  // `bound` bytes, which `write(p)` puts at p, giving back its end. One
  // append, where a field written piece by piece takes several.
  static constexpr std::size_t kMaxValue = 48;
  template <class F>
  void field(FieldKey k, F&& write, std::size_t bound = kMaxValue) {
    if (k.plain()) {
      detail::append_at_most(out_, k.text().size() + 4 + bound, [&](char* p) { return write(put_key(p, k.text())); });
    } else {
      slow_key(k.text());
      detail::append_at_most(out_, bound, write);
    }
    first_ = false;
  }
  // Closes the object ("}").
  void close() { out_.push_back('}'); }
  [[nodiscard]] std::string& out() { return out_; }

 private:
  // Separator, quoted key and colon at p; the end.
  char* put_key(char* p, std::string_view k) const {
    if (!first_) *p++ = ',';
    *p++ = '"';
    p = detail::copy_bytes(p, k.data(), k.size());
    *p++ = '"';
    *p++ = ':';
    return p;
  }
  void slow_key(std::string_view k) {
    if (!first_) out_.push_back(',');
    write_string(out_, k);
    out_.push_back(':');
  }
  std::string& out_;
  bool first_ = true;
};

// ---- bare values

void write_decimal(std::string& out, const Decimal& d);
void write_uuid(std::string& out, const Uuid& id);
// Writes `"code"` at p (codes need no escape); gives the end.
template <CodedEnum E>
char* put_code(char* p, E value) {
  const std::string_view code = as_str(value);
  *p++ = '"';
  p = detail::copy_bytes(p, code.data(), code.size());
  *p++ = '"';
  return p;
}
template <CodedEnum E>
void write_code(std::string& out, E value) {
  // Codes hold no character that needs an escape.
  detail::append_at_most(out, as_str(value).size() + 2, [value](char* p) { return put_code(p, value); });
}
template <CodedEnum E>
void write_code_list(std::string& out, std::span<const E> values) {
  std::size_t bound = 2;
  for (E v : values) bound += as_str(v).size() + 3;
  detail::append_at_most(out, bound, [values](char* p) {
    *p++ = '[';
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k > 0) *p++ = ',';
      p = put_code(p, values[k]);
    }
    *p++ = ']';
    return p;
  });
}
void write_string_array(std::string& out, std::span<const std::string> texts);
void write_market_list(std::string& out, std::span<const MarketType> markets);
void write_uuid_array(std::string& out, std::span<const Uuid> ids);
void write_i64_array(std::string& out, std::span<const std::int64_t> values);

// ---- fields

void write_string_field(ObjectWriter& w, FieldKey key, std::string_view value);
void write_opt_string_field(ObjectWriter& w, FieldKey key, const std::optional<std::string>& value);
void write_string_list_field(ObjectWriter& w, FieldKey key, std::span<const std::string> values);
void write_decimal_field(ObjectWriter& w, FieldKey key, const Decimal& value);
void write_opt_decimal_field(ObjectWriter& w, FieldKey key, const std::optional<Decimal>& value);
void write_uuid_field(ObjectWriter& w, FieldKey key, const Uuid& value);
void write_bool_field(ObjectWriter& w, FieldKey key, bool value);
void write_opt_bool_field(ObjectWriter& w, FieldKey key, std::optional<bool> value);
void write_u32_field(ObjectWriter& w, FieldKey key, std::uint32_t value);
void write_opt_u32_field(ObjectWriter& w, FieldKey key, std::optional<std::uint32_t> value);
void write_u64_field(ObjectWriter& w, FieldKey key, std::uint64_t value);
void write_opt_u8_field(ObjectWriter& w, FieldKey key, std::optional<std::uint8_t> value);
void write_i64_field(ObjectWriter& w, FieldKey key, std::int64_t value);
void write_opt_i64_field(ObjectWriter& w, FieldKey key, std::optional<std::int64_t> value);
void write_u8_list_field(ObjectWriter& w, FieldKey key, std::span<const std::uint8_t> values);
void write_session_list_field(ObjectWriter& w, FieldKey key, std::span<const TradingSession> values);
// A JSON document held as a value tree, in the printer's form; null when absent.
void write_json_field(ObjectWriter& w, FieldKey key, const Value& value);
void write_opt_json_field(ObjectWriter& w, FieldKey key, const std::optional<Value>& value);

template <CodedEnum E>
void write_code_field(ObjectWriter& w, FieldKey key, E value) {
  if (as_str(value).size() + 2 <= ObjectWriter::kMaxValue) {  // every code so far
    w.field(key, [value](char* p) { return put_code(p, value); });
    return;
  }
  w.key(key);
  write_code(w.out(), value);
}
template <CodedEnum E>
void write_opt_code_field(ObjectWriter& w, FieldKey key, std::optional<E> value) {
  if (!value) {
    w.field(key, [](char* p) {
      std::memcpy(p, "null", 4);
      return p + 4;
    });
    return;
  }
  write_code_field(w, key, *value);
}
template <CodedEnum E>
void write_code_list_field(ObjectWriter& w, FieldKey key, std::span<const E> values) {
  w.key(key);
  write_code_list(w.out(), values);
}

// A list of nested records, each written by `write(out, record)`.
template <class T, class F>
void write_record_list_field(ObjectWriter& w, FieldKey key, std::span<const T> records, F&& write) {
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
void write_opt_record_field(ObjectWriter& w, FieldKey key, const std::optional<T>& record, F&& write) {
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
