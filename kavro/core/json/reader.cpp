/*
 * Reads JSON step by step under the caller's control, from text through TextReader or from a
 * finished tree through TreeReader, and words the errors. Both follow one protocol: begin_array or
 * begin_object opens a container, next_element or next_key moves to the next value, a read, take
 * or skip call consumes it, and a false or empty result means the container is already closed.
 * TextReader moves p_ through the text and tracks nesting in depth_ and first_; TreeReader keeps
 * the pending value in cur_ and the open containers in stack_.
 */
#include "kavro/core/json/reader.hpp"

#include "kavro/core/json/hidden_values.hpp"
#include "kavro/core/json/lexer.hpp"
#include "kavro/core/result.hpp"

namespace kavro::core::json {

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length_message(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// The rejected text is left out when values_hidden() holds, but the accepted codes are listed
// either way. Text x with codes a, b and c gives: unknown variant `x`, expected one of `a`, `b`,
// `c`. Two codes are joined by "or" instead.
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> codes) {
  std::string out = values_hidden() ? std::string("unknown variant, ") : "unknown variant `" + std::string(text) + "`, ";
  if (codes.empty()) return out + "there are no variants";
  if (codes.size() == 1) return out + "expected `" + std::string(codes[0]) + "`";
  if (codes.size() == 2) {
    return out + "expected `" + std::string(codes[0]) + "` or `" + std::string(codes[1]) + "`";
  }
  out += "expected one of ";
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (k > 0) out += ", ";
    out += "`";
    out += codes[k];
    out += "`";
  }
  return out;
}

// Names what was found, for use in an error message. Arrays and objects are named by kind alone,
// so nothing of their contents shows up.
std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool:
      if (values_hidden()) return "boolean";
      return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return lex::describe_number(*v.as_number());
    case Kind::String: return lex::describe_string(*v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

namespace {

// The result is an index into codes, so the order of that list is part of the contract with
// whoever maps the index back to a meaning. The match is byte for byte, and a code listed twice
// gives its first place.
std::optional<std::size_t> match_code(std::string_view text, std::span<const std::string_view> codes) {
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (codes[k] == text) return k;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- TextReader

Error TextReader::fail_at(std::string message, const char* at) const {
  // The position is worked out from the start of the text only when something fails, so normal
  // reading keeps no line count. Passing p_ + 1 for at counts the offending byte in.
  return Error{std::move(message),
               position_of(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                           static_cast<std::size_t>(at - begin_))};
}

Error TextReader::error(std::string message) const { return fail_at(std::move(message), p_); }

// Brings p_ to the first byte of the next value. next_key leaves the colon unread, so it is taken
// here, and pending_colon_ is cleared once it is passed; a second call before the value is read
// therefore changes nothing.
Result<void> TextReader::prepare() {
  if (pending_colon_) {
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
    if (*p_ != ':') return std::unexpected(fail_at("expected `:`", p_ + 1));
    ++p_;
    pending_colon_ = false;
  }
  p_ = lex::skip_ws(p_, end_);
  return {};
}

// Judges by the first byte and consumes nothing of the value, so nope is reported as Null and
// fails later, when the whole word is scanned. A leading plus sign or point is refused here with
// "expected value".
Result<Kind> TextReader::peek() {
  KAVRO_TRY_VOID(prepare());
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a value", end_));
  switch (*p_) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Kind::Number;
      return std::unexpected(fail_at("expected value", p_ + 1));
  }
}

// False means that the next value is not null or that the text has ended; the value is still there
// for another read. A word that starts with n but is not null is an error, not false.
Result<bool> TextReader::take_null() {
  KAVRO_TRY_VOID(prepare());
  if (p_ >= end_ || *p_ != 'n') return false;
  auto s = lex::scan_word(p_, end_, "null");
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  return true;
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  KAVRO_TRY(Kind k, peek());
  if (k != Kind::Bool) return std::unexpected(invalid_type(expected));
  // peek has left p_ on the t or the f, so this one byte decides which word must follow.
  bool b = *p_ == 't';
  auto s = lex::scan_word(p_, end_, b ? "true" : "false");
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  return b;
}

// The pointer refers to number_, which the next number scanned overwrites, a skipped one included,
// so copy the Number to keep it.
Result<const Number*> TextReader::read_number(std::string_view expected) {
  KAVRO_TRY(Kind k, peek());
  if (k != Kind::Number) return std::unexpected(invalid_type(expected));
  auto s = lex::scan_number(p_, end_, number_);
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  return &number_;
}

// The decoded text goes to scratch_ and the view points there. The next key, string or code reuses
// that buffer, even when it is skipped, so copy the text before reading on.
Result<std::string_view> TextReader::read_string(std::string_view expected) {
  KAVRO_TRY(Kind k, peek());
  if (k != Kind::String) return std::unexpected(invalid_type(expected));
  auto s = lex::scan_string(p_, end_, scratch_);
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  return std::string_view(scratch_);
}

Result<void> TextReader::begin_array() {
  KAVRO_TRY_VOID(prepare());
  // The end of the text takes this path too: invalid_type peeks again and returns the EOF error in
  // place of a type error.
  if (p_ >= end_ || *p_ != '[') return std::unexpected(invalid_type("a sequence"));
  // Tested before depth_ grows, so the deepest level is kMaxDepth and the highest slot written is
  // first_[kMaxDepth]. Level 0 means that nothing is open.
  if (depth_ >= lex::kMaxDepth) return std::unexpected(fail_at("recursion limit exceeded", p_ + 1));
  ++depth_;
  first_[depth_] = true;
  ++p_;
  return {};
}

// For [1,2] the first call clears the first_ flag and stops on 1, the second passes the comma, and
// the third passes the bracket, lowers depth_ and returns false. The caller must consume each
// element in between, or its first byte is refused as a missing comma.
Result<bool> TextReader::next_element() {
  if (depth_ == 0) return std::unexpected(error("no array is open"));
  p_ = lex::skip_ws(p_, end_);
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a list", end_));
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (*p_ != ',') return std::unexpected(fail_at("expected `,` or `]`", p_ + 1));
  ++p_;
  p_ = lex::skip_ws(p_, end_);
  // Names the fault precisely: without this test [1,] would return true and the element's read
  // would fail with "expected value".
  if (p_ < end_ && *p_ == ']') return std::unexpected(fail_at("trailing comma", p_ + 1));
  return true;
}

// For a caller that has read the elements it wants and expects the bracket next. After
// next_element has returned false the array is already closed, and this call would act on the
// level outside it.
Result<void> TextReader::close_array() {
  if (depth_ == 0) return std::unexpected(error("no array is open"));
  p_ = lex::skip_ws(p_, end_);
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a list", end_));
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return {};
  }
  if (*p_ == ',') {
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ < end_ && *p_ == ']') return std::unexpected(fail_at("trailing comma", p_ + 1));
    return std::unexpected(fail_at("trailing characters", p_ + 1));
  }
  return std::unexpected(fail_at("expected `,` or `]`", p_ + 1));
}

