// Generated wordings of two classes of comparing: a ranking by the holding
// time said as a span ("dalla più breve alla più lunga", "from shortest to
// longest"), whose order is its first end's, while two lengths not so
// linked are two rankings and refused; and every account of the view
// named in a ranking by account ("il crypto o il prop?"), which are the
// accounts compared and no restriction; worse or better said of groups
// ("quale coppia è andata peggio"), which set the order; and strategies
// that became worse ("which strategies got worse"), their trend.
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

constexpr std::uint64_t kSeed = 9121;
const core::NaiveDate kToday{2026, 12, 15};

void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed) {
  testing::expect_class(name, testing::and_slips(plain, slip_seed), kSeed, kToday);
}

const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"this year", "p=this_year", 'e'}};

// ===================== a span of lengths =====================
std::vector<Wording> length_span_words() {
  std::vector<Wording> out;
  const Slot it_head = {{"durata media per simbolo", "ranking m=avg_duration g=symbol"},
                        {"durata media per sessione", "ranking m=avg_duration g=session"},
                        {"durata media dei trade per strategia", "ranking m=avg_duration g=strategy"},
                        {"tempo medio in posizione per simbolo", "ranking m=avg_duration g=symbol"}};
  const Slot it_span = {{"dalla piu breve alla piu lunga", "o=asc"}, {"dalla piu corta alla piu lunga", "o=asc"},
                        {"dalla piu lunga alla piu breve", "o=desc"}, {"dalla piu lunga alla piu corta", "o=desc"},
                        {", dalla piu breve alla piu lunga", "o=asc"}};
  add(out, testing::compose({it_head, it_span, kPeriods, {{"", "", 'i'}}}));
  const Slot en_head = {{"average hold time by symbol", "ranking m=avg_duration g=symbol"},
                        {"average holding time by session", "ranking m=avg_duration g=session"},
                        {"avg duration per strategy", "ranking m=avg_duration g=strategy"}};
  const Slot en_span = {{"from shortest to longest", "o=asc"}, {"shortest to longest", "o=asc"},
                        {"from longest to shortest", "o=desc"}, {", longest to shortest", "o=desc"}};
  add(out, testing::compose({en_head, en_span, kPeriods, {{"", "", 'e'}}}));
  // Two lengths not linked as a span ask for two rankings.
  const Slot two = {{"quale simbolo ha i trade piu brevi e quale i piu lunghi", "refuse", 'i'},
                    {"which symbol has the shortest and which the longest trades", "refuse", 'e'},
                    {"which symbol has the shortest and longest trades", "refuse", 'e'}};
  add(out, testing::compose({two}));
  return out;
}

// ===================== every account compared =====================
std::vector<Wording> all_accounts_words() {
  std::vector<Wording> out;
  const Slot it_ask = {{"quale conto ha fatto di piu", "ranking m=net_pnl g=account o=desc"},
                       {"quale conto rende di piu", "ranking m=net_pnl g=account o=desc"},
                       {"quale conto ha il win rate piu alto", "ranking m=win_rate g=account o=desc"},
                       {"quale conto ha pagato piu commissioni", "ranking m=fees g=account o=desc"}};
  const Slot it_both = {{"il crypto o il prop?", ""}, {"tra il conto crypto e il conto prop", ""},
                        {"crypto o prop", ""}, {"il conto prop o quello crypto", ""}};
  add(out, testing::compose({it_ask, it_both, kPeriods, {{"", "", 'i'}}}));
  const Slot en_ask = {{"which account made more", "ranking m=net_pnl g=account o=desc"},
                       {"which account has the higher win rate", "ranking m=win_rate g=account o=desc"},
                       {"which account paid more fees", "ranking m=fees g=account o=desc"}};
  const Slot en_both = {{"the crypto or the prop one?", ""}, {"crypto or prop", ""},
                        {"between the crypto account and the prop account", ""}};
  add(out, testing::compose({en_ask, en_both, kPeriods, {{"", "", 'e'}}}));
  // One account named is its scope.
  const Slot one = {{"win rate by symbol on the prop account", "ranking m=win_rate g=symbol a=P", 'e'},
                    {"pnl per simbolo sul conto crypto", "ranking m=net_pnl g=symbol a=C", 'i'},
                    {"pnl on the crypto account", "metric m=net_pnl a=C", 'e'}};
  add(out, testing::compose({one, kPeriods}));
  return out;
}

