// Generated wordings of five classes: spans of the whole history, period
// forms, counted-list words, the what-if's verbs and shares, and the
// wordings of a strategy's trend and of insights. Each class is a small
// grammar (openers x figures x scope x span x language, with one-letter
// slips), with the same words where they change nothing or where the
// question must still be refused. Its wordings are split in two halves by
// a fixed hash; the rules were written looking at the first half only.
//
// KAVRO_WORDINGS_SHOW=1 prints the first half's misreadings, =2 the second's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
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

using testing::Part;
using testing::Slot;
using testing::Wording;
using testing::joined;
using testing::marked;
using testing::and_slips;
using testing::slips_in;

constexpr std::uint64_t kSeed = 2027;
// A Tuesday: its week began on Monday the 14th.
constexpr core::NaiveDate kToday{2026, 12, 15};

// Reads a class with the day fixed; both halves must read right.
void expect_class(std::string_view name, const std::vector<Wording>& set,
                  std::optional<core::NaiveDate> today = kToday) {
  testing::expect_class(name, set, kSeed, today);
}

const Slot kOpeners = {{"", ""}, {"dimmi", "", 'i'}, {"per favore,", "", 'i'}, {"show me", "", 'e'},
                       {"please", "", 'e'}};
const Slot kNoOpener = {{"", ""}};

// --- 1. The whole history said as a span from its start ---

