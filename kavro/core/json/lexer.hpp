// Scanning of JSON tokens, shared by the tree parser and the pull reader so
// both accept exactly the same texts. Strings are decoded (escapes, surrogate
// pairs) and their UTF-8 is validated; numbers follow the JSON grammar and
// keep their lexeme.
//
// Each scanner starts at a token's first byte and, on success, returns the
// pointer past the token. On failure it gives a message of the reader's
// vocabulary and the pointer up to which the text counts as read (the error
// position).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kavro/core/json/value.hpp"

namespace kavro::core::json::lex {

struct Fail {
  const char* message;  // a static text
  const char* at;
};

struct Scan {
  const char* next = nullptr;  // past the token, when ok
  Fail fail{nullptr, nullptr};
  [[nodiscard]] bool ok() const { return fail.message == nullptr; }
};

inline constexpr int kMaxDepth = 128;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

inline const char* skip_ws(const char* p, const char* end) {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

// The first byte from p on that a string does not copy as it stands (a
// quote, a backslash, a control character or a byte of 0x80 and above), or
// end.
inline const char* skip_plain(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time. In each test below a byte's flag can be wrong
    // only above (after) a byte flagged rightly, so the lowest flag is exact.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t quote = w ^ (kOnes * 0x22);      // '"'
      const std::uint64_t backslash = w ^ (kOnes * 0x5C);  // '\\'
      const std::uint64_t flags = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((w - kOnes * 0x20) & ~w) | w) &
                                  kHighs;
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

// p points at the opening quote. The decoded text replaces `out`.
[[nodiscard]] Scan scan_string(const char* p, const char* end, std::string& out);

// p points at '-' or a digit. Fills `out` (kind, value and lexeme).
[[nodiscard]] Scan scan_number(const char* p, const char* end, Number& out);

// p points at the first letter of null, true or false; `word` is that word.
[[nodiscard]] Scan scan_word(const char* p, const char* end, std::string_view word);

// The shortest decimal text that reads back to `v`, in plain notation, as
// the reader quotes floating-point numbers: 1.5, 100, 0.0000001, 1e21 as
// 1000000000000000000000. Finite values only.
[[nodiscard]] std::string shortest_plain(double v);

// "integer `5`", "floating point `1.5`" (a point added to whole values).
[[nodiscard]] std::string describe_number(const Number& n);
// "string \"text\"", with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string describe_string(std::string_view s);

}  // namespace kavro::core::json::lex
