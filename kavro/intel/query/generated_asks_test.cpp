// Generated wordings of questions that ask two things at once or say
// their span, limit or share in other words: two figures joined, two lists
// (best and worst), "in total", a count before a grouping noun, the
// what-if's shares, and the trend's and insights' wordings. Each class is a
// small grammar (openers x figures x scope x period x language, with
// one-letter slips), with the same words where they change nothing or
// where the question must still be refused. Its wordings are split in two
// halves by a fixed hash; the rules were written looking at the first half
// only.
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

constexpr std::uint64_t kSeed = 2027;
// A Tuesday: its week began on Monday the 14th.
constexpr core::NaiveDate kToday{2026, 12, 15};

// Reads a class with the day fixed; both halves must read right.
void expect_class(std::string_view name, const std::vector<Wording>& set,
                  std::optional<core::NaiveDate> today = kToday) {
  testing::expect_class(name, set, kSeed, today);
}

const Slot kOpeners = {{"", ""}, {"fammi vedere", "", 'i'}, {"dimmi", "", 'i'}, {"show me", "", 'e'},
                       {"please give me", "", 'e'}};
const Slot kMonth = {{"", ""}, {"questo mese", "p=this_month", 'i'}, {"this month", "p=this_month", 'e'}};
const Slot kPeriods = {{"", ""}, {"questo mese", "p=this_month", 'i'}, {"su btc", "s=BTCUSDT", 'i'},
                       {"this month", "p=this_month", 'e'}, {"on btc", "s=BTCUSDT", 'e'}};

// --- 1. Two figures asked at once ---

// Two measures joined by a conjunction ask for two answers, whatever the
// measures: a cost word beside a net or gross figure is its context only
// when it follows "before", "after", "net of" (and is then joined to
// other costs), never when a conjunction joins it to the figure.
TEST(GeneratedAsks, TwoFiguresJoinedAreRefused) {
  struct Figure {
    std::string it, en;
  };
  const std::vector<Figure> figures = {
      {"commissioni", "fees"},           {"pnl lordo", "gross pnl"},        {"pnl netto", "net pnl"},
      {"il pnl", "my pnl"},              {"win rate", "win rate"},          {"numero di trade", "trade count"},
      {"profit factor", "profit factor"}, {"max drawdown", "max drawdown"}, {"expectancy", "expectancy"},
      {"costi", "costs"},                {"guadagno medio", "average win"},  {"il profitto lordo", "gross profit"},
  };
  const std::vector<std::string> joins_it = {"e", "ed", "&", "oltre a", "piu", "insieme a", "e anche"};
  const std::vector<std::string> joins_en = {"and", "&", "plus", "as well as", "and also", "along with"};
  Slot pairs;
  for (std::size_t a = 0; a < figures.size(); ++a) {
    for (std::size_t b = 0; b < figures.size(); ++b) {
      // One figure said twice ("fees and costs", "pnl and net pnl") is one.
      const auto same = [&](std::size_t x, std::size_t y) {
        return (x == 0 && y == 9) || (x == 2 && y == 3) || (x == 1 && y == 11);
      };
      if (a == b || same(a, b) || same(b, a)) continue;
      for (const std::string& j : joins_it) pairs.push_back({figures[a].it + " " + j + " " + figures[b].it, "refuse", 'i'});
      for (const std::string& j : joins_en) pairs.push_back({figures[a].en + " " + j + " " + figures[b].en, "refuse", 'e'});
    }
  }
  // The costs as the context of a net or gross figure, costs joined to
  // costs, a figure over two names joined: one figure each.
  const Slot one_figure = {
      {"pnl lordo prima delle commissioni", "metric m=gross_pnl", 'i'},
      {"pnl netto dopo le commissioni", "metric m=net_pnl", 'i'},
      {"pnl al netto delle commissioni", "metric m=net_pnl", 'i'},
      {"pnl al netto di commissioni e swap", "metric m=net_pnl", 'i'},
      {"commissioni su btc e eth", "metric m=fees s=BTCUSDT,ETHUSDT", 'i'},
      {"win rate su btc e su eth", "metric m=win_rate s=BTCUSDT,ETHUSDT", 'i'},
      {"gross pnl before fees", "metric m=gross_pnl", 'e'},
      {"net pnl after fees", "metric m=net_pnl", 'e'},
      {"pnl net of fees", "metric m=net_pnl", 'e'},
      {"pnl net of fees and funding", "metric m=net_pnl", 'e'},
      {"fees on btc and eth", "metric m=fees s=BTCUSDT,ETHUSDT", 'e'},
      {"profit factor on btc and eth", "metric m=profit_factor s=BTCUSDT,ETHUSDT", 'e'},
  };
  const std::vector<Wording> asked = testing::compose({kOpeners, pairs, kPeriods}, 1400, 21);
  expect_class("two figures joined",
               joined({asked, marked(testing::with_slips(testing::compose({pairs}, 300, 22), 23)),
                       testing::compose({kOpeners, one_figure, kMonth})}));
}

