// JSON value tree.
//
// A Value is null, a boolean, a number, a string, an array or an object.
// Objects keep their members sorted by key (byte-wise comparison of the UTF-8
// keys), so a printed tree lists its keys in ascending byte order whatever
// the order of insertion; inserting a key that is present replaces its
// value. Numbers keep the text they were read from (their lexeme) besides
// their value, so exact decimals can be read from a parsed document, and they
// are classified as the JSON reader classifies them:
//   - Unsigned: an integer lexeme from 0 to 18446744073709551615;
//   - Signed:   a negative integer lexeme down to -9223372036854775808;
//   - Float:    every other number (a fraction, an exponent, "-0", or an
//               integer beyond 64 bits), held as binary floating point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::core::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

struct Number {
  NumberKind kind = NumberKind::Unsigned;
  union {
    std::uint64_t u = 0;  // kind Unsigned
    std::int64_t i;       // kind Signed
    double f;             // kind Float
  };
  std::string lexeme;  // the number's text as read, or as written for built numbers

  [[nodiscard]] static Number from_u64(std::uint64_t v);
  // Non-negative values are held as Unsigned, as the parser would read them.
  [[nodiscard]] static Number from_i64(std::int64_t v);
  [[nodiscard]] static Number from_double(double v);
  [[nodiscard]] bool is_integer() const { return kind != NumberKind::Float; }
  friend bool operator==(const Number& a, const Number& b);
};

class Value;
struct Member;
using Array = std::vector<Value>;

// A map ordered by key bytes; keys are unique.
class Object {
 public:
  Object() = default;
  // Takes members in any order; for a repeated key the last one wins.
  explicit Object(std::vector<Member> members);
  struct SortedUnique {};
  // Takes members whose keys are already strictly ascending (the parser's
  // fast path); the order is the caller's promise.
  Object(std::vector<Member> members, SortedUnique) : members_(std::move(members)) {}

  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  // Inserts or replaces; returns the stored value.
  Value& insert(std::string key, Value value);
  bool erase(std::string_view key);

  [[nodiscard]] std::size_t size() const { return members_.size(); }
  [[nodiscard]] bool empty() const { return members_.empty(); }
  [[nodiscard]] const std::vector<Member>& members() const { return members_; }
  [[nodiscard]] std::vector<Member>::const_iterator begin() const;
  [[nodiscard]] std::vector<Member>::const_iterator end() const;
  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() = default;  // null
  [[nodiscard]] static Value null() { return Value(); }
  [[nodiscard]] static Value boolean(bool b);
  [[nodiscard]] static Value number(Number n);
  [[nodiscard]] static Value integer(std::int64_t v) { return number(Number::from_i64(v)); }
  [[nodiscard]] static Value unsigned_integer(std::uint64_t v) { return number(Number::from_u64(v)); }
  [[nodiscard]] static Value floating(double v) { return number(Number::from_double(v)); }
  [[nodiscard]] static Value string(std::string s);
  [[nodiscard]] static Value array(Array a = {});
  [[nodiscard]] static Value object(Object o = {});

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
  [[nodiscard]] bool is_number() const { return kind() == Kind::Number; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

  // Each accessor gives nullptr when the value is of another kind.
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&data_); }
  [[nodiscard]] const Number* as_number() const { return std::get_if<Number>(&data_); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data_); }
  [[nodiscard]] Array* as_array() { return std::get_if<Array>(&data_); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data_); }
  [[nodiscard]] Object* as_object() { return std::get_if<Object>(&data_); }

  // Member of an object; nullptr when this is no object or the key is absent.
  [[nodiscard]] const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace kavro::core::json
