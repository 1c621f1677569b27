#include "kavro/core/unicode_props.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "kavro/core/utf8.hpp"

namespace kavro::core {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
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
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

namespace {

// Rebuilt from code points so that malformed bytes become U+FFFD one by one,
// the same way next_code_point reads them.
icu::UnicodeString to_icu(std::string_view text) {
  icu::UnicodeString out;
  std::size_t pos = 0;
  while (pos < text.size()) out.append(static_cast<UChar32>(next_code_point(text, pos)));
  return out;
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether every byte belongs to a well-formed sequence as next_code_point
// reads it; ICU's own UTF-8 reader then gives the same code points.
bool well_formed(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (next_code_point(text, pos) == 0xFFFD && !(b0 == 0xEF && pos - before == 3)) return false;
  }
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // ASCII letters have single-letter lower cases and no context rules apply
  // without other letters around, so the common all-ASCII text needs no ICU.
  if (all_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString s =
      well_formed(text)
          ? icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
          : to_icu(text);
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = next_code_point(text, pos);
  icu::UnicodeString head(static_cast<UChar32>(first));
  head.toUpper(icu::Locale::getRoot());
  std::string out = to_utf8(head);
  out.append(text.substr(pos));
  return out;
}

namespace {
// The ASCII answers of the property tests below, without a lookup.
bool ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}
}  // namespace

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return ascii_alnum(cp);
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_white_space_char(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return ascii_alnum(cp) || cp == '_';
  if (cp == 0x200C || cp == 0x200D) return true;
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0) return true;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

}  // namespace kavro::core