// ===================== worse and better as a ranking's order =====================
std::vector<Wording> worse_better_words() {
  std::vector<Wording> out;
  const Slot it_which = {{"quale coppia", "g=symbol"}, {"quale simbolo", "g=symbol"}, {"quale sessione", "g=session"},
                         {"quale strategia", "g=strategy"}, {"quale giorno", "g=weekday"}};
  const Slot it_how = {{"e andata peggio", "o=asc"}, {"e andata male", "o=asc"}, {"rende peggio", "o=asc"},
                       {"e andata meglio", "o=desc"}, {"rende meglio", "o=desc"}};
  add(out, testing::compose({it_which, it_how, kPeriods, {{"", "ranking m=net_pnl l=1", 'i'}}}));
  // "quale strategia va peggio" is also the strategies' trend: only the other groups here.
  const Slot it_goes = {{"va peggio", "o=asc"}, {"va meglio", "o=desc"}};
  add(out, testing::compose({{it_which.begin(), it_which.begin() + 3}, it_goes, kPeriods,
                             {{"", "ranking m=net_pnl l=1", 'i'}}}));
  const Slot en_which = {{"which pair", "g=symbol"}, {"which symbol", "g=symbol"}, {"which session", "g=session"},
                         {"which strategy", "g=strategy"}};
  const Slot en_how = {{"did worse", "o=asc"}, {"performed worse", "o=asc"}, {"did better", "o=desc"},
                       {"performed better", "o=desc"}};
  add(out, testing::compose({en_which, en_how, kPeriods, {{"", "ranking m=net_pnl l=1", 'e'}}}));
  // With no groups, how a period went is its result.
  const Slot went = {{"e andata male questo mese?", "metric m=net_pnl p=this_month", 'i'},
                     {"com e andata la settimana scorsa", "metric m=net_pnl p=last_week", 'i'},
                     {"quanto ho fatto per ora", "metric m=net_pnl", 'i'},
                     // Right after a figure "per ora" is by the hour or so far.
                     {"pnl per ora", "refuse per ora", 'i'},
                     {"win rate per ora", "refuse per ora", 'i'},
                     {"pnl per ora del giorno", "ranking m=net_pnl g=hour", 'i'}};
  add(out, testing::compose({went}));
  return out;
}

// ===================== strategies become worse or better =====================
// Worse or better with a verb of becoming is a change over time: the
// strategies' trend for worse, refused for better alone; worse of a period
// ("did worse this month") ranks them.
std::vector<Wording> became_words() {
  std::vector<Wording> out;
  const Slot en_which = {{"which strategies", ""}, {"which setups", ""}, {"which strategy", ""},
                         {"have any of my strategies", ""}, {"did any of my setups", ""}};
  const Slot en_worse = {{"got worse", "trend"}, {"gotten worse", "trend"}, {"became worse", "trend"},
                         {"get worse", "trend"}, {"got weaker", "trend"}, {"got better", "refuse got better"},
                         {"gotten better", "refuse gotten better"}, {"improved", "refuse improved"}};
  const Slot en_scope = {{"", ""}, {"on the crypto account", "a=C"}, {"on the prop account", "a=P"}};
  add(out, testing::compose({en_which, en_worse, en_scope, {{"", "", 'e'}}}));
  const Slot it_which = {{"quali strategie sono", ""}, {"quale strategia e", ""}, {"quali setup sono", ""}};
  const Slot it_worse = {{"peggiorate", "trend"}, {"peggiorata", "trend"}, {"migliorate", "refuse migliorate"},
                         {"migliorata", "refuse migliorata"}};
  const Slot it_scope = {{"", ""}, {"sul conto crypto", "a=C"}, {"sul conto prop", "a=P"}};
  add(out, testing::compose({it_which, it_worse, it_scope, {{"", "", 'i'}}}));
  const Slot ranked = {{"which strategies did worse this month", "ranking m=net_pnl g=strategy o=asc l=1 p=this_month", 'e'},
                       {"which strategy performed worse last month", "ranking m=net_pnl g=strategy o=asc l=1 p=last_month", 'e'},
                       {"quale strategia e andata peggio questo mese", "ranking m=net_pnl g=strategy o=asc l=1 p=this_month", 'i'}};
  add(out, testing::compose({ranked}));
  return out;
}

}  // namespace

TEST(GeneratedCompare, StrategiesBecomeWorseOrBetter) { expect_class("strategies became", became_words(), 9); }
TEST(GeneratedCompare, WorseAndBetterAsTheOrder) { expect_class("worse and better", worse_better_words(), 7); }
TEST(GeneratedCompare, LengthsSaidAsASpan) { expect_class("length spans", length_span_words(), 3); }
TEST(GeneratedCompare, EveryAccountCompared) { expect_class("every account compared", all_accounts_words(), 5); }

}  // namespace kavro::intel
