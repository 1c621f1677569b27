#include "kavro/core/json/parse.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kavro/core/json/lexer.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::core::json {

namespace detail {

// Builds values in place, with no temporary Value moved in.
struct ParserAccess {
  static std::string& make_string(Value& v) { return v.data_.emplace<std::string>(); }
  static void make_string(Value& v, const char* p, std::size_t n) { assign(v.data_.emplace<std::string>(), p, n); }
  // Short texts copied without a call. (The size that GCC 12 passes to the
  // operation can exceed the one asked for: it is not used.)
  static void assign(std::string& s, const char* p, std::size_t n) {
    s.resize_and_overwrite(n, [p, n](char* d, std::size_t) {
      copy_bytes(d, p, n);
      return n;
    });
  }
  static Number& make_number(Value& v) { return v.data_.emplace<Number>(); }
  static void make_bool(Value& v, bool b) { v.data_.emplace<bool>(b); }
  static void make_array(Value& v) { v.data_.emplace<Array>(); }
  template <class It>
  static void make_array(Value& v, It first, It last) {
    v.data_.emplace<Array>(first, last);
  }
  static void make_object(Value& v) { v.data_.emplace<Object>(); }
  static void make_object(Value& v, std::vector<Member>&& sorted_unique) {
    v.data_.emplace<Object>(std::move(sorted_unique), Object::SortedUnique{});
  }
};

}  // namespace detail

namespace {

using Access = detail::ParserAccess;

// What the sort of an object's members looks at: the first 8 bytes of the key
// as a big-endian number (zero-padded), so that most comparisons are one
// integer comparison; the key's length; where the member sits on the stack.
struct KeyRecord {
  std::uint64_t prefix;
  std::size_t size;
  std::size_t index;
};

std::uint64_t load_be64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The prefix of the n-byte key at p; `limit` is how far memory may be read.
std::uint64_t key_prefix(const char* p, std::size_t n, const char* limit) {
  if (n >= 8) return load_be64(p);
  if (limit - p >= 8) {
    // The bytes after the key are read and masked off.
    return n == 0 ? 0 : load_be64(p) & ~(~std::uint64_t{0} >> (8 * n));
  }
  char buf[8] = {};
  if (n > 0) std::memcpy(buf, p, n);
  return load_be64(buf);
}

// One key of a shape, as the text gives it when it needs no escape.
struct ShapeKey {
  std::uint64_t head = 0;  // bytes 0-7, zero-padded (little-endian load order)
  std::uint64_t tail = 0;  // bytes 8-15
  std::size_t size = 0;
  bool plain = false;  // no quote, backslash or control character: the text holds the key as it is
  std::string text;
};

// The keys of the last object read at one level, in the order given, and
// where each goes in the sorted object. The records of a reply (the trades of
// an exchange's answer) mostly repeat their keys in the same order: an object
// whose keys come as its shape's is read straight into its sorted members,
// with no sort and no stack.
struct Shape {
  std::vector<ShapeKey> keys;        // in the order given
  std::vector<std::uint32_t> slots;  // slots[j]: place of the j-th key given in the sorted object
  bool valid = false;
};

// Shapes are kept for the objects of the first levels only, of at most so
// many members with keys of at most so many bytes: what a thread keeps stays
// small whatever it parsed.
constexpr std::size_t kShapeLevels = 16;
constexpr std::size_t kMaxShapeSize = 64;
constexpr std::size_t kMaxShapeKey = 32;

std::uint64_t load_le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The lowest n bytes (n <= 8) of a little-endian load.
std::uint64_t low_bytes(std::uint64_t v, std::size_t n) {
  return n >= 8 ? v : v & ((std::uint64_t{1} << (8 * n)) - 1);
}

void set_shape_key(ShapeKey& k, const std::string& key) {
  k.size = key.size();
  k.plain = std::all_of(key.begin(), key.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c != '"' && c != '\\';
  });
  char buf[16] = {};
  std::memcpy(buf, key.data(), std::min<std::size_t>(key.size(), 16));
  k.head = load_le64(buf);
  k.tail = load_le64(buf + 8);
  k.text = key;
}

