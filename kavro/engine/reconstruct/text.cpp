#include "kavro/engine/reconstruct/text.hpp"

#include "kavro/core/white_space.hpp"

namespace kavro::engine {

namespace {
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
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
  return ascii_iequals(core::trim_white_space(a), core::trim_white_space(b));
}

}  // namespace kavro::engine
