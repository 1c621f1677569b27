#include "kavro/core/json/parse.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kavro/core/json/lexer.hpp"

namespace kavro::core::json {

namespace {

// The stacks on which containers collect their members while they are read.
// They are kept per thread between parses, so a program that parses reply
// after reply does not grow them again each time.
struct Scratch {
  std::vector<Value> values;
  std::vector<Member> members;
  std::vector<std::uint32_t> order;
};

class Parser {
 public:
  Parser(std::string_view text, Scratch& scratch)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        values_(scratch.values),
        members_(scratch.members),
        order_(scratch.order) {}
  ~Parser() {
    // Left over after an error.
    values_.clear();
    members_.clear();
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

  bool value(Value& out, int depth) {
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    switch (*p_) {
      case 'n': {
        auto s = lex::scan_word(p_, end_, "null");
        if (!s.ok()) return fail(s.fail);
        p_ = s.next;
        out = Value::null();
        return true;
      }
      case 't':
      case 'f': {
        bool b = *p_ == 't';
        auto s = lex::scan_word(p_, end_, b ? "true" : "false");
        if (!s.ok()) return fail(s.fail);
        p_ = s.next;
        out = Value::boolean(b);
        return true;
      }
      case '"': {
        std::string text;
        auto s = lex::scan_string(p_, end_, text);
        if (!s.ok()) return fail(s.fail);
        p_ = s.next;
        out = Value::string(std::move(text));
        return true;
      }
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          Number n;
          auto s = lex::scan_number(p_, end_, n);
          if (!s.ok()) return fail(s.fail);
          p_ = s.next;
          out = Value::number(std::move(n));
          return true;
        }
        return fail("expected value", p_ + 1);
    }
  }

  // Elements and members of the containers being read sit on shared stacks
  // until their container closes; each container then gets one allocation
  // of its exact size.
  Value take_array(std::size_t start) {
    Array items;
    items.reserve(values_.size() - start);
    for (std::size_t k = start; k < values_.size(); ++k) items.push_back(std::move(values_[k]));
    values_.resize(start);
    return Value::array(std::move(items));
  }

  Value take_object(std::size_t start) {
    const std::size_t n = members_.size() - start;
    auto at = [&](std::uint32_t k) -> const std::string& { return members_[start + k].key; };
    bool sorted = true;
    for (std::size_t k = 1; k < n && sorted; ++k) {
      sorted = at(static_cast<std::uint32_t>(k - 1)) < at(static_cast<std::uint32_t>(k));
    }
    std::vector<Member> out;
    if (sorted) {
      out.reserve(n);
      for (std::size_t k = start; k < members_.size(); ++k) out.push_back(std::move(members_[k]));
    } else {
      order_.resize(n);
      for (std::size_t k = 0; k < n; ++k) order_[k] = static_cast<std::uint32_t>(k);
      auto less = [&](std::uint32_t a, std::uint32_t b) { return at(a) < at(b); };
      if (n <= 32) {
        for (std::size_t k = 1; k < n; ++k) {  // stable insertion sort of indices
          std::uint32_t x = order_[k];
          std::size_t j = k;
          while (j > 0 && less(x, order_[j - 1])) {
            order_[j] = order_[j - 1];
            --j;
          }
          order_[j] = x;
        }
      } else {
        std::stable_sort(order_.begin(), order_.end(), less);
      }
      out.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        // Of equal keys the last one given wins.
        if (k + 1 < n && at(order_[k]) == at(order_[k + 1])) continue;
        out.push_back(std::move(members_[start + order_[k]]));
      }
    }
    members_.resize(start);
    return Value::object(Object(std::move(out), Object::SortedUnique{}));
  }

  bool array(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing a list", end_);
    if (*p_ == ']') {
      ++p_;
      out = Value::array();
      return true;
    }
    const std::size_t start = values_.size();
    for (;;) {
      Value item;
      if (!value(item, depth - 1)) return false;
      values_.push_back(std::move(item));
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
        out = take_array(start);
        return true;
      }
      return fail("expected `,` or `]`", p_ + 1);
    }
  }

  bool object(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing an object", end_);
    if (*p_ == '}') {
      ++p_;
      out = Value::object();
      return true;
    }
    const std::size_t start = members_.size();
    for (;;) {
      if (p_ >= end_) return fail("EOF while parsing a value", end_);  // after a comma
      if (*p_ != '"') return fail("key must be a string", p_ + 1);
      Member m;
      auto s = lex::scan_string(p_, end_, m.key);
      if (!s.ok()) return fail(s.fail);
      p_ = lex::skip_ws(s.next, end_);
      if (p_ >= end_) return fail("EOF while parsing an object", end_);
      if (*p_ != ':') return fail("expected `:`", p_ + 1);
      ++p_;
      if (!value(m.value, depth - 1)) return false;
      members_.push_back(std::move(m));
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
        out = take_object(start);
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
  std::vector<std::uint32_t>& order_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  thread_local Scratch scratch;
  return Parser(text, scratch).run();
}

}  // namespace kavro::core::json
