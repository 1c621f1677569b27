// Generated wordings of two classes: the result spelt out ("profit and
// loss", "profit & loss", "profit/loss", "profitti e perdite") beside a
// ranking or a list of trades reads as P&L does, its loss the figure's own
// word and no order of a loss (the highest first unless the lowest or the
// worst is asked), while a loss said apart still ranks the largest first;
// and what is left ("quanto mi resta", "quanto mi rimane sul conto", "how
// much is left in my account"), which asks what the account holds, a
// balance no plan holds, refused naming the word on a view of one account
// and of two, while what is left in one's pocket or after the costs is
// still the result.
// Each class has its negative cases, split in two halves by a fixed hash.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/class_reading.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Slot;
using testing::Wording;
using testing::add;

constexpr std::uint64_t kSeed = 12602;
const core::NaiveDate kToday{2026, 12, 15};

const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"this year", "p=this_year", 'e'}};


// Every spelling of the result, in both languages.
const Slot kSpellings = {{"pnl", ""},
                         {"p&l", ""},
                         {"P&L", ""},
                         {"PnL", ""},
                         {"profit and loss", ""},
                         {"profit & loss", ""},
                         {"Profit & Loss", ""},
                         {"profit/loss", ""},
                         {"profit-and-loss", ""},
                         {"profitti e perdite", "", 'i'}};

// ===================== the result spelt out, ranked or listed =====================
std::vector<Wording> spelt_result_words() {
  std::vector<Wording> out;
  const Slot it_by = {{"per simbolo", "ranking m=net_pnl g=symbol o=desc"},
                      {"per mercato", "ranking m=net_pnl g=market o=desc"},
                      {"per strategia", "ranking m=net_pnl g=strategy o=desc"},
                      {"per conto", "ranking m=net_pnl g=account o=desc"}};
  add(out, testing::compose({kSpellings, it_by, kPeriods, {{"", "", 'i'}}}));
  const Slot it_group = {{"simbolo con", "ranking m=net_pnl g=symbol"},
                         {"mercato con", "ranking m=net_pnl g=market"},
                         {"strategia con", "ranking m=net_pnl g=strategy"},
                         {"quale simbolo ha il", "ranking m=net_pnl g=symbol"}};
  const Slot it_order = {{"piu alto", "o=desc"}, {"più alto", "o=desc"}, {"migliore", "o=desc"},
                         {"più basso", "o=asc"}, {"piu basso", "o=asc"}, {"peggiore", "o=asc"}};
  add(out, testing::compose({it_group, kSpellings, it_order, kPeriods, {{"", "", 'i'}}}));
  const Slot en_by = {{"by symbol", "ranking m=net_pnl g=symbol o=desc"},
                      {"by strategy", "ranking m=net_pnl g=strategy o=desc"},
                      {"by account", "ranking m=net_pnl g=account o=desc"},
                      {"per symbol", "ranking m=net_pnl g=symbol o=desc"}};
  add(out, testing::compose({kSpellings, en_by, kPeriods, {{"", "", 'e'}}}));
  const Slot en_group = {{"which symbol has the", "ranking m=net_pnl g=symbol"},
                         {"which strategy has the", "ranking m=net_pnl g=strategy"},
                         {"which account has the", "ranking m=net_pnl g=account"},
                         {"symbol with the", "ranking m=net_pnl g=symbol"}};
  const Slot en_order = {{"highest", "o=desc"}, {"best", "o=desc"}, {"lowest", "o=asc"}, {"worst", "o=asc"}};
  add(out, testing::compose({en_group, en_order, kSpellings, kPeriods, {{"", "", 'e'}}}));
  // Lists of trades by the result.
  const Slot it_top = {{"i 5 trade migliori per", "top m=net_pnl o=desc l=5"},
                       {"le 3 operazioni migliori per", "top m=net_pnl o=desc l=3"},
                       {"i 3 trade peggiori per", "top m=net_pnl o=asc l=3"},
                       {"le 5 operazioni peggiori per", "top m=net_pnl o=asc l=5"}};
  add(out, testing::compose({it_top, kSpellings, kPeriods, {{"", "", 'i'}}}));
  const Slot en_top = {{"top 5 trades by", "top m=net_pnl o=desc l=5"},
                       {"my 3 best trades by", "top m=net_pnl o=desc l=3"},
                       {"my 3 worst trades by", "top m=net_pnl o=asc l=3"},
                       {"the 5 worst trades by", "top m=net_pnl o=asc l=5"}};
  add(out, testing::compose({en_top, kSpellings, kPeriods, {{"", "", 'e'}}}));
  // A loss said apart from the figure's words still ranks the largest loss
  // first, the lowest result.
  const Slot loss = {{"quale simbolo ha la perdita piu grande", "ranking m=net_pnl g=symbol o=asc", 'i'},
                     {"quale strategia mi fa perdere di piu", "ranking m=net_pnl g=strategy o=asc", 'i'},
                     {"le mie perdite maggiori", "top m=net_pnl o=asc", 'i'},
                     {"which symbol has the largest loss", "ranking m=net_pnl g=symbol o=asc", 'e'},
                     {"which account loses the most", "ranking m=net_pnl g=account o=asc", 'e'},
                     {"my 3 largest losses", "top m=net_pnl o=asc l=3", 'e'},
                     {"where do i lose the most", "ranking m=net_pnl g=symbol o=asc", 'e'}};
  add(out, testing::compose({loss, kPeriods}));
  return out;
}