// "since I started", "dal primo giorno", "of all time" run from the first
// trade to now: the whole history. The same start words said of a period
// ("dall inizio del mese", "since the start of the year") are that period,
// of a past one no period a plan holds, and of trades a length.
TEST(GeneratedSpans, TheStartOfEverythingIsTheWholeHistory) {
  const Slot measures = {
      {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
      {"il mio win rate", "metric m=win_rate", 'i'},
      {"quante operazioni ho fatto", "metric m=trade_count", 'i'},
      {"i miei migliori trade", "top m=net_pnl l=10", 'i'},
      {"quale strumento rende di piu", "ranking m=net_pnl g=symbol l=1", 'i'},
      {"quanto ho pagato di commissioni", "metric m=fees", 'i'},
      {"il profit factor sugli short", "metric m=profit_factor d=short", 'i'},
      {"how much did i make", "metric m=net_pnl", 'e'},
      {"my win rate", "metric m=win_rate", 'e'},
      {"how many trades have i taken", "metric m=trade_count", 'e'},
      {"my best trades", "top m=net_pnl l=10", 'e'},
      {"which symbol made the most", "ranking m=net_pnl g=symbol l=1", 'e'},
      {"how much have i paid in fees", "metric m=fees", 'e'},
      {"profit factor on my shorts", "metric m=profit_factor d=short", 'e'},
  };
  const Slot spans = {
      {"da quando ho iniziato", "p=all", 'i'},
      {"da quando ho cominciato", "p=all", 'i'},
      {"da quando ho iniziato a tradare", "p=all", 'i'},
      {"da quando ho cominciato a fare trading", "p=all", 'i'},
      {"da quando ho iniziato a fare trading", "p=all", 'i'},
      {"dall inizio", "p=all", 'i'},
      {"fin dall inizio", "p=all", 'i'},
      {"sin dall inizio", "p=all", 'i'},
      {"da sempre", "p=all", 'i'},
      {"dal primo giorno", "p=all", 'i'},
      {"fin dal primo giorno", "p=all", 'i'},
      {"dal giorno uno", "p=all", 'i'},
      {"di sempre", "p=all", 'i'},
      {"since i started", "p=all", 'e'},
      {"since i started trading", "p=all", 'e'},
      {"since i began", "p=all", 'e'},
      {"since i began trading", "p=all", 'e'},
      {"ever since i started", "p=all", 'e'},
      {"since i first started", "p=all", 'e'},
      {"since the beginning", "p=all", 'e'},
      {"since the very beginning", "p=all", 'e'},
      {"from the very beginning", "p=all", 'e'},
      {"from the beginning", "p=all", 'e'},
      {"since the start", "p=all", 'e'},
      {"from the start", "p=all", 'e'},
      {"since day one", "p=all", 'e'},
      {"from day one", "p=all", 'e'},
      {"since day 1", "p=all", 'e'},
      {"of all time", "p=all", 'e'},
      {"all-time", "p=all", 'e'},
      {"over my whole history", "p=all", 'e'},
      {"dal primo giorno di trading", "p=all", 'i'},
      {"dal primo trade", "p=all", 'i'},
      {"dalla prima operazione", "p=all", 'i'},
      {"since my first trade", "p=all", 'e'},
      {"since my first day of trading", "p=all", 'e'},
  };
  // "lifetime" before the figure it scopes.
  const Slot lifetime = {{"lifetime", "p=all", 'e'}, {"my lifetime", "p=all", 'e'}, {"all-time", "p=all", 'e'}};
  const Slot figures = {{"pnl", "metric m=net_pnl", 'e'},          {"win rate", "metric m=win_rate", 'e'},
                        {"fees", "metric m=fees", 'e'},            {"profit factor", "metric m=profit_factor", 'e'},
                        {"drawdown", "metric m=max_drawdown", 'e'}, {"best trades", "top m=net_pnl l=10", 'e'},
                        {"trade count", "metric m=trade_count", 'e'}};
  // The start of a period is that period; of a past one, no period read.
  const Slot period_starts = {
      {"dall inizio del mese", "p=this_month", 'i'},
      {"dall inizio dell anno", "p=this_year", 'i'},
      {"dall inizio della settimana", "p=this_week", 'i'},
      {"dal primo giorno del mese", "p=this_month", 'i'},
      {"dal primo giorno dell anno", "p=this_year", 'i'},
      // "giorno della settimana" is the weekday's: no period read.
      {"dal primo giorno della settimana", "refuse", 'i'},
      {"dall inizio del mese scorso", "refuse", 'i'},
      {"dall inizio dell anno scorso", "refuse", 'i'},
      {"since the beginning of the month", "p=this_month", 'e'},
      {"since the start of the year", "p=this_year", 'e'},
      {"since the start of the week", "p=this_week", 'e'},
      {"since the first day of the month", "p=this_month", 'e'},
      {"since the first day of the year", "p=this_year", 'e'},
      {"since the start of last month", "refuse", 'e'},
      {"since the beginning of last year", "refuse", 'e'},
  };
  // A trade's lifetime is its length, no period; "since" alone is no span.
  const Slot not_spans = {
      {"average lifetime of my trades", "refuse lifetime", 'e'},
      {"the lifetime of my trades on btc", "refuse lifetime", 'e'},
      {"average trade lifetime", "refuse lifetime", 'e'},
      {"pnl since", "refuse since", 'e'},
      {"win rate since i", "refuse", 'e'},
      {"pnl da quando", "refuse", 'i'},
      {"pnl dal primo", "refuse", 'i'},
  };
  // Slips are made in the longest word: short figures put them in the span.
  const Slot short_measures = {{"pnl", "metric m=net_pnl"}, {"win rate", "metric m=win_rate"},
                               {"fee", "metric m=fees", 'i'}, {"fees", "metric m=fees", 'e'}};
  expect_class("the whole history as a span",
               joined({testing::compose({kOpeners, measures, spans}, 500, 1),
                       marked(testing::with_slips(testing::compose({short_measures, spans}), 2)),
                       testing::compose({kNoOpener, spans, measures}, 200, 2),
                       and_slips(testing::compose({lifetime, figures}), 3),
                       testing::compose({measures, period_starts}, 300, 4), testing::compose({not_spans})}));
}

// --- 2. Period forms ---

// A span to today is read when it is exactly one period a plan holds: from
// Monday this week, from the first of this month this month, from the 1st
// of January this year. Any other start names the span in the refusal.
// A fortnight is 14 days, N weeks 7·N days, N months 30·N days; a calendar
// month is the month; mtd, ytd and wtd the current periods.
TEST(GeneratedSpans, PeriodFormsAreThePeriodTheyAre) {
  const Slot measures = {
      {"pnl", "metric m=net_pnl"},
      {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
      {"win rate", "metric m=win_rate"},
      {"commissioni", "metric m=fees", 'i'},
      {"quanti trade ho fatto", "metric m=trade_count", 'i'},
      {"i trade peggiori", "top m=net_pnl o=asc l=10", 'i'},
      {"quale simbolo rende di piu", "ranking m=net_pnl g=symbol l=1", 'i'},
      {"how much did i make", "metric m=net_pnl", 'e'},
      {"fees", "metric m=fees", 'e'},
      {"how many trades did i take", "metric m=trade_count", 'e'},
      {"my worst trades", "top m=net_pnl o=asc l=10", 'e'},
      {"which symbol made the most", "ranking m=net_pnl g=symbol l=1", 'e'},
  };
  const Slot periods = {
      // From a weekday or a date to today.
      {"da lunedi", "p=this_week", 'i'},
      {"da lunedi a oggi", "p=this_week", 'i'},
      {"da lunedi ad oggi", "p=this_week", 'i'},
      {"dal lunedi fino a oggi", "p=this_week", 'i'},
      {"since monday", "p=this_week", 'e'},
      {"from monday to today", "p=this_week", 'e'},
      {"from monday until now", "p=this_week", 'e'},
      {"dal 1 dicembre", "p=this_month", 'i'},
      {"dal 1 dicembre a oggi", "p=this_month", 'i'},
      {"dal primo dicembre", "p=this_month", 'i'},
      {"dal 1 del mese", "p=this_month", 'i'},
      {"dal primo del mese a oggi", "p=this_month", 'i'},
      {"since december 1st", "p=this_month", 'e'},
      {"since the 1st of december", "p=this_month", 'e'},
      {"from the 1st of the month", "p=this_month", 'e'},
      {"since the 1st", "p=this_month", 'e'},
      {"dal 1 gennaio", "p=this_year", 'i'},
      {"dal primo gennaio a oggi", "p=this_year", 'i'},
      {"since january 1st", "p=this_year", 'e'},
      {"dall inizio di dicembre", "p=this_month", 'i'},
      {"da inizio dicembre", "p=this_month", 'i'},
      {"dall inizio di gennaio", "p=this_year", 'i'},
      {"since the beginning of december", "p=this_month", 'e'},
      {"from the start of december", "p=this_month", 'e'},
      {"since the start of january", "p=this_year", 'e'},
      // Fortnights, weeks and months as days.
      {"nelle ultime due settimane", "p=last_days:14", 'i'},
      {"ultime 2 settimane", "p=last_days:14", 'i'},
      {"negli ultimi 14 giorni", "p=last_days:14", 'i'},
      {"past fortnight", "p=last_days:14", 'e'},
      {"over the last fortnight", "p=last_days:14", 'e'},
      {"in the past two weeks", "p=last_days:14", 'e'},
      {"last 2 weeks", "p=last_days:14", 'e'},
      {"negli ultimi 3 mesi", "p=last_days:90", 'i'},
      {"negli ultimi tre mesi", "p=last_days:90", 'i'},
      {"ultimi 6 mesi", "p=last_days:180", 'i'},
      {"negli ultimi dodici mesi", "p=last_days:360", 'i'},
      {"nelle ultime 3 settimane", "p=last_days:21", 'i'},
      {"last 3 months", "p=last_days:90", 'e'},
      {"over the past six months", "p=last_days:180", 'e'},
      {"in the last 4 weeks", "p=last_days:28", 'e'},
      {"past 2 months", "p=last_days:60", 'e'},
      // Calendar periods and periods to date.
      {"il mese solare scorso", "p=last_month", 'i'},
      {"nel mese di calendario precedente", "p=last_month", 'i'},
      {"previous calendar month", "p=last_month", 'e'},
      {"last calendar month", "p=last_month", 'e'},
      {"this calendar month", "p=this_month", 'e'},
      {"last calendar year", "p=last_year", 'e'},
      {"mtd", "p=this_month"},
      {"ytd", "p=this_year"},
      {"wtd", "p=this_week"},
      {"month to date", "p=this_month", 'e'},
      {"month-to-date", "p=this_month", 'e'},
      {"year-to-date", "p=this_year", 'e'},
  };
  // Spans no period holds, refused naming them.
  const Slot other_spans = {
      {"da mercoledi", "refuse da mercoledi", 'i'},
      {"da lunedi scorso", "refuse", 'i'},
      {"dal 10 dicembre", "refuse", 'i'},
      {"dal 1 novembre", "refuse", 'i'},
      {"dall inizio di novembre", "refuse", 'i'},
      {"since the beginning of october", "refuse", 'e'},
      {"dal 1 dicembre a ieri", "refuse", 'i'},
      {"dalla settimana scorsa", "refuse", 'i'},
      {"since wednesday", "refuse since wednesday", 'e'},
      {"since last monday", "refuse", 'e'},
      {"since november 1st", "refuse", 'e'},
      {"since last month", "refuse", 'e'},
      {"from monday to yesterday", "refuse", 'e'},
  };
  // Slips in the period's words, with short figures (weekday names, read
  // by the ambiguity table, are never read as slips; "monthh" is as near
  // "months" as "month").
  const Slot short_measures = {{"pnl", "metric m=net_pnl"}, {"win rate", "metric m=win_rate"},
                               {"fee", "metric m=fees", 'i'}, {"fees", "metric m=fees", 'e'}};
  std::vector<Wording> unslipped;
  for (const Wording& w : testing::compose({short_measures, periods})) {
    if (w.text.find("lunedi") == std::string::npos && w.text.find("monday") == std::string::npos &&
        w.text.find("month to") == std::string::npos) {
      unslipped.push_back(w);
    }
  }
  const std::vector<Wording> slipped = marked(testing::with_slips(unslipped, 5));
  expect_class("period forms", joined({testing::compose({kOpeners, measures, periods}, 700, 5), slipped,
                                       testing::compose({kNoOpener, periods, measures}, 250, 6),
                                       testing::compose({measures, other_spans})}));
  // On a Monday its week is that day; in January the year began this month.
  const std::vector<Wording> monday = testing::compose(
      {{{"pnl", "metric m=net_pnl"}, {"win rate", "metric m=win_rate"}},
       {{"since monday", "p=this_week", 'e'}, {"da lunedi a oggi", "p=this_week", 'i'},
        {"dal 1 dicembre", "p=this_month", 'i'}, {"since wednesday", "refuse", 'e'}}});
  expect_class("period forms on a Monday", monday, core::NaiveDate{2026, 12, 14});
  const std::vector<Wording> january = testing::compose(
      {{{"pnl", "metric m=net_pnl"}, {"fees", "metric m=fees", 'e'}, {"commissioni", "metric m=fees", 'i'}},
       {{"dal 1 gennaio", "p=this_month", 'i'}, {"since january 1st", "p=this_month", 'e'},
        {"dal 1 dicembre", "refuse", 'i'}}});
  expect_class("period forms in January", january, core::NaiveDate{2027, 1, 7});
}

// --- 3. Counted-list words ---

// "un paio", "a couple" (2), "una dozzina", "a dozen" (12), "mezza
// dozzina", "half a dozen" (6) before trades, groups or a list's order are
// the count of the list; "qualche", "a handful", "a few" say no number
// (the default). Where the word counts days, a share or nothing the list
// holds, the question is refused naming it; "coppia" is also a pair.
TEST(GeneratedSpans, CountedListWordsAreTheirCount) {
  const Slot lists = {
      {"un paio dei miei trade migliori", "top m=net_pnl l=2", 'i'},
      {"un paio di trade peggiori", "top m=net_pnl o=asc l=2", 'i'},
      {"le mie un paio di operazioni migliori", "top m=net_pnl l=2", 'i'},
      {"una dozzina di trade migliori", "top m=net_pnl l=12", 'i'},
      {"la dozzina di operazioni peggiori", "top m=net_pnl o=asc l=12", 'i'},
      {"mezza dozzina di trade migliori", "top m=net_pnl l=6", 'i'},
      {"una mezza dozzina di operazioni peggiori", "top m=net_pnl o=asc l=6", 'i'},
      {"una coppia di trade migliori", "top m=net_pnl l=2", 'i'},
      {"qualche trade migliore", "top m=net_pnl l=10", 'i'},
      {"qualche operazione peggiore", "top m=net_pnl o=asc l=10", 'i'},
      {"un paio di simboli migliori", "ranking m=net_pnl g=symbol l=2", 'i'},
      {"una dozzina di ore migliori", "ranking m=net_pnl g=hour l=12", 'i'},
      {"a couple of my best trades", "top m=net_pnl l=2", 'e'},
      {"a couple of my worst trades", "top m=net_pnl o=asc l=2", 'e'},
      {"my best couple of trades", "top m=net_pnl l=2", 'e'},
      {"a dozen of my best trades", "top m=net_pnl l=12", 'e'},
      {"my top dozen trades", "top m=net_pnl l=12", 'e'},
      {"the dozen worst trades", "top m=net_pnl o=asc l=12", 'e'},
      {"half a dozen of my worst trades", "top m=net_pnl o=asc l=6", 'e'},
      {"my best half dozen trades", "top m=net_pnl l=6", 'e'},
      {"a handful of my best trades", "top m=net_pnl l=10", 'e'},
      {"a handful of my worst trades", "top m=net_pnl o=asc l=10", 'e'},
      {"a few of my best trades", "top m=net_pnl l=10", 'e'},
      {"the top couple of symbols", "ranking m=net_pnl g=symbol l=2", 'e'},
      {"a couple of my best accounts", "ranking m=net_pnl g=account l=2", 'e'},
      {"the top dozen hours by pnl", "ranking m=net_pnl g=hour l=12", 'e'},
      {"the best half dozen hours", "ranking m=net_pnl g=hour l=6", 'e'},
  };
  const Slot scopes = {{"", ""},
                       {"su btc", "s=BTCUSDT", 'i'},
                       {"questo mese", "p=this_month", 'i'},
                       {"sugli short", "d=short", 'i'},
                       {"on btc", "s=BTCUSDT", 'e'},
                       {"this month", "p=this_month", 'e'},
                       {"on my shorts", "d=short", 'e'}};
  // Where the word is no count of the list.
  const Slot no_count = {
      {"la coppia migliore", "ranking m=net_pnl g=symbol", 'i'},
      {"quale coppia rende di piu", "ranking m=net_pnl g=symbol l=1", 'i'},
      {"la coppia con il win rate piu alto", "ranking m=win_rate g=symbol", 'i'},
      {"pnl degli ultimi un paio di giorni", "refuse paio", 'i'},
      {"win rate di un paio di settimane fa", "refuse", 'i'},
      {"pnl of the last couple of days", "refuse couple", 'e'},
      {"win rate over the past couple of weeks", "refuse couple", 'e'},
      {"pnl of the last handful of days", "refuse handful", 'e'},
      {"dammi qualche consiglio", "insights", 'i'},
      {"qualche suggerimento sul mio trading", "insights", 'i'},
      {"se tagliassi una dozzina di trade quanto risparmierei in commissioni", "refuse dozzina", 'i'},
      {"se saltassi un paio di trade quanto risparmierei di commissioni", "refuse paio", 'i'},
      {"if i cut a dozen trades how much would i save in fees", "refuse dozen", 'e'},
      {"if i skipped a couple of trades what would i save on fees", "refuse couple", 'e'},
      {"if i cut a handful of trades how much would i save in fees", "refuse handful", 'e'},
      {"a couple of questions about my pnl", "refuse", 'e'},
  };
  const std::vector<Wording> listed = testing::compose({kOpeners, lists, scopes}, 600, 7);
  expect_class("counted-list words", joined({listed, slips_in(listed, {"dozzina", "dozen", "couple", "coppia", "handful"}, 7),
                                             testing::compose({no_count})}));
}

// --- 4. The what-if's verbs and shares ---

// Any verb of leaving trades out, said as a what-if ("se taglio", "se
// levassi", "via il 25%", "if I ditched"), with a cost or a saving, is the
// fee saving, with the share the user gave: a quarter 25, a tenth 10, a
// third 33 (the plan holds a whole percent, and the answer says the share
// it used), half 50. The default share is only for no share said.
TEST(GeneratedSpans, WhatIfVerbsKeepTheShareGiven) {
  const Slot verbs = {
      {"se taglio", "", 'i'},       {"se tagliassi", "", 'i'},   {"se levo", "", 'i'},
      {"se levassi", "", 'i'},      {"se tolgo", "", 'i'},       {"se togliessi", "", 'i'},
      {"se elimino", "", 'i'},      {"se eliminassi", "", 'i'},  {"se salto", "", 'i'},
      {"se saltassi", "", 'i'},     {"se scarto", "", 'i'},      {"se rimuovo", "", 'i'},
      {"tagliando", "", 'i'},       {"levando", "", 'i'},        {"eliminando", "", 'i'},
      {"if i cut", "", 'e'},        {"if i ditched", "", 'e'},   {"if i ditch", "", 'e'},
      {"if i skipped", "", 'e'},    {"if i skip", "", 'e'},      {"if i trimmed", "", 'e'},
      {"if i trim", "", 'e'},       {"if i dropped", "", 'e'},   {"if i removed", "", 'e'},
      {"if i cut out", "", 'e'},    {"if i scrapped", "", 'e'},  {"ditching", "", 'e'},
      {"trimming", "", 'e'},        {"by cutting", "", 'e'},     {"removing", "", 'e'},
  };
  const Slot shares = {
      {"il 25% dei trade", "r=25", 'i'},          {"un quarto dei trade", "r=25", 'i'},
      {"un decimo delle operazioni", "r=10", 'i'}, {"il 10% delle operazioni", "r=10", 'i'},
      {"un terzo dei miei trade", "r=33", 'i'},    {"la meta delle operazioni", "r=50", 'i'},
      {"il 15 per cento dei trade", "r=15", 'i'},  {"un quinto dei trade", "r=20", 'i'},
      {"25% of my trades", "r=25", 'e'},           {"a quarter of my trades", "r=25", 'e'},
      {"a tenth of my trades", "r=10", 'e'},       {"a third of my trades", "r=33", 'e'},
      {"half of my trades", "r=50", 'e'},          {"10 percent of my trades", "r=10", 'e'},
      {"a fifth of the trades", "r=20", 'e'},
  };
  const Slot asks = {
      {"quanto risparmio in commissioni", "fee m=fees", 'i'},
      {"quanto risparmierei di commissioni", "fee m=fees", 'i'},
      {"quante commissioni risparmio", "fee m=fees", 'i'},
      {"quanto avrei risparmiato in costi", "fee m=fees", 'i'},
      {"quanto pago in meno di commissioni", "fee m=fees", 'i'},
      {"how much would i save in fees", "fee m=fees", 'e'},
      {"what would i save on commissions", "fee m=fees", 'e'},
      {"how much in fees would i have saved", "fee m=fees", 'e'},
      {"how much less would i pay in fees", "fee m=fees", 'e'},
  };
  // "via il 25%": the share left out, said with no verb.
  const Slot away = {{"via il 25% dei trade", "r=25", 'i'}, {"via un quarto delle operazioni", "r=25", 'i'},
                     {"via il 10% dei trade", "r=10", 'i'}, {"via la meta dei trade", "r=50", 'i'}};
  const Slot away_asks = {{"quanto risparmio in commissioni?", "fee m=fees", 'i'},
                          {"commissioni risparmiate?", "fee m=fees", 'i'},
                          {"quanto avrei pagato di meno in fee", "fee m=fees", 'i'}};
  const Slot scopes = {{"", ""}, {"questo mese", "p=this_month", 'i'}, {"su btc", "s=BTCUSDT", 'i'},
                       {"this month", "p=this_month", 'e'}, {"on btc", "s=BTCUSDT", 'e'}};
  // No share said: the default; a what-if of something else, refused.
  const Slot others = {
      {"se tagliassi qualche trade quanto risparmierei in commissioni", "fee m=fees r=20", 'i'},
      {"se facessi meno trade quanto risparmierei di commissioni", "fee m=fees r=20", 'i'},
      {"how much would i save in fees with fewer trades", "fee m=fees r=20", 'e'},
      {"se taglio il 25% dei trade quanto guadagno", "refuse", 'i'},
      {"se taglio la leva quanto risparmio in commissioni", "refuse", 'i'},
      {"if i ditched my losing trades how much would i make", "refuse", 'e'},
      {"if i cut my leverage what would i save on fees", "refuse", 'e'},
      // Trades picked by their result are no share the saving holds.
      {"se eliminassi un quarto dei trade in perdita quanto risparmierei di commissioni", "refuse in perdita", 'i'},
      {"quanto risparmierei di commissioni evitando i trade in perdita", "refuse in perdita", 'i'},
      {"quanto risparmierei in commissioni evitando le perdite", "refuse perdite", 'i'},
      {"se tagliassi le operazioni perdenti quanto risparmierei in commissioni", "refuse perdenti", 'i'},
      {"if i cut my losers how much would i save in fees", "refuse losers", 'e'},
      {"if i ditched a quarter of my winning trades what would i save on fees", "refuse winning", 'e'},
      {"quanto risparmierei in commissioni togliendo i trade quasi in pareggio", "fee m=fees r=20", 'i'},
      {"profit in the last quarter", "refuse quarter", 'e'},
      {"il quarto trimestre", "refuse", 'i'},
  };
  // Slips in the verbs and the saving (a fraction's slip is never read as
  // one: "quato" stays "quanto", not "quarto"). With the verb unread, "10
  // percent of my trades" reads as a win rate beside the fees, two figures
  // refused before any slip is read: those wordings are slipped elsewhere.
  const std::vector<Wording> asked = testing::compose({verbs, shares, asks, scopes}, 800, 9);
  std::vector<Wording> to_slip;
  for (const Wording& w : asked) {
    if (w.text.find("percent") == std::string::npos) to_slip.push_back(w);
  }
  expect_class("what-if verbs and shares",
               joined({asked, slips_in(to_slip, {"risparmierei", "ditched", "ditching", "trimmed", "trimming", "scrapped",
                                               "removed", "removing", "dropped", "skipped", "cutting", "tagliassi",
                                               "tagliando", "eliminassi", "eliminando", "togliessi", "levassi",
                                               "levando", "saltassi"}, 9),
                       testing::compose({asks, verbs, shares}, 300, 10), testing::compose({away, away_asks}),
                       testing::compose({others})}));
}

// --- 5. A strategy's trend and insights ---

// A decline said of strategies or setups ("slipping", "falling off",
// "losing steam", "perdendo colpi", "in calo") is the strategies' trend;
// improving alone asks what the trend does not test, and is refused by its
// word; said of another figure, a decline is no plan and is refused.
// Open questions about the data ("secondo i dati", "what stands out",
// "dove sbaglio", "punti deboli", "feedback") are insights.
TEST(GeneratedSpans, TrendAndInsightWordings) {
  const Slot subjects = {
      {"le mie strategie", "", 'i'}, {"i miei setup", "", 'i'},      {"quali strategie", "", 'i'},
      {"quali setup", "", 'i'},      {"my strategies", "", 'e'},     {"my setups", "", 'e'},
      {"which strategies", "", 'e'}, {"which of my setups", "", 'e'},
  };
  const Slot declines_it = {
      {"stanno perdendo colpi", "trend", 'i'}, {"perdono colpi", "trend", 'i'},
      {"sono in calo", "trend", 'i'},          {"stanno calando", "trend", 'i'},
      {"stanno peggiorando", "trend", 'i'},    {"sono in discesa", "trend", 'i'},
      {"stanno andando in discesa", "trend", 'i'}, {"stanno migliorando o peggiorando", "trend", 'i'},
      {"stanno perdendo efficacia", "trend", 'i'},
      {"stanno migliorando", "refuse", 'i'},
  };
  const Slot declines_en = {
      {"are slipping", "trend", 'e'},       {"is slipping", "trend", 'e'},
      {"are falling off", "trend", 'e'},    {"have fallen off", "trend", 'e'},
      {"are losing steam", "trend", 'e'},   {"are going downhill", "trend", 'e'},
      {"are fading", "trend", 'e'},         {"are sliding", "trend", 'e'},
      {"are tailing off", "trend", 'e'},    {"are improving or getting worse", "trend", 'e'},
      {"are improving", "refuse", 'e'},
  };
  const Slot trend_openers = {{"", ""}, {"dimmi se", "", 'i'}, {"secondo i dati", "", 'i'}, {"tell me if", "", 'e'},
                              {"according to the data", "", 'e'}, {"lately", "", 'e'}};
  const Slot scopes = {{"", ""}, {"questo mese", "p=this_month", 'i'}, {"this month", "p=this_month", 'e'}};
  const Slot insights = {
      {"secondo i dati cosa dovrei migliorare", "insights", 'i'},
      {"secondo i dati dove sbaglio", "insights", 'i'},
      {"dove sbaglio", "insights", 'i'},
      {"quali sono i miei punti deboli", "insights", 'i'},
      {"i miei punti deboli", "insights", 'i'},
      {"punti di forza e punti deboli", "insights", 'i'},
      {"dammi un feedback", "insights", 'i'},
      {"feedback sul mio trading", "insights", 'i'},
      {"un feedback sui miei trade", "insights", 'i'},
      {"cosa salta all occhio", "insights", 'i'},
      {"cosa dicono i dati", "insights", 'i'},
      {"what stands out", "insights", 'e'},
      {"what stands out in my trading", "insights", 'e'},
      {"what am i doing wrong", "insights", 'e'},
      {"where am i going wrong", "insights", 'e'},
      {"what are my weak spots", "insights", 'e'},
      {"my weaknesses", "insights", 'e'},
      {"my strengths and weaknesses", "insights", 'e'},
      {"give me some feedback", "insights", 'e'},
      {"any feedback on my trades", "insights", 'e'},
      {"according to the data, what should i improve", "insights", 'e'},
      {"what does the data say", "insights", 'e'},
  };
  const Slot insight_scopes = {{"", ""},
                               {"questo mese", "p=this_month", 'i'},
                               {"su btc", "s=BTCUSDT", 'i'},
                               {"negli ultimi 30 giorni", "p=last_days:30", 'i'},
                               {"this month", "p=this_month", 'e'},
                               {"on btc", "s=BTCUSDT", 'e'},
                               {"over the last 30 days", "p=last_days:30", 'e'}};
  // A decline of a figure, the worst strategy, an ordinal "secondo".
  const Slot negatives = {
      {"il mio win rate sta perdendo colpi", "refuse", 'i'},
      {"il mio pnl e in calo", "refuse", 'i'},
      {"is my win rate slipping", "refuse slipping", 'e'},
      {"are my profits falling off", "refuse", 'e'},
      {"la strategia peggiore", "ranking m=net_pnl g=strategy o=asc", 'i'},
      {"which strategy is the worst", "ranking m=net_pnl g=strategy o=asc l=1", 'e'},
      {"il secondo trade migliore", "refuse secondo", 'i'},
      {"my second best trade", "refuse second", 'e'},
      {"secondo i dati quanto ho guadagnato questo mese", "metric m=net_pnl p=this_month", 'i'},
      {"according to the data, how much did i make this month", "metric m=net_pnl p=this_month", 'e'},
  };
  // Slips in the class's own words: not in "slipping" ("sipping" is as
  // near "skipping"), "deboli" ("debol" is as near "debole"), "stands"
  // ("stansd" is as near "stand"), nor beside "dove", "where" (refused as
  // a place with no groups before any slip is read).
  const std::vector<Wording> trends = joined({testing::compose({trend_openers, subjects, declines_it, scopes}),
                                              testing::compose({trend_openers, subjects, declines_en, scopes})});
  const std::vector<Wording> asked = testing::compose({kOpeners, insights, insight_scopes});
  const std::initializer_list<std::string_view> kSlipped = {
      "perdendo", "calando", "discesa", "efficacia", "falling", "fallen", "losing", "downhill",
      "fading", "sliding", "tailing", "feedback", "weaknesses", "strengths"};
  expect_class("trend and insight wordings",
               joined({trends, slips_in(trends, kSlipped, 11), asked, slips_in(asked, kSlipped, 13),
                       testing::compose({negatives})}));
}

}  // namespace
}  // namespace kavro::intel
