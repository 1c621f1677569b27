/*
 * Turns JSON text into tokens and values into the phrases quoted in error messages. The scanners
 * keep no state between calls: each takes a pointer at a token's first byte, walks forward without
 * reading at or past `end`, and hands back either the next position or a message with an error
 * position. Decoded data goes to the caller's `out`, which may be partly filled when a scan fails.
 * The describing functions work from finished values and first ask whether values are hidden,
 * which depends on a per-thread counter raised and lowered by HiddenValues objects.
 */
#include "kavro/core/json/lexer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "kavro/core/json/hidden_values.hpp"
#include "kavro/core/utf8.hpp"

namespace kavro::core::json::lex {

namespace {

// `next` stays null, and the non-null message is what makes ok() false. Only the message pointer
// is stored, so the text must outlive the Scan.
Scan fail(const char* message, const char* at) {
  Scan s;
  s.fail = Fail{message, at};
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at p (first byte >= 0x80), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // The bounds test comes first, so a sequence cut off by `end` yields 0 just as a malformed one
  // does.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + k < end && p[k] >= lo && p[k] <= hi;
  };
  unsigned char c = p[0];
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The narrowed
  // second bytes below do similar work: E0 and F0 exclude overlong forms, ED excludes the
  // surrogates D800-DFFF, and F4 stops at U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Reads 4 hex digits at p (after "\u"). Returns -1 on a bad digit, -2 at EOF.
long read_hex4(const char* p, const char* end, const char** bad) {
  // Signed, so that the negative results cannot be confused with a value, which lies in 0 to
  // 0xFFFF.
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    if (p + k >= end) {
      *bad = end;
      return -2;
    }
    int h = hex_value(p[k]);
    if (h < 0) {
      *bad = p + k + 1;
      return -1;
    }
    v = v * 16 + h;
  }
  return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Scan scan_string(const char* p, const char* end, std::string& out) {
  ++p;  // opening quote
  const char* q = skip_plain(p, end);
  // Assigning, not appending, discards whatever `out` held; the loop below then only appends.
  out.assign(p, q);
  p = q;
  if (p < end && *p == '"') {  // the common case: nothing to decode
    Scan s;
    s.next = p + 1;
    return s;
  }
  // Each turn copies a run of plain bytes and then deals with the one byte that stopped it. On the
  // first turn the run is empty, since p already stands on such a byte or at `end`.
  for (;;) {
    q = skip_plain(p, end);
    out.append(p, q);
    p = q;
    if (p >= end) return fail("EOF while parsing a string", end);
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      Scan s;
      s.next = p + 1;
      return s;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", p + 1);
    if (c >= 0x80) {
      std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p),
                                  reinterpret_cast<const unsigned char*>(end));
      if (n == 0) return fail("invalid unicode code point", p + 1);
      out.append(p, n);
      p += n;
      continue;
    }
    // backslash
    if (p + 1 >= end) return fail("EOF while parsing a string", end);
    char e = p[1];
    // Moving past both the backslash and its letter first means the default case reports the
    // position just after the letter.
    p += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const char* bad = nullptr;
        long hi = read_hex4(p, end, &bad);
        if (hi == -2) return fail("EOF while parsing a string", end);
        if (hi < 0) return fail("invalid escape", bad);
        p += 4;
        auto cp = static_cast<std::uint32_t>(hi);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", p);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p >= end) return fail("EOF while parsing a string", end);
          if (p[0] != '\\') return fail("unexpected end of hex escape", p + 1);
          if (p + 1 >= end) return fail("EOF while parsing a string", end);
          if (p[1] != 'u') return fail("unexpected end of hex escape", p + 2);
          // p still points at the second backslash, so the digits start at p + 2 and the whole
          // escape takes 6 bytes.
          long lo = read_hex4(p + 2, end, &bad);
          if (lo == -2) return fail("EOF while parsing a string", end);
          if (lo < 0) return fail("invalid escape", bad);
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", p + 6);
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail("invalid escape", p);
    }
  }
}

