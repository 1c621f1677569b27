// Generated wordings of three classes where a word of a figure or of a
// list meets the trades it is said of: a share of the trades said without
// the wins ("what % of my trades are long"), which is no win rate and is
// refused naming the share; a single best or worst trade beside groups
// ("best trade per symbol", "which session had my worst trade"), which no
// ranking of the groups' results answers and is refused; and the most made
// or lost "in one trade", a list of one.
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
using testing::add_each;

constexpr std::uint64_t kSeed = 7121;
const core::NaiveDate kToday{2026, 12, 15};

void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed) {
  testing::expect_class(name, testing::and_slips(plain, slip_seed), kSeed, kToday);
}

const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"l anno scorso", "p=last_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"last year", "p=last_year", 'e'}};

// ===================== a share of the trades =====================
std::vector<Wording> share_words() {
  std::vector<Wording> out;
  const Slot en_ask = {{"what", ""}, {"", ""}, {"tell me what", ""}, {"quick q: what", ""}};
  const Slot en_share = {{"percentage of my trades", "refuse percentage of my trades"},
                         {"percent of my trades", "refuse percent of my trades"},
                         {"% of my trades", "refuse % of my trades"},
                         {"percentage of trades", "refuse percentage of trades"},
                         {"percent of trades", "refuse percent of trades"}};
  const Slot en_what = {{"are long", ""}, {"are shorts", ""}, {"were on btc", ""}, {"are on gold", ""},
                        {"were in the london session", ""}, {"are eurusd", ""}, {"were longs", ""}};
  add(out, testing::compose({en_ask, en_share, en_what, kPeriods, {{"", "", 'e'}}}, 260, 3));
  const Slot it_ask = {{"che", ""}, {"qual e la", ""}, {"", ""}, {"dimmi la", ""}};
  const Slot it_share = {{"percentuale dei miei trade", "refuse percentuale dei miei trade"},
                         {"percentuale delle mie operazioni", "refuse percentuale delle mie operazioni"},
                         {"percentuale dei trade", "refuse percentuale dei trade"},
                         {"percentuale di operazioni", "refuse percentuale di operazioni"}};
  const Slot it_what = {{"e long", ""}, {"sono short", ""}, {"su btc", ""}, {"sull oro", ""},
                        {"nella sessione di londra", ""}, {"su eurusd", ""}};
  add(out, testing::compose({it_ask, it_share, it_what, kPeriods, {{"", "", 'i'}}}, 200, 5));
  // With the wins said, the same shares are the win rate.
  const Slot wins = {{"what percentage of my trades are winners", "metric m=win_rate", 'e'},
                     {"what % of my trades are profitable", "metric m=win_rate", 'e'},
                     {"percent of my trades that end green", "metric m=win_rate", 'e'},
                     {"percentage of trades won on btc", "metric m=win_rate s=BTCUSDT", 'e'},
                     {"what percent of my long trades win", "metric m=win_rate d=long", 'e'},
                     {"percentuale dei miei trade vincenti", "metric m=win_rate", 'i'},
                     {"percentuale delle mie operazioni in profitto", "metric m=win_rate", 'i'},
                     {"percentuale dei trade chiusi in verde su eth", "metric m=win_rate s=ETHUSDT", 'i'},
                     {"percentuale di operazioni vinte sugli short", "metric m=win_rate d=short", 'i'}};
  add(out, testing::compose({wins, kPeriods}));
  return out;
}

