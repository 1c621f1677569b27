/*
 * Makes unchecked bytes fit for a JSON result and turns attachments into data addresses. One
 * decoding step, sequence_length, serves both the check and the repair, so the two agree on what
 * is well formed. write_text checks first and makes a repaired copy only when the check fails.
 */
#include "shell/results/text.hpp"

#include <cstdint>
#include <cstring>

#include "kavro/core/json/print.hpp"

namespace kavro::results {

namespace {

// Length of the well-formed sequence at p (1 to 4), or 0 when the bytes from
// p on do not start one; `*bad` is then the length of the ill-formed part to
// replace (at least 1).
std::size_t sequence_length(const unsigned char* p, const unsigned char* end, std::size_t* bad) {
  const unsigned c = p[0];
  std::size_t need;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch, with stray
  // continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 80 80 would spell U+0000 in three bytes; a second byte from A0 up rules such overlong
    // forms out, as 90 does after F0.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (p + k >= end) break;
    const unsigned b = p[k];
    const unsigned l = k == 1 ? lo : 0x80;
    const unsigned h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  // The byte that did not fit is left out of the bad length and decoded afresh: E2 82 41 gives bad
  // = 2, and the 41 stays as an A.
  if (k == need + 1) return need + 1;
  *bad = k;
  return 0;
}

}  // namespace

bool detail::is_valid_utf8_from(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_length(p, end, &bad);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(p, end, &bad);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += bad;
    }
  }
  return out;
}

void write_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    core::json::write_string(out, text);
  } else {
    core::json::write_string(out, repair_utf8(text));
  }
}

std::string data_address(std::string_view mime, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:";
  // Four characters for each started group of three bytes: 4 bytes take (4 + 2) / 3 * 4 = 8.
  out.reserve(5 + mime.size() + 8 + (bytes.size() + 2) / 3 * 4);
  out += mime;
  out += ";base64,";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and two padding signs, two bytes give three and one: the
  // single byte 4D becomes TQ==.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kavro::results
