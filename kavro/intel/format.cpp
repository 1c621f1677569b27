/*
 * Writes numbers as Italian text in two stages: the decimal is rounded first, then its plain
 * digits are regrouped as text, so no floating point is involved. Counts and decimals share one
 * grouping helper.
 */
#include "kavro/intel/format.hpp"

#include <string_view>

namespace kavro::intel {

namespace {

// Expects bare digits, with no sign or point. A dot goes in wherever a multiple of three digits
// remains: for 1234567 before the 2 and the 5.
void append_grouped(std::string& out, std::string_view digits) {
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0 && (n - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
}

}  // namespace

std::string count_it(std::uint64_t n) {
  std::string out;
  append_grouped(out, std::to_string(n));
  return out;
}

std::string trades_it(std::uint64_t n, bool closed) {
  std::string out = count_it(n);
  out += n == 1 ? " operazione" : " operazioni";
  if (closed) out += n == 1 ? " chiusa" : " chiuse";
  return out;
}

std::string format_decimal_it(const core::Decimal& value, std::uint32_t places) {
  // Keeps the request within the scale a decimal can have.
  if (places > core::Decimal::kMaxScale) places = core::Decimal::kMaxScale;
  const core::Decimal rounded = value.round_dp(places, core::RoundingMode::HalfAwayFromZero);
  // Plain digits of the magnitude at the rounded value's own scale.
  const std::string plain = rounded.abs().to_string();
  // Without a point, find gives npos and substr takes the whole text as integer digits.
  const std::size_t point = plain.find('.');
  const std::string_view int_digits = std::string_view(plain).substr(0, point);
  const std::string_view frac_digits =
      point == std::string::npos ? std::string_view() : std::string_view(plain).substr(point + 1);

  std::string out;
  out.reserve(plain.size() + plain.size() / 3 + places + 4);
  // The sign is read after rounding, so -0.004 at two places has none.
  if (rounded.is_negative()) out += "\u2212";
  append_grouped(out, int_digits);
  if (places > 0) {
    out.push_back(',');
    out.append(frac_digits);
    // Rounding left at most places decimals, so the subtraction can't wrap; 12 at two places gets
    // two zeros.
    out.append(places - frac_digits.size(), '0');
  }
  return out;
}

}  // namespace kavro::intel
