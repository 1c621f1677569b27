// Generated wordings of three classes where a side, an instrument, both or
// neither stand between the words of a rule: how trades ended beside a
// count, how they ended beside an average, and two instruments offered as
// the alternatives of a choice before or after a figure. The parts were
// written apart from the reader, by someone who had not seen it, as a trader
// says them; they are composed here as they were given.
//
// What each must read to is the question's own intent: a count of the
// losers or the winners, which no plan holds, is refused (those refused
// naming no word are counted apart); an
// average of the winners or the losers is the average win or loss over the
// side and the instrument said, or a refusal naming a word; two instruments
// offered as a choice are ranked against each other on the figure, never
// summed, or refused naming a word. Never a figure over every result, nor one
// without the side or the instrument asked. The plain questions beside them
// keep their reading. Each class runs on the demo's names and on an imported
// MetaTrader statement's.
//
// KAVRO_WORDINGS_SHOW=1 prints every wording that is refused though it has a
// reading; KAVRO_BETWEEN_SET=PREFIX writes each view's wordings as a JSON
// array of [question, expectation] pairs (PREFIX-demo.json,
// PREFIX-statement.json) for the everyday questions run through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Part;
using testing::Slot;
using testing::Wording;

// Builds questions from lists of interchangeable phrases, reads each through parse_question and
// compares a one-line summary of the result with the expected one. A phrase carries its own piece
// of the expectation, such as a symbol or a side, so a wording and what it must read to are put
// together at once. Four builders return these pairs for a set of known names; run_all hands their
// lists to expect_set, which drops repeats, judges each reading through verdict and collects what
// it ran. The collected wordings are written out last, once the four sets have been added. The
// date is fixed so that a question about this month reads alike on any day the tests run.
const core::NaiveDate kToday{2026, 12, 15};

// An exact, case-sensitive match, so the symbol must be spelled as the view's list has it: XAUUSD
// is found, a spoken name such as gold is not. The builders therefore keep the spoken text and the
// symbol as separate columns.
bool holds(const KnownNames& names, std::string_view symbol) {
  return std::ranges::find(names.symbols, symbol) != names.symbols.end();
}

// The instruments as the parts name them: each adds its symbol, or refuses
// in a view that does not hold it.
Slot instrument_slot(const KnownNames& names) {
  // The language tag matters because the table mixes English and Italian phrases in one slot. The
  // loops in counts that build wordings by hand filter on it.
  struct Said {
    const char* text;
    const char* symbol;
    char lang;
  };
  // Several phrases lead to one symbol on purpose: case, preposition, full name, slash and, in
  // Italian, the elided article with a straight or a typographic apostrophe. The symbol column has
  // to match the view's spelling, or the row silently turns into an expected refusal.
  static constexpr Said kSaid[] = {
      {"on eth", "ETHUSDT", 'e'},      {"on ETH", "ETHUSDT", 'e'},       {"in eth", "ETHUSDT", 'e'},
      {"for eth", "ETHUSDT", 'e'},     {"on btc", "BTCUSDT", 'e'},       {"on bitcoin", "BTCUSDT", 'e'},
      {"on BTCUSDT", "BTCUSDT", 'e'},  {"on sol", "SOLUSDT", 'e'},       {"on solana", "SOLUSDT", 'e'},
      {"on gold", "XAUUSD", 'e'},      {"on XAUUSD", "XAUUSD", 'e'},     {"on EURUSD", "EURUSD", 'e'},
      {"in EURUSD", "EURUSD", 'e'},    {"on eur/usd", "EURUSD", 'e'},    {"on GBPUSD", "GBPUSD", 'e'},
      {"on USDJPY", "USDJPY", 'e'},    {"su eth", "ETHUSDT", 'i'},       {"sull'eth", "ETHUSDT", 'i'},
      {"su ethereum", "ETHUSDT", 'i'}, {"su btc", "BTCUSDT", 'i'},       {"sul btc", "BTCUSDT", 'i'},
      {"sul bitcoin", "BTCUSDT", 'i'}, {"su sol", "SOLUSDT", 'i'},       {"su solana", "SOLUSDT", 'i'},
      {"sull'oro", "XAUUSD", 'i'},     {"sull\u2019oro", "XAUUSD", 'i'}, {"su XAUUSD", "XAUUSD", 'i'},
      {"su EURUSD", "EURUSD", 'i'},    {"sull'eurusd", "EURUSD", 'i'},   {"su eur/usd", "EURUSD", 'i'},
      {"su GBPUSD", "GBPUSD", 'i'},    {"su USDJPY", "USDJPY", 'i'}};
  Slot s;
  for (const Said& i : kSaid) {
    // The view decides the expectation, not the text. With XAUUSD held, "on gold" expects
    // s=XAUUSD; without it the same words expect refuse.
    s.push_back({i.text, holds(names, i.symbol) ? "s=" + std::string(i.symbol) : "refuse", i.lang});
  }
  return s;
}

