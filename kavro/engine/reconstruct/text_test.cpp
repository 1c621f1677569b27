/*
 * Checks currency_eq against hand-picked pairs and then against a plain reference that trims both
 * codes in full before comparing. The random half matters because currency_eq has two shortcuts,
 * one for identical strings and one for codes with visible ASCII at both ends, and the generated
 * codes fall on both sides of them.
 */
#include "kavro/engine/reconstruct/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kavro/core/white_space.hpp"

namespace kavro::engine {
namespace {

TEST(CurrencyEq, TrimsUnicodeWhiteSpaceAndFoldsAsciiCaseOnly) {
  EXPECT_TRUE(currency_eq("USDT", "usdt"));
  EXPECT_TRUE(currency_eq(" USDT\t", "\u00a0usdT\u3000"));
  EXPECT_TRUE(currency_eq("", " \u2003 "));
  EXPECT_FALSE(currency_eq("USDT", "USD"));
  // Only the ends are trimmed, so the inner space stays and the lengths differ, 5 against 4.
  EXPECT_FALSE(currency_eq("US DT", "USDT"));
  // No folding beyond A-Z: accented letters and the zero-width space stay.
  EXPECT_FALSE(currency_eq("\u00c9UR", "\u00e9ur"));
  EXPECT_FALSE(currency_eq("\u200bUSD", "USD"));
}

TEST(CurrencyEq, SameAsComparingTheTrimmedCodes) {
  // "~" is 0x7E, the last byte the trimming shortcut accepts, and "\x7f" the first above it that
  // it refuses.
  const std::vector<std::string> pieces = {"U", "s", "d", "T", "e", "1", "-", "~", " ", "\t", "\r", "\x0b",
                                           "\x1f", "\x7f", "\u00a0", "\u0085", "\u00e9", "\u00c9", "\u1680",
                                           "\u2000", "\u200b", "\u2029", "\u202f", "\u205f", "\u3000"};
  const auto reference = [](std::string_view a, std::string_view b) {
    return ascii_iequals(core::trim_white_space(a), core::trim_white_space(b));
  };
  std::mt19937_64 rng(4104);
  const auto code = [&] {
    std::string s;
    // Zero to four pieces, so the empty code occurs too.
    for (std::size_t k = rng() % 5; k > 0; --k) s += pieces[rng() % pieces.size()];
    return s;
  };
  std::size_t equal = 0;
  for (int round = 0; round < 20'000; ++round) {
    const std::string a = code();
    // Half the time the other code is the first with its ends and letter
    // case changed, so that equal pairs are frequent.
    std::string b = a;
    if (rng() % 2 == 0) {
      b = code();
    } else {
      for (char& c : b) {
        if (rng() % 2 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // The added pieces need not be white space, so this branch also yields unequal pairs.
      b = pieces[rng() % pieces.size()] + b + pieces[rng() % pieces.size()];
    }
    const bool want = reference(a, b);
    equal += want ? 1 : 0;
    ASSERT_EQ(currency_eq(a, b), want) << "'" << a << "' '" << b << "'";
    ASSERT_EQ(currency_eq(b, a), want) << "'" << b << "' '" << a << "'";
  }
  // Without enough equal pairs the loop would hardly test the true result.
  EXPECT_GT(equal, 2'000u);
}

}  // namespace
}  // namespace kavro::engine
