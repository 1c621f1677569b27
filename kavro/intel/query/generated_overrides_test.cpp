// Generated wordings of five classes where one word's reading could give way
// to another's: how trades ended said beside a count, instruments named by
// an alias or with the broker's suffix inside an exclusion list, a cost
// beside a net or gross result, the spellings of P&L before "per ora", and
// the average of trades said won or lost. A word is read once and shows in
// the plan, or the question is refused naming it. Each class runs on the
// demo's names and on an imported MetaTrader statement's, split in two
// halves by a fixed hash.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/class_reading.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::add;
using testing::Slot;
using testing::Wording;

constexpr std::uint64_t kSeed = 12603;
const core::NaiveDate kToday{2026, 12, 15};

// A broker that writes a suffix after every instrument.
KnownNames suffixed_names() {
  KnownNames n;
  n.accounts = {"MT4 importato"};
  n.symbols = {"EURUSD.M", "GBPUSD.M", "US30.CASH", "XAUUSD"};
  return n;
}

// The wordings and, again, each with one slip in the first of the class's
// own words it holds (the figures' slips are other classes' to read).
void expect_on(std::string_view name, const std::vector<Wording> &set,
               std::initializer_list<std::string_view> own,
               std::uint64_t slip_seed, const KnownNames &names) {
  testing::expect_class(
      name, testing::joined({set, testing::slips_in(set, own, slip_seed)}),
      kSeed, kToday, names);
}

// The scope parts every view holds (gold is in all three).
Slot common_scope() {
  return {{"", ""},
          {"questo mese", "p=this_month", 'i'},
          {"negli ultimi 93 giorni", "p=last_days:93", 'i'},
          {"sull oro", "s=XAUUSD", 'i'},
          {"this month", "p=this_month", 'e'},
          {"in the last 93 days", "p=last_days:93", 'e'},
          {"on gold", "s=XAUUSD", 'e'}};
}

// ===================== how trades ended, beside a count =====================
// A count counts every closed trade: an outcome said beside it picks some
// out, which no count holds, so it is refused naming the outcome; the
// count's own verbs change nothing.
std::vector<Wording> counted_outcomes() {
  std::vector<Wording> out;
  const Slot it_count = {{"quanti ne ho chiusi", "", 'i'},
                         {"quanti trade ho chiuso", "", 'i'},
                         {"quante operazioni ho chiuso", "", 'i'},
                         {"quante posizioni ho chiuso", "", 'i'}};
  const Slot it_outcome = {{"in utile", "refuse in utile", 'i'},
                           {"in attivo", "refuse in attivo", 'i'},
                           {"in guadagno", "refuse in guadagno", 'i'},
                           {"in positivo", "refuse in positivo", 'i'},
                           {"in negativo", "refuse in negativo", 'i'},
                           {"in perdita", "refuse in perdita", 'i'},
                           {"in verde", "refuse in verde", 'i'},
                           {"in rosso", "refuse in rosso", 'i'},
                           {"in profitto", "refuse in profitto", 'i'}};
  add(out, testing::compose({it_count, it_outcome, common_scope()}));
  const Slot en_count = {{"how many trades did i close", "", 'e'},
                         {"how many did i close", "", 'e'},
                         {"how many positions did i close", "", 'e'}};
  const Slot en_outcome = {{"in profit", "refuse in profit", 'e'},
                           {"in the green", "refuse in the green", 'e'},
                           {"in the red", "refuse in the red", 'e'},
                           {"at a loss", "refuse a loss", 'e'},
                           {"with a profit", "refuse a profit", 'e'},
                           {"as winners", "refuse winners", 'e'},
                           {"as losers", "refuse losers", 'e'}};
  add(out, testing::compose({en_count, en_outcome, common_scope()}));
  // The trades said by how they went, before or after the count's verb.
  const Slot said = {
      {"quanti trade sono andati bene", "refuse andati bene", 'i'},
      {"quante operazioni sono andate male", "refuse andate male", 'i'},
      {"quanti trade vincenti ho chiuso", "refuse vincenti", 'i'},
      {"quante operazioni perdenti ho chiuso", "refuse perdenti", 'i'},
      {"quanti trade ho vinto", "refuse vinto", 'i'},
      {"quanti trade ho perso", "refuse perso", 'i'},
      {"how many trades did i win", "refuse win", 'e'},
      {"how many trades did i lose", "refuse lose", 'e'}};
  add(out, testing::compose({said, common_scope()}));
  // The count alone, however its verb is said, stays the count.
  const Slot plain = {
      {"quanti ne ho chiusi", "metric m=trade_count", 'i'},
      {"quanti trade ho fatto", "metric m=trade_count", 'i'},
      {"quante operazioni ho chiuso", "metric m=trade_count", 'i'},
      {"quanti trade ho preso", "metric m=trade_count", 'i'},
      {"how many trades did i close", "metric m=trade_count", 'e'},
      {"how many trades did i make", "metric m=trade_count", 'e'},
      {"how many trades did i take", "metric m=trade_count", 'e'}};
  add(out, testing::compose({plain, common_scope()}));
  return out;
}