// A slot's parts and, again, nothing: said or left out.
Slot or_none(Slot s, char lang) {
  // The slot came in by value, so the caller's list is unchanged and can still serve templates
  // where an instrument must be said. The empty part needs the template's language, since the
  // instrument slot holds both.
  s.push_back({"", "", lang});
  return s;
}

// Slots are given in the order their words are to be spoken. The result is appended, so one
// builder can call this for template after template; a wording that two templates both produce is
// left for expect_set to drop.
void add_drawn(std::vector<Wording>& out, const std::vector<Slot>& slots) {
  const std::vector<Wording> some = testing::compose(slots, 120, 131);
  out.insert(out.end(), some.begin(), some.end());
}

// ===================== how trades ended, beside a count =====================
// Every count of the winners or the losers is refused: a count counts every
// closed trade. Each template of the parts, the side and the instrument as they come.
std::vector<Wording> counts(const KnownNames& names) {
  std::vector<Wording> out;
  // An empty text that carries the expectation. The other parts of a count say nothing about the
  // outcome, so each count template needs this part to expect a refusal; one left without it would
  // have no refusal to ask for.
  const Slot refused_e = {{"", "refuse", 'e'}};
  const Slot refused_i = {{"", "refuse", 'i'}};
  const Slot instr = instrument_slot(names);
  // English.
  const Slot count = {{"how many", "", 'e'},        {"how many of my", "", 'e'},        {"number of", "", 'e'},
                      {"the number of", "", 'e'},   {"what's the number of", "", 'e'}, {"total number of", "", 'e'},
                      {"count of", "", 'e'},        {"count my", "", 'e'}};
  const Slot loss_b = {{"losing", "", 'e'}, {"unprofitable", "", 'e'}, {"red", "", 'e'}};
  const Slot win_b = {{"winning", "", 'e'}, {"profitable", "", 'e'}, {"green", "", 'e'}};
  // The sides carry no d= field here, unlike the slot of the same name in averages: the question
  // is refused as a whole, so there is no side to check.
  const Slot side_noun = {{"shorts", "", 'e'}, {"longs", "", 'e'}};
  // These follow the noun, while the _b words precede it: "losing shorts" but "shorts at a loss".
  // Keeping the two apart lets a template put the side or the instrument on either side of the
  // outcome.
  const Slot loss_a = {{"in the red", "", 'e'},     {"in loss", "", 'e'},          {"at a loss", "", 'e'},
                       {"that lost", "", 'e'},      {"that lost money", "", 'e'},  {"gone wrong", "", 'e'},
                       {"that went wrong", "", 'e'}, {"that went bad", "", 'e'},   {"that closed red", "", 'e'},
                       {"closed at a loss", "", 'e'}, {"stopped out", "", 'e'}};
  const Slot win_a = {{"in profit", "", 'e'},        {"in the green", "", 'e'},      {"that won", "", 'e'},
                      {"that made money", "", 'e'},  {"that closed in profit", "", 'e'},
                      {"that closed green", "", 'e'}, {"that worked out", "", 'e'}, {"that paid off", "", 'e'}};
  const Slot tail = {{"did I have", "", 'e'}, {"have I had", "", 'e'}, {"did I take", "", 'e'},
                     {"did I close", "", 'e'}, {"are there", "", 'e'}, {"were there", "", 'e'}};
  const Slot side_adj = {{"short", "", 'e'}, {"long", "", 'e'}, {"sell", "", 'e'}, {"buy", "", 'e'}};
  const Slot noun = {{"trades", "", 'e'}, {"positions", "", 'e'}, {"deals", "", 'e'}};
  // Nouns that hold the outcome in themselves, so the templates using them need no separate word
  // for trades.
  const Slot loss_n = {{"losers", "", 'e'}, {"losses", "", 'e'}};
  const Slot win_n = {{"winners", "", 'e'}, {"wins", "", 'e'}};
  const Slot side_after = {{"on the short side", "", 'e'}, {"on the long side", "", 'e'}, {"going short", "", 'e'},
                           {"when I was long", "", 'e'}};
  add_drawn(out, {count, loss_b, side_noun, instr, refused_e});          // both between
  add_drawn(out, {count, win_b, side_noun, instr, refused_e});
  add_drawn(out, {count, loss_b, side_noun, refused_e});                 // the side alone
  add_drawn(out, {count, loss_b, noun, instr, refused_e});               // the instrument alone
  add_drawn(out, {count, win_b, noun, refused_e});                       // neither
  add_drawn(out, {count, side_noun, instr, tail, loss_a, refused_e});
  add_drawn(out, {count, side_adj, noun, loss_a, instr, refused_e});
  add_drawn(out, {count, side_adj, noun, instr, win_a, refused_e});
  add_drawn(out, {count, loss_n, instr, refused_e});
  add_drawn(out, {count, win_n, side_after, refused_e});
  add_drawn(out, {count, noun, loss_a, refused_e});
  // Here the instrument opens the question or the count closes it, orders the templates above do
  // not give. The loops build the full product rather than going through compose: 16 English
  // phrases with 3 winning and 3 losing words make 96 wordings.
  for (const Part& i : instr) {
    if (i.lang != 'e') continue;
    for (const Part& b : win_b) out.push_back({i.text + ", how many " + b.text + " longs", "refuse"});
    for (const Part& b : loss_b) out.push_back({b.text + " shorts " + i.text + ": how many?", "refuse"});
  }
  // Italian.
  const Slot count_m = {{"quanti", "", 'i'},          {"quanti sono i", "", 'i'},        {"numero di", "", 'i'},
                        {"il numero di", "", 'i'},    {"numero totale di", "", 'i'},    {"qual è il numero di", "", 'i'},
                        {"qual e il numero di", "", 'i'}, {"conta i", "", 'i'}};
  const Slot count_f = {{"quante", "", 'i'}, {"quante sono le", "", 'i'}, {"numero di", "", 'i'}, {"conta le", "", 'i'}};
  const Slot noun_m = {{"trade", "", 'i'}};
  const Slot noun_f = {{"operazioni", "", 'i'}, {"posizioni", "", 'i'}};
  const Slot side_m = {{"short", "", 'i'}, {"long", "", 'i'}, {"in short", "", 'i'}, {"sell", "", 'i'}, {"buy", "", 'i'}};
  const Slot side_f = {{"short", "", 'i'},       {"long", "", 'i'},       {"in vendita", "", 'i'},
                       {"in acquisto", "", 'i'}, {"ribassiste", "", 'i'}, {"rialziste", "", 'i'}};
  // Just the two words that can stand as the noun itself, as in "quanti short". The phrases in
  // side_m such as "in short" need "trade" before them.
  const Slot side_it = {{"short", "", 'i'}, {"long", "", 'i'}};
  const Slot loss_m = {{"perdenti", "", 'i'},          {"in perdita", "", 'i'},   {"in rosso", "", 'i'},
                       {"in negativo", "", 'i'},       {"in loss", "", 'i'},      {"negativi", "", 'i'},
                       {"chiusi in perdita", "", 'i'}, {"andati male", "", 'i'}, {"finiti male", "", 'i'},
                       {"finiti in perdita", "", 'i'}, {"stoppati", "", 'i'}};
  const Slot loss_f = {{"perdenti", "", 'i'},    {"in perdita", "", 'i'}, {"negative", "", 'i'},
                       {"chiuse in perdita", "", 'i'}, {"andate male", "", 'i'}, {"finite male", "", 'i'},
                       {"stoppate", "", 'i'}};
  const Slot win_m = {{"vincenti", "", 'i'},    {"in profitto", "", 'i'},        {"in utile", "", 'i'},
                      {"in guadagno", "", 'i'}, {"in positivo", "", 'i'},        {"in verde", "", 'i'},
                      {"in gain", "", 'i'},     {"positivi", "", 'i'},           {"chiusi in profitto", "", 'i'},
                      {"chiusi in utile", "", 'i'}, {"andati bene", "", 'i'},    {"andati a segno", "", 'i'}};
  const Slot win_f = {{"vincenti", "", 'i'},           {"in profitto", "", 'i'},  {"positive", "", 'i'},
                      {"chiuse in profitto", "", 'i'}, {"andate bene", "", 'i'}, {"andate a segno", "", 'i'}};
  const Slot tail_m = {{"ho fatto", "", 'i'}, {"ho chiuso", "", 'i'}, {"ho avuto", "", 'i'},
                       {"ci sono", "", 'i'},  {"sono", "", 'i'},      {"sono stati", "", 'i'}};
  // Sides said as a phrase after the noun, one of them a whole clause, so the side is recognised
  // by more than the words short and long standing alone.
  const Slot side_after_it = {{"al ribasso", "", 'i'}, {"al rialzo", "", 'i'}, {"lato short", "", 'i'},
                              {"lato long", "", 'i'},  {"quando vado short", "", 'i'}};
  add_drawn(out, {count_m, noun_m, side_m, loss_m, instr, refused_i});   // both between
  add_drawn(out, {count_m, noun_m, side_m, win_m, instr, refused_i});
  add_drawn(out, {count_m, side_it, instr, tail_m, loss_m, refused_i});
  add_drawn(out, {count_f, noun_f, instr, loss_f, refused_i});           // the instrument alone
  add_drawn(out, {count_f, noun_f, side_f, win_f, refused_i});           // the side alone
  add_drawn(out, {count_m, side_it, win_m, refused_i});                  // a side as the noun
  add_drawn(out, {count_m, noun_m, win_m, refused_i});                   // neither
  add_drawn(out, {count_m, noun_m, side_after_it, tail_m, win_m, refused_i});
  // The full product again, for the Italian phrases: 12 winning and 11 losing words plus the two
  // fixed sentences give 25 wordings for each of 16 instruments, 400 in all.
  for (const Part& i : instr) {
    if (i.lang != 'i') continue;
    for (const Part& win : win_m) out.push_back({i.text + ", quanti long " + win.text, "refuse"});
    for (const Part& loss : loss_m) out.push_back({"short " + loss.text + " " + i.text + ", quanti?", "refuse"});
    out.push_back({"quante perdite ho avuto " + i.text, "refuse"});
    // The pronoun "ne" stands in for the trades, so no noun is said at all; the outcome, the
    // instrument and the side still have to lead to a refusal.
    out.push_back({"quanti ne ho chiusi in rosso " + i.text + " lato short", "refuse"});
  }
  return out;
}

