// Generated wordings of two classes of heads, and of costs said by their
// venue or their verb: one trade of the trader's own
// ("my usdjpy trade", "la mia operazione su eurusd") as the head of its
// phrase, which no figure of the closed trades answers and is refused naming
// the noun; and nouns of losing or gaining ("money loser", "money maker",
// "earner") as the head of a ranking or a list, which set its order; and
// trades before a grouping with no figure named ("trades per session"),
// which are counted.
// Each class has its negative cases, split in two halves by a fixed hash:
// the rules were written on the first half and the second half measures
// them.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <variant>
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

constexpr std::uint64_t kSeed = 6121;
const core::NaiveDate kToday{2026, 12, 15};

// Every wording as written must read right; with a slip in its longest
// word it must read right or be refused, never read as another question.
void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed,
                  const KnownNames& names = testing::demo_names()) {
  testing::expect_class(name, testing::and_slips(plain, slip_seed), kSeed, kToday, names);
}


const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"this year", "p=this_year", 'e'}};

// ===================== one trade of the trader's own =====================
// A single trade noun after a possessive, with an instrument, a side or
// "open" between, heads its phrase: one trade, most often still open. The
// plural, a count, a list of one and a figure per trade are other questions.
std::vector<Wording> own_trade_words() {
  std::vector<Wording> out;
  const Slot en_open = {{"how is", ""}, {"how's", ""}, {"hows", ""}};
  const Slot en_between = {{"", ""}, {"eurusd", ""}, {"btc", ""}, {"gold", ""},
                           {"long", ""}, {"short", ""}, {"eth long", ""}, {"open", ""}};
  const Slot en_noun = {{"trade", "refuse trade"}, {"position", "refuse position"}, {"deal", "refuse deal"}};
  const Slot en_tail = {{"", ""}, {"doing", ""}, {"going", ""}, {"doing right now", ""}};
  add(out, testing::compose({en_open, {{"my", ""}}, en_between, en_noun, en_tail}, 260, 3));
  const Slot it_open = {{"come va", ""}, {"com e", ""}, {"come sta andando", ""}, {"dimmi di", ""}};
  const Slot it_noun = {{"il mio trade", "refuse trade"}, {"la mia operazione", "refuse operazione"},
                        {"la mia posizione", "refuse posizione"}, {"il mio deal", "refuse deal"}};
  const Slot it_tail = {{"", ""}, {"su eurusd", ""}, {"su btc", ""}, {"sull oro", ""}, {"long su eth", ""},
                        {"short", ""}};
  add(out, testing::compose({it_open, it_noun, it_tail}, 200, 5));
  // The trades, a count, a list of one, a figure per trade.
  const Slot others = {{"how are my trades doing", "metric m=net_pnl", 'e'},
                       {"pnl of my eurusd trades", "metric m=net_pnl s=EURUSD", 'e'},
                       {"how are my positions doing", "metric m=net_pnl", 'e'},
                       {"my trade count", "metric m=trade_count", 'e'},
                       {"my best trade", "top m=net_pnl o=desc l=1", 'e'},
                       {"my worst trade", "top m=net_pnl o=asc l=1", 'e'},
                       {"il mio trade migliore", "top m=net_pnl o=desc l=1", 'i'},
                       {"la mia operazione peggiore", "top m=net_pnl o=asc l=1", 'i'},
                       {"come vanno i miei trade", "metric m=net_pnl", 'i'},
                       {"quanti trade ho fatto", "metric m=trade_count", 'i'}};
  add(out, testing::compose({others, kPeriods}));
  return out;
}

