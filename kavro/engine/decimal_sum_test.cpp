#include "kavro/engine/decimal_sum.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

using core::Decimal;

// The running sum against the Decimal additions it stands for, compared by
// representation (scale and sign of zero included), on runs of one scale, of
// mixed scales, of amounts near the 96-bit limit (where Decimal rounds) and
// with terms left out.
TEST(DecimalSum, SameAsAddingOneAfterTheOther) {
  std::mt19937_64 gen(31);
  const auto check = [](const std::vector<std::pair<Decimal, bool>>& terms, const std::string& what) {
    Decimal want;
    DecimalSum got;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (terms[i].second) want = want + terms[i].first;
      got.add_if(terms[i].first, terms[i].second);
      ASSERT_TRUE(got.value().identical(want)) << what << " after " << i << ": " << got.value().to_string() << " vs "
                                               << want.to_string();
    }
  };
  std::uniform_int_distribution<std::int64_t> cents(-5'000'000, 5'000'000);
  std::uniform_int_distribution<int> scale(0, 8);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int run = 0; run < 40; ++run) {
    std::vector<std::pair<Decimal, bool>> same, mixed;
    for (int i = 0; i < 300; ++i) {
      same.emplace_back(Decimal::from_scaled(cents(gen), 2), coin(gen) != 0);
      mixed.emplace_back(Decimal::from_scaled(cents(gen), static_cast<std::uint32_t>(scale(gen))), coin(gen) != 0);
    }
    check(same, "one scale");
    check(mixed, "mixed scales");
  }
  // Near 2^96 - 1 = 79228162514264337593543950335: the integer would pass
  // the limit and the sum goes on as Decimal, rounding as it rounds.
  const Decimal big = *Decimal::parse("39614081257132168796771975168");
  const Decimal fine = *Decimal::parse("0.000000000000000001");
  check({{big, true},
         {fine, true},
         {*Decimal::parse("12345678901234567890123456.5"), true},
         {Decimal::from_scaled(-7, 1), true},
         {fine, true}},
        "limit");
  check({{*Decimal::parse("-39614081257132168796771975.168"), true}, {*Decimal::parse("-0.5"), true},
         {*Decimal::parse("-39614081257132168796771975.169"), true}},
        "limit below zero");
  check({{*Decimal::parse("7922816251426433759354395033.5"), true}, {*Decimal::parse("0.05"), true},
         {*Decimal::parse("-1"), true}},
        "rescale past the limit");
  // Zeros: a negative zero adds nothing and the sum of opposites is +0 at the larger scale.
  check({{*Decimal::parse("-0.000"), true}, {*Decimal::parse("1.5"), true}, {*Decimal::parse("-1.50"), true}},
        "zeros");
  check({{*Decimal::parse("-0.00"), false}}, "nothing taken");
}

}  // namespace
}  // namespace kavro::engine