// ===================== how trades ended, beside an average =====================
// The average of the winners is the average win, of the losers the average
// loss, over the side and the instrument said.
std::vector<Wording> averages(const KnownNames& names) {
  std::vector<Wording> out;
  const Slot instr = instrument_slot(names);
  // English.
  const Slot side_noun = {{"shorts", "d=short", 'e'}, {"longs", "d=long", 'e'}};
  const Slot one_side = {{"short", "d=short", 'e'}, {"long", "d=long", 'e'}};
  const Slot win_b = {{"winning", "", 'e'}, {"profitable", "", 'e'}, {"green", "", 'e'}};
  const Slot loss_b = {{"losing", "", 'e'}, {"unprofitable", "", 'e'}, {"red", "", 'e'}};
  const Slot win_a = {{"in profit", "", 'e'},       {"in the green", "", 'e'},          {"that won", "", 'e'},
                      {"that made money", "", 'e'}, {"that closed in profit", "", 'e'}, {"that paid off", "", 'e'}};
  const Slot loss_a = {{"in the red", "", 'e'}, {"in loss", "", 'e'},         {"at a loss", "", 'e'},
                       {"that lost", "", 'e'},  {"gone wrong", "", 'e'},      {"that went wrong", "", 'e'},
                       {"closed at a loss", "", 'e'}};
  const Slot noun = {{"trades", "", 'e'}, {"positions", "", 'e'}, {"deals", "", 'e'}};
  const Slot avg = {{"on average", "", 'e'},          {"average", "", 'e'}, {"avg", "", 'e'},
                    {"what's my average", "", 'e'}, {"what is the average", "", 'e'},
                    {"what's it worth on average", "", 'e'}};
  // Empty text again, this time giving the intent and the metric. The outcome words carry no
  // expectation of their own, so the part chosen must agree with the outcome slot in the same
  // template: avg_win with a win slot, avg_loss with a loss slot.
  const Slot avg_win_e = {{"", "metric m=avg_win", 'e'}};
  const Slot avg_loss_e = {{"", "metric m=avg_loss", 'e'}};
  add_drawn(out, {avg_win_e, {{"on average what do my", "", 'e'}}, win_b, side_noun, or_none(instr, 'e')});
  add_drawn(out, {avg_loss_e, {{"how much do I lose on average on a", "", 'e'}}, one_side, loss_a, or_none(instr, 'e')});
  add_drawn(out, {avg_win_e, {{"a", "", 'e'}}, one_side, instr, win_a, {{",", "", 'e'}}, avg});
  // The wording asks for an average P&L or result, yet the losing word turns it into the average
  // loss; reading it as expectancy would average over the winners as well.
  add_drawn(out, {avg_loss_e,
                  {{"average P&L of", "", 'e'}, {"mean P&L of", "", 'e'}, {"what's the average result of my", "", 'e'}},
                  loss_b, side_noun, or_none(instr, 'e')});
  add_drawn(out, {avg_loss_e, loss_b, noun, instr, {{", average", "", 'e'}, {", per trade, on average", "", 'e'}}});
  // Neither side nor instrument is said, so a reading that adds a d= or s= field is wrong here.
  add_drawn(out, {avg_win_e, {{"what's my average", "", 'e'}, {"average", "", 'e'}}, win_b,
                  {{"trade", "", 'e'}, {"position", "", 'e'}}});
  // Italian.
  const Slot side_it = {{"short", "d=short", 'i'}, {"long", "d=long", 'i'}};
  // Noun and side form one part because the gender follows the noun, and the d= field travels with
  // the pair.
  const Slot noun_side = {{"trade short", "d=short", 'i'}, {"trade long", "d=long", 'i'},
                          {"operazione short", "d=short", 'i'}, {"posizione long", "d=long", 'i'}};
  // Singular forms, since the templates using them speak of one trade ("un", "uno"). The plural
  // forms below serve the templates about several trades.
  const Slot win_sg = {{"in profitto", "", 'i'}, {"in utile", "", 'i'},          {"in guadagno", "", 'i'},
                       {"in positivo", "", 'i'}, {"in verde", "", 'i'},          {"vincente", "", 'i'},
                       {"chiuso in profitto", "", 'i'}, {"andato bene", "", 'i'}};
  const Slot loss_sg = {{"in perdita", "", 'i'}, {"in rosso", "", 'i'},          {"in negativo", "", 'i'},
                        {"perdente", "", 'i'},   {"chiuso in perdita", "", 'i'}, {"andato male", "", 'i'},
                        {"finito male", "", 'i'}};
  const Slot win_pl = {{"vincenti", "", 'i'}, {"in profitto", "", 'i'},        {"in utile", "", 'i'},
                       {"positivi", "", 'i'}, {"chiusi in profitto", "", 'i'}, {"andati bene", "", 'i'}};
  const Slot loss_f = {{"in perdita", "", 'i'}, {"perdenti", "", 'i'}, {"negative", "", 'i'},
                       {"chiuse in perdita", "", 'i'}, {"andate male", "", 'i'}};
  const Slot porta = {{"in media quanto porta", "", 'i'},    {"quanto porta in media", "", 'i'},
                      {"quanto mi porta in media", "", 'i'}, {"quanto rende in media", "", 'i'},
                      {"quanto vale in media", "", 'i'},     {"mediamente quanto porta", "", 'i'}};
  const Slot avg_win_i = {{"", "metric m=avg_win", 'i'}};
  const Slot avg_loss_i = {{"", "metric m=avg_loss", 'i'}};
  add_drawn(out, {avg_win_i, {{"un", "", 'i'}}, noun_side, win_sg, or_none(instr, 'i'), porta});
  add_drawn(out, {avg_loss_i,
                  {{"in media quanto perdo su uno", "", 'i'}, {"quanto perdo in media su uno", "", 'i'},
                   {"quanto perdo mediamente su uno", "", 'i'}},
                  side_it, loss_sg, or_none(instr, 'i')});
  // The instrument must be said and no side is, so the expectation has s= but no d=.
  add_drawn(out, {avg_win_i, {{"media dei trade", "", 'i'}, {"la media dei trade", "", 'i'},
                              {"qual è la media dei trade", "", 'i'}},
                  win_pl, instr});
  // The instrument comes between the verb and the trade: "quanto guadagno in media sull'oro con un
  // long in profitto" expects m=avg_win, s=XAUUSD and d=long where gold is held.
  add_drawn(out, {avg_win_i, {{"quanto guadagno in media", "", 'i'}}, instr, {{"con un", "", 'i'}}, side_it, win_sg});
  add_drawn(out, {avg_loss_i, {{"operazioni short", "d=short", 'i'}, {"operazioni long", "d=long", 'i'}}, loss_f, instr,
                  {{": quanto perdo mediamente?", "", 'i'}, {": in media quanto perdo?", "", 'i'}}});
  add_drawn(out, {avg_loss_i, {{"uno", "", 'i'}}, side_it, instr,
                  {{"finito male", "", 'i'}, {"andato male", "", 'i'}, {"in perdita", "", 'i'}},
                  {{"quanto mi costa in media", "", 'i'}}});
  return out;
}

