/*
 * Walks a value tree along a slash-separated path, one token at a time: find_pointer cuts the next
 * token, has unescape decode it, then uses it as a key in an object or, through array_index, as a
 * position in an array.
 */
#include "kavro/core/json/pointer.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace kavro::core::json {
namespace {

// One pass from left to right, so that ~01 gives ~1 and is not decoded again to a slash.
std::optional<std::string> unescape(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out.push_back(token[i]);
      continue;
    }
    if (i + 1 >= token.size()) return std::nullopt;
    const char next = token[++i];
    if (next == '0') {
      out.push_back('~');
    } else if (next == '1') {
      out.push_back('/');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::size_t> array_index(std::string_view token) {
  // Eighteen digits stay below 10^18, so n cannot overflow a 64-bit size_t.
  if (token.empty() || (token.size() > 1 && token.front() == '0') || token.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

const Value* find_pointer(const Value& root, std::string_view pointer) {
  const Value* at = &root;
  if (pointer.empty()) return at;
  if (pointer.front() != '/') return nullptr;
  pointer.remove_prefix(1);
  for (;;) {
    const std::size_t slash = pointer.find('/');
    // Splitting comes before unescaping, so a ~1 stays inside its token.
    const std::string_view raw = pointer.substr(0, slash);
    const auto token = unescape(raw);
    if (!token) return nullptr;
    if (const Object* o = at->as_object()) {
      at = o->find(*token);
    } else if (const Array* a = at->as_array()) {
      const auto i = array_index(*token);
      if (!i || *i >= a->size()) return nullptr;
      at = &(*a)[*i];
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    if (slash == std::string_view::npos) return at;
    pointer.remove_prefix(slash + 1);
  }
}

}  // namespace kavro::core::json