// ===================== one best or worst trade beside groups =====================
std::vector<Wording> one_trade_by_group_words() {
  std::vector<Wording> out;
  const Slot en_one = {{"best trade", "refuse best trade"}, {"worst trade", "refuse worst trade"},
                       {"my best trade", "refuse best trade"}, {"my worst trade", "refuse worst trade"},
                       {"the biggest trade", "refuse biggest trade"}, {"top trade", "refuse top trade"}};
  const Slot en_group = {{"per symbol", ""}, {"by session", ""}, {"by strategy", ""}, {"per account", ""},
                         {"by weekday", ""}, {"by hour", ""}};
  add(out, testing::compose({en_one, en_group, kPeriods, {{"", "", 'e'}}}, 200, 7));
  const Slot en_which = {{"which symbol had", ""}, {"which session had", ""}, {"which account has", ""},
                         {"which strategy gave me", ""}, {"on which coin did i make", ""}};
  const Slot en_tail = {{"my best trade", "refuse best trade"}, {"my worst trade", "refuse worst trade"}};
  add(out, testing::compose({en_which, en_tail, kPeriods, {{"", "", 'e'}}}));
  const Slot it_one = {{"il trade migliore", "refuse trade migliore"}, {"il trade peggiore", "refuse trade peggiore"},
                       {"il miglior trade", "refuse miglior trade"}, {"l operazione peggiore", "refuse operazione peggiore"},
                       {"la migliore operazione", "refuse migliore operazione"},
                       {"la posizione migliore", "refuse posizione migliore"}};
  const Slot it_group = {{"per simbolo", ""}, {"per sessione", ""}, {"per strategia", ""}, {"per conto", ""},
                         {"per giorno della settimana", ""}};
  add(out, testing::compose({it_one, it_group, kPeriods, {{"", "", 'i'}}}, 200, 9));
  const Slot it_which = {{"su quale simbolo ho fatto", ""}, {"in quale sessione ho fatto", ""},
                         {"con quale strategia ho fatto", ""}, {"quale conto ha", ""}};
  const Slot it_tail = {{"il trade migliore", "refuse trade migliore"}, {"il trade peggiore", "refuse trade peggiore"}};
  add(out, testing::compose({it_which, it_tail, kPeriods, {{"", "", 'i'}}}));
  // The trades of a grouping, or one trade with no groups, are other questions.
  const Slot others = {{"my best trade", "top m=net_pnl o=desc l=1", 'e'},
                       {"worst trade on btc", "top m=net_pnl o=asc l=1 s=BTCUSDT", 'e'},
                       {"which symbol is my best", "ranking m=net_pnl g=symbol o=desc l=1", 'e'},
                       {"best session", "ranking m=net_pnl g=session o=desc", 'e'},
                       {"il mio trade migliore", "top m=net_pnl o=desc l=1", 'i'},
                       {"il trade peggiore su eth", "top m=net_pnl o=asc l=1 s=ETHUSDT", 'i'},
                       {"i trade migliori per simbolo", "ranking m=net_pnl g=symbol o=desc", 'i'},
                       {"quale simbolo rende meglio", "ranking m=net_pnl g=symbol o=desc l=1", 'i'}};
  add(out, testing::compose({others, kPeriods}));
  return out;
}

// ===================== the most made or lost in one trade =====================
std::vector<Wording> in_one_trade_words() {
  std::vector<Wording> out;
  const Slot en = {{"the most i lost in one trade", "top m=net_pnl o=asc l=1"},
                   {"the most i ve lost in a single trade", "top m=net_pnl o=asc l=1"},
                   {"biggest loss in one trade", "top m=net_pnl o=asc l=1"},
                   {"largest loss on a single trade", "top m=net_pnl o=asc l=1"},
                   {"biggest gain in one trade", "top m=net_pnl o=desc l=1"},
                   {"largest profit on a single trade", "top m=net_pnl o=desc l=1"},
                   {"biggest win in a trade", "top m=net_pnl o=desc l=1"}};
  const Slot en_scope = {{"", ""}, {"on btc", "s=BTCUSDT"}, {"on gold", "s=XAUUSD"}, {"on the prop account", "a=P"}};
  add(out, testing::compose({en, en_scope, kPeriods, {{"", "", 'e'}}}));
  const Slot it = {{"la perdita piu grande in un solo trade", "top m=net_pnl o=asc l=1"},
                   {"la perdita piu grande in un trade", "top m=net_pnl o=asc l=1"},
                   {"il guadagno piu grande in un singolo trade", "top m=net_pnl o=desc l=1"},
                   {"la vincita piu grande in un solo trade", "top m=net_pnl o=desc l=1"}};
  const Slot it_scope = {{"", ""}, {"su btc", "s=BTCUSDT"}, {"sull oro", "s=XAUUSD"}};
  add(out, testing::compose({it, it_scope, kPeriods, {{"", "", 'i'}}}));
  // A count said, or the trades, stay lists of that many.
  add_each(out, {"my 3 biggest losses", "top 3 losses"}, "top m=net_pnl o=asc l=3");
  add_each(out, {"biggest losses"}, "top m=net_pnl o=asc l=10");
  return out;
}

}  // namespace

TEST(GeneratedShares, ShareOfTheTradesWithoutTheWins) { expect_class("trade shares", share_words(), 3); }
TEST(GeneratedShares, OneBestOrWorstTradeBesideGroups) {
  expect_class("one trade by group", one_trade_by_group_words(), 5);
}
TEST(GeneratedShares, MostInOneTrade) { expect_class("in one trade", in_one_trade_words(), 7); }

}  // namespace kavro::intel