Result<void> TextReader::begin_object() {
  KAVRO_TRY_VOID(prepare());
  if (p_ >= end_ || *p_ != '{') return std::unexpected(invalid_type("a map"));
  if (depth_ >= lex::kMaxDepth) return std::unexpected(fail_at("recursion limit exceeded", p_ + 1));
  ++depth_;
  first_[depth_] = true;
  ++p_;
  return {};
}

// Returns the decoded key, or an empty optional once the closing brace is passed. The key lies in
// scratch_, so reading a string value overwrites it: compare or copy it first. Repeated keys are
// handed out as they come, so finding duplicates is up to the caller.
Result<std::optional<std::string_view>> TextReader::next_key() {
  if (depth_ == 0) return std::unexpected(error("no object is open"));
  p_ = lex::skip_ws(p_, end_);
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return std::optional<std::string_view>();
  }
  if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    if (*p_ != ',') return std::unexpected(fail_at("expected `,` or `}`", p_ + 1));
    ++p_;
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a value", end_));
    if (*p_ == '}') return std::unexpected(fail_at("trailing comma", p_ + 1));
  }
  if (*p_ != '"') return std::unexpected(fail_at("key must be a string", p_ + 1));
  auto s = lex::scan_string(p_, end_, scratch_);
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  // The colon is left for prepare, which the read of the value runs first.
  pending_colon_ = true;
  return std::optional<std::string_view>(scratch_);
}

