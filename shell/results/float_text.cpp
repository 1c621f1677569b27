/*
 * Formats doubles as JSON numbers. put_float takes the shortest digits from std::to_chars, splits
 * them into digits and exponent, and lays them out anew; write_float and float_text wrap it for
 * strings. put_float checks no bounds, so its caller must provide kMaxFloatText characters.
 */
#include "shell/results/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "kavro/core/json/print.hpp"

namespace kavro::results {

char* put_float(char* p, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  // signbit also catches -0.0, which v < 0 would miss.
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  char digits[20];
  int k = 0;
  const char* q = sci;
  // to_chars writes no terminating zero, so r.ptr bounds the scan.
  for (; q < r.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[k++] = *q;
  }
  int exp10 = 0;
  bool exp_negative = false;
  ++q;  // 'e'
  if (*q == '-' || *q == '+') exp_negative = *q++ == '-';
  for (; q < r.ptr; ++q) exp10 = exp10 * 10 + (*q - '0');
  if (exp_negative) exp10 = -exp10;
  // For 123.45 the digits are 12345, so k is 5, exp10 is 2 and n is 3: three digits go before the
  // point and two after.
  const int n = exp10 + 1;  // position of the point after the first digit
  const auto uk = static_cast<std::size_t>(k);
  if (k <= n && n <= 21) {
    std::memcpy(p, digits, uk);
    p += k;
    for (int z = k; z < n; ++z) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else if (0 < n && n <= 21) {
    const auto un = static_cast<std::size_t>(n);
    std::memcpy(p, digits, un);
    p += n;
    *p++ = '.';
    std::memcpy(p, digits + n, uk - un);
    p += k - n;
  } else if (-6 < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    // 1e-6 has n = -5 and gets five zeros after "0."; 1e-7 has n = -6 and falls through to
    // exponent form.
    for (int z = 0; z < -n; ++z) *p++ = '0';
    std::memcpy(p, digits, uk);
    p += k;
  } else {
    *p++ = digits[0];
    if (k > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, uk - 1);
      p += k - 1;
    }
    *p++ = 'e';
    const int e = n - 1;
    *p++ = e < 0 ? '-' : '+';
    const auto t = std::to_chars(p, p + 4, e < 0 ? -e : e);
    p = t.ptr;
  }
  return p;
}

void write_float(std::string& out, double v) {
  core::json::detail::append_at_most(out, kMaxFloatText, [v](char* p) { return put_float(p, v); });
}

std::string float_text(double v) {
  std::string s;
  write_float(s, v);
  return s;
}

}  // namespace kavro::results