// ===================== two instruments offered as a choice =====================
// "{A} or {B} for {fig}" and the other frames, each pair of different
// instruments: a ranking of the two on the figure, or a refusal where the
// view lacks one.
std::vector<Wording> choices(const KnownNames& names) {
  struct Figure {
    const char* said;
    const char* metric;
    char lang;
  };
  // Several sayings share one metric, and the metric column is what goes into the expectation. An
  // asterisk marks a saying used in both languages; the others are kept to frames of their own
  // language.
  static constexpr Figure kFigures[] = {
      {"profit factor", "profit_factor", '*'},   {"PF", "profit_factor", '*'},          {"win rate", "win_rate", '*'},
      {"winrate", "win_rate", '*'},              {"hit rate", "win_rate", 'e'},         {"net P&L", "net_pnl", 'e'},
      {"PnL", "net_pnl", '*'},                   {"net profit", "net_pnl", 'e'},        {"expectancy", "expectancy", '*'},
      {"avg trade", "expectancy", 'e'},          {"average win", "avg_win", 'e'},       {"avg loss", "avg_loss", 'e'},
      {"fees", "fees", 'e'},                     {"max drawdown", "max_drawdown", 'e'}, {"trade count", "trade_count", 'e'},
      {"gross P&L", "gross_pnl", 'e'},           {"fattore di profitto", "profit_factor", 'i'},
      {"percentuale di vincita", "win_rate", 'i'}, {"P&L netto", "net_pnl", 'i'},     {"profitto netto", "net_pnl", 'i'},
      {"aspettativa", "expectancy", 'i'},        {"vincita media", "avg_win", 'i'},     {"perdita media", "avg_loss", 'i'},
      {"commissioni", "fees", 'i'},              {"drawdown massimo", "max_drawdown", 'i'},
      {"numero di trade", "trade_count", 'i'},   {"P&L lordo", "gross_pnl", 'i'}};
  struct Frame {
    const char* text;  // {A}, {B}, {F}, {J}
    char lang;
  };
  // Frames with {J} are repeated for each joiner of their language; those with the joiner written
  // out are made once. "{F} {A} vs {B}" is listed for both languages so that each brings its own
  // figures; a text both happen to make is judged once, in expect_set.
  static constexpr Frame kFrames[] = {
      {"{A} {J} {B} for {F}", 'e'},
      {"{F}: {A} {J} {B}?", 'e'},
      {"which is better for {F}, {A} {J} {B}", 'e'},
      {"{F} on {A} or {B}", 'e'},
      {"is my {F} better on {A} or on {B}", 'e'},
      {"{A} or {B}, which has the higher {F}", 'e'},
      {"where's my {F} higher, {A} or {B}", 'e'},
      {"better {F}, {A} or {B}?", 'e'},
      {"{F} {A} vs {B}", 'e'},
      {"{A} versus {B} {F}", 'e'},
      {"{A} {J} {B} per {F}", 'i'},
      {"meglio {A} {J} {B} come {F}", 'i'},
      {"meglio {A} o {B} per {F}", 'i'},
      {"{F}: {A} {J} {B}?", 'i'},
      {"{F} su {A} oppure su {B}", 'i'},
      {"ho un {F} migliore su {A} o su {B}", 'i'},
      {"dove ho il {F} più alto, {A} o {B}", 'i'},
      {"dove ho il {F} piu alto, {A} {J} {B}", 'i'},
      {"quale va meglio come {F}, {A} o {B}", 'i'},
      {"{A} contro {B} come {F}", 'i'},
      {"{F} {A} vs {B}", 'i'}};
  static constexpr std::pair<const char*, char> kJoins[] = {
      {"or", 'e'}, {"or on", 'e'}, {"vs", 'e'}, {"versus", 'e'}, {"o", 'i'}, {"oppure", 'i'}, {"o su", 'i'},
      {"oppure su", 'i'}, {"vs", 'i'}};
  struct Bare {
    const char* said;
    const char* symbol;
    char lang;
  };
  // Different sayings of one instrument sit side by side, such as btc and bitcoin, so pairs have
  // to be compared by symbol and not by what is said.
  static constexpr Bare kBare[] = {{"btc", "BTCUSDT", '*'},   {"eth", "ETHUSDT", '*'},     {"sol", "SOLUSDT", '*'},
                                   {"gold", "XAUUSD", 'e'},   {"oro", "XAUUSD", 'i'},      {"eurusd", "EURUSD", '*'},
                                   {"EURUSD", "EURUSD", '*'}, {"gbpusd", "GBPUSD", '*'},   {"usdjpy", "USDJPY", '*'},
                                   {"bitcoin", "BTCUSDT", '*'}, {"XAUUSD", "XAUUSD", '*'}};
  // Replaces each occurrence of the key and resumes the search after the inserted text, so a
  // replacement is not itself searched again and the loop ends even if it contained the key.
  const auto fill = [](std::string t, std::string_view key, std::string_view by) {
    for (std::size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + by.size())) {
      t.replace(at, key.size(), by);
    }
    return t;
  };
  const auto fits = [](char part, char lang) { return part == '*' || part == lang; };
  std::vector<Wording> out;
  // One state runs through all the loops. Adding or moving a row in a table therefore shifts the
  // draw for what follows, and the set of wordings changes with it.
  std::uint64_t n = 131;
  for (const Frame& fr : kFrames) {
    const bool joined = std::string_view(fr.text).find("{J}") != std::string_view::npos;
    for (const Figure& f : kFigures) {
      if (!fits(f.lang, fr.lang)) continue;
      for (const auto& [j, jl] : kJoins) {
        if (jl != fr.lang) continue;
        // A frame with its own joiner is made once.
        if (!joined && std::string_view(j) != (fr.lang == 'e' ? "or" : "o")) continue;
        for (const Bare& a : kBare) {
          for (const Bare& b : kBare) {
            // Skipped pairs do not advance the draw. Each language has 10 sayings, so 90 ordered
            // pairs; 6 of them name one instrument twice, such as eurusd with EURUSD, which leaves
            // 84 for each frame, figure and joiner. The string_view makes this a comparison of
            // text, not of pointers.
            if (std::string_view(a.symbol) == b.symbol || !fits(a.lang, fr.lang) || !fits(b.lang, fr.lang)) continue;
            // A seeded draw of one in eight, the same on every run.
            n = n * 6364136223846793005ULL + 1442695040888963407ULL;
            // The choice uses higher bits because the low bits of such a generator repeat after
            // short cycles. The names play no part in it, so both views get the same texts and
            // differ just in what is expected.
            if ((n >> 33) % 8 != 0) continue;
            std::string text = fill(fill(fill(fill(fr.text, "{J}", j), "{F}", f.said), "{A}", a.said), "{B}", b.said);
            std::string want = "refuse";
            if (holds(names, a.symbol) && holds(names, b.symbol)) {
              // The symbols are sorted so that the order of speaking does not matter: "gold or
              // eurusd for PF" and "eurusd or gold for PF" both expect ranking m=profit_factor
              // g=symbol s=EURUSD,XAUUSD.
              const std::string_view lo = std::min(std::string_view(a.symbol), std::string_view(b.symbol));
              const std::string_view hi = std::max(std::string_view(a.symbol), std::string_view(b.symbol));
              want = "ranking m=" + std::string(f.metric) + " g=symbol s=" + std::string(lo) + "," + std::string(hi);
            }
            out.push_back({std::move(text), std::move(want)});
          }
        }
      }
    }
  }
  return out;
}

