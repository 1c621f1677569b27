// Generated wordings of two classes of how often: "sempre" said of how
// trades end ("perdo sempre su eth", "sempre in perdita") is "always" and
// names no period, while "da sempre", "di sempre" and "sempre" alone stay
// the whole history; and the usual result of a named weekday ("di solito
// quanto faccio il giovedi"), a day's average no figure holds, refused
// naming the word, while the usual result of a trade is the expectancy.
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

constexpr std::uint64_t kSeed = 8121;
const core::NaiveDate kToday{2026, 12, 15};

void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed) {
  testing::expect_class(name, testing::and_slips(plain, slip_seed), kSeed, kToday);
}

// ===================== sempre: always, or the whole history =====================
std::vector<Wording> always_words() {
  std::vector<Wording> out;
  const Slot ask = {{"perche", "insights"}, {"come mai", "insights"}, {"", "metric m=net_pnl"}};
  const Slot verb = {{"perdo sempre", ""}, {"perdo sempre soldi", ""}, {"sono sempre in perdita", ""},
                     {"sono sempre in rosso", ""}, {"sto sempre in perdita", ""}, {"guadagno sempre", ""}};
  const Slot scope = {{"su eth", "s=ETHUSDT"}, {"sull oro", "s=XAUUSD"}, {"sugli short", "d=short"},
                      {"con btc", "s=BTCUSDT"}, {"sul conto prop", "a=P"}};
  add(out, testing::compose({ask, verb, scope}));
  const Slot lead = {{"sempre in perdita", ""}, {"sempre in rosso", ""}};
  const Slot why = {{"perche?", "insights"}, {"come mai?", "insights"}};
  add(out, testing::compose({lead, scope, why}));
  // The whole history.
  const Slot whole = {{"quanto ho fatto da sempre", "metric m=net_pnl p=all"},
                      {"il mio trade migliore di sempre", "top m=net_pnl o=desc l=1 p=all"},
                      {"pnl da sempre", "metric m=net_pnl p=all"},
                      {"win rate di sempre", "metric m=win_rate p=all"},
                      {"pnl sempre", "metric m=net_pnl p=all"},
                      {"commissioni pagate da sempre", "metric m=fees p=all"}};
  const Slot whole_scope = {{"", ""}, {"su eth", "s=ETHUSDT"}, {"sull oro", "s=XAUUSD"}};
  add(out, testing::compose({whole, whole_scope}));
  return out;
}

// ===================== the usual result of a day or of a trade =====================
std::vector<Wording> usual_words() {
  std::vector<Wording> out;
  const Slot it_usual = {{"di solito", "refuse di solito"}, {"solitamente", "refuse solitamente"},
                         {"normalmente", "refuse normalmente"}, {"in genere", "refuse in genere"}};
  const Slot it_ask = {{"quanto faccio", ""}, {"quanto guadagno", ""}, {"quanto perdo", ""}};
  const Slot it_day = {{"il giovedi", ""}, {"il lunedi", ""}, {"di venerdi", ""}, {"il martedi su eth", ""}};
  add(out, testing::compose({it_usual, it_ask, it_day, {{"", "", 'i'}}}));
  const Slot en_usual = {{"usually", "refuse usually"}, {"typically", "refuse typically"},
                         {"normally", "refuse normally"}};
  const Slot en_ask = {{"how much do i make", ""}, {"what do i lose", ""}, {"how much do i earn", ""}};
  const Slot en_day = {{"on fridays", ""}, {"on a monday", ""}, {"on thursdays on btc", ""}};
  add(out, testing::compose({en_usual, en_ask, en_day, {{"", "", 'e'}}}));
  // With a trade said, the usual result is the expectancy.
  const Slot trade = {{"quanto guadagno di solito per trade", "metric m=expectancy", 'i'},
                      {"di solito quanto faccio a trade il giovedi", "ranking m=expectancy g=weekday", 'i'},
                      {"quanto faccio il giovedi in media a trade", "ranking m=expectancy g=weekday", 'i'},
                      {"how much do i usually make per trade", "metric m=expectancy", 'e'},
                      {"what do i typically make on a trade", "metric m=expectancy", 'e'},
                      {"usually how much do i make per trade on fridays", "ranking m=expectancy g=weekday", 'e'}};
  add(out, testing::compose({trade, {{"", ""}, {"su eth", "s=ETHUSDT", 'i'}, {"on eth", "s=ETHUSDT", 'e'}}}));
  return out;
}

}  // namespace

TEST(GeneratedUsual, SempreAsAlwaysOrTheWholeHistory) { expect_class("sempre", always_words(), 3); }
TEST(GeneratedUsual, UsualResultOfADayOrOfATrade) { expect_class("usual results", usual_words(), 5); }

}  // namespace kavro::intel