// ===================== an instrument inside an exclusion list
// ===================== Every item of a list after an exclusion word is left
// out, whether named by its code, its alias or with the suffix the view writes:
// an item read as the only instrument instead would answer another question. An
// instrument asked for beside one left out outside it is refused naming both.
struct Item {
  std::string text;
  std::string symbol;
  std::string said; // as a refusal quotes it
  char lang = '*';
};

std::string symbols_without(const KnownNames &names,
                            std::initializer_list<std::string_view> gone) {
  std::string out;
  for (const std::string &s : names.symbols) {
    if (std::ranges::find(gone, s) != gone.end())
      continue;
    out += (out.empty() ? "" : ",") + s;
  }
  return out;
}

std::vector<Wording> excluded_items(const KnownNames &names,
                                    const std::vector<Item> &items) {
  std::vector<Wording> out;
  struct Opener {
    std::string text, want;
    char lang;
  };
  const std::vector<Opener> openers = {
      {"pnl netto escludendo", "metric m=net_pnl", 'i'},
      {"pnl senza", "metric m=net_pnl", 'i'},
      {"win rate escluso", "metric m=win_rate", 'i'},
      {"quanto ho fatto tranne", "metric m=net_pnl", 'i'},
      {"how much did i make without", "metric m=net_pnl", 'e'},
      {"pnl excluding", "metric m=net_pnl", 'e'},
      {"win rate except", "metric m=win_rate", 'e'}};
  const std::vector<std::pair<std::string, char>> joins = {
      {"e", 'i'}, {"ed", 'i'}, {"and", 'e'}, {",", '*'}};
  const auto fits = [](char a, char b) {
    return a == '*' || b == '*' || a == b;
  };
  for (const Opener &o : openers) {
    for (const Item &a : items) {
      if (!fits(o.lang, a.lang))
        continue;
      // One item alone.
      out.push_back({o.text + " " + a.text,
                     o.want + " s=" + symbols_without(names, {a.symbol})});
      for (const Item &b : items) {
        if (b.symbol == a.symbol || !fits(o.lang, b.lang))
          continue;
        for (const auto &[join, jl] : joins) {
          if (!fits(o.lang, jl))
            continue;
          const std::string text =
              join == "," ? o.text + " " + a.text + ", " + b.text
                          : o.text + " " + a.text + " " + join + " " + b.text;
          out.push_back(
              {text,
               o.want + " s=" + symbols_without(names, {a.symbol, b.symbol})});
        }
      }
    }
  }
  // Asked for one and left out another outside it: neither wins.
  for (const Item &a : items) {
    for (const Item &b : items) {
      if (b.symbol == a.symbol)
        continue;
      if (a.lang != 'e' && b.lang != 'e')
        out.push_back(
            {"pnl su " + a.text + " senza " + b.text, "refuse " + a.said});
      if (a.lang != 'i' && b.lang != 'i')
        out.push_back(
            {"pnl on " + a.text + " without " + b.text, "refuse " + b.said});
    }
  }
  return out;
}

std::vector<Item> demo_items() {
  return {{"gold", "XAUUSD", "gold"},
          {"l oro", "XAUUSD", "oro", 'i'},
          {"bitcoin", "BTCUSDT", "bitcoin"},
          {"eth", "ETHUSDT", "eth"},
          {"euro dollaro", "EURUSD", "euro dollaro", 'i'},
          {"solana", "SOLUSDT", "solana"},
          {"EURUSD", "EURUSD", "eurusd"}};
}
std::vector<Item> statement_items() {
  return {{"gold", "XAUUSD", "gold"},
          {"l oro", "XAUUSD", "oro", 'i'},
          {"cable", "GBPUSD", "cable"},
          {"usdjpy", "USDJPY", "usdjpy"},
          {"euro dollaro", "EURUSD", "euro dollaro", 'i'},
          {"GBPUSD", "GBPUSD", "gbpusd"}};
}
std::vector<Item> suffixed_items() {
  return {{"US30.CASH", "US30.CASH", "us30"},
          {"EURUSD.M", "EURUSD.M", "eurusd"},
          {"gold", "XAUUSD", "gold"},
          {"l oro", "XAUUSD", "oro", 'i'},
          {"euro dollaro", "EURUSD.M", "euro dollaro"},
          {"cable", "GBPUSD.M", "cable"},
          {"GBPUSD.M", "GBPUSD.M", "gbpusd"}};
}

