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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::core::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

struct Number {
  union {
    std::uint64_t u = 0;  // kind Unsigned
    std::int64_t i;       // kind Signed
    double f;             // kind Float
  };
  NumberKind kind = NumberKind::Unsigned;

  Number() = default;
  Number(const Number& other);
  Number(Number&& other) noexcept : kind(other.kind) { take(other); }
  Number& operator=(const Number& other);
  Number& operator=(Number&& other) noexcept {
    if (this != &other) {
      free_heap();
      kind = other.kind;
      take(other);
    }
    return *this;
  }
  ~Number() { free_heap(); }

  // The number's text as read, or as written for built numbers. Valid while
  // the number lives unchanged.
  [[nodiscard]] std::string_view lexeme() const {
    if (lexeme_size_ != kOnHeap) return {lexeme_, lexeme_size_};
    return {heap_text(), heap_size()};
  }
  void set_lexeme(std::string_view text) {
    if (lexeme_size_ != kOnHeap && text.size() <= kInline) {
      if (!text.empty()) std::memmove(lexeme_, text.data(), text.size());
      lexeme_size_ = static_cast<std::uint8_t>(text.size());
      return;
    }
    set_lexeme_slow(text);
  }

  [[nodiscard]] static Number from_u64(std::uint64_t v);
  // Non-negative values are held as Unsigned, as the parser would read them.
  [[nodiscard]] static Number from_i64(std::int64_t v);
  [[nodiscard]] static Number from_double(double v);
  [[nodiscard]] bool is_integer() const { return kind != NumberKind::Float; }
  friend bool operator==(const Number& a, const Number& b);

 private:
  // A lexeme of up to kInline bytes is held in place (every number of an
  // exchange reply); a longer one on the heap, its pointer and length then
  // stored in lexeme_. Keeps a Number within the 32 bytes of a std::string,
  // so that it does not widen Value.
  static constexpr std::size_t kInline = 22;
  static constexpr std::uint8_t kOnHeap = 0xFF;
  [[nodiscard]] const char* heap_text() const {
    const char* p;
    std::memcpy(&p, lexeme_, sizeof p);
    return p;
  }
  [[nodiscard]] std::size_t heap_size() const {
    std::size_t n;
    std::memcpy(&n, lexeme_ + sizeof(const char*), sizeof n);
    return n;
  }
  void free_heap() {
    if (lexeme_size_ == kOnHeap) free_heap_text();
  }
  void free_heap_text();
  void set_lexeme_slow(std::string_view text);
  // The value and the lexeme of `other`, which keeps no heap text.
  void take(Number& other) noexcept {
    std::memcpy(static_cast<void*>(&u), &other.u, sizeof u);  // whichever member is active
    lexeme_size_ = other.lexeme_size_;
    std::memcpy(lexeme_, other.lexeme_, sizeof lexeme_);
    other.lexeme_size_ = 0;
  }

  std::uint8_t lexeme_size_ = 0;  // bytes in lexeme_, or kOnHeap
  char lexeme_[kInline] = {};
};

class Value;
struct Member;
namespace detail {
struct ParserAccess;  // the tree parser's in-place construction (parse.cpp)
}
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
  friend struct detail::ParserAccess;
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The sizes that a parsed tree's footprint follows.
static_assert(sizeof(Number) <= sizeof(std::string));
static_assert(sizeof(Value) <= sizeof(std::string) + 8);

}  // namespace kavro::core::json
