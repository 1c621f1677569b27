// Generated wordings of forms the reader used to refuse by one word: the
// what-if's verbs of halving and of spending less, a count after an order
// word before a grouping noun, "in assoluto" as the whole history, Italian
// asking verbs ("mi fai la classifica"), the side said in English after an
// Italian "per", the strategies' course over time, and open questions said
// with a repeated loss or something odd. Each class is a small grammar with
// its negatives; the wordings are split in two halves by a fixed hash and
// the rules were written looking at the first half only.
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

using testing::Slot;
using testing::Wording;
using testing::joined;
using testing::marked;

constexpr std::uint64_t kSeed = 3041;
constexpr core::NaiveDate kToday{2026, 12, 15};

// Reads a class with the day fixed; both halves must read right.
void expect_class(std::string_view name, const std::vector<Wording>& set,
                  std::optional<core::NaiveDate> today = kToday) {
  testing::expect_class(name, set, kSeed, today);
}

const Slot kOpeners = {{"", ""}, {"dimmi", "", 'i'}, {"fammi vedere", "", 'i'}, {"show me", "", 'e'},
                       {"tell me", "", 'e'}};
const Slot kScope = {{"", ""}, {"su btc", "s=BTCUSDT", 'i'}, {"questo mese", "p=this_month", 'i'},
                     {"on btc", "s=BTCUSDT", 'e'}, {"this month", "p=this_month", 'e'}};

// --- 1. What-if verbs: halving, spending less ---

// Halving the trades is a share of half; spending less on a cost beside a
// what-if is the saving. "Spenderei" without "less" asks what is spent,
// which no what-if plan holds.
TEST(GeneratedForms, HalvingAndSpendingLessAreTheSaving) {
  const Slot whatif = {
      {"se dimezzassi i trade quanto risparmio di commissioni", "fee m=fees r=50", 'i'},
      {"se dimezzassi le operazioni quanto risparmierei in fee", "fee m=fees r=50", 'i'},
      {"dimezzando i trade quanto spenderei meno di commissioni", "fee m=fees r=50", 'i'},
      {"quanto risparmierei in commissioni a dimezzare i trade", "fee m=fees r=50", 'i'},
      {"se riducessi i trade del 40% quanto spenderei meno di fee", "fee m=fees r=40", 'i'},
      {"se riducessi i trade del 30% quanto pagherei meno di commissioni", "fee m=fees r=30", 'i'},
      {"se tagliassi il 25% dei trade quanto spenderei di meno in commissioni", "fee m=fees r=25", 'i'},
      {"if i halve my trades how much would i save on fees", "fee m=fees r=50", 'e'},
      {"if i halved my trades how much less would i spend on fees", "fee m=fees r=50", 'e'},
      {"halving my trades how much less would i pay in fees", "fee m=fees r=50", 'e'},
      {"if i cut 40% of my trades how much less would i spend on fees", "fee m=fees r=40", 'e'},
      {"if i skipped 30% of trades how much less would i pay in commissions", "fee m=fees r=30", 'e'},
  };
  // Spending without a what-if or without "less" is not a saving.
  const Slot negatives = {
      {"quanto spenderei di commissioni", "refuse spenderei", 'i'},
      {"quanto spendo in commissioni", "metric m=fees", 'i'},
      {"su quale simbolo spendo meno in commissioni", "ranking m=fees g=symbol o=asc l=1", 'i'},
      {"how much do i spend on fees", "metric m=fees", 'e'},
  };
  expect_class("halving and spending less",
               joined({testing::compose({whatif, kScope}), testing::compose({negatives}),
                       marked(testing::with_slips(testing::compose({whatif}), 31))}));
}

// --- 2. A count between an order word and a grouping noun ---