// Skipping still checks the syntax, since the value goes through the same scans as in a read.
// Containers recurse, but begin_array and begin_object refuse to go below kMaxDepth, which bounds
// the recursion. Both scratch_ and number_ may be overwritten.
Result<void> TextReader::skip_value() {
  KAVRO_TRY(Kind k, peek());
  switch (k) {
    case Kind::Null:
    case Kind::Bool: {
      auto s = lex::scan_word(p_, end_, *p_ == 'n' ? "null" : (*p_ == 't' ? "true" : "false"));
      if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
      p_ = s.next;
      return {};
    }
    case Kind::Number: {
      auto s = lex::scan_number(p_, end_, number_);
      if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
      p_ = s.next;
      return {};
    }
    case Kind::String: {
      auto s = lex::scan_string(p_, end_, scratch_);
      if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
      p_ = s.next;
      return {};
    }
    case Kind::Array: {
      KAVRO_TRY_VOID(begin_array());
      for (;;) {
        KAVRO_TRY(bool more, next_element());
        if (!more) return {};
        KAVRO_TRY_VOID(skip_value());
      }
    }
    case Kind::Object: {
      KAVRO_TRY_VOID(begin_object());
      for (;;) {
        KAVRO_TRY(auto key, next_key());
        if (!key) return {};
        // The peek in this nested call takes the colon that next_key left pending.
        KAVRO_TRY_VOID(skip_value());
      }
    }
  }
  return {};
}

