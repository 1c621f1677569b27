/*
 * Stores the text of numbers, the sorted member list of objects and the building of values.
 * Numbers built from machine integers or doubles write their text into a stack buffer and hand it
 * to set_lexeme, which falls back to the slow path here when heap storage is involved. Objects
 * keep one vector in strictly ascending key order; lookup, insertion and removal share a single
 * binary search over it, so each change must preserve that order. Equality of trees descends
 * through variants, arrays and members down to the numbers.
 */
#include "kavro/core/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace kavro::core::json {

namespace {

// Writes the decimal digits of v right-aligned in buf; gives the text.
std::string_view integer_text(char (&buf)[24], std::uint64_t v, bool negative) {
  char* end = buf + sizeof buf;
  char* p = end;
  // The body runs once even for 0, which gives "0". The longest results, 20 digits or a sign with
  // 19, fit in the 24 bytes.
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

}  // namespace

// The union is copied as its bytes, whichever member is active.
Number::Number(const Number& other) : kind(other.kind) {
  std::memcpy(static_cast<void*>(&u), &other.u, sizeof u);
  set_lexeme(other.lexeme());
}

Number& Number::operator=(const Number& other) {
  if (this != &other) {
    std::memcpy(static_cast<void*>(&u), &other.u, sizeof u);
    kind = other.kind;
    set_lexeme(other.lexeme());
  }
  return *this;
}

// Call only while lexeme_size_ is kOnHeap, since otherwise lexeme_ holds text and no pointer. The
// zero size prevents a second delete.
void Number::free_heap_text() {
  delete[] heap_text();
  lexeme_size_ = 0;
}

void Number::set_lexeme_slow(std::string_view text) {
  if (text.empty()) {
    free_heap();
    lexeme_size_ = 0;
    return;
  }
  if (text.size() <= kInline) {
    // `text` may be this number's own heap text: copy before freeing it.
    char buf[kInline];
    std::memcpy(buf, text.data(), text.size());
    free_heap();
    std::memcpy(lexeme_, buf, text.size());
    lexeme_size_ = static_cast<std::uint8_t>(text.size());
    return;
  }
  // The new block is filled before the old one is freed, because `text` may point into the old
  // one.
  char* p = new char[text.size()];
  std::memcpy(p, text.data(), text.size());
  const std::size_t n = text.size();
  free_heap();
  std::memcpy(lexeme_, &p, sizeof p);
  std::memcpy(lexeme_ + sizeof p, &n, sizeof n);
  lexeme_size_ = kOnHeap;
}

Number Number::from_u64(std::uint64_t v) {
  Number n;
  n.kind = NumberKind::Unsigned;
  n.u = v;
  char buf[24];
  n.set_lexeme(integer_text(buf, v, false));
  return n;
}

Number Number::from_i64(std::int64_t v) {
  if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
  Number n;
  n.kind = NumberKind::Signed;
  n.i = v;
  char buf[24];
  // Negating in unsigned arithmetic also works for the lowest value: -9223372036854775808 converts
  // to 9223372036854775808, and 0 minus that wraps to the same magnitude.
  n.set_lexeme(integer_text(buf, 0 - static_cast<std::uint64_t>(v), true));
  return n;
}

Number Number::from_double(double v) {
  Number n;
  n.kind = NumberKind::Float;
  n.f = v;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  n.set_lexeme(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  return n;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NumberKind::Unsigned: return a.u == b.u;
    case NumberKind::Signed: return a.i == b.i;
    // Equal bytes let a NaN match itself; the numeric test makes 0.0 equal -0.0. Lexemes are not
    // compared, so 1.5 equals 1.50.
    case NumberKind::Float: return std::memcmp(&a.f, &b.f, sizeof a.f) == 0 || a.f == b.f;
  }
  return false;
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  auto less = [](const Member& x, const Member& y) { return x.key < y.key; };
  bool strictly_sorted = true;
  for (std::size_t k = 1; k < members_.size(); ++k) {
    // Equal neighbours fail this test too, so repeated keys reach the pass below.
    if (!(members_[k - 1].key < members_[k].key)) {
      strictly_sorted = false;
      break;
    }
  }
  if (strictly_sorted) return;
  // Stability keeps equal keys in the order given: a:1, b:2, a:3 becomes a:1, a:3, b:2, and the
  // loop then drops a:1.
  std::stable_sort(members_.begin(), members_.end(), less);
  // Among equal keys keep the last one given.
  std::vector<Member> out;
  out.reserve(members_.size());
  for (std::size_t k = 0; k < members_.size(); ++k) {
    if (k + 1 < members_.size() && members_[k].key == members_[k + 1].key) continue;
    out.push_back(std::move(members_[k]));
  }
  members_ = std::move(out);
}

static auto lower(const std::vector<Member>& m, std::string_view key) {
  return std::lower_bound(m.begin(), m.end(), key,
                          [](const Member& x, std::string_view k) { return std::string_view(x.key) < k; });
}

const Value* Object::find(std::string_view key) const {
  auto it = lower(members_, key);
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert(std::string key, Value value) {
  auto it = lower(members_, key);
  auto pos = members_.begin() + (it - members_.cbegin());
  if (pos != members_.end() && pos->key == key) {
    pos->value = std::move(value);
    return pos->value;
  }
  // Inserting at the lower bound keeps the order, but may move other members, so references from
  // earlier calls can dangle.
  return members_.insert(pos, Member{std::move(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
  auto it = lower(members_, key);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

// Both sides are sorted, so insertion order has no effect.
bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}
Value Value::number(Number n) {
  Value v;
  v.data_ = std::move(n);
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}
Value Value::array(Array a) {
  Value v;
  v.data_ = std::move(a);
  return v;
}
Value Value::object(Object o) {
  Value v;
  v.data_ = std::move(o);
  return v;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace kavro::core::json