// The stacks on which containers collect their members while they are read,
// and the shapes. They are kept per thread between parses, so a program that
// parses reply after reply does not grow them again each time. `keys` runs
// beside `members`, one record per member.
struct Scratch {
  std::vector<Value> values;
  std::vector<Member> members;
  std::vector<KeyRecord> keys;
  std::vector<Shape> shapes = std::vector<Shape>(kShapeLevels);  // by level, the outermost first
};

class Parser {
 public:
  Parser(std::string_view text, Scratch& scratch)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        values_(scratch.values),
        members_(scratch.members),
        keys_(scratch.keys),
        shapes_(scratch.shapes) {}
  ~Parser() {
    // Left over after an error.
    values_.clear();
    members_.clear();
    keys_.clear();
  }

  std::expected<Value, Error> run() {
    Value v;
    if (!value(v, lex::kMaxDepth)) return std::unexpected(error_);
    p_ = lex::skip_ws(p_, end_);
    if (p_ != end_) {
      fail("trailing characters", p_ + 1);
      return std::unexpected(error_);
    }
    return v;
  }

 private:
  bool fail(const char* message, const char* at) {
    error_.message = message;
    error_.position = position_of(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                                  static_cast<std::size_t>(at - begin_));
    return false;
  }
  bool fail(const lex::Fail& f) { return fail(f.message, f.at); }

  // The error of a misspelt null, true or false at p_.
  bool word(std::string_view w) {
    auto s = lex::scan_word(p_, end_, w);
    return fail(s.fail);
  }

