/*
 * Renders a read error as text and turns a byte offset into the line and column such a text names.
 */
#include "kavro/core/json/error.hpp"

#include <algorithm>
#include <string>

namespace kavro::core::json {

std::string Error::display() const {
  if (!position) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(position->line);
  out += " column ";
  out += std::to_string(position->column);
  return out;
}

Position position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position pos;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = offset - line_start;
  return pos;
}

}  // namespace kavro::core::json