// "best 3 hours", "top 5 symbols", "le 3 migliori strategie": the number
// is the limit of the ranking. A number before a unit of time after
// "last"/"ultime" stays a length of time, which no plan holds in hours.
TEST(GeneratedForms, CountBeforeAGroupingNounIsTheLimit) {
  const Slot ranked = {
      {"best 3 hours by pnl", "ranking m=net_pnl g=hour l=3", 'e'},
      {"top 5 hours by pnl", "ranking m=net_pnl g=hour l=5", 'e'},
      {"top 5 symbols by pnl", "ranking m=net_pnl g=symbol l=5", 'e'},
      {"best 3 strategies by pnl", "ranking m=net_pnl g=strategy l=3", 'e'},
      {"worst 2 symbols by pnl", "ranking m=net_pnl g=symbol l=2 o=asc", 'e'},
      {"le 3 migliori strategie per pnl", "ranking m=net_pnl g=strategy l=3", 'i'},
      {"i 5 migliori simboli per pnl", "ranking m=net_pnl g=symbol l=5", 'i'},
      {"le 3 ore migliori per pnl", "ranking m=net_pnl g=hour l=3", 'i'},
      {"le 3 migliori ore per pnl", "ranking m=net_pnl g=hour l=3", 'i'},
  };
  const Slot spans = {
      // Not read yet: "to trade" after the count makes it a list of trades,
      // so the hours are refused by name rather than misread.
      {"best 3 hours to trade by pnl", "refuse hours", 'e'},
      {"pnl last 3 hours", "refuse", 'e'},
      {"pnl in the last 3 hours", "refuse", 'e'},
      {"pnl delle ultime 3 ore", "refuse", 'i'},
  };
  expect_class("count before a grouping noun",
               joined({testing::compose({kOpeners, ranked}), testing::compose({spans}),
                       marked(testing::with_slips(testing::compose({ranked}), 32))}));
}

// --- 3. "in assoluto" ---

// "in assoluto" is the whole history, as "da sempre" is, beside a
// superlative or alone; said with "da sempre" it is the same span once.
TEST(GeneratedForms, InAssolutoIsTheWholeHistory) {
  const Slot asked = {
      {"qual e stato il mio trade migliore in assoluto", "top m=net_pnl l=1 p=all", 'i'},
      {"qual e stato il mio trade migliore in assoluto da sempre", "top m=net_pnl l=1 p=all", 'i'},
      {"il mio trade migliore in assoluto", "top m=net_pnl l=1 p=all", 'i'},
      {"il trade peggiore in assoluto", "top m=net_pnl l=1 o=asc p=all", 'i'},
      {"qual e il simbolo migliore in assoluto", "ranking m=net_pnl g=symbol l=1 p=all", 'i'},
      {"in assoluto qual e la mia strategia migliore", "ranking m=net_pnl g=strategy l=1 p=all", 'i'},
      {"pnl in assoluto", "metric m=net_pnl p=all", 'i'},
      {"il mio pnl da sempre", "metric m=net_pnl p=all", 'i'},
  };
  // A second span beside it is two spans.
  const Slot negatives = {
      {"il mio trade migliore in assoluto questo mese", "refuse", 'i'},
  };
  expect_class("in assoluto",
               joined({testing::compose({asked}), testing::compose({negatives}),
                       marked(testing::with_slips(testing::compose({asked}), 33))}));
}

// --- 4. Asking verbs and the side by name ---