// ===================== a cost beside a net or gross result
// ===================== The costs say what the result is net or gross of when a
// word ties them to it; a cost beside it with nothing between is a second
// figure, refused naming it, never taken as the result's context. Two cost
// words alone are the costs.
std::vector<Wording> cost_beside_result() {
  std::vector<Wording> out;
  const Slot result = {{"pnl lordo", "", 'i'}, {"profitto lordo", "", 'i'},
                       {"pnl netto", "", 'i'}, {"risultato netto", "", 'i'},
                       {"gross pnl", "", 'e'}, {"net profit", "", 'e'}};
  const Slot untied = {{": commissioni", "refuse commissioni", 'i'},
                       {"commissioni", "refuse commissioni", 'i'},
                       {"costi", "refuse costi", 'i'},
                       {": swap", "refuse swap", 'i'},
                       {": fees", "refuse fees", 'e'},
                       {"costs", "refuse costs", 'e'},
                       {"fees", "refuse fees", 'e'}};
  add(out, testing::compose({result, untied, common_scope()}));
  // Tied: what the result is net or gross of.
  const Slot tied = {
      {"pnl al netto delle commissioni", "metric m=net_pnl", 'i'},
      {"pnl al netto di commissioni e swap", "metric m=net_pnl", 'i'},
      {"pnl lordo prima delle commissioni", "metric m=gross_pnl", 'i'},
      {"profitto lordo senza contare i costi", "metric m=gross_pnl", 'i'},
      {"pnl netto dopo le commissioni", "metric m=net_pnl", 'i'},
      {"pnl net of fees", "metric m=net_pnl", 'e'},
      {"pnl net of fees and funding", "metric m=net_pnl", 'e'},
      {"gross pnl before fees", "metric m=gross_pnl", 'e'},
      {"net profit after commissions", "metric m=net_pnl", 'e'}};
  add(out, testing::compose({tied, common_scope()}));
  // A word read as a slip of a result's adjective ("loro", their) beside the
  // costs: refused naming it, never the gross result.
  add(out, testing::compose(
               {{{"i loro costi questo mese: commissioni", "refuse loro", 'i'},
                 {"i loro costi", "refuse loro", 'i'},
                 {"le loro commissioni", "refuse loro", 'i'}},
                {{"", ""}, {"sull oro", "s=XAUUSD", 'i'}}}));
  // Two words of the costs are one figure.
  const Slot costs = {
      {"i costi questo mese: commissioni", "metric m=fees p=this_month", 'i'},
      {"costi e commissioni", "metric m=fees", 'i'},
      {"commissioni: costi", "metric m=fees", 'i'},
      {"fees this month: commissions", "metric m=fees p=this_month", 'e'},
      {"fees and costs", "metric m=fees", 'e'}};
  add(out, testing::compose({costs,
                             {{"", ""},
                              {"sull oro", "s=XAUUSD", 'i'},
                              {"on gold", "s=XAUUSD", 'e'}}}));
  return out;
}

// ===================== the spellings of P&L before "per ora"
// ===================== Right after a figure "per ora" is by the hour or so
// far: refused by name however the figure is spelt; after the trades it is by
// the hour.
std::vector<Wording> spellings_per_ora() {
  std::vector<Wording> out;
  const Slot lead = {
      {"", ""}, {"il", ""}, {"dimmi il", ""}, {"mostrami il", ""}};
  const Slot figure = {
      {"P&L", ""},        {"p&l", ""},       {"pnl", ""},
      {"PnL", ""},        {"PNL", ""},       {"P/L", ""},
      {"p l", ""},        {"P&L netto", ""}, {"pnl lordo", ""},
      {"profitto", ""},   {"win rate", ""},  {"profit factor", ""},
      {"commissioni", ""}};
  const Slot tail = {{"per ora", "refuse per ora"},
                     {"per ora su eth", "refuse per ora"},
                     {"per ora questo mese", "refuse per ora"}};
  add(out, testing::compose({lead, figure, tail}));
  // By the hour, said of the trades: a ranking by hour.
  const Slot trades = {
      {"numero di trade per ora", "ranking m=trade_count g=hour"},
      {"operazioni per ora", "ranking m=trade_count g=hour"}};
  add(out,
      testing::compose({trades, {{"", ""}, {"questo mese", "p=this_month"}}}));
  return out;
}

