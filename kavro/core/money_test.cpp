/*
 * Checks the three decimal readers and the white-space trimming they depend on. The reader tests
 * are tables of input and expected text: outcome flattens a result, whether value, missing value
 * or error, into one string, so a row covers success and failure alike. Expected values are
 * therefore in normalised form, and error rows also pin down which version of the text the error
 * carries.
 */
#include "kavro/core/money.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kavro/core/white_space.hpp"

namespace kavro::core {
namespace {

// "ok:<decimal>" or "err:<display text>".
template <typename T>
std::string outcome(const std::expected<T, CoreError>& r) {
  // The error has to be handled first, because the value of a failed std::expected must not be
  // read.
  if (!r) return "err:" + r.error().display();
  // The branch that is not taken is discarded at compile time, so a plain Decimal needs no
  // has_value and an optional one no to_string of its own.
  if constexpr (std::is_same_v<T, std::optional<Decimal>>) {
    return r->has_value() ? "ok:" + (*r)->to_string() : "ok:none";
  } else {
    return "ok:" + r->to_string();
  }
}

TEST(ParseDecimal, MachineWrittenNumbers) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The rows with a comma or an inner space must fail here although parse_human_decimal accepts
  // such input: this reader does not interpret grouping. The errors for "   " and " 1,5 " keep
  // their outer spaces, which shows that the untrimmed argument is reported.
  const Case cases[] = {
      {"1.500", "ok:1.5"},
      {"-0.00", "ok:0"},
      {"  42  ", "ok:42"},
      {"\t\n42\r\v\f", "ok:42"},
      {"\u00a0\u3000-7.50\u2009\u202f", "ok:-7.5"},
      {"1.5e3", "ok:1500"},
      {"2E-4", "ok:0.0002"},
      {"1.50e1", "ok:15"},
      {"+3.10", "ok:3.1"},
      {"1e-29", "err:invalid decimal '1e-29'"},
      {"1e29", "err:invalid decimal '1e29'"},
      {"", "err:invalid decimal ''"},
      {"   ", "err:invalid decimal '   '"},
      {" 1,5 ", "err:invalid decimal ' 1,5 '"},
      {"1,5", "err:invalid decimal '1,5'"},
      {"1 000", "err:invalid decimal '1 000'"},
      {"\u200b1", "err:invalid decimal '\u200b1'"},  // zero-width space is not white space
      {"abc", "err:invalid decimal 'abc'"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_decimal(c.in)), c.out) << "input: [" << c.in << "]";
}

TEST(ParseOptionalDecimal, PlaceholdersGiveNoValue) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // One or two hyphens count as a placeholder, while three go on to parse_decimal and fail. "0"
  // must stay a value and not turn into none.
  const Case cases[] = {
      {"", "ok:none"},
      {" ", "ok:none"},
      {"-", "ok:none"},
      {"--", "ok:none"},
      {" N/A ", "ok:none"},
      {" null ", "ok:none"},
      {"NULL", "ok:none"},
      {"Null", "ok:none"},
      {"n/A", "ok:none"},
      {"0", "ok:0"},
      {" 12.50 ", "ok:12.5"},
      {"n.a.", "err:invalid decimal 'n.a.'"},
      {" n.a. ", "err:invalid decimal 'n.a.'"},  // the trimmed text
      {"---", "err:invalid decimal '---'"},
      {"none", "err:invalid decimal 'none'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_optional_decimal(c.in)), c.out) << "input: [" << c.in << "]";
  }
}

TEST(ParseHumanDecimal, GroupingAndSeparators) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Several rows sit on either side of the single-comma rule: "123,456" is grouped and "1234,567"
  // is not, "1,500" is grouped and "1,5000" is not. In "$1,500" the currency sign counts as a byte
  // before the comma, so the comma is still deleted and the error shows "$1500".
  const Case cases[] = {
      {"1 234,56", "ok:1234.56"},
      {"1.234,56", "ok:1234.56"},
      {"1,234.56", "ok:1234.56"},
      {"1'234.56", "ok:1234.56"},
      {"1,500", "ok:1500"},
      {"-1,500", "ok:-1500"},
      {"--1,500", "err:invalid decimal '--1500'"},  // leading signs are not counted as digits
      {"12,345", "ok:12345"},
      {"123,456", "ok:123456"},
      {"1234,567", "ok:1234.567"},
      {"0,500", "ok:0.5"},
      {"-0,500", "ok:-0.5"},
      {"1,5", "ok:1.5"},
      {"1,50", "ok:1.5"},
      {"1,5000", "ok:1.5"},
      {"1,234,567", "ok:1234567"},
      {"1,23,4", "ok:1234"},
      {"1.234", "ok:1.234"},
      {"1.234.567", "err:invalid decimal '1.234.567'"},
      {"1.234.567,89", "ok:1234567.89"},
      {"1,234,567.89", "ok:1234567.89"},
      {"$1,500", "err:invalid decimal '$1500'"},
      {"1\u202f234,5", "ok:1234.5"},
      {"1\u00a0234\u2007567", "ok:1234567"},
      {"\t12 345 678,9 \n", "ok:12345678.9"},
      {"1\u2019234", "err:invalid decimal '1\u2019234'"},  // the typographic apostrophe stays
      {",5", "err:invalid decimal '.5'"},
      {"   ", "err:invalid decimal '   '"},  // nothing left: the input as passed
      {" ' ' ", "err:invalid decimal ' ' ' '"},
      {"1e3", "ok:1000"},
      {"abc", "err:invalid decimal 'abc'"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_human_decimal(c.in)), c.out) << "input: [" << c.in << "]";
}

TEST(WhiteSpace, EveryUnicodeWhiteSpaceCharacterIsTrimmed) {
  const std::string_view spaces[] = {"\t",       "\n",       "\v",       "\f",       "\r",       " ",
                                     "\u0085",   "\u00a0",   "\u1680",   "\u2000",   "\u2001",   "\u2002",
                                     "\u2003",   "\u2004",   "\u2005",   "\u2006",   "\u2007",   "\u2008",
                                     "\u2009",   "\u200a",   "\u2028",   "\u2029",   "\u202f",   "\u205f",
                                     "\u3000"};
  for (auto s : spaces) {
    // One space goes in front and two behind, so trimming from the end has to repeat and not stop
    // after one character.
    const std::string t = std::string(s) + "x" + std::string(s) + std::string(s);
    EXPECT_EQ(trim_white_space(t), "x") << "code point bytes: " << t.size();
  }
  // These characters look like spaces or have encodings close to one. U+3001, for example, differs
  // from the ideographic space U+3000 only in its last UTF-8 byte, so a match on leading bytes
  // alone would wrongly remove it.
  const std::string_view kept[] = {"\u200b", "\u2060", "\ufeff", "\u180e", "\u00ad", "\u2019", "\u3001"};
  for (auto s : kept) {
    const std::string t = std::string(s) + "x" + std::string(s);
    EXPECT_EQ(trim_white_space(t), t);
  }
}

}  // namespace
}  // namespace kavro::core
