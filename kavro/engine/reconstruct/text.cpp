#include "kavro/engine/reconstruct/text.hpp"

#include "kavro/core/white_space.hpp"

namespace kavro::engine {

namespace {
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Codes are nearly always plain ASCII: one that starts and ends with a
// visible ASCII character has no white space to trim (every other white
// space starts with a space, a control character or a byte of 0x80 and
// above, and ends with one).
std::string_view trimmed(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
  }
  return core::trim_white_space(text);
}
}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string trim_upper(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  std::string out(t);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool currency_eq(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return ascii_iequals(trimmed(a), trimmed(b));
}

}  // namespace kavro::engine