// The plain questions beside them, read as they were before.
std::vector<Wording> controls(const KnownNames& names) {
  // Just the ETHUSDT rows depend on the view. The rows on gold and EURUSD expect an answer
  // outright, so a view passed here must hold XAUUSD and EURUSD.
  const bool eth = holds(names, "ETHUSDT");
  return {{"how many trades on eth", eth ? "metric m=trade_count s=ETHUSDT" : "refuse"},
          {"quanti trade su eth", eth ? "metric m=trade_count s=ETHUSDT" : "refuse"},
          {"how many trades on gold", "metric m=trade_count s=XAUUSD"},
          {"quanti trade sull'oro", "metric m=trade_count s=XAUUSD"},
          {"how many shorts on gold", "metric m=trade_count s=XAUUSD d=short"},
          {"quanti short sull'oro", "metric m=trade_count s=XAUUSD d=short"},
          {"average win on shorts", "metric m=avg_win d=short"},
          {"perdita media sui long", "metric m=avg_loss d=long"},
          {"expectancy dei long sull'oro", "metric m=expectancy s=XAUUSD d=long"},
          {"win rate on gold this month", "metric m=win_rate p=this_month s=XAUUSD"},
          {"percentuale di trade vincenti sugli short", "metric m=win_rate d=short"},
          {"qual è il mio win rate sugli short di questo mese", "metric m=win_rate p=this_month d=short"},
          {"profit factor oro vs eurusd", "ranking m=profit_factor g=symbol s=EURUSD,XAUUSD"},
          {"profit factor gold vs eurusd", "ranking m=profit_factor g=symbol s=EURUSD,XAUUSD"},
          {"pnl on gold and eurusd together", "metric m=net_pnl s=EURUSD,XAUUSD"}};
}

