// Generated wordings of five classes of everyday words: sessions said with
// the word of their hours or their opening, the verbs of what the costs
// took and the idioms of a result, the words of a scope (both accounts, the
// whole statement, the kind of market, the costs summed), apologies for
// asking, and the slips of short words. Each class is a small grammar with
// its negative cases (the same words where they ask nothing a plan holds),
// split in two halves by a fixed hash: the rules were written on the first
// half and the second half measures them.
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

constexpr std::uint64_t kSeed = 4049;
const core::NaiveDate kToday{2026, 12, 15};

// Every wording as written must read right; with a slip in its longest
// word it must read right or be refused, never read as another question.
void expect_class(std::string_view name, const std::vector<Wording>& plain, std::uint64_t slip_seed,
                  const KnownNames& names = testing::demo_names()) {
  testing::expect_class(name, testing::and_slips(plain, slip_seed), kSeed, kToday, names);
}


const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"la settimana scorsa", "p=last_week", 'i'},
                       {"quest anno", "p=this_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"last week", "p=last_week", 'e'},
                       {"this year", "p=this_year", 'e'}};
const Slot kMeasures = {{"pnl", "metric m=net_pnl", '*'},
                        {"win rate", "metric m=win_rate", '*'},
                        {"how much did i make", "metric m=net_pnl", 'e'},
                        {"what are my fees", "metric m=fees", 'e'},
                        {"how many trades", "metric m=trade_count", 'e'},
                        {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
                        {"quante commissioni ho pagato", "metric m=fees", 'i'},
                        {"quanti trade", "metric m=trade_count", 'i'}};

// ===================== sessions said other ways =====================
// A session's name followed by the word of its hours, its session or its
// opening names that session. The overlap of London and New York and the
// hours outside every session are sessions no keyword reading produces:
// refused by their word, never read as London, New York or an exclusion.
std::vector<Wording> session_words() {
  std::vector<Wording> out;
  const Slot sessions = {{"during asia hours", "sessions=1", 'e'},
                         {"in asian hours", "sessions=1", 'e'},
                         {"during tokyo hours", "sessions=1", 'e'},
                         {"during london hours", "sessions=1", 'e'},
                         {"in london trading hours", "sessions=1", 'e'},
                         {"during ny hours", "sessions=1", 'e'},
                         {"in new york hours", "sessions=1", 'e'},
                         {"during us hours", "sessions=1", 'e'},
                         {"in the ny session", "sessions=1", 'e'},
                         {"in the new york session", "sessions=1", 'e'},
                         {"at the new york open", "sessions=1", 'e'},
                         {"at the london open", "sessions=1", 'e'},
                         {"in the asian session", "sessions=1", 'e'},
                         {"asia hours", "sessions=1", 'e'},
                         {"nella sessione di new york", "sessions=1", 'i'},
                         {"durante la sessione di londra", "sessions=1", 'i'},
                         {"nella sessione asiatica", "sessions=1", 'i'},
                         {"all apertura di new york", "sessions=1", 'i'},
                         {"all apertura di londra", "sessions=1", 'i'},
                         {"nella sessione americana", "sessions=1", 'i'}};
  add(out, testing::compose({kMeasures, sessions, kPeriods}, 700, 3));
  add_each(out,
           {"pnl during the london/ny overlap", "win rate in the london ny overlap", "overlap trades",
            "pnl sovrapposizione londra ny", "win rate nella sovrapposizione londra new york", "off hours trades",
            "pnl off hours", "trade fuori orario", "pnl fuori orario", "win rate fuori sessione",
            "pnl outside london hours", "after hours pnl", "pnl in the overlap", "how much did i make off hours"},
           "refuse");
  return out;
}

// ===================== what the costs took, and idioms of a result =====================
// A verb of eating said of the costs asks the costs; alone it asks nothing.
// "su o giu", "up or down" ask the net result. "bad / good for me" beside a
// weekday asks the weekdays ranked, beside an instrument its result. The
// "looking" of "how's my expectancy looking" asks the measure named.
std::vector<Wording> result_words() {
  std::vector<Wording> out;
  const Slot scope = {{"", ""},
                      {"on eth", "s=ETHUSDT", 'e'},
                      {"on gold", "s=XAUUSD", 'e'},
                      {"on my shorts", "d=short", 'e'},
                      {"on the prop account", "a=prop", 'e'},
                      {"su eth", "s=ETHUSDT", 'i'},
                      {"sull oro", "s=XAUUSD", 'i'},
                      {"sul conto prop", "a=prop", 'i'}};
  const Slot eaten = {{"how much have fees eaten", "metric m=fees", 'e'},
                      {"how much did fees eat", "metric m=fees", 'e'},
                      {"how much have commissions eaten up", "metric m=fees", 'e'},
                      {"how much did the fees eat up", "metric m=fees", 'e'},
                      {"how much are commissions eating", "metric m=fees", 'e'},
                      {"quanto si sono mangiate le commissioni", "metric m=fees", 'i'},
                      {"quanto mi hanno mangiato le commissioni", "metric m=fees", 'i'},
                      {"quanto mi mangiano le commissioni", "metric m=fees", 'i'}};
  add(out, testing::compose({eaten, scope, kPeriods}, 300, 5));
  const Slot up_down = {{"sono su o giu", "metric m=net_pnl", 'i'},
                        {"quanto sono su o giu", "metric m=net_pnl", 'i'},
                        {"sono giu o su", "metric m=net_pnl", 'i'},
                        {"sono in su o in giu", "metric m=net_pnl", 'i'},
                        {"am i up or down", "metric m=net_pnl", 'e'},
                        {"am i down or up", "metric m=net_pnl", 'e'},
                        {"how much am i up or down", "metric m=net_pnl", 'e'}};
  add(out, testing::compose({up_down, scope, kPeriods}, 300, 7));
  const Slot days = {{"are mondays bad for me", "ranking m=net_pnl g=weekday", 'e'},
                     {"are fridays good for me", "ranking m=net_pnl g=weekday", 'e'},
                     {"is monday bad for me", "ranking m=net_pnl g=weekday", 'e'},
                     {"are tuesdays good or bad for me", "ranking m=net_pnl g=weekday", 'e'},
                     {"is eth bad for me", "metric m=net_pnl s=ETHUSDT", 'e'},
                     {"is gold good for me", "metric m=net_pnl s=XAUUSD", 'e'},
                     {"are my shorts bad for me", "metric m=net_pnl d=short", 'e'}};
  add(out, testing::compose({days, kPeriods}));
  const Slot looking = {{"how's my expectancy looking", "metric m=expectancy", 'e'},
                        {"hows my expectancy looking", "metric m=expectancy", 'e'},
                        {"how's my win rate looking", "metric m=win_rate", 'e'},
                        {"hows my pnl looking", "metric m=net_pnl", 'e'},
                        {"how is my profit factor looking", "metric m=profit_factor", 'e'},
                        {"how are my fees looking", "metric m=fees", 'e'},
                        {"how's my drawdown looking", "metric m=max_drawdown", 'e'},
                        {"how is my pnl shaping up", "metric m=net_pnl", 'e'}};
  const Slot en_scope = {{"", ""}, {"on eth", "s=ETHUSDT"}, {"on gold", "s=XAUUSD"}, {"on the prop account", "a=prop"}};
  add(out, testing::compose({looking, en_scope, kPeriods}, 200, 11));
  add_each(out,
           {"how much did i eat", "what did i eat today", "quanto ho mangiato", "eaten", "quanto sono giu",
            "is coffee bad for me", "i m looking for my notes", "looking at my notes", "looking good",
            "how much did the market eat",
            // The profit named beside the costs is a second measure.
            "how much of my profit did fees eat"},
           "refuse");
  return out;
}

// ===================== scope words =====================
// With two accounts in the view, "both accounts" are all of them: no
// restriction, unless a where, a which, a superlative or a word of
// comparing may set them against each other; with another number of accounts the words name no set and
// are refused. The statement read is the whole view. "tipo di mercato",
// "market type" and the perpetuals are words of the market grouping. The
// costs named whole with a part of them ("commissions and swaps together")
// are the costs; a part alone is still refused.
std::vector<Wording> scope_words() {
  std::vector<Wording> out;
  const Slot both = {{"across both accounts", "", 'e'},
                     {"on both accounts", "", 'e'},
                     {"for both my accounts", "", 'e'},
                     {"in this statement", "", 'e'},
                     {"in the statement", "", 'e'},
                     {"su entrambi i conti", "", 'i'},
                     {"su tutti e due i conti", "", 'i'},
                     {"in entrambi i conti", "", 'i'},
                     {"in questo estratto", "", 'i'},
                     {"in questo estratto conto", "", 'i'}};
  add(out, testing::compose({kMeasures, both, kPeriods}, 500, 13));
  const Slot market = {{"pnl per tipo di mercato", "ranking m=net_pnl g=market", 'i'},
                       {"commissioni per tipo di mercato", "ranking m=fees g=market", 'i'},
                       {"quale tipo di mercato rende di piu", "ranking m=net_pnl g=market l=1", 'i'},
                       {"win rate per tipo di mercato", "ranking m=win_rate g=market", 'i'},
                       {"pnl by market type", "ranking m=net_pnl g=market", 'e'},
                       {"fees by market type", "ranking m=fees g=market", 'e'},
                       {"which market type pays me best", "ranking m=net_pnl g=market l=1", 'e'},
                       {"perps vs forex vs cfd, which market pays me best", "ranking m=net_pnl g=market l=1", 'e'},
                       {"perps or spot, which market makes me more", "ranking m=net_pnl g=market l=1", 'e'},
                       {"perpetui o spot, quale mercato rende di piu", "ranking m=net_pnl g=market l=1", 'i'}};
  add(out, testing::compose({market, kPeriods}));
  const Slot costs = {{"commissions and swaps together", "metric m=fees", 'e'},
                      {"fees and swaps combined", "metric m=fees", 'e'},
                      {"commissions and swaps", "metric m=fees", 'e'},
                      {"how much did i pay in commissions and swaps together", "metric m=fees", 'e'},
                      {"commissioni e swap insieme", "metric m=fees", 'i'},
                      {"commissioni e swap messi insieme", "metric m=fees", 'i'},
                      {"quanto ho pagato di commissioni e swap insieme", "metric m=fees", 'i'}};
  add(out, testing::compose({costs, kPeriods}));
  add_each(out,
           {"swaps", "how much did i pay in swaps", "swaps this month", "quanto ho pagato di swap", "pnl on perps",
            "win rate sui perpetui", "both accounts", "entrambi i conti", "statement",
            // Beside a where, a which or a superlative, both accounts may be the accounts compared.
            "where do i lose the most across both accounts", "which symbol is best on both accounts",
            "dove perdo di piu su entrambi i conti", "pnl both accounts side by side", "compare both accounts",
            "both accounts vs each other", "win rate su entrambi i conti a confronto", "pnl split across both accounts",
            "fees on each of both accounts"},
           "refuse");
  return out;
}

// The same words of both accounts with three accounts or one in the view.
std::vector<Wording> both_with_other_views() {
  std::vector<Wording> out;
  add_each(out,
           {"commissions across both accounts", "pnl on both accounts", "commissioni su entrambi i conti",
            "win rate su tutti e due i conti"},
           "refuse");
  return out;
}

// An account named by a word of its name in the other language: read only
// beside the noun of an account ("the imported account" for "MT4
// importato"); elsewhere the word names nothing and is refused.
std::vector<Wording> translated_account_words() {
  std::vector<Wording> out;
  const Slot accounts = {{"on the imported account", "a=importato", 'e'},
                         {"on my imported account", "a=importato", 'e'},
                         {"for the imported acct", "a=importato", 'e'},
                         {"sul conto importato", "a=importato", 'i'},
                         {"on the challenge account", "a=challenge", 'e'},
                         {"sul conto sfida", "a=challenge", 'i'},
                         {"nel conto sfida", "a=challenge", 'i'}};
  add(out, testing::compose({kMeasures, accounts, kPeriods}, 400, 15));
  add_each(out,
           {"pnl on imported trades", "imported pnl", "pnl on the imported", "when were my trades imported",
            "win rate sfida", "la sfida del mese"},
           "refuse");
  return out;
}
KnownNames names_with_imported() {
  KnownNames n = testing::demo_names();
  n.accounts = {"MT4 importato", "DEMO \u2014 Prop 100K Challenge"};
  return n;
}

// ===================== apologies for asking =====================
// An apology before the question frames it and changes nothing; alone it
// asks nothing.
std::vector<Wording> apology_words() {
  std::vector<Wording> out;
  const Slot leads = {{"sorry to bother,", "", 'e'},
                      {"sorry to bother you,", "", 'e'},
                      {"sorry to bug you,", "", 'e'},
                      {"sorry to interrupt,", "", 'e'},
                      {"excuse me,", "", 'e'},
                      {"scusa il disturbo,", "", 'i'},
                      {"scusami il disturbo,", "", 'i'},
                      {"scusa se ti disturbo,", "", 'i'},
                      {"perdona il disturbo,", "", 'i'}};
  const Slot asked = {{"what is my pnl", "metric m=net_pnl", 'e'},
                      {"how much did i make this month", "metric m=net_pnl p=this_month", 'e'},
                      {"what's my win rate on eth", "metric m=win_rate s=ETHUSDT", 'e'},
                      {"which symbol makes me the most", "ranking m=net_pnl g=symbol l=1", 'e'},
                      {"how much did i pay in fees last week", "metric m=fees p=last_week", 'e'},
                      {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
                      {"qual e il mio win rate su eth", "metric m=win_rate s=ETHUSDT", 'i'},
                      {"quale strumento rende di piu", "ranking m=net_pnl g=symbol l=1", 'i'},
                      {"quante commissioni ho pagato la settimana scorsa", "metric m=fees p=last_week", 'i'}};
  add(out, testing::compose({leads, asked}));
  add_each(out, {"sorry to bother you", "scusa il disturbo", "excuse me", "sorry to bother, ciao"}, "refuse");
  return out;
}

// ===================== slips of short words =====================
// The few slips of short words that are one slip from a single word and no
// word themselves: "hw much" is "how much". Alone they ask nothing.
std::vector<Wording> short_slips() {
  std::vector<Wording> out;
  const Slot slipped = {{"hw much did i lose", "metric m=net_pnl", 'e'},
                        {"hw much did i make", "metric m=net_pnl", 'e'},
                        {"hw many trades did i take", "metric m=trade_count", 'e'},
                        {"hw is my win rate", "metric m=win_rate", 'e'},
                        {"hwo much did i pay in fees", "metric m=fees", 'e'},
                        {"waht is my pnl", "metric m=net_pnl", 'e'},
                        {"whta is my win rate", "metric m=win_rate", 'e'},
                        {"what is teh win rate", "metric m=win_rate", 'e'}};
  const Slot en_scope = {{"", ""}, {"on eth", "s=ETHUSDT"}, {"on gold", "s=XAUUSD"}, {"on my shorts", "d=short"}};
  add(out, testing::compose({slipped, en_scope, kPeriods}));
  add_each(out, {"hw", "teh", "waht"}, "refuse");
  return out;
}

TEST(GeneratedScope, SessionsSaidOtherWays) { expect_class("session words", session_words(), 3); }
TEST(GeneratedScope, CostVerbsAndResultIdioms) { expect_class("cost and result idioms", result_words(), 5); }
TEST(GeneratedScope, ScopeWords) { expect_class("scope words", scope_words(), 7); }
TEST(GeneratedScope, BothAccountsNeedTwoInTheView) {
  KnownNames three = testing::demo_names();
  three.accounts.push_back("MT4 importato");
  expect_class("both accounts, three in the view", both_with_other_views(), 9, three);
  KnownNames one = testing::demo_names();
  one.accounts.resize(1);
  expect_class("both accounts, one in the view", both_with_other_views(), 9, one);
}
TEST(GeneratedScope, AccountNamedInTheOtherLanguage) {
  expect_class("translated account words", translated_account_words(), 15, names_with_imported());
  // With no account of that name in the view, nothing is named.
  std::vector<Wording> none;
  add_each(none, {"pnl on the imported account", "quanto ho guadagnato sul conto importato", "pnl on the copied account"},
           "refuse");
  expect_class("translated account words, none in the view", none, 15);
}
TEST(GeneratedScope, ApologiesForAsking) { expect_class("apology words", apology_words(), 11); }
TEST(GeneratedScope, SlipsOfShortWords) { expect_class("short slips", short_slips(), 13); }

}  // namespace
}  // namespace kavro::intel