// ===================== the average of trades won or lost =====================
// An average of the result said of the winners or the losers is the average
// win or loss; of a trade said won or lost in words no such table holds, it
// is refused naming the word, never answered with every trade's average.
std::vector<Wording> averages_of_outcomes() {
  std::vector<Wording> out;
  const Slot won = {
      {"un trade vinto mediamente quanto mi frutta", "refuse vinto", 'i'},
      {"un trade vinto in media quanto rende", "refuse vinto", 'i'},
      {"in media un trade perso quanto mi costa", "refuse", 'i'},
      {"quanto rende in media un trade chiuso in utile", "refuse in utile",
       'i'},
      {"quanto frutta mediamente un operazione chiusa in attivo",
       "refuse in attivo", 'i'},
      {"mediamente un trade perso quanto mi toglie", "refuse", 'i'}};
  add(out, testing::compose({won, common_scope()}));
  // The winners and the losers named: their average.
  const Slot named = {
      {"quanto guadagno in media sui trade vincenti", "metric m=avg_win", 'i'},
      {"media dei trade perdenti", "metric m=avg_loss", 'i'},
      {"average of my winning trades", "refuse winning trades", 'e'},
      {"average of my losing trades", "metric m=avg_loss", 'e'},
      {"quanto rende in media un trade in perdita", "metric m=avg_loss", 'i'},
      {"quanto mi frutta in media un trade vincente", "metric m=avg_win", 'i'},
      {"quanto faccio in media sui trade andati male", "metric m=avg_loss",
       'i'},
      {"on average how much does a winning trade make", "metric m=avg_win",
       'e'},
      {"media dei trade vinti", "refuse vinti", 'i'},
      {"how much do i make on average on a trade i won", "refuse won", 'e'}};
  add(out, testing::compose({named, common_scope()}));
  // Every trade's average stays the expectancy.
  const Slot every = {
      {"quanto mi frutta mediamente un trade", "metric m=expectancy", 'i'},
      {"quanto rende in media un trade", "metric m=expectancy", 'i'},
      {"quanto faccio in media per trade", "metric m=expectancy", 'i'},
      {"how much do i make per trade on average", "metric m=expectancy", 'e'}};
  add(out, testing::compose({every, common_scope()}));
  return out;
}

} // namespace

TEST(GeneratedOverrides, OutcomeBesideACount) {
  expect_on("outcome beside a count, demo", counted_outcomes(),
            {"utile", "attivo", "guadagno", "positivo", "negativo", "perdita",
             "profitto", "profit", "green", "winners", "losers", "vincenti",
             "perdenti", "andati", "andate"},
            3, testing::demo_names());
  expect_on("outcome beside a count, statement", counted_outcomes(),
            {"utile", "attivo", "guadagno", "positivo", "negativo", "perdita",
             "profitto", "profit", "green", "winners", "losers", "vincenti",
             "perdenti", "andati", "andate"},
            3, testing::statement_names());
}
TEST(GeneratedOverrides, InstrumentsInsideAnExclusionList) {
  expect_on("exclusion lists, demo",
            excluded_items(testing::demo_names(), demo_items()),
            {"escludendo", "senza", "escluso", "tranne", "without", "excluding",
             "except", "bitcoin", "solana", "dollaro", "cable"},
            5, testing::demo_names());
  expect_on("exclusion lists, statement",
            excluded_items(testing::statement_names(), statement_items()),
            {"escludendo", "senza", "escluso", "tranne", "without", "excluding",
             "except", "bitcoin", "solana", "dollaro", "cable"},
            5, testing::statement_names());
  expect_on("exclusion lists, suffixed",
            excluded_items(suffixed_names(), suffixed_items()),
            {"escludendo", "senza", "escluso", "tranne", "without", "excluding",
             "except", "bitcoin", "solana", "dollaro", "cable"},
            5, suffixed_names());
}
TEST(GeneratedOverrides, CostBesideANetOrGrossResult) {
  expect_on(
      "cost beside a result, demo", cost_beside_result(),
      {"commissioni", "costi", "fees", "costs", "lordo", "netto", "gross"}, 7,
      testing::demo_names());
  expect_on(
      "cost beside a result, statement", cost_beside_result(),
      {"commissioni", "costi", "fees", "costs", "lordo", "netto", "gross"}, 7,
      testing::statement_names());
}
TEST(GeneratedOverrides, SpellingsOfAFigureBeforePerOra) {
  expect_on("spellings before per ora, demo", spellings_per_ora(),
            {"profitto", "commissioni", "lordo", "netto", "factor"}, 9,
            testing::demo_names());
  expect_on("spellings before per ora, statement", spellings_per_ora(),
            {"profitto", "commissioni", "lordo", "netto", "factor"}, 9,
            testing::statement_names());
}
TEST(GeneratedOverrides, AverageOfTradesWonOrLost) {
  expect_on("averages of won or lost, demo", averages_of_outcomes(),
            {"vinto", "perso", "mediamente", "media", "vincenti", "perdenti",
             "winning", "losing", "average"},
            11, testing::demo_names());
  expect_on("averages of won or lost, statement", averages_of_outcomes(),
            {"vinto", "perso", "mediamente", "media", "vincenti", "perdenti",
             "winning", "losing", "average"},
            11, testing::statement_names());
}

} // namespace kavro::intel