// The refusal names the figure other than the one it would have read, and
// both ends of two lists, so that the question can be asked again in two.
TEST(GeneratedAsks, TwoAtOnceNameWhatStopsThem) {
  const KnownNames names = testing::demo_names();
  const struct {
    std::string_view question, want;
  } cases[] = {
      {"fammi vedere commissioni e pnl lordo", "refuse commissioni"},
      {"fees and gross pnl", "refuse fees"},
      {"show me fees and net pnl this month", "refuse fees"},
      {"pnl netto oltre alle commissioni", "refuse commissioni"},
      {"fees plus pnl", "refuse pnl"},
      {"win rate as well as profit factor", "refuse win rate"},
      {"guadagno medio e pnl", "refuse pnl"},
      {"miglior trade e peggior trade del mese", "refuse peggior"},
      {"miglior trade e peggior trade del mese", "refuse miglior"},
      {"best and worst symbol", "refuse worst"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::mismatch(parse_question(c.question, names, kToday), c.want), "") << c.question;
  }
}

// --- 2. Two lists at once ---

// The best and the worst both asked are two lists or two rankings; a span
// from one to the other ("dal migliore al peggiore", "best to worst") is
// one order, its first end's.
TEST(GeneratedAsks, BestAndWorstAtOnceAreRefused) {
  const Slot both = {
      {"miglior trade e peggior trade", "refuse", 'i'},
      {"i miei migliori e peggiori trade", "refuse", 'i'},
      {"il trade migliore e quello peggiore", "refuse", 'i'},
      {"le operazioni migliori e le peggiori", "refuse", 'i'},
      {"i trade piu redditizi e i peggiori", "refuse", 'i'},
      {"il simbolo migliore e il peggiore", "refuse", 'i'},
      {"i simboli migliori e peggiori", "refuse", 'i'},
      {"la strategia migliore e la peggiore", "refuse", 'i'},
      {"l ora migliore e quella peggiore", "refuse", 'i'},
      {"migliori e peggiori sessioni", "refuse", 'i'},
      {"my best and worst trades", "refuse", 'e'},
      {"best trade and worst trade", "refuse", 'e'},
      {"the best and the worst trade", "refuse", 'e'},
      {"best and worst symbol", "refuse", 'e'},
      {"my best and worst symbols", "refuse", 'e'},
      {"the best and worst strategy", "refuse", 'e'},
      {"best and worst hours", "refuse", 'e'},
      {"my most profitable and worst trades", "refuse", 'e'},
      {"best and worst performing accounts", "refuse", 'e'},
  };
  const Slot spans = {
      {"i trade dal migliore al peggiore", "top m=net_pnl o=desc l=10", 'i'},
      {"i trade dal peggiore al migliore", "top m=net_pnl o=asc l=10", 'i'},
      {"i simboli dal migliore al peggiore", "ranking m=net_pnl g=symbol o=desc", 'i'},
      {"my trades from best to worst", "top m=net_pnl o=desc l=10", 'e'},
      {"my trades from worst to best", "top m=net_pnl o=asc l=10", 'e'},
      {"symbols ranked best to worst", "ranking m=net_pnl g=symbol o=desc", 'e'},
      {"i miei trade peggiori", "top m=net_pnl o=asc l=10", 'i'},
      {"i miei trade migliori", "top m=net_pnl o=desc l=10", 'i'},
      {"my worst trades", "top m=net_pnl o=asc l=10", 'e'},
      {"the worst symbol", "ranking m=net_pnl g=symbol o=asc", 'e'},
  };
  const Slot periods = {{"", ""}, {"del mese", "p=this_month", 'i'}, {"di quest anno", "p=this_year", 'i'},
                        {"this month", "p=this_month", 'e'}, {"this year", "p=this_year", 'e'}};
  expect_class("best and worst at once",
               joined({testing::compose({kOpeners, both, periods}),
                       marked(testing::with_slips(testing::compose({both, periods}), 31)),
                       testing::compose({kOpeners, spans, periods})}));
}

