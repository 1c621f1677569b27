// Compact printing of JSON: texts, numbers and whole value trees. Nothing
// here can fail; every function appends to the caller's buffer.
//
// Texts: a double quote, the bytes of the text, a double quote. The quote and
// the backslash are escaped with a backslash; the control characters 8, 9,
// 10, 12 and 13 as \b \t \n \f \r; every other byte below 32 as \u00XX with
// lower-case hexadecimal digits. Every other byte (the solidus, 127 and all
// non-ASCII bytes included) is copied unchanged.
//
// Trees: no white space; objects with their keys in ascending byte order
// (the order the tree keeps); integers in decimal digits; other numbers in
// the shortest form that reads back to the same binary floating-point value,
// always with a point or an exponent; a non-finite number as null.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kavro/core/json/value.hpp"

namespace kavro::core::json {

namespace detail {

// The first byte from p on that write_string escapes (a quote, a backslash, a
// byte below 0x20), or end.
inline const char* find_escape(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; a byte's flag can be wrong only above a byte
    // flagged rightly, so the lowest flag is exact.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    for (; end - p >= 8; p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t quote = w ^ (kOnes * 0x22);
      const std::uint64_t backslash = w ^ (kOnes * 0x5C);
      const std::uint64_t low = w & ~(kOnes * 0x1F);  // zero for bytes below 0x20
      const std::uint64_t flags =
          (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((low - kOnes) & ~low)) & (kOnes * 0x80);
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
    }
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return p;
}

// Whether any of the n bytes at p needs an escape: find_escape's question
// without the place, so that short texts take no byte loop.
inline bool has_escape(const char* p, std::size_t n) {
  if constexpr (std::endian::native != std::endian::little) {
    return find_escape(p, p + n) != p + n;
  } else {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    auto flagged = [](std::uint64_t w) {
      const std::uint64_t quote = w ^ (kOnes * 0x22);
      const std::uint64_t backslash = w ^ (kOnes * 0x5C);
      const std::uint64_t low = w & ~(kOnes * 0x1F);
      return ((((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((low - kOnes) & ~low)) &
              (kOnes * 0x80)) != 0;
    };
    // Every word below holds only bytes of the text (some twice).
    if (n >= 8) {
      std::uint64_t w;
      for (std::size_t k = 0; k + 8 <= n; k += 8) {
        std::memcpy(&w, p + k, 8);
        if (flagged(w)) return true;
      }
      if (n % 8 == 0) return false;
      std::memcpy(&w, p + n - 8, 8);
      return flagged(w);
    }
    if (n >= 4) {
      std::uint32_t a;
      std::uint32_t b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      return flagged(a | (std::uint64_t{b} << 32));
    }
    if (n == 0) return false;
    const std::uint64_t first = static_cast<unsigned char>(p[0]);
    return flagged(first * kOnes ^ (first << 8) ^ (first << 16) ^
                   (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) ^
                   (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16));
  }
}

// Copies n bytes to d, short ones without a call; gives d + n.
inline char* copy_bytes(char* d, const char* s, std::size_t n) {
  if (n >= 8 && n <= 16) {  // two overlapping words
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 16) {
    std::memcpy(d, s, n);
  } else {
    for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
  }
  return d + n;
}

// Appends what `write(p)` puts at p, at most `bound` bytes; `write` gives
// back the end of what it wrote. One length update, no intermediate buffer.
template <class F>
void append_at_most(std::string& out, std::size_t bound, F&& write) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + bound, [&](char* d, std::size_t) {
    return static_cast<std::size_t>(write(d + old) - d);
  });
}

}  // namespace detail

void write_string(std::string& out, std::string_view text);
void write_i64(std::string& out, std::int64_t v);
void write_u64(std::string& out, std::uint64_t v);
void write_double(std::string& out, double v);
void print(std::string& out, const Value& v);
[[nodiscard]] std::string to_text(const Value& v);

}  // namespace kavro::core::json
