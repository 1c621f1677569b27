// Generated wordings of the words with two readings: each kind composed
// from its parts, the same words where they change the question and where
// they do not, read against the plan each must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Part;
using testing::Slot;
using testing::Wording;

// The grammar's own rules: merging, languages kept apart, slips, halves.
TEST(Wordings, ComposeMergesPartsInOneLanguage) {
  const std::vector<Slot> slots = {
      {{"quanto ho fatto", "metric m=net_pnl", 'i'}, {"how much did i make", "metric m=net_pnl", 'e'}},
      {{"", ""}, {"su btc", "s=BTCUSDT", 'i'}, {"on btc", "s=BTCUSDT", 'e'}},
      {{"questo mese", "p=this_month", 'i'}, {"this month", "p=this_month", 'e'}, {"a novembre", "refuse novembre", 'i'}},
  };
  const std::vector<Wording> all = testing::compose(slots);
  // Italian: two scopes by two periods; English: two scopes by one period.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.front().text, "quanto ho fatto questo mese");
  EXPECT_EQ(all.front().want, "metric m=net_pnl p=this_month");
  for (const Wording& w : all) {
    const bool italian = w.text.starts_with("quanto");
    EXPECT_EQ(w.text.find(italian ? " on " : " su "), std::string::npos) << w.text;
  }
  EXPECT_EQ(testing::merged({"metric m=net_pnl", "m=fees s=BTCUSDT", "refuse swap", "refuse other"}), "refuse swap");
  EXPECT_EQ(testing::merged({"metric m=net_pnl", "ranking g=symbol", "m=avg_duration"}),
            "ranking m=avg_duration g=symbol");
  EXPECT_EQ(testing::compose(slots, 3, 5).size(), 3u);
  EXPECT_EQ(testing::compose(slots, 3, 5).front().text, testing::compose(slots, 3, 5).front().text);
}

TEST(Wordings, SlipsAndHalves) {
  const std::vector<std::string> s = testing::slips_of("commissioni");
  EXPECT_NE(std::ranges::find(s, "comissioni"), s.end());
  EXPECT_NE(std::ranges::find(s, "commissionni"), s.end());
  EXPECT_EQ(std::ranges::find(s, "ocmmissioni"), s.end()) << "the first letter is kept";
  EXPECT_TRUE(testing::slips_of("pnl").empty());
  EXPECT_EQ(testing::replace_word("pnl su btc e btcusdt", "btc", "eth"), "pnl su eth e btcusdt");
  std::size_t held = 0;
  for (int i = 0; i < 1000; ++i) held += testing::held_out("domanda " + std::to_string(i), 121) ? 1 : 0;
  EXPECT_GT(held, 400u);
  EXPECT_LT(held, 600u);
  // The expectation is checked field by field, accounts by a word of their name.
  const KnownNames names = testing::demo_names();
  const ParsedQuestion r = parse_question("pnl del conto prop su btc", names);
  EXPECT_EQ(testing::mismatch(r, "metric m=net_pnl s=BTCUSDT a=prop"), "") << testing::summary(r);
  EXPECT_NE(testing::mismatch(r, "metric m=net_pnl s=BTCUSDT"), "");
  EXPECT_NE(testing::mismatch(r, "refuse"), "");
}

}  // namespace
}  // namespace kavro::intel