// ===================== nouns of losing and gaining =====================
// "my biggest money loser", "quello che mi fa perdere di più": the lowest
// result first; "money maker", "earner", "winner" the highest. "perdente"
// picks the losing trades out and stays refused beside a ranking.
std::vector<Wording> loser_winner_words() {
  std::vector<Wording> out;
  const Slot en_which = {{"which strategy is", "g=strategy", 'e'}, {"which symbol is", "g=symbol", 'e'},
                         {"which weekday is", "g=weekday", 'e'}, {"which account is", "g=account", 'e'}};
  const Slot en_head = {{"my biggest money loser", "ranking m=net_pnl o=asc l=1"},
                        {"my biggest loser", "ranking m=net_pnl o=asc l=1"},
                        {"my worst money loser", "ranking m=net_pnl o=asc l=1"},
                        {"the biggest money loser", "ranking m=net_pnl o=asc l=1"},
                        {"my money loser", "ranking m=net_pnl o=asc l=1"},
                        {"my biggest money maker", "ranking m=net_pnl o=desc l=1"},
                        {"my best money maker", "ranking m=net_pnl o=desc l=1"},
                        {"my top earner", "ranking m=net_pnl o=desc l=1"},
                        {"my biggest earner", "ranking m=net_pnl o=desc l=1"},
                        {"my biggest winner", "ranking m=net_pnl o=desc l=1"}};
  add(out, testing::compose({en_which, en_head, kPeriods}, 300, 7));
  const Slot it_which = {{"quale strategia e", "g=strategy", 'i'}, {"quale strumento e", "g=symbol", 'i'},
                         {"quale giorno e", "g=weekday", 'i'}};
  const Slot it_head = {{"quello che mi fa perdere di piu", "ranking m=net_pnl o=asc l=1"},
                        {"quella che mi fa perdere di piu", "ranking m=net_pnl o=asc l=1"},
                        {"quello che mi fa guadagnare di piu", "ranking m=net_pnl o=desc l=1"}};
  add(out, testing::compose({it_which, it_head, kPeriods}, 200, 9));
  const Slot lists = {{"top 3 money losers by symbol", "ranking m=net_pnl g=symbol o=asc l=3", 'e'},
                      {"my 3 biggest money losers by strategy", "ranking m=net_pnl g=strategy o=asc l=3", 'e'},
                      {"top 5 money makers by symbol", "ranking m=net_pnl g=symbol o=desc l=5", 'e'},
                      {"my biggest money makers by strategy", "ranking m=net_pnl g=strategy o=desc", 'e'}};
  add(out, testing::compose({lists, kPeriods}));
  // A loser or winner that is one trade stays a trade; a loser alone asks nothing.
  add_each(out, {"my biggest loser", "biggest loser"}, "top m=net_pnl o=asc l=1");
  add_each(out, {"my biggest winner"}, "top m=net_pnl o=desc l=1");
  add_each(out, {"am i a loser", "quale strategia e la piu perdente"}, "refuse");
  return out;
}

// ===================== costs said with their venue or the verb =====================
// "exchange fees" are the costs; "tradare" beside a cost is the trading
// that paid it. Without a cost neither word asks anything, and an exchange
// as a grouping is none the reader holds.
std::vector<Wording> cost_words() {
  std::vector<Wording> out;
  const Slot costs = {{"how much have the exchange fees cost me", "metric m=fees", 'e'},
                      {"exchange fees", "metric m=fees", 'e'},
                      {"how much did i pay in exchange fees", "metric m=fees", 'e'},
                      {"total exchange commissions", "metric m=fees", 'e'},
                      {"quanto mi e costato in commissioni tradare", "metric m=fees", 'i'},
                      {"quanto ho pagato di commissioni tradando", "metric m=fees", 'i'},
                      {"quante commissioni ho pagato a tradare", "metric m=fees", 'i'}};
  const Slot scope = {{"", ""}, {"on eth", "s=ETHUSDT", 'e'}, {"on gold", "s=XAUUSD", 'e'},
                      {"l oro", "s=XAUUSD", 'i'}, {"su eth", "s=ETHUSDT", 'i'}};
  add(out, testing::compose({costs, scope, kPeriods}, 300, 13));
  add_each(out, {"pnl by exchange", "exchange pnl", "which exchange is best", "tradare", "quanto ho guadagnato tradare l oro"},
           "refuse");
  return out;
}

