#include "kavro/core/json/parse.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kavro/core/json/lexer.hpp"

namespace kavro::core::json {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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

  bool array(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    Array items;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing a list", end_);
    if (*p_ == ']') {
      ++p_;
      out = Value::array(std::move(items));
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth - 1)) return false;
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
        out = Value::array(std::move(items));
        return true;
      }
      return fail("expected `,` or `]`", p_ + 1);
    }
  }

  bool object(Value& out, int depth) {
    if (depth == 0) return fail("recursion limit exceeded", p_ + 1);
    ++p_;
    std::vector<Member> members;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return fail("EOF while parsing an object", end_);
    if (*p_ == '}') {
      ++p_;
      out = Value::object(Object(std::move(members)));
      return true;
    }
    for (;;) {
      if (p_ >= end_) return fail("EOF while parsing a value", end_);  // after a comma
      if (*p_ != '"') return fail("key must be a string", p_ + 1);
      members.emplace_back();
      Member& m = members.back();
      auto s = lex::scan_string(p_, end_, m.key);
      if (!s.ok()) return fail(s.fail);
      p_ = lex::skip_ws(s.next, end_);
      if (p_ >= end_) return fail("EOF while parsing an object", end_);
      if (*p_ != ':') return fail("expected `:`", p_ + 1);
      ++p_;
      if (!value(m.value, depth - 1)) return false;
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
        out = Value::object(Object(std::move(members)));
        return true;
      }
      return fail("expected `,` or `}`", p_ + 1);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Error error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace kavro::core::json