// Skips one value without recursion, so nesting is limited by memory and not by kMaxDepth; depth_
// and first_ are not touched. The outer loop reads the start of a value, the inner one runs when a
// value has ended. For {"a":[1]} the stack grows to a brace and a bracket, and after the 1 the
// inner loop closes both and returns.
Result<void> TextReader::skip_value_any_depth() {
  KAVRO_TRY_VOID(prepare());
  std::vector<char> open;  // '[' or '{' for each container not yet closed
  // After '{' or ',' inside an object: a key, a colon, then the value.
  auto read_key = [&]() -> Result<void> {
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
    if (*p_ != '"') return std::unexpected(fail_at("key must be a string", p_ + 1));
    auto s = lex::scan_string(p_, end_, scratch_);
    if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
    p_ = lex::skip_ws(s.next, end_);
    if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
    if (*p_ != ':') return std::unexpected(fail_at("expected `:`", p_ + 1));
    ++p_;
    return {};
  };
  for (;;) {
    // A value starts here.
    p_ = lex::skip_ws(p_, end_);
    if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a value", end_));
    bool closed_at_once = false;
    switch (*p_) {
      case '[':
      case '{': {
        const char c = *p_;
        ++p_;
        // An empty container counts as a value that has ended and never goes on the stack. For any
        // other, a value must follow, so [,1] fails with "expected value" in the next round.
        const char* q = lex::skip_ws(p_, end_);
        if (q < end_ && *q == (c == '[' ? ']' : '}')) {
          p_ = q + 1;
          closed_at_once = true;
          break;
        }
        open.push_back(c);
        // The outer loop expects p_ before a value, so an object's first key and colon are passed
        // here.
        if (c == '{') KAVRO_TRY_VOID(read_key());
        continue;
      }
      case '"': {
        auto s = lex::scan_string(p_, end_, scratch_);
        if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
        p_ = s.next;
        break;
      }
      case 'n':
      case 't':
      case 'f': {
        auto s = lex::scan_word(p_, end_, *p_ == 'n' ? "null" : (*p_ == 't' ? "true" : "false"));
        if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
        p_ = s.next;
        break;
      }
      default: {
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return std::unexpected(fail_at("expected value", p_ + 1));
        auto s = lex::scan_number(p_, end_, number_);
        if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
        p_ = s.next;
        break;
      }
    }
    (void)closed_at_once;
    // A value ended: close containers or move to the next element.
    for (;;) {
      // Nothing left open means that the value that just ended is the one the caller asked to
      // skip.
      if (open.empty()) return {};
      const char c = open.back();
      p_ = lex::skip_ws(p_, end_);
      if (p_ >= end_) return std::unexpected(fail_at(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object", end_));
      if (*p_ == (c == '[' ? ']' : '}')) {
        ++p_;
        // The container just closed is itself a value that has ended, so the loop goes on with the
        // one around it.
        open.pop_back();
        continue;
      }
      if (*p_ != ',') return std::unexpected(fail_at(c == '[' ? "expected `,` or `]`" : "expected `,` or `}`", p_ + 1));
      ++p_;
      const char* q = lex::skip_ws(p_, end_);
      if (q < end_ && *q == (c == '[' ? ']' : '}')) return std::unexpected(fail_at("trailing comma", q + 1));
      // After a comma an object needs its next key and colon passed before the outer loop can read
      // a value.
      if (c == '{') KAVRO_TRY_VOID(read_key());
      break;
    }
  }
}

// Takes a code in either of two shapes, the string "a" or the object {"a":null}, and returns its
// index in codes. The object form is read to its closing brace, so no next_key call is needed
// afterwards.
Result<std::size_t> TextReader::read_code(std::span<const std::string_view> codes) {
  KAVRO_TRY_VOID(prepare());
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing a value", end_));
  if (*p_ == '"') {
    auto s = lex::scan_string(p_, end_, scratch_);
    if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
    p_ = s.next;
    auto k = match_code(scratch_, codes);
    if (!k) return std::unexpected(error(unknown_variant_message(scratch_, codes)));
    return *k;
  }
  if (*p_ != '{') return std::unexpected(fail_at("expected value", p_ + 1));
  if (depth_ >= lex::kMaxDepth) return std::unexpected(fail_at("recursion limit exceeded", p_ + 1));
  // The level counts toward the limit, but its first_ slot is not set, because the single key is
  // read right here without next_key.
  ++depth_;
  ++p_;
  p_ = lex::skip_ws(p_, end_);
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
  if (*p_ == '}') return std::unexpected(fail_at("expected value", p_ + 1));
  if (*p_ != '"') return std::unexpected(fail_at("key must be a string", p_ + 1));
  auto s = lex::scan_string(p_, end_, scratch_);
  if (!s.ok()) return std::unexpected(fail_at(s.fail.message, s.fail.at));
  p_ = s.next;
  // Matched before the colon is read, so an unknown code is reported ahead of a value that is not
  // null.
  auto k = match_code(scratch_, codes);
  if (!k) return std::unexpected(error(unknown_variant_message(scratch_, codes)));
  // Has the prepare inside peek take the colon, just as after next_key.
  pending_colon_ = true;
  KAVRO_TRY(Kind kind, peek());
  if (kind != Kind::Null) return std::unexpected(invalid_type("unit"));
  // peek saw only the n; this checks the rest of the word and moves past it.
  KAVRO_TRY_VOID(take_null());
  p_ = lex::skip_ws(p_, end_);
  if (p_ >= end_) return std::unexpected(fail_at("EOF while parsing an object", end_));
  if (*p_ != '}') return std::unexpected(error("expected value"));
  ++p_;
  --depth_;
  return *k;
}

// Scans a scalar before naming it, so the error's position lies behind the value, and a malformed
// scalar yields its own scan error instead. Arrays and objects are named without being entered,
// which leaves p_ on their opening byte.
Error TextReader::invalid_type(std::string_view expected) {
  auto k = peek();
  if (!k) return k.error();
  std::string found;
  switch (*k) {
    case Kind::Null:
    case Kind::Bool: {
      std::string_view word = *p_ == 'n' ? "null" : (*p_ == 't' ? "true" : "false");
      auto s = lex::scan_word(p_, end_, word);
      if (!s.ok()) return fail_at(s.fail.message, s.fail.at);
      p_ = s.next;
      found = word == "null" ? "null" : "boolean `" + std::string(word) + "`";
      break;
    }
    case Kind::Number: {
      auto s = lex::scan_number(p_, end_, number_);
      if (!s.ok()) return fail_at(s.fail.message, s.fail.at);
      p_ = s.next;
      found = lex::describe_number(number_);
      break;
    }
    case Kind::String: {
      auto s = lex::scan_string(p_, end_, scratch_);
      if (!s.ok()) return fail_at(s.fail.message, s.fail.at);
      p_ = s.next;
      found = lex::describe_string(scratch_);
      break;
    }
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
  }
  return error(invalid_type_message(found, expected));
}

// Call this once the value is complete. Only white space may remain, so 1 2 fails at the 2.
Result<void> TextReader::finish() {
  p_ = lex::skip_ws(p_, end_);
  if (p_ != end_) return std::unexpected(fail_at("trailing characters", p_ + 1));
  return {};
}

// ---------------------------------------------------------------- TreeReader

const Value* TreeReader::take() {
  // Each value is handed out once: with cur_ null, a further read fails as if the text had ended,
  // until next_element or next_key sets it again.
  const Value* v = cur_;
  cur_ = nullptr;
  return v;
}

// A tree keeps no place in a text, so these errors carry no position.
Error TreeReader::error(std::string message) const { return Error{std::move(message), std::nullopt}; }

Result<Kind> TreeReader::peek() {
  if (!cur_) return std::unexpected(error("EOF while parsing a value"));
  return cur_->kind();
}

// As in the text reader, a missing value gives false rather than an error, and a value of another
// kind stays pending.
Result<bool> TreeReader::take_null() {
  if (cur_ && cur_->is_null()) {
    cur_ = nullptr;
    return true;
  }
  return false;
}

Result<bool> TreeReader::read_bool(std::string_view expected) {
  if (!cur_ || !cur_->is_bool()) return std::unexpected(invalid_type(expected));
  return *take()->as_bool();
}

Result<const Number*> TreeReader::read_number(std::string_view expected) {
  if (!cur_ || !cur_->is_number()) return std::unexpected(invalid_type(expected));
  return take()->as_number();
}

// The view points into the tree, not into a buffer of the reader, so later reads do not overwrite
// it; it lasts as long as the tree is left unchanged.
Result<std::string_view> TreeReader::read_string(std::string_view expected) {
  if (!cur_ || !cur_->is_string()) return std::unexpected(invalid_type(expected));
  return std::string_view(*take()->as_string());
}

Result<void> TreeReader::begin_array() {
  if (!cur_ || !cur_->is_array()) return std::unexpected(invalid_type("a sequence"));
  // take clears cur_, so nothing can be read until next_element has set the first element. The
  // frame's index starts at 0 and counts the elements handed out.
  stack_.push_back(Frame{take(), 0});
  return {};
}

Result<bool> TreeReader::next_element() {
  if (stack_.empty() || !stack_.back().container->is_array()) return std::unexpected(error("no array is open"));
  Frame& f = stack_.back();
  const Array& a = *f.container->as_array();
  if (f.index < a.size()) {
    cur_ = &a[f.index++];
    return true;
  }
  // Running out of elements closes the array, so no close_array call may follow for it.
  stack_.pop_back();
  return false;
}

// The frame is popped before the count is checked, so the array is closed even when the call
// fails. With 3 elements and 2 handed out the error reads: invalid length 3, expected fewer
// elements in array.
Result<void> TreeReader::close_array() {
  if (stack_.empty() || !stack_.back().container->is_array()) return std::unexpected(error("no array is open"));
  Frame f = stack_.back();
  stack_.pop_back();
  const Array& a = *f.container->as_array();
  if (f.index < a.size()) return std::unexpected(error(invalid_length_message(a.size(), "fewer elements in array")));
  return {};
}

Result<void> TreeReader::begin_object() {
  if (!cur_ || !cur_->is_object()) return std::unexpected(invalid_type("a map"));
  stack_.push_back(Frame{take(), 0});
  return {};
}

// Returns the key and makes the member's value the pending one in the same step, so there is no
// colon state as in TextReader. The key is a view into the tree and outlasts the read of its
// value.
Result<std::optional<std::string_view>> TreeReader::next_key() {
  if (stack_.empty() || !stack_.back().container->is_object()) return std::unexpected(error("no object is open"));
  Frame& f = stack_.back();
  const auto& members = f.container->as_object()->members();
  if (f.index < members.size()) {
    const Member& m = members[f.index++];
    cur_ = &m.value;
    return std::optional<std::string_view>(m.key);
  }
  stack_.pop_back();
  return std::optional<std::string_view>();
}

// Hands over the whole pending value, containers included, as a pointer into the tree; nothing is
// copied and no frame is opened.
Result<const Value*> TreeReader::take_value() {
  if (!cur_) return std::unexpected(error("EOF while parsing a value"));
  return take();
}

Result<void> TreeReader::skip_value() {
  if (!cur_) return std::unexpected(error("EOF while parsing a value"));
  cur_ = nullptr;
  return {};
}

// Takes the same two shapes as the text reader. payload stays null for the string form, so the
// last check concerns the object form alone.
Result<std::size_t> TreeReader::read_code(std::span<const std::string_view> codes) {
  if (!cur_) return std::unexpected(error("EOF while parsing a value"));
  const Value* v = take();
  std::string_view text;
  const Value* payload = nullptr;
  if (const std::string* s = v->as_string()) {
    text = *s;
  } else if (const Object* o = v->as_object()) {
    // Must come before members()[0], which an empty object does not have.
    if (o->size() != 1) return std::unexpected(error(invalid_value_message("map", "map with a single key")));
    text = o->members()[0].key;
    payload = &o->members()[0].value;
  } else {
    return std::unexpected(error(invalid_type_message(describe_value(*v), "string or map")));
  }
  auto k = match_code(text, codes);
  // An unknown code is reported first, even when the payload is wrong as well.
  if (!k) return std::unexpected(error(unknown_variant_message(text, codes)));
  if (payload && !payload->is_null()) {
    return std::unexpected(error(invalid_type_message(describe_value(*payload), "unit")));
  }
  return *k;
}

// Describes the pending value and consumes it through take, so a caller cannot retry the same
// value with another read.
Error TreeReader::invalid_type(std::string_view expected) {
  if (!cur_) return error("EOF while parsing a value");
  return error(invalid_type_message(describe_value(*take()), expected));
}

}  // namespace kavro::core::json