Scan scan_number(const char* p, const char* end, Number& out) {
  const char* start = p;
  bool negative = false;
  // Reads without a bounds check, so the caller must pass a non-empty range.
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p >= end) return fail("EOF while parsing a value", end);
  std::uint64_t mantissa = 0;
  bool overflow = false;
  long int_digits = 0;       // significant digits before the point
  long leading_frac_zeros = 0;  // zeros after the point before the first digit (integer part 0)
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail("invalid number", p + 1);
  } else if (*p >= '1' && *p <= '9') {
    const char* digits = p;
    while (p < end && is_digit(*p)) ++p;
    int_digits = p - digits;
    // 19 digits always fit in 64 bits; a 20th may; more never do.
    const long exact = int_digits < 19 ? int_digits : 19;
    for (long k = 0; k < exact; ++k) mantissa = mantissa * 10 + static_cast<std::uint64_t>(digits[k] - '0');
    if (int_digits == 20) {
      auto d = static_cast<std::uint64_t>(digits[19] - '0');
      // Tests for overflow without causing it. With the first 19 digits 1844674407370955161, a
      // last digit of 5 gives exactly the maximum and passes; with 6 the limit drops to
      // 1844674407370955160 and the number overflows.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else {
        mantissa = mantissa * 10 + d;
      }
    } else if (int_digits > 20) {
      // `mantissa` now holds just the first 19 digits; the flag keeps it from being used as the
      // value.
      overflow = true;
    }
  } else {
    return fail("invalid number", p + 1);
  }
  bool is_float = false;
  if (p < end && *p == '.') {
    is_float = true;
    ++p;
    if (p >= end) return fail("EOF while parsing a value", end);
    if (!is_digit(*p)) return fail("invalid number", p + 1);
    bool seen_nonzero = false;
    while (p < end && is_digit(*p)) {
      if (*p != '0') seen_nonzero = true;
      if (!seen_nonzero) ++leading_frac_zeros;
      ++p;
    }
  }
  long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    bool exp_negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      exp_negative = *p == '-';
      ++p;
    }
    if (p >= end) return fail("EOF while parsing a value", end);
    if (!is_digit(*p)) return fail("invalid number", p + 1);
    while (p < end && is_digit(*p)) {
      // Digits beyond the cap are consumed but ignored, so the exponent stays at or below 999999
      // and cannot overflow, however long the text.
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (exp_negative) exponent = -exponent;
  }
  out.set_lexeme(std::string_view(start, static_cast<std::size_t>(p - start)));
  Scan s;
  s.next = p;
  // The spelling decides, not the value: 1.0 and 1e2 become Float although they are whole.
  // Integers too large for 64 bits also fall through to Float.
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = NumberKind::Unsigned;
      out.u = mantissa;
      return s;
    }
    // The limit is 2^63 because the lowest int64 has that magnitude. Zero is excluded so that -0
    // becomes a Float, which can keep its sign.
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      out.kind = NumberKind::Signed;
      // The subtraction wraps in unsigned arithmetic, so even 2^63 converts without negating a
      // signed value that has no positive counterpart.
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return s;
    }
  }
  out.kind = NumberKind::Float;
  double v = 0;
  auto r = std::from_chars(start + (negative ? 1 : 0), p, v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike, so the decimal point's place tells them
    // apart. 1e400 gives 1 + 400 = 401 and fails; 0.001e-400 gives -2 - 400 = -402 and becomes
    // zero.
    long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exponent;
    if (magnitude > 0) return fail("number out of range", p);
    v = 0;
  } else if (r.ec != std::errc()) {
    return fail("invalid number", p);
  }
  out.f = negative ? -v : v;
  return s;
}

// Stops right after the word without checking what follows: "nullx" succeeds with `next` at the x.
// Text that ends early, such as "nul", is an EOF error instead of a mismatch.
Scan scan_word(const char* p, const char* end, std::string_view word) {
  for (char c : word) {
    if (p >= end) return fail("EOF while parsing a value", end);
    if (*p != c) return fail("expected ident", p + 1);
    ++p;
  }
  Scan s;
  s.next = p;
  return s;
}

std::string shortest_plain(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t k = 0;
  if (sci[k] == '-') {
    out.push_back('-');
    ++k;
  }
  std::string digits;
  std::size_t epos = sci.find('e');
  for (std::size_t j = k; j < epos; ++j) {
    if (sci[j] != '.') digits.push_back(sci[j]);
  }
  int exp10 = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // value = 0.d1d2... * 10^(exp10 + 1)
  long point = exp10 + 1;  // digits before the decimal point
  auto n = static_cast<long>(digits.size());
  // Three layouts: 0.001 has digits "1" and point -2, giving "0." + "00" + "1"; 100 has digits "1"
  // and point 3, so two zeros follow; 1.5 has digits "15" and point 1, so the point falls inside.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string describe_number(const Number& n) {
  if (values_hidden()) return n.kind == NumberKind::Float ? "floating point" : "integer";
  switch (n.kind) {
    case NumberKind::Unsigned:
    case NumberKind::Signed: {
      // Rebuilt from the value, so the message does not quote the lexeme stored in `n`.
      Number canon = n.kind == NumberKind::Unsigned ? Number::from_u64(n.u) : Number::from_i64(n.i);
      return "integer `" + std::string(canon.lexeme()) + "`";
    }
    case NumberKind::Float: break;
  }
  std::string text;
  // NaN and the infinities must be caught here, because shortest_plain relies on finding an
  // exponent in the converted text.
  if (std::isnan(n.f)) {
    text = "NaN";
  } else if (std::isinf(n.f)) {
    text = n.f < 0 ? "-inf" : "inf";
  } else {
    text = shortest_plain(n.f);
    if (text.find('.') == std::string::npos) text += ".0";
  }
  return "floating point `" + text + "`";
}

std::string describe_string(std::string_view s) {
  if (values_hidden()) return "string";
  std::string out = "string \"";
  for (char ch : s) {
    // As unsigned, bytes of 0x80 and above miss the control-character test and are copied
    // unchanged, which keeps UTF-8 text whole.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace kavro::core::json::lex

namespace kavro::core::json {

namespace {
// A count instead of a flag, so nested HiddenValues objects work: values show again only once the
// outermost is gone.
thread_local int hidden_depth = 0;
}  // namespace

// Both ends touch the calling thread's counter, so an object must be destroyed on the thread that
// created it.
HiddenValues::HiddenValues() noexcept { ++hidden_depth; }
HiddenValues::~HiddenValues() { --hidden_depth; }

bool values_hidden() noexcept { return hidden_depth > 0; }

// Quotes `digits` as given, without checking or normalizing them.
std::string describe_integer_text(std::string_view digits) {
  if (values_hidden()) return "integer";
  return "integer `" + std::string(digits) + "`";
}

}  // namespace kavro::core::json
