/*
 * Reads the few top-level fields of a JSON frame that decide how a call can be answered, checking
 * the grammar on the way without building a tree. Scanner steps over single tokens, and
 * scan_frame_head drives it with a state and a stack of open brackets. The two functions at the
 * end each scan the text anew and sort calls by whether their id can be used in a reply.
 */
#include "shell/transport/frame_head.hpp"

#include <vector>

namespace kavro::shell {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A cursor over the text. A token method that succeeds leaves i just past the token; string and
// number expect i to be on the token's first character, so the caller checks for the end first.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void ws() {
    while (i < s.size() && is_ws(s[i])) ++i;
  }
  // At a '"': moves past the closing quote.
  bool string() {
    ++i;
    while (i < s.size()) {
      // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and fail the
      // control character test below.
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i >= s.size() || !is_hex(s[i])) return false;
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
      }
      ++i;
    }
    return false;
  }
  bool digits() {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  }
  bool number() {
    if (s[i] == '-') ++i;
    if (i >= s.size()) return false;
    // A leading zero stands alone: in "01" the token ends after the 0, and the 1 is then refused
    // where a comma or bracket is due.
    if (s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool literal(std::string_view word) {
    // On a mismatch i does not move, so the caller can try the next word at the same place.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
};

// ObjFirst and ArrFirst also accept the closing bracket; after a comma the state is ObjKey or
// Value, which do not, so "[1,]" is refused.
enum class St { Value, ObjFirst, ObjKey, ArrFirst, AfterValue };

}  // namespace

std::optional<FrameHead> scan_frame_head(std::string_view text) {
  Scanner sc{text};
  sc.ws();
  if (sc.i >= text.size() || text[sc.i] != '{') return std::nullopt;
  FrameHead head;
  // Holds the open brackets, so deep nesting grows this vector and not the call stack. Size 1
  // means directly inside the outer object, the only level whose fields are recorded.
  std::vector<char> stack;
  std::string_view key;
  St st = St::Value;
  while (true) {
    sc.ws();
    // The outer object has closed; whitespace after it is already skipped, so whatever is left
    // makes the final check fail.
    if (st == St::AfterValue && stack.empty()) break;
    if (sc.i >= text.size()) return std::nullopt;
    const char c = text[sc.i];
    switch (st) {
      case St::Value: {
        if (c == '{' || c == '[') {
          if (stack.size() == 1 && key == "id") head.has_id = true;
          stack.push_back(c);
          ++sc.i;
          st = c == '{' ? St::ObjFirst : St::ArrFirst;
          continue;
        }
        const std::size_t start = sc.i;
        bool ok = false;
        bool str = false;
        if (c == '"') {
          ok = sc.string();
          str = true;
        } else if (c == '-' || is_digit(c)) {
          ok = sc.number();
        } else {
          ok = sc.literal("true") || sc.literal("false") || sc.literal("null");
        }
        if (!ok) return std::nullopt;
        if (stack.size() == 1) {
          std::string_view raw = text.substr(start, sc.i - start);
          if (str) raw = raw.substr(1, raw.size() - 2);
          if (key == "t" && str) head.t = std::string(raw);
          if (key == "id") {
            head.has_id = true;
            // Only a number is kept, as its exact text, so no digits are lost by conversion. A
            // string, true, false or null sets has_id but leaves no id.
            if (!str && (raw.front() == '-' || is_digit(raw.front()))) {
              head.id = std::string(raw);
            } else {
              head.id.reset();
            }
          }
          if (key == "cmd") head.cmd_is_string = str;
        }
        st = St::AfterValue;
        continue;
      }
      case St::ObjFirst:
        if (c == '}') {
          ++sc.i;
          stack.pop_back();
          st = St::AfterValue;
          continue;
        }
        st = St::ObjKey;
        continue;
      case St::ObjKey: {
        if (c != '"') return std::nullopt;
        const std::size_t start = sc.i;
        if (!sc.string()) return std::nullopt;
        // Drops both quotes: for "id" starting at 1 the cursor ends at 5, giving 5 - 1 - 2 = 2
        // characters. Escapes are checked but not decoded.
        key = text.substr(start + 1, sc.i - start - 2);
        sc.ws();
        if (sc.i >= text.size() || text[sc.i] != ':') return std::nullopt;
        ++sc.i;
        st = St::Value;
        continue;
      }
      case St::ArrFirst:
        if (c == ']') {
          ++sc.i;
          stack.pop_back();
          st = St::AfterValue;
          continue;
        }
        st = St::Value;
        continue;
      case St::AfterValue:
        if (c == ',') {
          ++sc.i;
          st = stack.back() == '{' ? St::ObjKey : St::Value;
          continue;
        }
        if (c == (stack.back() == '{' ? '}' : ']')) {
          ++sc.i;
          stack.pop_back();
          st = St::AfterValue;
          continue;
        }
        return std::nullopt;
    }
  }
  if (sc.i != text.size()) return std::nullopt;
  return head;
}

namespace {

// An integer lexeme (RFC 8259 grammar already checked) the reader takes as
// an integer: "-0" and values beyond 64 bits it reads as floating point.
bool integer_id_fits(std::string_view id) {
  const bool negative = id.starts_with('-');
  std::string_view digits = negative ? id.substr(1) : id;
  if (digits.empty()) return false;
  // A fraction or exponent, as in 1.5 or 1e3, stops here.
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  if (negative && digits == "0") return false;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // The grammar allows no leading zeros, so fewer digits means a smaller number, and at equal
  // length text order is numeric order: 18446744073709551616 has 20 digits like the limit but
  // sorts after it.
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

}  // namespace

// Gives the id exactly as written, or nothing when the text is malformed, is no invoke, or lacks a
// string cmd or a fitting integer id.
std::optional<std::string> answerable_id(std::string_view text) {
  auto head = scan_frame_head(text);
  if (!head || head->t != "invoke" || !head->id || !head->cmd_is_string) return std::nullopt;
  if (!integer_id_fits(*head->id)) return std::nullopt;
  return *head->id;
}

// True for an invoke whose id is present but unusable, such as "7" in quotes or 1.5. A frame with
// no id at all gives false here and nothing from answerable_id, and no frame satisfies both.
bool call_without_usable_id(std::string_view text) {
  auto head = scan_frame_head(text);
  if (!head || head->t != "invoke" || !head->has_id || !head->cmd_is_string) return false;
  return !head->id || !integer_id_fits(*head->id);
}

}  // namespace kavro::shell
