/*
 * Steps through UTF-8 by byte position and builds the trimming, folding and stripping of white
 * space on those steps, next to two kinds of lower-casing. The white-space functions ask a helper
 * for the byte length of a blank at a position, where 0 means none, and decode a non-ASCII
 * character only when its lead byte could begin one. Input is not validated first: a broken byte
 * counts as a non-blank and is copied unchanged. No state is kept between calls.
 */
#include "kavro/connectors/importers/unicode_text.hpp"

#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace kavro::connectors::importers {

// `pos` must be below text.size(), because the first byte is read unchecked. For E2 80 83 the lead
// byte gives 2, and the two continuation bytes add six bits each: 0x80, then 0x2003.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so they end up in the U+FFFD branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    // Only the lead byte is consumed here, so E2 41 42 yields U+FFFD and then 'A' and 'B' instead
    // of swallowing them.
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += len;
  return cp;
}

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {

// Length of the White_Space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return (b == 0x20 || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  // Non-ASCII White_Space begins with one of these four bytes. Continuation bytes are turned away
  // too, which lets strip_white_space advance one byte at a time through longer characters.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  std::size_t p = pos;
  const char32_t cp = next_code_point(text, p);
  return is_white_space(cp) ? p - pos : 0;
}

// Length of the White_Space character that ends right before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  const auto b = static_cast<unsigned char>(text[end - 1]);
  if (b < 0x80) return (b == 0x20 || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  // Every non-ASCII White_Space character is 2 or 3 bytes long.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    const auto lead = static_cast<unsigned char>(text[end - len]);
    if ((lead & 0xC0) == 0x80) continue;
    std::size_t p = end - len;
    const char32_t cp = next_code_point(text, p);
    // The decoded character must end exactly at `end`. In C2 A0 80 the no-break space ends one
    // byte early, so nothing is trimmed.
    return (p == end && is_white_space(cp)) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  // The result is a view into the caller's buffer and is valid only as long as that buffer.
  return text.substr(begin, end - begin);
}

std::string fold_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n != 0) {
      // A run before the first kept character asks for no blank, and a run at the end is never
      // flushed: "  a \t b " gives "a b".
      pending_blank = !out.empty();
      pos += n;
      continue;
    }
    if (pending_blank) {
      out.push_back(' ');
      pending_blank = false;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    std::size_t len = 1;
    if (b >= 0xC0) {
      std::size_t p = pos;
      (void)next_code_point(text, p);
      len = p - pos;
    }
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n != 0) {
      pos += n;
      continue;
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII lowers to the same text either way, so the trip through UTF-16 is spared.
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kavro::connectors::importers