// "mi fai la classifica", "mi faresti un elenco": a verb of asking, like
// "mostrami"; "per direction", "by direction", "per side": the grouping by
// side.
TEST(GeneratedForms, AskingVerbsAndTheSide) {
  const Slot asks = {
      {"mi fai", "", 'i'}, {"mi faresti", "", 'i'}, {"puoi farmi", "", 'i'}, {"fammi", "", 'i'},
  };
  const Slot asked = {
      {"la classifica delle strategie per pnl", "ranking m=net_pnl g=strategy", 'i'},
      {"la classifica dei simboli per win rate", "ranking m=win_rate g=symbol", 'i'},
      {"vedere il pnl per simbolo", "ranking m=net_pnl g=symbol", 'i'},
  };
  const Slot tails = {{"", ""}, {"questo mese", "p=this_month"}, {"questo mese? grazie", "p=this_month"},
                      {"grazie", ""}};
  const Slot side = {
      {"expectancy per direction", "ranking m=expectancy g=direction", '*'},
      {"expectancy by direction", "ranking m=expectancy g=direction", 'e'},
      {"win rate per direction", "ranking m=win_rate g=direction", '*'},
      {"pnl by side", "ranking m=net_pnl g=direction", 'e'},
      {"pnl per side", "ranking m=net_pnl g=direction", 'e'},
      {"pnl per direzione", "ranking m=net_pnl g=direction", 'i'},
  };
  const Slot side_tail = {{"", ""}, {"last 90 days", "p=last_days:90", 'e'}, {"this month", "p=this_month", 'e'},
                          {"questo mese", "p=this_month", 'i'}};
  // "fai" without the asking frame is a verb of trading, not of asking.
  const Slot negatives = {
      {"quanti trade fai al giorno", "refuse", 'i'},
  };
  expect_class("asking verbs and the side",
               joined({testing::compose({asks, asked, tails}), testing::compose({side, side_tail}),
                       testing::compose({negatives}),
                       marked(testing::with_slips(testing::compose({asks, asked}), 34))}));
}

// --- 5. Trend and open questions ---

// The strategies' course over time ("andamento … nel tempo", "evoluzione
// per strategia", "trending down") is the trend; both ways asked
// ("trending up and … trending down") hold the decline, as "better or
// worse" does; up alone is refused by the trend's own rule. Without the
// strategies, "andamento"/"evoluzione" remain a figure no plan holds.
// Open questions said as a repeated loss, something odd to know, a
// recurring pattern or strong and weak points are the insights.
TEST(GeneratedForms, TrendAndOpenQuestions) {
  const Slot trend = {
      {"andamento delle mie strategie nel tempo", "trend", 'i'},
      {"andamento delle strategie", "trend", 'i'},
      {"evoluzione delle performance per strategia", "trend", 'i'},
      {"evoluzione delle mie strategie nel tempo", "trend", 'i'},
      {"come evolvono le mie strategie nel tempo", "refuse", 'i'},
      {"which strategy is trending up and which is trending down", "trend", 'e'},
      {"which strategies are trending down", "trend", 'e'},
      {"is any strategy trending down", "trend", 'e'},
      {"my strategies over time", "trend", 'e'},
      {"which strategy is trending up", "refuse trending up", 'e'},
      {"strategie in miglioramento", "refuse", 'i'},
  };
  const Slot insight = {
      {"vedi qualche pattern ricorrente nei miei trade", "insights", 'i'},
      {"ci sono pattern ricorrenti nei miei trade", "insights", 'i'},
      {"perche continuo a perdere", "insights", 'i'},
      {"perche continuo a perdere su btc", "insights s=BTCUSDT", 'i'},
      {"punti di forza e debolezza del mio trading", "insights", 'i'},
      {"punti di forza e di debolezza", "insights", 'i'},
      {"anything weird in my trades i should know about", "insights", 'e'},
      {"anything weird in my trading", "insights", 'e'},
      {"is there anything i should know about my trades", "insights", 'e'},
      {"why do i keep losing", "insights", 'e'},
  };
  // Without strategies the course of one figure is still no plan's.
  const Slot negatives = {
      {"andamento del pnl nel tempo", "refuse", 'i'},
      {"evoluzione del win rate", "refuse", 'i'},
      {"pnl over time", "refuse", 'e'},
  };
  expect_class("trend and open questions",
               joined({testing::compose({kOpeners, trend}), testing::compose({kOpeners, insight}),
                       testing::compose({negatives}),
                       marked(testing::with_slips(joined({testing::compose({trend}), testing::compose({insight})}), 35))}));
}

}  // namespace
}  // namespace kavro::intel
