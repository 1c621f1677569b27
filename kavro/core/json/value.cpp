#include "kavro/core/json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace kavro::core::json {

namespace {

std::string integer_text(std::uint64_t v, bool negative) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return std::string(p, end);
}

}  // namespace

Number Number::from_u64(std::uint64_t v) {
  Number n;
  n.kind = NumberKind::Unsigned;
  n.u = v;
  n.lexeme = integer_text(v, false);
  return n;
}

Number Number::from_i64(std::int64_t v) {
  if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
  Number n;
  n.kind = NumberKind::Signed;
  n.i = v;
  n.lexeme = integer_text(0 - static_cast<std::uint64_t>(v), true);
  return n;
}

Number Number::from_double(double v) {
  Number n;
  n.kind = NumberKind::Float;
  n.f = v;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  n.lexeme.assign(buf, r.ptr);
  return n;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NumberKind::Unsigned: return a.u == b.u;
    case NumberKind::Signed: return a.i == b.i;
    case NumberKind::Float: return std::memcmp(&a.f, &b.f, sizeof a.f) == 0 || a.f == b.f;
  }
  return false;
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  auto less = [](const Member& x, const Member& y) { return x.key < y.key; };
  bool strictly_sorted = true;
  for (std::size_t k = 1; k < members_.size(); ++k) {
    if (!(members_[k - 1].key < members_[k].key)) {
      strictly_sorted = false;
      break;
    }
  }
  if (strictly_sorted) return;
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
