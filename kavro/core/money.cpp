/*
 * Turns text into normalised Decimal values or CoreError failures. Both lenient readers end in
 * parse_decimal: the optional one first filters out placeholders, while the human one first strips
 * spaces and apostrophes and rewrites the separators to a plain point. Nothing is kept between
 * calls, so the readers may be called in any order.
 */
#include "kavro/core/money.hpp"

#include <string>

#include "kavro/core/result.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::core {

namespace {

// Folds only a to lower case, so b has to be passed in lower case already, as both callers do.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::string without(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

}  // namespace

std::expected<Decimal, CoreError> parse_decimal(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (!trimmed.empty()) {
    if (const auto d = Decimal::parse(trimmed)) return d->normalize();
  }
  return std::unexpected(CoreError::invalid_decimal(std::string(text)));
}

std::expected<std::optional<Decimal>, CoreError> parse_optional_decimal(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed == "-" || trimmed == "--" || equals_ascii_nocase(trimmed, "n/a") ||
      equals_ascii_nocase(trimmed, "null")) {
    return std::optional<Decimal>();
  }
  KAVRO_TRY(const Decimal d, parse_decimal(trimmed));
  return std::optional<Decimal>(d);
}

std::expected<Decimal, CoreError> parse_human_decimal(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::string_view rest = trim_white_space(text); !rest.empty();) {
    if (const std::size_t k = white_space_prefix(rest); k != 0) {
      rest.remove_prefix(k);
      continue;
    }
    if (rest.front() != '\'') cleaned.push_back(rest.front());
    rest.remove_prefix(1);
  }
  if (cleaned.empty()) return std::unexpected(CoreError::invalid_decimal(std::string(text)));

  const std::size_t last_point = cleaned.rfind('.');
  const std::size_t last_comma = cleaned.rfind(',');
  std::string rewritten;
  if (last_point != std::string::npos && last_comma != std::string::npos) {
    // With "1.234,56" the comma comes last, so the points go and the comma becomes the point,
    // giving 1234.56. Two commas after a point would leave two points, which parse_decimal
    // refuses.
    if (last_point > last_comma) {
      rewritten = without(cleaned, ',');
    } else {
      rewritten = without(cleaned, '.');
      for (char& c : rewritten) {
        if (c == ',') c = '.';
      }
    }
  } else if (last_comma != std::string::npos) {
    const std::size_t first_comma = cleaned.find(',');
    if (first_comma != last_comma) {
      rewritten = without(cleaned, ',');
    } else {
      const std::string_view before = std::string_view(cleaned).substr(0, first_comma);
      const std::string_view after = std::string_view(cleaned).substr(first_comma + 1);
      std::string_view digits = before;
      while (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
      // "12,345" has two bytes before the comma and three after, so it reads as 12345. "1234,567"
      // has four before and reads as 1234.567, and "0,500" is 0.5 because no grouped number starts
      // with a lone zero.
      const bool grouping = after.size() == 3 && !digits.empty() && digits.size() <= 3 && before != "0" &&
                            before != "-0";
      rewritten = cleaned;
      if (grouping) {
        rewritten.erase(first_comma, 1);
      } else {
        rewritten[first_comma] = '.';
      }
    }
  } else {
    rewritten = std::move(cleaned);
  }
  return parse_decimal(rewritten);
}

}  // namespace kavro::core