// --- 3. "in total" ---

// "in totale" and its English forms are the whole history; "total" said
// of the figure ("total pnl", "pnl totale") is the figure, no period.
TEST(GeneratedAsks, InTotalIsTheWholeHistory) {
  const Slot measures = {
      {"quanti trade ho chiuso", "metric m=trade_count", 'i'},
      {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
      {"quanto ho pagato di commissioni", "metric m=fees", 'i'},
      {"il mio win rate", "metric m=win_rate", 'i'},
      {"how many trades have i closed", "metric m=trade_count", 'e'},
      {"how many trades did i take", "metric m=trade_count", 'e'},
      {"how much did i make", "metric m=net_pnl", 'e'},
      {"how much have i paid in fees", "metric m=fees", 'e'},
      {"my win rate", "metric m=win_rate", 'e'},
      {"what is my profit factor", "metric m=profit_factor", 'e'},
  };
  const Slot totals = {{"in totale", "p=all", 'i'}, {"in total", "p=all", 'e'}};
  const Slot scopes = {{"", ""}, {"su btc", "s=BTCUSDT", 'i'}, {"on btc", "s=BTCUSDT", 'e'},
                       {"sugli short", "d=short", 'i'}, {"on my shorts", "d=short", 'e'}};
  const Slot figure_totals = {
      {"pnl totale", "metric m=net_pnl", 'i'},    {"commissioni totali", "metric m=fees", 'i'},
      {"il totale delle commissioni", "metric m=fees", 'i'},
      {"total pnl", "metric m=net_pnl", 'e'},     {"total fees", "metric m=fees", 'e'},
      {"my total fees", "metric m=fees", 'e'},    {"total trades", "metric m=trade_count", 'e'},
  };
  expect_class("in total",
               joined({testing::compose({kOpeners, measures, scopes, totals}),
                       testing::compose({totals, measures, scopes}),
                       testing::compose({kOpeners, figure_totals, kPeriods})}));
}

// --- 4. A count before a grouping noun ---

// "le 2 ore peggiori", "the 3 best symbols": the number between the
// article and the groups' noun is how many are ranked, not a length.
TEST(GeneratedAsks, ACountBeforeGroupsIsTheLimit) {
  const Slot groups = {
      {"le 2 ore", "g=hour l=2", 'i'},          {"le 3 ore", "g=hour l=3", 'i'},
      {"i 3 simboli", "g=symbol l=3", 'i'},     {"i 2 conti", "g=account l=2", 'i'},
      {"le 2 strategie", "g=strategy l=2", 'i'}, {"le 2 sessioni", "g=session l=2", 'i'},
      {"the 2 hours", "g=hour l=2", 'e'},       {"the 3 symbols", "g=symbol l=3", 'e'},
      {"the 2 strategies", "g=strategy l=2", 'e'}, {"the 2 sessions", "g=session l=2", 'e'},
  };
  const Slot orders_it = {{"migliori", "ranking m=net_pnl o=desc", 'i'}, {"peggiori", "ranking m=net_pnl o=asc", 'i'}};
  const Slot orders_en = {{"best", "ranking m=net_pnl o=desc", 'e'}, {"worst", "ranking m=net_pnl o=asc", 'e'}};
  const Slot by = {{"", ""}, {"per win rate", "m=win_rate", 'i'}, {"per profit factor", "m=profit_factor", 'i'},
                   {"by win rate", "m=win_rate", 'e'}, {"by profit factor", "m=profit_factor", 'e'}};
  const Slot groups_it = {groups.begin(), groups.begin() + 6};
  const Slot groups_en = {groups.begin() + 6, groups.end()};
  // English: "the 2 best hours"; Italian: "le 2 ore peggiori".
  Slot en_groups;
  for (const Part& g : groups_en) {
    for (const Part& o : orders_en) {
      const std::string rest = g.text.substr(4);
      const std::size_t sp = rest.find(' ');
      en_groups.push_back({"the " + rest.substr(0, sp) + " " + o.text + rest.substr(sp), std::string(o.want) + " " + g.want, 'e'});
    }
  }
  // A length beside "ore" is still a length: "trade di 2 ore", "in the last 2 hours".
  const Slot lengths = {{"i trade durati piu di 2 ore", "refuse", 'i'},
                        {"pnl nelle ultime 2 ore", "refuse", 'i'},
                        {"pnl in the last 2 hours", "refuse", 'e'}};
  expect_class("a count before groups",
               joined({testing::compose({kOpeners, groups_it, orders_it, by, kMonth}, 500, 41),
                       testing::compose({kOpeners, en_groups, by, kMonth}, 400, 42),
                       testing::compose({lengths})}));
}

// --- 5. What-if shares said other ways ---

// "half as many trades" is half left out; "N percent fewer trades" with any
// verb of trading is that share; trading less with no share said, the
// default share.
TEST(GeneratedAsks, WhatIfSharesSaidOtherWays) {
  const Slot ifs = {
      {"what if i took half as many trades", "r=50", 'e'},
      {"if i took half as many trades", "r=50", 'e'},
      {"if i made half as many trades", "r=50", 'e'},
      {"if i did half as many trades", "r=50", 'e'},
      {"if i traded half as much", "r=50", 'e'},
      {"if i made 40 percent fewer trades", "r=40", 'e'},
      {"if i took 40 percent fewer trades", "r=40", 'e'},
      {"if i did 25% fewer trades", "r=25", 'e'},
      {"if i placed 10 percent fewer trades", "r=10", 'e'},
      {"with 30% fewer trades", "r=30", 'e'},
      {"if i traded less", "r=20", 'e'},
      {"se facessi la meta dei trade", "r=50", 'i'},
      {"se facessi il 40% di trade in meno", "r=40", 'i'},
      {"con il 30% di operazioni in meno", "r=30", 'i'},
      {"se tradassi meno", "r=20", 'i'},
      {"se operassi meno", "r=20", 'i'},
      {"se facessi meno trade", "r=20", 'i'},
  };
  const Slot asks = {
      {"how much fees saved", "fee m=fees", 'e'},
      {"what would i save in commissions", "fee m=fees", 'e'},
      {"how much would i save on fees", "fee m=fees", 'e'},
      {"quanto risparmierei in commissioni", "fee m=fees", 'i'},
      {"quante commissioni risparmierei", "fee m=fees", 'i'},
  };
  const Slot scopes = {{"", ""}, {"questo mese", "p=this_month", 'i'}, {"this month", "p=this_month", 'e'}};
  // A what-if of another figure, a count of fewer trades: no saving.
  const Slot others = {
      {"if i took half as many trades how much would i make", "refuse", 'e'},
      {"se tradassi meno quanto guadagnerei", "refuse", 'i'},
      {"did i take fewer trades this month", "refuse", 'e'},
  };
  expect_class("what-if shares",
               joined({testing::compose({ifs, asks, scopes}), testing::compose({asks, ifs, scopes}),
                       testing::compose({others})}));
}

// --- 6. The trend's and insights' wordings ---

// "over time", "nel tempo", "col tempo" say what a trend already is; the
// trend tests a decline only, so improving ("getting better", "andando
// meglio") alone stays refused, and either way said of the strategies is
// the trend. Open questions about the trading ("what do you notice",
// "honest feedback", "errori ricorrenti", a recap) are insights.
TEST(GeneratedAsks, TrendAndInsightWordsSaidOtherWays) {
  const Slot subjects = {{"quali strategie", "", 'i'}, {"quali setup", "", 'i'}, {"le mie strategie", "", 'i'},
                         {"which strategies", "", 'e'}, {"which setups", "", 'e'}, {"my strategies", "", 'e'}};
  const Slot moves = {
      {"stanno peggiorando", "trend", 'i'},           {"stanno andando peggio", "trend", 'i'},
      {"stanno andando meglio o peggio", "trend", 'i'}, {"stanno migliorando o peggiorando", "trend", 'i'},
      {"stanno migliorando", "refuse migliorando", 'i'}, {"stanno andando meglio", "refuse andando meglio", 'i'},
      {"are getting worse", "trend", 'e'},            {"are getting better or worse", "trend", 'e'},
      {"are slipping", "trend", 'e'},                 {"are getting better", "refuse getting better", 'e'},
      {"are improving", "refuse improving", 'e'},
  };
  const Slot over_time = {{"", ""}, {"nel tempo", "", 'i'}, {"col tempo", "", 'i'}, {"con il tempo", "", 'i'},
                          {"over time", "", 'e'}, {"as time goes on", "", 'e'}};
  const Slot insights = {
      {"cosa noti nel mio trading", "insights", 'i'},
      {"cosa noti nei miei trade", "insights", 'i'},
      {"dammi un feedback onesto sul mio trading", "insights", 'i'},
      {"ci sono errori ricorrenti nel mio modo di tradare", "insights", 'i'},
      {"quali errori ripeto", "insights", 'i'},
      {"errori ricorrenti nei miei trade", "insights", 'i'},
      {"un recap veloce", "insights", 'i'},
      {"fammi un recap", "insights", 'i'},
      {"un riepilogo del mio trading", "insights", 'i'},
      {"what do you notice in my trading", "insights", 'e'},
      {"what do you notice about my trades", "insights", 'e'},
      {"give me some honest feedback on my trading", "insights", 'e'},
      {"honest feedback please", "insights", 'e'},
      {"any recurring mistakes in my trading", "insights", 'e'},
      {"a quick recap", "insights", 'e'},
      {"recap", "insights", 'e'},
  };
  const Slot insight_scopes = {{"", ""}, {"su btc", "s=BTCUSDT", 'i'}, {"questo mese", "p=this_month", 'i'},
                               {"on btc", "s=BTCUSDT", 'e'}, {"this month", "p=this_month", 'e'}};
  // "tempo" of a length, a figure over time: no trend.
  const Slot negatives = {
      {"quanto tempo tengo aperti i trade", "metric m=avg_duration", 'i'},
      {"il mio pnl nel tempo", "refuse", 'i'},
      {"my pnl over time", "refuse", 'e'},
  };
  expect_class("trend and insight words",
               joined({testing::compose({subjects, moves, over_time, kMonth}),
                       testing::compose({kOpeners, insights, insight_scopes}), testing::compose({negatives})}));
}

}  // namespace
}  // namespace kavro::intel
