/*
 * Builds cleaned copies of text for NetError messages and reply bodies, walking the bytes once per
 * function. http_body_snippet runs utf8_lossy first, so its own byte tests may rely on valid
 * UTF-8. The functions share no state, and empty input gives an empty string.
 */
#include "kavro/net/excerpt.hpp"

#include <cstddef>
#include <cstdint>

namespace kavro::net {

std::string redact_url_query(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_query = false;
  // The markers are ASCII, so walking bytes treats every UTF-8 sequence whole.
  for (char c : text) {
    // Tested before in_query, so a second "?" inside a query gets its own marker: "a?b?c d"
    // becomes "a?<redacted>?<redacted> d".
    if (c == '?') {
      out += "?<redacted>";
      in_query = true;
    } else if (in_query) {
      if (c == ' ' || c == '"' || c == ')') {
        out += c;
        in_query = false;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // After E0, a second byte of 80 to 9F would be an overlong form of a value below U+0800.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence becomes one U+FFFD.
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) {
        ok = false;
        break;
      }
      const std::uint8_t b = byte(j);
      const std::uint8_t l = k == 0 ? lo : 0x80;
      const std::uint8_t h = k == 0 ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // j stops on the byte that broke the sequence, so that byte is read again as a new lead: E2 82
    // 78 gives one U+FFFD and then "x".
    i = j;
  }
  return out;
}

std::string http_body_snippet(std::string_view body) {
  const std::string text = utf8_lossy(body);
  std::string out;
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const bool starts_scalar = (b & 0xC0) != 0x80;
    if (starts_scalar) {
      // Stopping at the first byte of scalar 301 leaves the continuation bytes of scalar 300
      // already copied.
      if (scalars == 300) break;
      ++scalars;
    }
    out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
  }
  return out;
}

std::string single_line_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace kavro::net