// The plan's fields as key=value, and its intent.
std::map<std::string, std::string> fields(std::string_view summary) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < summary.size()) {
    // The last piece has no space after it, so find returns npos and the minimum cuts it back to
    // the end of the text; the step past that end then stops the loop.
    const std::size_t end = std::min(summary.find(' ', at), summary.size());
    const std::string_view t = summary.substr(at, end - at);
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
      out["intent"] = std::string(t);
    } else {
      out[std::string(t.substr(0, eq))] = std::string(t.substr(eq + 1));
    }
    at = end + 1;
  }
  return out;
}

// Empty when the reading is the wanted one (a ranking's order and length
// aside), or, where `refusal_ok`, a refusal that names a word; else what is wrong.
std::string verdict(const ParsedQuestion& got, const std::string& want, bool refusal_ok) {
  // The empty string means right, and what is wrong comes back as text for the failure message.
  const std::string said = testing::summary(got);
  const bool refused = std::holds_alternative<NotUnderstood>(got);
  // A summary of exactly "refuse" is a refusal that names no word; anything more in it counts as
  // naming one.
  const bool names_a_word = refused && said != "refuse";
  // Where a refusal is wanted, one without a word passes too, and refusal_ok is not looked at.
  // expect_set counts the wordless ones separately.
  if (want == "refuse") return refused ? "" : "answered: " + said;
  if (refused) return refusal_ok && names_a_word ? "" : "refused: " + said;
  std::map<std::string, std::string> g = fields(said), w = fields(want);
  // Order and length are removed from both sides, so neither the reading nor the expectation can
  // fail on them.
  for (const char* k : {"o", "l"}) {
    g.erase(k);
    w.erase(k);
  }
  // The whole maps must match, so an extra field fails just as a missing one does: metric
  // m=avg_win s=XAUUSD is not accepted for metric m=avg_win s=XAUUSD d=short.
  return g == w ? "" : "read as " + said;
}

