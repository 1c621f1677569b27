/*
 * Runs format_decimal_it over a table of values, covering rounding of halves on both sides of
 * zero, grouping, padding and the sign.
 */
#include "kavro/intel/format.hpp"

#include <gtest/gtest.h>

namespace kavro::intel {
namespace {

// Dereferences the parse result, so each case needs a valid decimal.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

TEST(FormatDecimalIt, RoundsHalfAwayGroupsAndPads) {
  struct Case {
    const char* value;
    std::uint32_t places;
    const char* text;
  };
  // A negative zero, given as "-0.0", must come out without a sign, and grouping must not count
  // the sign as a digit: -1234567 has its first dot after the 1.
  const Case cases[] = {
      {"1234567.891", 2, "1.234.567,89"},
      {"-1234.5", 2, "\u22121.234,50"},
      {"-0.004", 2, "0,00"},
      {"999.995", 2, "1.000,00"},
      {"12", 2, "12,00"},
      {"1000", 0, "1.000"},
      {"100", 0, "100"},
      {"0.04234", 3, "0,042"},
      {"2.345", 2, "2,35"},
      {"-2.345", 2, "\u22122,35"},
      {"2.5", 0, "3"},
      {"-2.5", 0, "\u22123"},
      {"-0.0", 1, "0,0"},
      {"123456", 0, "123.456"},
      {"-1234567", 0, "\u22121.234.567"},
      {"55.25", 1, "55,3"},
      {"0.5", 1, "0,5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_decimal_it(dec(c.value), c.places), c.text) << c.value << " " << c.places;
  }
}

}  // namespace
}  // namespace kavro::intel
