// Test helper: one member's value out of a result text, as written.
#pragma once

#include <string>
#include <string_view>

namespace kavro::results::testing {

// The text of a member's value (the first member of that key, or the last),
// as written.
inline std::string member_text(const std::string& text, std::string_view key, bool last = false) {
  const std::string k = "\"" + std::string(key) + "\":";
  auto at = last ? text.rfind(k) : text.find(k);
  if (at == std::string::npos) return {};
  at += k.size();
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return text.substr(at, i - at);
      if (--depth == 0) return text.substr(at, i + 1 - at);
    } else if (c == ',' && depth == 0) {
      return text.substr(at, i - at);
    }
  }
  return text.substr(at);
}

}  // namespace kavro::results::testing
