/*
 * Explains why a text is no UUID and settles the awkward cases of JSON numbers for the record
 * readers. read_uuid asks for a reason after Uuid::parse has refused the text, so
 * uuid_failure_reason looks for the first thing to report and has no success result. read_unsigned
 * and read_signed use is_big_integer to choose between a range message and a type message, and
 * read_decimal converts numbers through decimal_from_number.
 */
#include "kavro/core/codec/field_rules.hpp"

#include <algorithm>
#include <cmath>

namespace kavro::core::codec {

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

namespace {
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Only the input is lowered, since the prefix is stored in lower case: "URN:UUID:" matches too.
bool is_urn_prefix(std::string_view text) {
  if (text.size() < kUrnPrefix.size()) return false;
  for (std::size_t k = 0; k < kUrnPrefix.size(); ++k) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUrnPrefix[k]) return false;
  }
  return true;
}

// The whole UTF-8 character that starts at `at` (one byte when it is no
// valid lead byte), so a description never cuts a character in two.
std::string_view character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    n = 4;
  } else if (lead >= 0xE0) {
    // Bytes from 0xF8 up start no character and count as one byte, as do those below 0xC0.
    n = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  return text.substr(at, std::min(n, text.size() - at));
}

// `at` counts from 0 and the message from 1. With values hidden, the character itself is left out.
std::string invalid_character(std::string_view text, std::size_t at) {
  if (json::values_hidden()) return "invalid character at " + std::to_string(at + 1);
  return "invalid character: found `" + std::string(character_at(text, at)) + "` at " + std::to_string(at + 1);
}
}  // namespace

std::string uuid_failure_reason(std::string_view text) {
  // Positions count bytes of the whole text from 1, groups count from 1.
  std::size_t offset = 0;
  std::string_view core = text;
  switch (text.size()) {
    case 32:
    case 36: break;
    case 38:
      if (text.front() != '{') return invalid_character(text, 0);
      if (text.back() != '}') return invalid_character(text, 37);
      core = text.substr(1, 36);
      // Keeps positions relative to the whole text: a bad first digit inside braces is reported at
      // 2, not 1.
      offset = 1;
      break;
    case 45:
      if (!is_urn_prefix(text)) return "failed to parse a UUID";
      core = text.substr(kUrnPrefix.size());
      offset = kUrnPrefix.size();
      break;
    default: return "invalid length: found " + std::to_string(text.size());
  }
  const bool hyphenated = core.size() == 36;
  for (std::size_t k = 0; k < core.size(); ++k) {
    const char c = core[k];
    // The 32-byte form has no groups, so a hyphen there is an invalid character.
    if (!is_hex(c) && !(hyphenated && c == '-')) return invalid_character(text, offset + k);
  }
  if (!hyphenated) return "failed to parse a UUID";
  constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
  std::size_t groups = 1;
  for (char c : core) groups += c == '-' ? 1 : 0;
  if (groups != 5) return "invalid group count: expected 5, found " + std::to_string(groups);
  std::size_t group = 0;
  std::size_t length = 0;
  // Runs one step past the end because no hyphen closes the last group. The group count checked
  // above keeps `group` within kGroupLengths.
  for (std::size_t k = 0; k <= core.size(); ++k) {
    if (k == core.size() || core[k] == '-') {
      if (length != kGroupLengths[group]) {
        return "invalid group length in group " + std::to_string(group + 1) + ": expected " +
               std::to_string(kGroupLengths[group]) + ", found " + std::to_string(length);
      }
      ++group;
      length = 0;
    } else {
      ++length;
    }
  }
  return "failed to parse a UUID";
}

// Decides by the lexeme, as the double no longer shows how it was written: 18446744073709551616
// held as Float gives true, while 1.0 and 1e30 give false.
bool is_big_integer(const json::Number& n) {
  if (n.kind != json::NumberKind::Float) return false;
  std::string_view t = n.lexeme();
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  // "-0" is a floating-point zero to the tree, and zero fits every range.
  if (t.empty() || t == "0") return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Decimal> decimal_from_number(const json::Number& n) {
  switch (n.kind) {
    case json::NumberKind::Unsigned: return Decimal::from_u64(n.u);
    case json::NumberKind::Signed: return Decimal::from_i64(n.i);
    case json::NumberKind::Float: break;
  }
  // Infinity and NaN have no decimal text, so they end here.
  if (!std::isfinite(n.f)) return std::nullopt;
  return Decimal::parse(json::lex::shortest_plain(n.f));
}

}  // namespace kavro::core::codec