  // Reads a value into `out`, which is null.
  bool value(Value& out, int depth) {
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    switch (*p_) {
      case 'n':
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
          p_ += 4;
          return true;
        }
        return word("null");
      case 't':
        if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
          p_ += 4;
          Access::make_bool(out, true);
          return true;
        }
        return word("true");
      case 'f':
        if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
          p_ += 5;
          Access::make_bool(out, false);
          return true;
        }
        return word("false");
      case '"': {
        const char* b = p_ + 1;
        const char* q = lex::skip_plain(b, end_);
        if (q < end_ && *q == '"') {  // nothing to decode
          Access::make_string(out, b, static_cast<std::size_t>(q - b));
          p_ = q + 1;
          return true;
        }
        auto s = lex::scan_string(p_, end_, Access::make_string(out));
        if (!s.ok()) return fail(s.fail);
        p_ = s.next;
        return true;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          auto s = lex::scan_number(p_, end_, Access::make_number(out));
          if (!s.ok()) return fail(s.fail);
          p_ = s.next;
          return true;
        }
        return fail("expected value", p_ + 1);
    }
  }

  // Reads a value into the slot `at` of a stack. A scalar is read in place;
  // a container is read aside and moved in, because the members of nested
  // containers grow the stacks (which may move every slot).
  template <class Slot>
  bool value_at(Slot&& slot, int depth) {
    p_ = lex::skip_ws(p_, end_);
    if (p_ < end_ && (*p_ == '[' || *p_ == '{')) {
      Value nested;
      if (!value(nested, depth)) return false;
      slot() = std::move(nested);
      return true;
    }
    return value(slot(), depth);
  }

  // Elements and members of the containers being read sit on shared stacks
  // until their container closes; each container then gets one allocation
  // of its exact size.
  void take_array(Value& out, std::size_t start) {
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(start);
    Access::make_array(out, std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
  }

  // <0, 0 or >0 as the key of a sorts before, with or after the key of b.
  int compare(const KeyRecord& a, const KeyRecord& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    // The first min(size, 8) bytes agree and the rest of the shorter prefix
    // is zeros: a key of up to 8 bytes is then a prefix of the other key.
    if (a.size <= 8 || b.size <= 8) return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    const std::string& x = members_[a.index].key;
    const std::string& y = members_[b.index].key;
    return std::string_view(x).substr(8).compare(std::string_view(y).substr(8));
  }

  // Closes the object whose members sit on the stack from `start`, and
  // keeps its keys as the shape of its level (when `shape` is given).
  void take_object(Value& out, std::size_t start, Shape* shape) {
    const std::size_t n = members_.size() - start;
    auto keys = keys_.begin() + static_cast<std::ptrdiff_t>(start);
    bool sorted = true;
    for (std::size_t k = 1; k < n && sorted; ++k) sorted = compare(keys[k - 1], keys[k]) < 0;
    std::vector<Member> out_members;
    std::size_t unique = n;
    // The shape is kept when the keys are unique, few and short.
    bool keep = shape != nullptr && n <= kMaxShapeSize;
    for (std::size_t k = 0; k < n && keep; ++k) keep = keys[k].size <= kMaxShapeKey;
    if (sorted) {
      if (keep) {
        shape->slots.resize(n);
        for (std::size_t k = 0; k < n; ++k) shape->slots[k] = static_cast<std::uint32_t>(k);
      }
    } else {
      auto less = [this](const KeyRecord& a, const KeyRecord& b) { return compare(a, b) < 0; };
      if (n <= 32) {
        for (std::size_t k = 1; k < n; ++k) {  // stable insertion sort
          const KeyRecord x = keys[k];
          std::size_t j = k;
          while (j > 0 && less(x, keys[j - 1])) {
            keys[j] = keys[j - 1];
            --j;
          }
          keys[j] = x;
        }
      } else {
        std::stable_sort(keys, keys_.end(), less);
      }
      // Of equal keys (now side by side, in the order given) the last one
      // wins; the others are marked with an index past the stack.
      constexpr std::size_t kDropped = ~std::size_t{0};
      for (std::size_t k = 0; k + 1 < n; ++k) {
        if (compare(keys[k], keys[k + 1]) == 0) {
          keys[k].index = kDropped;
          --unique;
        }
      }
      keep = keep && unique == n;
      if (keep) {
        shape->slots.resize(n);
        for (std::size_t k = 0; k < n; ++k) shape->slots[keys[k].index - start] = static_cast<std::uint32_t>(k);
      }
      out_members.reserve(unique);
      for (std::size_t k = 0; k < n; ++k) {
        if (keys[k].index != kDropped) out_members.push_back(std::move(members_[keys[k].index]));
      }
    }
    if (shape != nullptr) shape->valid = keep;
    if (keep) {
      shape->keys.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        set_shape_key(shape->keys[k], sorted ? members_[start + k].key : out_members[shape->slots[k]].key);
      }
    }
    if (sorted) {
      auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
      out_members.assign(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    keys_.erase(keys, keys_.end());
    Access::make_object(out, std::move(out_members));
  }

  bool array(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing a list", end_);
    if (*p_ == ']') {
      ++p_;
      Access::make_array(out);
      return true;
    }
    const std::size_t start = values_.size();
    for (;;) {
      const std::size_t at = values_.size();
      values_.emplace_back();
      if (!value_at([this, at]() -> Value& { return values_[at]; }, depth - 1)) return false;
      p_ = lex::skip_ws(p_, end_);
      if (p_ >= end_) return fail("EOF while parsing a list", end_);
      if (*p_ == ',') {
        ++p_;
        p_ = lex::skip_ws(p_, end_);
        if (p_ < end_ && *p_ == ']') return fail("trailing comma", p_ + 1);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        take_array(out, start);
        return true;
      }
      return fail("expected `,` or `]`", p_ + 1);
    }
  }

  // Reads the key at p_ (its opening quote) into the member `at`.
  bool key(std::size_t at) {
    std::string& k = members_[at].key;
    KeyRecord& r = keys_[at];
    const char* b = p_ + 1;
    const char* q = lex::skip_plain(b, end_);
    if (q < end_ && *q == '"') {  // nothing to decode: the prefix straight from the text
      const auto n = static_cast<std::size_t>(q - b);
      k.assign(b, n);
      r.prefix = key_prefix(b, n, end_);
      p_ = q + 1;
    } else {
      auto s = lex::scan_string(p_, end_, k);
      if (!s.ok()) return fail(s.fail);
      r.prefix = key_prefix(k.data(), k.size(), k.data() + k.size());
      p_ = s.next;
    }
    r.size = k.size();
    r.index = at;
    return true;
  }

  // Whether the key whose text starts at b (after its opening quote) is the
  // shape's key k.
  bool given_key_is(const char* b, const ShapeKey& k) const {
    const std::size_t n = k.size;
    if (!k.plain || end_ - b <= static_cast<std::ptrdiff_t>(n) || b[n] != '"') return false;
    if (n <= 16 && end_ - b >= 16) {
      return low_bytes(load_le64(b), n) == k.head && low_bytes(load_le64(b + 8), n < 8 ? 0 : n - 8) == k.tail;
    }
    return std::memcmp(b, k.text.data(), n) == 0;
  }

  // Moves the first `count` members read into `direct` (as the shape
  // placed them) onto the stack, in the order given.
  void spill(std::vector<Member>& direct, std::size_t count, const Shape& shape) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t at = members_.size();
      members_.push_back(std::move(direct[shape.slots[j]]));
      const std::string& k = members_[at].key;
      keys_.push_back(KeyRecord{key_prefix(k.data(), k.size(), k.data() + k.size()), k.size(), at});
    }
    direct = {};
  }

  bool object(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing an object", end_);
    if (*p_ == '}') {
      ++p_;
      Access::make_object(out);
      return true;
    }
    const auto level = static_cast<std::size_t>(lex::kMaxDepth - depth);
    Shape* const shape_kept = level < shapes_.size() ? &shapes_[level] : nullptr;
    const Shape& shape = shape_kept != nullptr ? *shape_kept : no_shape_;
    // While the keys come as the shape's, members are read into `direct`, in
    // their sorted places; at the first other key those read move onto the
    // stack and the object is read as any other.
    bool predicted = shape.valid;
    std::vector<Member> direct;
    std::size_t j = 0;  // members read into `direct`
    const std::size_t start = members_.size();
    for (;;) {
      if (p_ >= end_) return fail("EOF while parsing a value", end_);  // after a comma
      if (*p_ != '"') return fail("key must be a string", p_ + 1);
      if (predicted) {
        const char* b = p_ + 1;
        if (j < shape.keys.size() && given_key_is(b, shape.keys[j])) {
          if (j == 0) direct.resize(shape.keys.size());
          Member& m = direct[shape.slots[j]];
          Access::assign(m.key, b, shape.keys[j].size);
          p_ = lex::skip_ws(b + shape.keys[j].size + 1, end_);
          ++j;
          if (p_ >= end_) return fail("EOF while parsing an object", end_);
          if (*p_ != ':') return fail("expected `:`", p_ + 1);
          ++p_;
          if (!value(m.value, depth - 1)) return false;  // `direct` stays where it is
        } else {
          spill(direct, j, shape);
          predicted = false;
        }
      }
      if (!predicted) {
        const std::size_t at = members_.size();
        members_.emplace_back();
        keys_.emplace_back();
        if (!key(at)) return false;
        p_ = lex::skip_ws(p_, end_);
        if (p_ >= end_) return fail("EOF while parsing an object", end_);
        if (*p_ != ':') return fail("expected `:`", p_ + 1);
        ++p_;
        if (!value_at([this, at]() -> Value& { return members_[at].value; }, depth - 1)) return false;
      }
      p_ = lex::skip_ws(p_, end_);
      if (p_ >= end_) return fail("EOF while parsing an object", end_);
      if (*p_ == ',') {
        ++p_;
        p_ = lex::skip_ws(p_, end_);
        if (p_ < end_ && *p_ == '}') return fail("trailing comma", p_ + 1);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        if (predicted && j == shape.keys.size()) {
          Access::make_object(out, std::move(direct));
          return true;
        }
        if (predicted) spill(direct, j, shape);  // fewer keys than the shape
        take_object(out, start, shape_kept);
        return true;
      }
      return fail("expected `,` or `}`", p_ + 1);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Error error_;
  std::vector<Value>& values_;
  std::vector<Member>& members_;
  std::vector<KeyRecord>& keys_;
  std::vector<Shape>& shapes_;
  const Shape no_shape_;  // of the levels that keep none
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  thread_local Scratch scratch;
  return Parser(text, scratch).run();
}

}  // namespace kavro::core::json