// A wrong reading does not stop the loop, so one run reports each wrong wording in the set. Wrong
// ones enter none of the three counters, and the printed numbers then add up to less than the
// total.
void expect_set(std::string_view name, const std::vector<Wording>& set, const KnownNames& names, bool refusal_ok,
                std::vector<Wording>& written) {
  const char* env = std::getenv("KAVRO_WORDINGS_SHOW");
  const bool show = env != nullptr && std::string_view(env) == "1";
  std::set<std::string> seen;
  int right = 0, refused = 0, total = 0, unnamed = 0;
  for (const Wording& w : set) {
    // Repeats are dropped by text alone, and the first expectation stands. The check covers one
    // set, so a text found in two sets is judged in both.
    if (!seen.insert(w.text).second) continue;
    testing::dump_wording(w.text);
    written.push_back(w);
    const ParsedQuestion got = parse_question(w.text, names, kToday);
    const std::string bad = verdict(got, w.want, refusal_ok);
    ++total;
    if (!bad.empty()) {
      ADD_FAILURE() << name << ": " << w.text << "\n want " << w.want << "\n " << bad;
    } else if (w.want == "refuse" && testing::summary(got) == "refuse") {
      // Refused, but naming no word: counted apart.
      ++unnamed;
      if (show) std::printf("  unnamed | %s\n", w.text.c_str());
    } else if (w.want != "refuse" && std::holds_alternative<NotUnderstood>(got)) {
      // Reached just when refusal_ok is true and the refusal named a word, since verdict has
      // already failed the others. For the counts and the plain questions this number stays zero.
      ++refused;
      if (show) std::printf("  refused | %s | want %s | %s\n", w.text.c_str(), w.want.c_str(), testing::summary(got).c_str());
    } else {
      ++right;
    }
  }
  // Without this an empty set would pass, having judged nothing.
  EXPECT_GT(total, 0) << name;
  std::printf("%s: %d wordings, %d read right, %d refused naming a word, %d refused naming none\n",
              std::string(name).c_str(), total, right, refused, unnamed);
}

// The flag is true for the averages and the choices, where a refusal naming a word is accepted in
// place of an answer. The plain questions pass false: refusing one that has a reading is a
// failure.
void run_all(std::string_view view, const KnownNames& names) {
  // A string is needed because a literal and a string_view cannot be joined with + to make the set
  // names.
  const std::string v(view);
  std::vector<Wording> written;
  expect_set("an outcome beside a count, " + v, counts(names), names, false, written);
  expect_set("an outcome beside an average, " + v, averages(names), names, true, written);
  expect_set("two instruments offered as a choice, " + v, choices(names), names, true, written);
  expect_set("the plain questions beside them, " + v, controls(names), names, false, written);
  // Comes after the four sets because each adds to the same list, and this call hands that list
  // over in one piece, wrongly read wordings included.
  write_everyday_set(written, "KAVRO_BETWEEN_SET", view);
}

}  // namespace

// Both tests use the same builders and differ in the names known. A wording about an instrument
// that one view lacks must be refused there, even if the other view answers it.
TEST(GeneratedBetween, OnTheDemo) { run_all("demo", testing::demo_names()); }
TEST(GeneratedBetween, OnAnImportedStatement) { run_all("statement", testing::statement_names()); }

}  // namespace kavro::intel