// ===================== trades as a grouping's head =====================
// "trades per session", "le mie operazioni per simbolo": with no figure
// named, how many trades each group holds. A best, a worst, a which, an
// order, a how or a figure named asks for the groups' results instead.
std::vector<Wording> trades_per_group_words() {
  std::vector<Wording> out;
  const Slot en_open = {{"", ""}, {"show me", ""}, {"can you show", ""}, {"quick q:", ""}, {"give me", ""}};
  const Slot en_noun = {{"trades", ""}, {"my trades", ""}, {"all my trades", ""}, {"positions", ""},
                        {"my positions", ""}};
  const Slot en_scope = {{"", ""}, {"on btc", "s=BTCUSDT"}, {"on gold", "s=XAUUSD"}, {"on eth", "s=ETHUSDT"}};
  const Slot en_group = {{"per session", "g=session"}, {"by session", "g=session"}, {"by symbol", "g=symbol"},
                         {"per strategy", "g=strategy"}, {"by account", "g=account"}, {"by weekday", "g=weekday"},
                         {"for each session", "g=session"}, {"in each session", "g=session"},
                         {"by market", "g=market"}, {"by direction", "g=direction"}, {"by hour", "g=hour"}};
  add(out, testing::compose({en_open, en_noun, en_scope, en_group, kPeriods, {{"", "ranking m=trade_count", 'e'}}},
                            360, 17));
  const Slot it_open = {{"", ""}, {"fammi vedere", ""}, {"mostrami", ""}, {"dammi", ""}, {"ciao,", ""}};
  const Slot it_noun = {{"trade", ""}, {"i miei trade", ""}, {"le operazioni", ""}, {"le mie operazioni", ""},
                        {"le mie posizioni", ""}, {"operazioni", ""}};
  const Slot it_scope = {{"", ""}, {"su btc", "s=BTCUSDT"}, {"sull oro", "s=XAUUSD"}, {"su eurusd", "s=EURUSD"}};
  const Slot it_group = {{"per sessione", "g=session"}, {"per simbolo", "g=symbol"}, {"per strategia", "g=strategy"},
                         {"per conto", "g=account"}, {"per giorno della settimana", "g=weekday"},
                         {"per mercato", "g=market"}, {"per direzione", "g=direction"}, {"per strumento", "g=symbol"},
                         {"per ora", "g=hour"}};
  add(out, testing::compose({it_open, it_noun, it_scope, it_group, kPeriods, {{"", "ranking m=trade_count", 'i'}}},
                            300, 19));
  // The same words where the groups' results are asked.
  const Slot results = {{"best trades per session", "ranking m=net_pnl g=session o=desc", 'e'},
                        {"how did my trades per session do", "ranking m=net_pnl g=session", 'e'},
                        {"pnl of my trades by symbol", "ranking m=net_pnl g=symbol", 'e'},
                        {"fees of my trades per account", "ranking m=fees g=account", 'e'},
                        {"win rate of my trades by weekday", "ranking m=win_rate g=weekday", 'e'},
                        {"which session are my trades best in", "ranking m=net_pnl g=session o=desc l=1", 'e'},
                        {"migliori trade per simbolo", "ranking m=net_pnl g=symbol o=desc", 'i'},
                        {"come vanno i miei trade per sessione", "ranking m=net_pnl g=session", 'i'},
                        {"risultato dei trade per strategia", "ranking m=net_pnl g=strategy", 'i'},
                        {"commissioni delle operazioni per conto", "ranking m=fees g=account", 'i'},
                        {"trade per sessione dal peggiore", "ranking m=net_pnl g=session o=asc", 'i'},
                        {"quanti trade per sessione", "ranking m=trade_count g=session", 'i'},
                        {"how many trades per symbol", "ranking m=trade_count g=symbol", 'e'},
                        {"numero di trade per ora", "ranking m=trade_count g=hour", 'i'},
                        // After a verb "per ora" is so far.
                        {"quanto ho fatto per ora", "metric m=net_pnl", 'i'},
                        {"quanti trade ho fatto per ora", "metric m=trade_count", 'i'},
                        {"per ora quanto ho guadagnato", "metric m=net_pnl", 'i'}};
  add(out, testing::compose({results, kPeriods}));
  return out;
}

}  // namespace

TEST(GeneratedHeads, TradesAsAGroupingsHead) {
  expect_class("trades per group", trades_per_group_words(), 11);
}
TEST(GeneratedHeads, CostsByVenueAndVerb) { expect_class("cost words", cost_words(), 7); }
TEST(GeneratedHeads, OneTradeOfTheTradersOwn) { expect_class("own trade heads", own_trade_words(), 3); }
TEST(GeneratedHeads, LosingAndGainingNouns) { expect_class("loser and winner heads", loser_winner_words(), 5); }

}  // namespace kavro::intel