// ===================== what is left in the account =====================
std::vector<Wording> left_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quanto mi resta", "refuse resta"}, {"quanto mi rimane", "refuse rimane"},
                       {"cosa mi resta", "refuse resta"},   {"che cosa mi rimane", "refuse rimane"},
                       {"quanto resta", "refuse resta"},    {"quanto rimane", "refuse rimane"},
                       {"dimmi quanto mi resta", "refuse resta"}};
  const Slot it_where = {{"", ""}, {"sul conto", ""}, {"sul mio conto", ""}, {"nel conto", ""}, {"oggi", ""},
                         {"questo mese", ""}};
  add(out, testing::compose({it_ask, it_where, {{"", "", 'i'}, {"?", "", 'i'}}}));
  const Slot en_ask = {{"how much do i have left", "refuse left"}, {"how much is left", "refuse left"},
                       {"what is left", "refuse left"},            {"what's left", "refuse left"},
                       {"how much have i got left", "refuse left"}};
  const Slot en_where = {{"", ""}, {"in my account", ""}, {"on the account", ""}, {"today", ""}};
  add(out, testing::compose({en_ask, en_where, {{"", "", 'e'}, {"?", "", 'e'}}}));
  // Left in one's pocket or after the costs is what was made.
  const Slot kept = {{"quanto mi resta in tasca", "metric m=net_pnl", 'i'},
                     {"quanto mi rimane in tasca", "metric m=net_pnl", 'i'},
                     {"quanto mi resta dopo le commissioni", "metric m=net_pnl", 'i'},
                     {"quanto mi rimane dopo i costi", "metric m=net_pnl", 'i'},
                     {"what did i keep", "metric m=net_pnl", 'e'}};
  add(out, testing::compose({kept, kPeriods}));
  return out;
}

// Left on a named account of two: refused all the same; its result answered.
std::vector<Wording> named_account_left_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quanto mi resta", "refuse resta"}, {"quanto mi rimane", "refuse rimane"},
                       {"quanto ho guadagnato", "metric m=net_pnl"}, {"quanto mi resta in tasca", "metric m=net_pnl"}};
  const Slot it_where = {{"sul conto challenge", "a=P"}, {"sul conto prop", "a=P"}, {"sul conto crypto", "a=C"}};
  add(out, testing::compose({it_ask, it_where, {{"", "", 'i'}, {"?", "", 'i'}}}));
  return out;
}

}  // namespace

TEST(GeneratedSpellings, TheResultSpeltOutRanksAsPnlDoes) {
  // Slips in the spelling's own words; a slip in an order word is another class's.
  const std::vector<Wording> words = spelt_result_words();
  testing::expect_class("the result spelt out",
                        testing::joined({words, testing::slips_in(words, {"profitti", "perdite", "profit"}, 3)}), kSeed,
                        kToday);
  testing::expect_class("the result spelt out, one statement", spelt_result_words(), kSeed, kToday, testing::statement_names());
}

TEST(GeneratedSpellings, WhatIsLeftInTheAccountIsRefusedByItsWord) {
  testing::expect_class("what is left, two accounts", testing::and_slips(left_words(), 5), kSeed, kToday);
  testing::expect_class("what is left, one account", testing::and_slips(left_words(), 7), kSeed, kToday, testing::statement_names());
  testing::expect_class("what is left on a named account", testing::and_slips(named_account_left_words(), 9), kSeed,
                        kToday);
}

}  // namespace kavro::intel
