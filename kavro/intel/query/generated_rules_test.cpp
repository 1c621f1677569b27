// Generated wordings of the words with two readings: each kind composed
// from its parts, the same words where they change the question and where
// they do not, read against the plan each must give. Each kind's wordings
// are split in two halves by a fixed hash; both must read right, and the
// figures of each half are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

using testing::Part;
using testing::Slot;
using testing::Wording;

constexpr std::string_view kAll[] = {"BTCUSDT", "ETHUSDT", "EURUSD", "SOLUSDT", "XAUUSD"};
// The symbols field of every demo symbol but these.
std::string all_but(std::initializer_list<std::string_view> out) {
  std::string s = "s=";
  for (const std::string_view x : kAll) {
    if (std::ranges::find(out, x) != out.end()) continue;
    s += (s.size() > 2 ? "," : "") + std::string(x);
  }
  return s;
}

const core::NaiveDate kToday{2026, 12, 15};

// Reads a kind's wordings and prints its figures; both halves must be right.
void expect_kind(std::string_view name, const std::vector<Wording>& wordings) {
  const testing::Figures f = testing::measure(name, wordings, testing::demo_names(), kToday);
  std::cout << testing::report(f);
  EXPECT_EQ(f.written.right, f.written.total) << name << ": written half";
  EXPECT_EQ(f.held_out.right, f.held_out.total) << name << ": held-out half";
}

std::vector<Wording> joined(std::initializer_list<std::vector<Wording>> sets) {
  std::vector<Wording> out;
  for (const auto& s : sets) out.insert(out.end(), s.begin(), s.end());
  return out;
}

const Slot kNoOpener = {{"", ""}};
const Slot kOpeners = {{"", ""}, {"dimmi", "", 'i'}, {"per favore,", "", 'i'}, {"show me", "", 'e'},
                       {"please", "", 'e'}};
const Slot kPeriods = {{"", ""},
                       {"questo mese", "p=this_month", 'i'},
                       {"negli ultimi 30 giorni", "p=last_days:30", 'i'},
                       {"dell anno scorso", "p=last_year", 'i'},
                       {"this month", "p=this_month", 'e'},
                       {"over the last 30 days", "p=last_days:30", 'e'},
                       {"last year", "p=last_year", 'e'}};

// The grammar's own rules: merging, languages kept apart, slips, halves.
TEST(Wordings, ComposeMergesPartsInOneLanguage) {
  const std::vector<Slot> slots = {
      {{"quanto ho fatto", "metric m=net_pnl", 'i'}, {"how much did i make", "metric m=net_pnl", 'e'}},
      {{"", ""}, {"su btc", "s=BTCUSDT", 'i'}, {"on btc", "s=BTCUSDT", 'e'}},
      {{"questo mese", "p=this_month", 'i'}, {"this month", "p=this_month", 'e'}, {"a novembre", "refuse novembre", 'i'}},
  };
  const std::vector<Wording> all = testing::compose(slots);
  // Italian: two scopes by two periods; English: two scopes by one period.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.front().text, "quanto ho fatto questo mese");
  EXPECT_EQ(all.front().want, "metric m=net_pnl p=this_month");
  for (const Wording& w : all) {
    const bool italian = w.text.starts_with("quanto");
    EXPECT_EQ(w.text.find(italian ? " on " : " su "), std::string::npos) << w.text;
  }
  EXPECT_EQ(testing::merged({"metric m=net_pnl", "m=fees s=BTCUSDT", "refuse swap", "refuse other"}), "refuse swap");
  EXPECT_EQ(testing::merged({"metric m=net_pnl", "ranking g=symbol", "m=avg_duration"}),
            "ranking m=avg_duration g=symbol");
  EXPECT_EQ(testing::compose(slots, 3, 5).size(), 3u);
  EXPECT_EQ(testing::compose(slots, 3, 5).front().text, testing::compose(slots, 3, 5).front().text);
}

TEST(Wordings, SlipsAndHalves) {
  const std::vector<std::string> s = testing::slips_of("commissioni");
  EXPECT_NE(std::ranges::find(s, "comissioni"), s.end());
  EXPECT_NE(std::ranges::find(s, "commissionni"), s.end());
  EXPECT_EQ(std::ranges::find(s, "ocmmissioni"), s.end()) << "the first letter is kept";
  EXPECT_TRUE(testing::slips_of("pnl").empty());
  EXPECT_EQ(testing::replace_word("pnl su btc e btcusdt", "btc", "eth"), "pnl su eth e btcusdt");
  std::size_t held = 0;
  for (int i = 0; i < 1000; ++i) held += testing::held_out("domanda " + std::to_string(i), 121) ? 1 : 0;
  EXPECT_GT(held, 400u);
  EXPECT_LT(held, 600u);
  // The expectation is checked field by field, accounts by a word of their name.
  const KnownNames names = testing::demo_names();
  const ParsedQuestion r = parse_question("pnl del conto prop su btc", names);
  EXPECT_EQ(testing::mismatch(r, "metric m=net_pnl s=BTCUSDT a=prop"), "") << testing::summary(r);
  EXPECT_NE(testing::mismatch(r, "metric m=net_pnl s=BTCUSDT"), "");
  EXPECT_NE(testing::mismatch(r, "refuse"), "");
}

// In a grouping, a length beside trades or a duration word is the order of
// the average holding time, never a side; the plain words of a side
// elsewhere ("pnl dei long", "i miei short", "win rate long") are the side.
TEST(GeneratedWordings, LengthsBesideTradesOrderTheHoldingTime) {
  const Slot groups = {
      {"simbolo con", "ranking g=symbol", 'i'},
      {"quale simbolo ha", "ranking g=symbol l=1", 'i'},
      {"lo strumento con", "ranking g=symbol", 'i'},
      {"la sessione con", "ranking g=session", 'i'},
      {"in quale sessione ho", "ranking g=session l=1", 'i'},
      {"il conto con", "ranking g=account", 'i'},
      {"quale conto ha", "ranking g=account l=1", 'i'},
      {"la strategia con", "ranking g=strategy", 'i'},
      {"quale giorno della settimana ha", "ranking g=weekday l=1", 'i'},
      {"which symbol has", "ranking g=symbol l=1", 'e'},
      {"the instrument with", "ranking g=symbol", 'e'},
      {"which session has", "ranking g=session l=1", 'e'},
      {"the account with", "ranking g=account", 'e'},
      {"which strategy has", "ranking g=strategy l=1", 'e'},
  };
  const Slot lengths = {
      {"i trade piu corti", "m=avg_duration o=asc", 'i'},
      {"i trade piu lunghi", "m=avg_duration o=desc", 'i'},
      {"le operazioni piu brevi", "m=avg_duration o=asc", 'i'},
      {"le posizioni piu lunghe", "m=avg_duration o=desc", 'i'},
      {"i trade piu brevi", "m=avg_duration o=asc", 'i'},
      {"le operazioni piu corte", "m=avg_duration o=asc", 'i'},
      {"la durata media piu lunga", "m=avg_duration o=desc", 'i'},
      {"la durata dei trade piu breve", "m=avg_duration o=asc", 'i'},
      {"i trade in media piu lunghi", "m=avg_duration o=desc", 'i'},
      {"le posizioni meno lunghe", "m=avg_duration o=asc", 'i'},
      {"the shortest trades", "m=avg_duration o=asc", 'e'},
      {"the longest trades", "m=avg_duration o=desc", 'e'},
      {"the shortest average duration", "m=avg_duration o=asc", 'e'},
      {"the longest holding time", "m=avg_duration o=desc", 'e'},
      {"shorter trades on average", "m=avg_duration o=asc", 'e'},
      {"the longest positions", "m=avg_duration o=desc", 'e'},
  };
  // "Where" said after the group: "simbolo dove la durata dei trade è in media più lunga".
  const Slot where_groups = {
      {"simbolo dove", "ranking g=symbol", 'i'},
      {"la sessione in cui", "ranking g=session", 'i'},
      {"il conto dove", "ranking g=account", 'i'},
      {"in quale simbolo", "ranking g=symbol l=1", 'i'},
      {"which symbol do", "ranking g=symbol l=1", 'e'},
      {"in which session do", "ranking g=session l=1", 'e'},
  };
  const Slot where_lengths = {
      {"la durata dei trade e in media piu lunga", "m=avg_duration o=desc", 'i'},
      {"i trade durano di piu", "m=avg_duration o=desc", 'i'},
      {"i trade sono piu corti", "m=avg_duration o=asc", 'i'},
      {"le operazioni sono piu brevi", "m=avg_duration o=asc", 'i'},
      {"le posizioni restano aperte piu a lungo", "m=avg_duration o=desc", 'i'},
      {"my trades last the longest", "m=avg_duration o=desc", 'e'},
      {"my positions last the shortest", "m=avg_duration o=asc", 'e'},
      {"i hold positions the longest", "m=avg_duration o=desc", 'e'},
  };
  // The side: the plain words of a side, beside a figure or alone.
  const Slot sided = {
      {"pnl dei long", "metric m=net_pnl d=long", 'i'},
      {"come vanno i miei short", "metric m=net_pnl d=short", 'i'},
      {"win rate long", "metric m=win_rate d=long", 'i'},
      {"profitto sugli short", "metric m=net_pnl d=short", 'i'},
      {"durata media dei long", "metric m=avg_duration d=long", 'i'},
      {"quanto durano in media i miei short", "metric m=avg_duration d=short", 'i'},
      {"quale simbolo rende di piu sui long", "ranking m=net_pnl g=symbol l=1 d=long", 'i'},
      {"il simbolo con il win rate piu alto sugli short", "ranking m=win_rate g=symbol d=short", 'i'},
      {"quale sessione ha la durata media piu lunga sui long", "ranking m=avg_duration g=session o=desc l=1 d=long", 'i'},
      {"pnl of my longs", "metric m=net_pnl d=long", 'e'},
      {"win rate long", "metric m=win_rate d=long", 'e'},
      {"how are my shorts doing", "metric m=net_pnl d=short", 'e'},
      {"average duration of my long trades", "metric m=avg_duration d=long", 'e'},
      {"how long do my shorts last", "metric m=avg_duration d=short", 'e'},
      {"which symbol has the best win rate on shorts", "ranking m=win_rate g=symbol l=1 d=short", 'e'},
      {"which session are my long trades most profitable in", "ranking m=net_pnl g=session l=1 d=long", 'e'},
  };
  // No grouping: the length of single trades, which no plan holds, refused by name.
  const Slot alone = {
      {"i miei trade piu lunghi", "refuse piu lunghi", 'i'},
      {"le operazioni piu brevi", "refuse piu brevi", 'i'},
      {"le mie posizioni piu corte", "refuse piu corte", 'i'},
      {"my longest trades", "refuse longest", 'e'},
      {"my shortest positions", "refuse shortest", 'e'},
  };
  // The order said after the ranking: "shortest first", with a count.
  const Slot ranked = {{"symbols ranked by avg holding time,", "ranking m=avg_duration g=symbol", 'e'},
                       {"sessions by holding time,", "ranking m=avg_duration g=session", 'e'},
                       {"which hours do i hold trades the", "ranking m=avg_duration g=hour", 'e'}};
  const Slot ranked_order = {{"shortest first", "o=asc", 'e'}, {"longest first", "o=desc", 'e'},
                             {"longest, top 3", "o=desc l=3", 'e'}};
  expect_kind("lengths beside trades", joined({testing::compose({kOpeners, groups, lengths, kPeriods}, 700, 11),
                                               testing::compose({ranked, ranked_order, kPeriods}),
                                               testing::compose({kNoOpener, where_groups, where_lengths, kPeriods}),
                                               testing::compose({kOpeners, sided, kPeriods}),
                                               testing::compose({kNoOpener, alone, kPeriods})}));
}

// After a scope noun (simboli, strumenti, conti, tutto) "meno X" leaves X
// out, or is refused by name; between a result and the costs it is the net
// result; elsewhere it orders a ranking lowest first.
TEST(GeneratedWordings, MenoAfterAScopeNounLeavesOut) {
  const Slot measures = {
      {"commissioni", "metric m=fees", 'i'},
      {"pnl", "metric m=net_pnl"},
      {"win rate", "metric m=win_rate"},
      {"profitto netto", "metric m=net_pnl", 'i'},
      {"quanti trade ho fatto", "metric m=trade_count", 'i'},
      {"profit factor", "metric m=profit_factor"},
      {"fees", "metric m=fees", 'e'},
      {"net profit", "metric m=net_pnl", 'e'},
      {"how many trades did i take", "metric m=trade_count", 'e'},
  };
  const Slot scopes = {
      {"su tutti i simboli meno btc", all_but({"BTCUSDT"}), 'i'},
      {"su tutti gli strumenti meno l oro", all_but({"XAUUSD"}), 'i'},
      {"su tutto meno eth", all_but({"ETHUSDT"}), 'i'},
      {"tutto meno sol e eth", all_but({"SOLUSDT", "ETHUSDT"}), 'i'},
      {"di tutti i simboli meno eurusd", all_but({"EURUSD"}), 'i'},
      {"su tutte le coppie meno eurusd", all_but({"EURUSD"}), 'i'},
      {"su tutti i conti meno il prop", "a=crypto", 'i'},
      {"tutti i conti meno il conto futures", "a=prop", 'i'},
      {"in tutti i conti meno quello prop", "a=crypto", 'i'},
      {"sugli strumenti meno btc ed eth", all_but({"BTCUSDT", "ETHUSDT"}), 'i'},
      {"su tutti i simboli meno quelli crypto", "refuse meno quelli", 'i'},
      {"su tutti i conti meno uno", "refuse meno uno", 'i'},
      {"on all symbols minus btc", all_but({"BTCUSDT"}), 'e'},
      {"everything minus eth", all_but({"ETHUSDT"}), 'e'},
      {"on all accounts minus the prop account", "a=crypto", 'e'},
      {"on all symbols less gold", all_but({"XAUUSD"}), 'e'},
  };
  // The same words where "meno" orders or nets.
  const Slot others = {
      {"quale strumento rende meno", "ranking m=net_pnl g=symbol o=asc l=1", 'i'},
      {"su quale simbolo pago meno commissioni", "ranking m=fees g=symbol o=asc l=1", 'i'},
      {"il conto che rende meno", "ranking m=net_pnl g=account o=asc", 'i'},
      {"in quale sessione perdo meno", "ranking m=net_pnl g=session o=desc l=1", 'i'},
      {"lo strumento meno redditizio", "ranking m=net_pnl g=symbol o=asc", 'i'},
      {"pnl meno commissioni", "metric m=net_pnl", 'i'},
      {"profitto meno le fee", "metric m=net_pnl", 'i'},
      {"guadagno meno i costi", "metric m=net_pnl", 'i'},
      {"pnl lordo meno commissioni", "metric m=net_pnl", 'i'},
      {"which symbol makes the least", "ranking m=net_pnl g=symbol o=asc l=1", 'e'},
      {"profit less fees", "metric m=net_pnl", 'e'},
      {"pnl minus fees", "metric m=net_pnl", 'e'},
      {"gross pnl minus commissions", "metric m=net_pnl", 'e'},
  };
  expect_kind("meno after a scope noun",
              joined({testing::compose({measures, scopes, kPeriods}, 500, 21),
                      testing::compose({scopes, measures, kPeriods}, 300, 22),
                      testing::compose({kOpeners, others, kPeriods})}));
}

// A span from a weekday to now: from Monday it is this week (weeks begin
// on Monday), from any other day it is refused naming the span; never a
// weekday filter. A weekday alone stays a weekday ranking's row.
TEST(GeneratedWordings, AWeekdayToTodayIsThisWeekOrRefused) {
  const Slot measures = {
      {"pnl", "metric m=net_pnl"},
      {"fees", "metric m=fees", 'e'},
      {"win rate", "metric m=win_rate"},
      {"how much did i make", "metric m=net_pnl", 'e'},
      {"how many trades did i close", "metric m=trade_count", 'e'},
      {"quanto ho guadagnato", "metric m=net_pnl", 'i'},
      {"commissioni", "metric m=fees", 'i'},
      {"quante operazioni ho chiuso", "metric m=trade_count", 'i'},
  };
  const Slot spans = {
      {"from monday to today", "p=this_week", 'e'},
      {"from monday to now", "p=this_week", 'e'},
      {"since monday", "p=this_week", 'e'},
      {"from monday till today", "p=this_week", 'e'},
      {"from monday until now", "p=this_week", 'e'},
      {"from monday up to today", "p=this_week", 'e'},
      {"from tuesday to today", "refuse tuesday", 'e'},
      {"since wednesday", "refuse wednesday", 'e'},
      {"from friday to now", "refuse friday", 'e'},
      {"from monday to wednesday", "refuse monday", 'e'},
      {"da lunedi a oggi", "p=this_week", 'i'},
      {"dal lunedi ad oggi", "p=this_week", 'i'},
      {"da lunedì ad oggi", "p=this_week", 'i'},
      {"dal lunedì a oggi", "p=this_week", 'i'},
      {"da lunedi fino a oggi", "p=this_week", 'i'},
      {"da lunedi", "p=this_week", 'i'},
      {"dal lunedi", "p=this_week", 'i'},
      {"da lunedi ad adesso", "p=this_week", 'i'},
      {"da martedi a oggi", "refuse martedi", 'i'},
      {"dal giovedi ad oggi", "refuse giovedi", 'i'},
      {"da mercoledi", "refuse mercoledi", 'i'},
      {"da lunedi a mercoledi", "refuse lunedi", 'i'},
  };
  // A weekday with no span word is a weekday ranking's row.
  const Slot weekdays = {
      {"pnl on mondays", "ranking m=net_pnl g=weekday l=7", 'e'},
      {"how much do i make on tuesdays", "ranking m=net_pnl g=weekday l=7", 'e'},
      {"quanto guadagno il lunedi", "ranking m=net_pnl g=weekday l=7", 'i'},
      {"rendo di piu il venerdi?", "ranking m=net_pnl g=weekday l=7", 'i'},
      {"win rate del lunedi", "ranking m=win_rate g=weekday l=7", 'i'},
  };
  expect_kind("a weekday to today", joined({testing::compose({measures, spans}), testing::compose({spans, measures}),
                                            testing::compose({kOpeners, weekdays})}));
}

// Number words are their numbers (a share of the trades, a count of trades
// or groups), or refused by name; a number the user gave is never replaced
// by the default share. "Quarter" of a calendar stays a period refused.
TEST(GeneratedWordings, NumberWordsAreTheirNumbers) {
  const Slot leads = {{"se tagliassi", "", 'i'}, {"tagliando", "", 'i'}, {"togliendo", "", 'i'},
                      {"if i cut", "", 'e'}, {"cutting", "", 'e'},
                      {"if i skipped", "", 'e'}, {"by dropping", "", 'e'}};
  const Slot shares = {
      {"un quarto", "r=25", 'i'}, {"un decimo", "r=10", 'i'}, {"un terzo", "r=33", 'i'},
      {"la meta", "r=50", 'i'},   {"un quinto", "r=20", 'i'}, {"il 15%", "r=15"},
      {"il 30 per cento", "r=30", 'i'}, {"tre su dieci", "r=30", 'i'}, {"a quarter", "r=25", 'e'},
      {"a tenth", "r=10", 'e'},   {"a third", "r=33", 'e'},   {"half", "r=50", 'e'},
      {"a fifth", "r=20", 'e'},   {"10 percent", "r=10", 'e'}, {"one in four", "r=25", 'e'},
  };
  const Slot objects = {{"delle operazioni", "", 'i'}, {"dei trade", "", 'i'}, {"dei miei trade", "", 'i'},
                        {"of my trades", "", 'e'},     {"of the trades", "", 'e'}};
  const Slot savings = {{"quanto risparmio di fee", "fee m=fees", 'i'},
                        {"quanto risparmierei in commissioni", "fee m=fees", 'i'},
                        {"quanto avrei risparmiato di commissioni", "fee m=fees", 'i'},
                        {"how much would i save on fees", "fee m=fees", 'e'},
                        {"what would i save in fees", "fee m=fees", 'e'}};
  // A count the plan cannot hold as a share is named, never the default share.
  const Slot counts = {{"se facessi 50 trade in meno quanto risparmierei di commissioni", "refuse 50", 'i'},
                       {"how much would i save on fees with 40 fewer trades", "refuse 40", 'e'}};
  std::vector<Wording> lists;
  // Counts of trades and groups said in words.
  struct Number {
    std::string_view it, en;
    int value;
  };
  for (const Number n : {Number{"due", "two", 2}, Number{"tre", "three", 3}, Number{"cinque", "five", 5},
                         Number{"dieci", "ten", 10}}) {
    const std::string l = " l=" + std::to_string(n.value);
    const std::string it(n.it), en(n.en);
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"i " + it + " trade migliori", "top m=net_pnl" + l},
        {"le " + it + " operazioni peggiori", "top m=net_pnl o=asc" + l},
        {"i miei " + it + " trade peggiori", "top m=net_pnl o=asc" + l},
        {"i " + it + " simboli migliori", "ranking m=net_pnl g=symbol" + l},
        {"le " + it + " sessioni peggiori", "ranking m=net_pnl g=session o=asc" + l},
        {"i " + it + " strumenti con il win rate piu alto", "ranking m=win_rate g=symbol" + l},
        {"the " + en + " best trades", "top m=net_pnl" + l},
        {"my " + en + " worst trades", "top m=net_pnl o=asc" + l},
        {"top " + en + " trades", "top m=net_pnl" + l},
        {"the " + en + " best symbols", "ranking m=net_pnl g=symbol" + l},
        {"top " + en + " symbols by profit factor", "ranking m=profit_factor g=symbol" + l},
    };
    for (const auto& [text, want] : forms) {
      for (const Part& p : kPeriods) {
        const bool english = text.starts_with("the") || text.starts_with("my") || text.starts_with("top");
        if (p.lang != '*' && (p.lang == 'e') != english) continue;
        lists.push_back({p.text.empty() ? text : text + " " + p.text, testing::merged({want, p.want})});
      }
    }
  }
  // A count right after a list's order word counts the list, no span;
  // after "last", "ultimi" it is the span. The sides' trades are trades.
  const Slot order_counts = {{"top 3 hours by pnl", "ranking m=net_pnl g=hour l=3", 'e'},
                             {"worst 5 hours by pnl", "ranking m=net_pnl g=hour o=asc l=5", 'e'},
                             {"best 2 sessions by win rate", "ranking m=win_rate g=session l=2", 'e'},
                             {"the three worst shorts on btc", "top m=net_pnl o=asc l=3 s=BTCUSDT d=short", 'e'},
                             {"my two best longs", "top m=net_pnl l=2 d=long", 'e'},
                             {"my five worst longs on eth", "top m=net_pnl o=asc l=5 s=ETHUSDT d=long", 'e'},
                             // With groups named, the sides are what the groups rank.
                             {"the 2 best sessions for my shorts", "ranking m=net_pnl g=session l=2 d=short", 'e'},
                             {"the three best symbols for my longs", "ranking m=net_pnl g=symbol l=3 d=long", 'e'}};
  // A calendar quarter or an ordinal is no share and no count.
  const Slot quarters = {{"pnl di questo trimestre", "refuse trimestre", 'i'},
                         {"profitto del quarto trimestre", "refuse quarto", 'i'},
                         {"profit this quarter", "refuse quarter", 'e'},
                         {"pnl last quarter", "refuse quarter", 'e'},
                         {"il quarto trade migliore", "refuse quarto", 'i'},
                         {"my third best trade", "refuse third", 'e'}};
  expect_kind("number words", joined({testing::compose({leads, shares, objects, savings}, 500, 31),
                                      testing::compose({savings, leads, shares, objects}, 300, 32),
                                      testing::compose({counts}), lists, testing::compose({quarters}),
                                      testing::compose({order_counts, kPeriods}),
                                      testing::compose({{{"pnl last 3 days", "metric m=net_pnl p=last_days:3", 'e'},
                                                         {"pnl ultimi 3 giorni", "metric m=net_pnl p=last_days:3", 'i'},
                                                         {"top trades of the last 3 days", "top m=net_pnl p=last_days:3", 'e'}}})}));
}

// Funding or swap alone is a part of the costs no figure holds: refused by
// name. The costs named whole (commissioni, fee, costi) are the fees figure,
// with funding and swap listed beside them.
TEST(GeneratedWordings, APartOfTheCostsIsRefused) {
  // Italian frames take the bare noun; English ones the noun as said.
  struct Frame {
    std::string_view before, after;
    char lang;
  };
  const std::vector<Frame> frames = {{"quanto ho pagato di", "", 'i'}, {"quanto ho speso in", "", 'i'},
                                     {"quanto ho pagato in", "", 'i'}, {"totale", "", 'i'},
                                     {"how much", "did i pay", 'e'},  {"how much did i pay in", "", 'e'},
                                     {"what did", "cost me", 'e'},    {"total", "paid", 'e'}};
  struct Cost {
    std::string_view it, en, want;
  };
  const std::vector<Cost> costs = {
      {"funding", "funding", "refuse funding"},
      {"swap", "swap", "refuse swap"},
      {"costi di swap", "swap fees", "refuse swap"},
      {"spese di funding", "funding costs", "refuse funding"},
      {"commissioni", "commissions", "metric m=fees"},
      {"fee", "fees", "metric m=fees"},
      {"costi", "costs", "metric m=fees"},
      {"commissioni e swap", "fees and swap", "metric m=fees"},
      {"commissioni, swap e funding", "commissions, funding and swap", "metric m=fees"},
      {"fee e funding", "fees and funding", "metric m=fees"},
  };
  std::vector<Wording> asked = {{"quanto mi e costato il funding", "refuse funding"},
                                {"quanto mi e costato lo swap", "refuse swap"},
                                {"quanto mi sono costate le commissioni", "metric m=fees"}};
  for (const Frame& f : frames) {
    for (const Cost& c : costs) {
      std::string text = std::string(f.before) + " " + std::string(f.lang == 'i' ? c.it : c.en);
      if (!f.after.empty()) text += " " + std::string(f.after);
      asked.push_back({text, std::string(c.want)});
    }
  }
  const Slot scopes = {{"", ""},
                       {"sull oro", "s=XAUUSD", 'i'},
                       {"su btc", "s=BTCUSDT", 'i'},
                       {"sul conto crypto", "a=crypto", 'i'},
                       {"questo mese", "p=this_month", 'i'},
                       {"on gold", "s=XAUUSD", 'e'},
                       {"on the crypto account", "a=crypto", 'e'},
                       {"last month", "p=last_month", 'e'}};
  std::vector<Wording> all;
  for (const Wording& w : asked) {
    const bool english = std::ranges::any_of(frames, [&](const Frame& f) {
      return f.lang == 'e' && w.text.starts_with(std::string(f.before) + " ");
    });
    for (const Part& s : scopes) {
      if (s.lang != '*' && (s.lang == 'e') != english) continue;
      all.push_back({s.text.empty() ? w.text : w.text + " " + s.text, testing::merged({w.want, s.want})});
    }
  }
  // A net or gross figure beside a part of the costs alone is no figure either.
  const Slot net = {{"pnl al netto dello swap", "refuse swap", 'i'},
                    {"profitto al netto delle commissioni", "metric m=net_pnl", 'i'},
                    {"pnl before funding", "refuse funding", 'e'},
                    {"gross pnl before fees", "metric m=gross_pnl", 'e'}};
  expect_kind("a part of the costs", joined({all, testing::compose({kOpeners, net})}));
}

// A count of the winners or of the losers alone is refused in English as in
// Italian, whatever made it a count; a count of every trade is read.
TEST(GeneratedWordings, ACountOfOutcomesIsRefused) {
  const Slot frames_en = {{"how many did i close", "", 'e'},
                          {"how many trades did i close", "", 'e'},
                          {"how many trades ended", "", 'e'},
                          {"how many of my trades closed", "", 'e'},
                          {"number of trades closed", "", 'e'},
                          {"how many positions did i close", "", 'e'}};
  const Slot outcomes_en = {{"at a loss", "refuse at a loss", 'e'},   {"in profit", "refuse in profit", 'e'},
                            {"in the red", "refuse in the red", 'e'}, {"in the green", "refuse in the green", 'e'},
                            {"with a loss", "refuse loss", 'e'},      {"with a profit", "refuse profit", 'e'},
                            {"as losers", "refuse losers", 'e'},      {"as winners", "refuse winners", 'e'}};
  const Slot frames_it = {{"quanti ne ho chiusi", "", 'i'},      {"quanti trade ho chiuso", "", 'i'},
                          {"quante operazioni ho chiuso", "", 'i'}, {"numero di trade chiusi", "", 'i'},
                          {"quante posizioni ho chiuso", "", 'i'}};
  const Slot outcomes_it = {{"in perdita", "refuse in perdita", 'i'}, {"in profitto", "refuse in profitto", 'i'},
                            {"in rosso", "refuse in rosso", 'i'},     {"in verde", "refuse in verde", 'i'},
                            {"in positivo", "refuse in positivo", 'i'}, {"in negativo", "refuse in negativo", 'i'}};
  const Slot periods = {{"", ""},
                        {"this month", "p=this_month", 'e'},
                        {"last week", "p=last_week", 'e'},
                        {"questo mese", "p=this_month", 'i'},
                        {"la settimana scorsa", "p=last_week", 'i'}};
  // The same counts with no outcome: every trade.
  const Slot plain = {{"how many did i close", "metric m=trade_count", 'e'},
                      {"how many trades did i close", "metric m=trade_count", 'e'},
                      {"how many positions did i close", "metric m=trade_count", 'e'},
                      {"quanti ne ho chiusi", "metric m=trade_count", 'i'},
                      {"quanti trade ho chiuso", "metric m=trade_count", 'i'},
                      {"quante operazioni ho chiuso", "metric m=trade_count", 'i'}};
  expect_kind("counts of outcomes",
              joined({testing::compose({frames_en, outcomes_en, periods}), testing::compose({frames_it, outcomes_it, periods}),
                      testing::compose({periods, frames_en, outcomes_en}), testing::compose({plain, periods})}));
}

// Questions an earlier reader answered right that were refused for one
// everyday word, on the demo's names: each word is read where it does not
// change the question, and stays refused, named, where it does.
TEST(GeneratedWordings, EarlierRightQuestionsAreRightAgain) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      // The result before the costs, asked as a what-if: the gross result.
      {"prima delle commissioni quanto avrei fatto", "metric m=gross_pnl"},
      {"prima delle fee quanto avrei guadagnato questo mese", "metric m=gross_pnl p=this_month"},
      {"how much would i have made before fees", "metric m=gross_pnl"},
      // How a period went, then the result asked: the result.
      {"la settimana scorsa e andata bene? quanto ho guadagnato", "metric m=net_pnl p=last_week"},
      {"il mese scorso e andato bene? quanto ho fatto", "metric m=net_pnl p=last_month"},
      {"did last week go well? how much did i make", "metric m=net_pnl p=last_week"},
      // Markets named in a ranking by market are its rows, not an account.
      {"quale mercato rende di piu crypto o forex", "ranking m=net_pnl g=market l=1"},
      {"which market makes more, crypto or forex", "ranking m=net_pnl g=market l=1"},
      {"quale mercato mi fa guadagnare di piu tra forex e crypto", "ranking m=net_pnl g=market l=1"},
      // The biggest win is one trade, the size said before or after it.
      {"la piu grande vincita su EURUSD", "top m=net_pnl l=1 s=EURUSD"},
      {"la vincita piu grande su btc", "top m=net_pnl l=1 s=BTCUSDT"},
      {"the biggest win on eurusd this month", "top m=net_pnl l=1 s=EURUSD p=this_month"},
      // An account named by a word of its name.
      {"conto prop quanto ho fatto questo mese", "metric m=net_pnl p=this_month a=prop"},
      // Words that change the question, refused by name: the trades closed
      // at their stop, and the personal account, which the view's names do
      // not tell.
      {"Quanto ho perso stop loss?", "refuse stop"},
      {"quanto ho perso con lo stop loss questo mese", "refuse stop"},
      {"how much did i lose on stop losses", "refuse stop"},
      {"il mio conto personale quanto ha fatto di profitto", "refuse personale"},
      {"il conto personale quanto ha guadagnato questo mese", "refuse personale"},
  };
  const KnownNames names = testing::demo_names();
  for (const auto& [q, want] : cases) {
    const ParsedQuestion r = parse_question(q, names, kToday);
    EXPECT_EQ(testing::mismatch(r, want), "") << q;
  }
  // On a statement's one account, a prop account it does not name is another question.
  KnownNames statement;
  statement.accounts = {"MT4 importato"};
  statement.symbols = {"EURUSD", "GBPUSD", "XAUUSD"};
  EXPECT_EQ(testing::mismatch(parse_question("conto prop quanto ho fatto questo mese", statement, kToday), "refuse prop"), "");
}

// The causes of those refusals, composed: a result before the costs asked
// as a what-if, how a period went, the markets of a market ranking, the
// size of one trade; and the same words where they change the question.
TEST(GeneratedWordings, EverydayWordsOfHeldQuestions) {
  const Slot gross = {{"prima delle commissioni quanto avrei fatto", "metric m=gross_pnl", 'i'},
                      {"prima delle fee quanto avrei guadagnato", "metric m=gross_pnl", 'i'},
                      {"quanto avrei guadagnato prima dei costi", "metric m=gross_pnl", 'i'},
                      {"senza contare le commissioni quanto avrei fatto", "metric m=gross_pnl", 'i'},
                      {"quanto avrei fatto senza commissioni", "metric m=gross_pnl", 'i'},
                      {"how much would i have made without fees", "metric m=gross_pnl", 'e'},
                      // Without costs and no what-if: what is left out is not said.
                      {"pnl senza commissioni", "refuse senza commissioni", 'i'},
                      {"how much would i have made before fees", "metric m=gross_pnl", 'e'},
                      {"before commissions how much would i have made", "metric m=gross_pnl", 'e'},
                      // A what-if of anything else stays refused by name.
                      {"quanto avrei fatto senza lo stop", "refuse stop", 'i'},
                      {"quanto avrei guadagnato", "refuse avrei", 'i'}};
  const Slot went = {{"e andata bene? quanto ho guadagnato", "metric m=net_pnl", 'i'},
                     {"e andato bene? quanto ho fatto", "metric m=net_pnl", 'i'},
                     {"sta andando bene? quanto ho fatto", "metric m=net_pnl", 'i'},
                     {"went well? how much did i make", "metric m=net_pnl", 'e'},
                     {"is it going well? how much did i make", "metric m=net_pnl", 'e'}};
  const Slot went_periods = {{"la settimana scorsa", "p=last_week", 'i'}, {"il mese scorso", "p=last_month", 'i'},
                             {"questo mese", "p=this_month", 'i'},       {"last week", "p=last_week", 'e'},
                             {"this month", "p=this_month", 'e'}};
  const Slot markets = {{"quale mercato rende di piu", "ranking m=net_pnl g=market l=1", 'i'},
                        {"su quale mercato guadagno di piu", "ranking m=net_pnl g=market l=1", 'i'},
                        {"quale mercato ha il win rate piu alto", "ranking m=win_rate g=market l=1", 'i'},
                        {"which market makes more", "ranking m=net_pnl g=market l=1", 'e'},
                        {"which market has the best profit factor", "ranking m=profit_factor g=market l=1", 'e'}};
  const Slot market_names = {{"crypto o forex", "", 'i'}, {"tra crypto e forex", "", 'i'}, {"forex o crypto", "", 'i'},
                             {"crypto or forex", "", 'e'}, {"forex or crypto", "", 'e'}, {"between crypto and forex", "", 'e'}};
  // Markets set against each other with no word of markets.
  const Slot compared_markets = {{"perpetual vs forex vs cfd, which has the best expectancy", "ranking m=expectancy g=market l=1", 'e'},
                                 {"forex or crypto, which makes more", "ranking m=net_pnl g=market l=1", 'e'},
                                 {"rende di piu il forex o le crypto", "ranking m=net_pnl g=market", 'i'}};
  // Outside a ranking by market, the crypto account's word is the account,
  // and a market alone stays refused by name.
  const Slot not_markets = {{"pnl del conto crypto", "metric m=net_pnl a=crypto", 'i'},
                            {"win rate crypto", "metric m=win_rate a=crypto", 'i'},
                            {"quanto ho fatto sul forex", "refuse forex", 'i'},
                            {"profit on forex", "refuse forex", 'e'}};
  const Slot sizes = {{"la piu grande vincita", "top m=net_pnl l=1", 'i'},
                      {"la vincita piu grande", "top m=net_pnl l=1", 'i'},
                      {"il guadagno piu grande", "top m=net_pnl l=1", 'i'},
                      {"la piu grande perdita", "top m=net_pnl o=asc l=1", 'i'},
                      {"la perdita piu grande", "top m=net_pnl o=asc l=1", 'i'},
                      {"the biggest win", "top m=net_pnl l=1", 'e'},
                      {"my largest loss", "top m=net_pnl o=asc l=1", 'e'},
                      // Beside a figure, the size is the figure's.
                      {"il drawdown piu grande", "metric m=max_drawdown", 'i'}};
  const Slot scopes = {{"", ""}, {"su EURUSD", "s=EURUSD", 'i'}, {"su btc", "s=BTCUSDT", 'i'},
                       {"questo mese", "p=this_month", 'i'}, {"on eurusd", "s=EURUSD", 'e'}, {"this month", "p=this_month", 'e'}};
  expect_kind("everyday words of held questions",
              joined({testing::compose({kNoOpener, gross, scopes}), testing::compose({went_periods, went}),
                      testing::compose({markets, market_names, kPeriods}), testing::compose({kOpeners, not_markets}),
                      testing::compose({compared_markets, kPeriods}),
                      testing::compose({sizes, scopes})}));
}

// A count before a trade word or a best or worst word is the list's length;
// the order said with "first" orders the list; one trade said as a hit.
TEST(GeneratedWordings, CountedListsOfTrades) {
  const Slot counts = {{"le due", "l=2", 'i'}, {"le 3", "l=3", 'i'}, {"le cinque", "l=5", 'i'}, {"i 4", "l=4", 'i'},
                       {"the two", "l=2", 'e'}, {"my 3", "l=3", 'e'},   {"the five", "l=5", 'e'}};
  const Slot kinds = {{"perdite piu grosse", "top m=net_pnl o=asc", 'i'}, {"peggiori", "top m=net_pnl o=asc", 'i'},
                      {"migliori", "top m=net_pnl", 'i'},                 {"operazioni migliori", "top m=net_pnl", 'i'},
                      {"biggest losses", "top m=net_pnl o=asc", 'e'},     {"worst", "top m=net_pnl o=asc", 'e'},
                      {"best", "top m=net_pnl", 'e'},                     {"best trades", "top m=net_pnl", 'e'}};
  const Slot scopes = {{"", ""}, {"sul prop", "a=prop", 'i'}, {"su btc", "s=BTCUSDT", 'i'},
                       {"questo mese", "p=this_month", 'i'}, {"on the prop account", "a=prop", 'e'},
                       {"on btc", "s=BTCUSDT", 'e'}, {"this week", "p=this_week", 'e'}};
  // The count after the list's word.
  const Slot after = {{"best 5", "top m=net_pnl l=5", 'e'}, {"worst 3", "top m=net_pnl o=asc l=3", 'e'}, {"top 7", "top m=net_pnl l=7", 'e'},
                      {"top 4 trades", "top m=net_pnl l=4", 'e'}};
  const Slot firsts = {{"mostrami i trade piu in perdita, i primi 7", "top m=net_pnl o=asc l=7", 'i'},
                       {"le operazioni migliori, le prime 5", "top m=net_pnl l=5", 'i'},
                       {"show my best trades, the first 6", "top m=net_pnl l=6", 'e'}};
  // An order said before "first".
  const Slot ordered = {{"list my best trades, biggest profit first", "top m=net_pnl", 'e'},
                        {"list my worst trades, biggest loss first", "top m=net_pnl o=asc", 'e'},
                        {"fees by symbol, most first", "ranking m=fees g=symbol", 'e'},
                        {"pnl by symbol, least first", "ranking m=net_pnl g=symbol o=asc", 'e'},
                        {"trades by symbol, most first", "ranking m=net_pnl g=symbol", 'e'}};
  // Everyday superlatives of a good trade.
  const Slot everyday = {{"the 2 juiciest trades", "top m=net_pnl l=2", 'e'}, {"my 3 fattest winners", "top m=net_pnl l=3", 'e'},
                         {"which strategy has the fattest avg winner", "ranking m=avg_win g=strategy l=1", 'e'},
                         {"the sweetest trade", "top m=net_pnl l=1", 'e'}};
  const Slot everyday_scopes = {{"", ""}, {"on btc and eth", "s=BTCUSDT,ETHUSDT", 'e'}, {"this week", "p=this_week", 'e'}};
  const Slot single = {{"qual e stato il colpo migliore", "top m=net_pnl l=1", 'i'}, {"il colpo peggiore", "top m=net_pnl o=asc l=1", 'i'},
                       {"biggest single winner", "top m=net_pnl l=1", 'e'}, {"largest single loss", "top m=net_pnl o=asc l=1", 'e'}};
  // The same numbers where they count no list: a period's days, groups ranked,
  // and "first" with no order or count stays refused.
  const Slot negatives = {{"pnl degli ultimi 3 giorni", "metric m=net_pnl p=last_days:3", 'i'},
                          {"i 3 simboli migliori", "ranking m=net_pnl g=symbol l=3", 'i'},
                          {"the two best strategies", "ranking m=net_pnl g=strategy l=2", 'e'},
                          {"pnl first week", "refuse", 'e'},
                          {"pnl by symbol, first", "refuse", 'e'}};
  expect_kind("counted lists of trades",
              joined({testing::compose({counts, kinds, scopes}), testing::compose({after, scopes}),
                      testing::compose({firsts, scopes}), testing::compose({ordered, kNoOpener}),
                      testing::compose({single, scopes}), testing::compose({everyday, everyday_scopes}),
                      testing::compose({negatives})}));
}

// A fee what-if: the trades it leaves out said by how near even they closed,
// its verbs in the imperfect or the conditional; the share said or its default.
TEST(GeneratedWordings, FeeWhatIfsInEverydayWords) {
  const Slot ifs = {{"se tagliavo", "", 'i'}, {"se saltavo", "", 'i'}, {"se non facevo", "", 'i'},
                    {"se eliminassi", "", 'i'}, {"se togliessi", "", 'i'}, {"skippando", "", 'i'},
                    {"what if i cut", "", 'e'}, {"if i skipped", "", 'e'}, {"if i dropped", "", 'e'}};
  const Slot shares = {{"il 20% dei trade", "r=20", 'i'}, {"il 10% delle operazioni", "r=10", 'i'},
                       {"un terzo dei trade", "r=33", 'i'}, {"15% of the trades", "r=15", 'e'},
                       {"a quarter of my trades", "r=25", 'e'}, {"30% of my trades", "r=30", 'e'}};
  const Slot which = {{"", ""}, {"vicino a zero", "", 'i'}, {"quelli vicino allo zero", "", 'i'},
                      {"che chiudo quasi in pari", "", 'i'}, {"a pareggio", "", 'i'},
                      {"the near breakeven ones", "", 'e'}, {"closest to zero", "", 'e'},
                      {"that are near-flat", "", 'e'}, {"the scratches", "", 'e'}};
  const Slot asks = {{"quanto risparmiavo in commissioni", "fee m=fees", 'i'},
                     {"quante commissioni evitavo", "fee m=fees", 'i'},
                     {"quanto risparmierei di fee", "fee m=fees", 'i'},
                     {"quanto mi restava di commissioni", "fee m=fees", 'i'},
                     {"how much fees saved", "fee m=fees", 'e'},
                     {"how much would i save in costs", "fee m=fees", 'e'},
                     {"fees saved?", "fee m=fees", 'e'}};
  const Slot defaults = {{"quante commissioni evitavo tagliando i trade vicino a zero", "fee m=fees r=20", 'i'},
                         {"how much fees would i save skipping the flattest trades", "fee m=fees r=20", 'e'},
                         {"fee what-if: drop 15% of the flattest trades", "fee m=fees r=15", 'e'}};
  // The same words with no saving asked: no what-if is read into them.
  const Slot negatives = {{"commissioni dei trade vicino a zero", "refuse", 'i'},
                          {"quanti trade a pareggio", "refuse", 'i'},
                          {"fees on the near-flat trades", "refuse", 'e'},
                          {"pnl of the scratches", "refuse", 'e'},
                          {"quanto ho pagato di commissioni questo mese", "metric m=fees p=this_month", 'i'}};
  expect_kind("fee what-ifs in everyday words",
              joined({testing::compose({ifs, shares, which, asks}, 400, 3), testing::compose({defaults, kPeriods}),
                      testing::compose({negatives})}));
}

// The strategies' trend said by a decline, recent trades set against
// earlier ones; the open question said by what goes wrong or for tips.
TEST(GeneratedWordings, TrendsAndOpenQuestions) {
  const Slot trends = {{"quale strategia sta perdendo colpi", "trend", 'i'},
                       {"le mie strategie funzionano ancora come prima o sono in calo", "trend", 'i'},
                       {"le strategie stanno perdendo colpi", "trend", 'i'},
                       {"are my strategies decaying", "trend", 'e'},
                       {"is my edge fading, strategy by strategy", "trend", 'e'},
                       {"check if my edge is fading, strategy by strategy", "trend", 'e'},
                       {"which strategy is fading", "trend", 'e'},
                       {"breakout pullback range trend: funzionano ancora come prima o sono in calo?", "trend", 'i'},
                       {"breakout and pullback, are they decaying", "trend", 'e'}};
  const Slot against = {{"", ""}, {"rispetto a prima", "", 'i'}, {"recent trades vs earlier ones", "", 'e'},
                        {"compared to before", "", 'e'}};
  const Slot open = {{"cosa sto sbagliando?", "insights", 'i'}, {"dove sto sbagliando", "insights", 'i'},
                     {"analizza i miei trade e dimmi cosa non va", "insights", 'i'},
                     {"dammi qualche suggerimento", "insights", 'i'},
                     {"what am i doing wrong", "insights", 'e'}, {"any tips based on my trades", "insights", 'e'},
                     {"any tips based on my journal", "insights", 'e'}, {"consigli in base al mio diario", "insights", 'i'},
                     {"give me some suggestions", "insights", 'e'}};
  const Slot openers = {{"", ""}, {"ciao,", "", 'i'}, {"hey,", "", 'e'}};
  // A decline of no strategy, and a best strategy, are no trend.
  const Slot negatives = {{"quale strategia ha perso di piu", "ranking m=net_pnl g=strategy o=asc l=1", 'i'},
                          {"which strategy made the most", "ranking m=net_pnl g=strategy l=1", 'e'},
                          {"is my pnl fading", "refuse", 'e'},
                          // One strategy named alone is no side by side.
                          {"breakout is fading", "refuse", 'e'}};
  expect_kind("trends and open questions",
              joined({testing::compose({trends, against}), testing::compose({openers, open}),
                      testing::compose({negatives})}));
}

// An order said as a span is its first end's order, whichever words the
// far end uses; the end words alone keep their own order.
TEST(GeneratedWordings, AnOrderSaidAsASpanIsItsFirstEnd) {
  const Slot italian_asks = {{"classifica dei simboli per win rate", "ranking m=win_rate g=symbol", 'i'},
                             {"strategie per profitto", "ranking m=net_pnl g=strategy", 'i'},
                             {"ordina i conti per profit factor", "ranking m=profit_factor g=account", 'i'},
                             {"strategie", "ranking m=net_pnl g=strategy", 'i'}};
  const Slot english_asks = {{"rank symbols by win rate", "ranking m=win_rate g=symbol", 'e'},
                             {"sort my strategies by pnl", "ranking m=net_pnl g=strategy", 'e'},
                             {"list accounts by profit factor", "ranking m=profit_factor g=account", 'e'},
                             {"symbols", "ranking m=net_pnl g=symbol", 'e'}};
  const Slot spans = {{"dal migliore al peggiore", "o=desc", 'i'},
                      {"dal peggiore al migliore", "o=asc", 'i'},
                      {"dalla piu redditizia alla meno", "o=desc", 'i'},
                      {"dalla meno redditizia alla piu", "o=asc", 'i'},
                      {"dal piu alto al piu basso", "o=desc", 'i'},
                      {"dal piu basso al piu alto", "o=asc", 'i'},
                      {"dal piu al meno", "o=desc", 'i'},
                      {"dal meno al piu", "o=asc", 'i'},
                      {"best to worst", "o=desc", 'e'},
                      {"worst to best", "o=asc", 'e'},
                      {"from best to worst", "o=desc", 'e'},
                      {"from worst to best", "o=asc", 'e'},
                      {"highest to lowest", "o=desc", 'e'},
                      {"from lowest to highest", "o=asc", 'e'},
                      {"from most to least", "o=desc", 'e'},
                      {"least to most", "o=asc", 'e'},
                      {"top to bottom", "o=desc", 'e'}};
  const Slot commas = {{"", ""}, {",", ""}};
  // The same end words with no span: each keeps its own order.
  const Slot negatives = {{"simboli peggiori per win rate", "ranking m=win_rate g=symbol o=asc", 'i'},
                          {"strategia meno redditizia", "ranking m=net_pnl g=strategy o=asc", 'i'},
                          {"strategie piu redditizie", "ranking m=net_pnl g=strategy", 'i'},
                          {"worst symbols by win rate", "ranking m=win_rate g=symbol o=asc", 'e'},
                          {"lowest profit factor accounts", "ranking m=profit_factor g=account o=asc", 'e'},
                          {"best strategies", "ranking m=net_pnl g=strategy", 'e'},
                          {"my trades from best to worst", "top m=net_pnl", 'e'},
                          {"my trades from worst to best", "top m=net_pnl o=asc", 'e'}};
  std::vector<Wording> all;
  for (const Slot& asks : {italian_asks, english_asks}) {
    const std::vector<Wording> some = testing::compose({asks, commas, spans, kPeriods});
    all.insert(all.end(), some.begin(), some.end());
  }
  expect_kind("an order said as a span", joined({all, testing::compose({negatives})}));
}

// An average beside the losing trades is the average loss, beside the
// winning ones the average win; a plain average per trade is the
// expectancy, and the winners or losers without an average stay refused.
TEST(GeneratedWordings, AnAverageOfTheLosersOrWinners) {
  const Slot asks = {{"quanto ho perso in media", "metric m=avg_loss", 'i'},
                     {"quanto ho guadagnato in media", "metric m=avg_win", 'i'},
                     {"quanto perdo in media", "metric m=avg_loss", 'i'},
                     {"how much did i make on average", "metric m=avg_win", 'e'},
                     {"how much do i lose on average", "metric m=avg_loss", 'e'}};
  const Slot losers = {{"nei trade andati male", "m=avg_loss", 'i'},
                       {"nelle operazioni andate male", "m=avg_loss", 'i'},
                       {"nei trade in perdita", "m=avg_loss", 'i'},
                       {"nei trade perdenti", "m=avg_loss", 'i'},
                       {"nei trade in rosso", "m=avg_loss", 'i'},
                       {"quando perdo", "m=avg_loss", 'i'},
                       {"nei trade andati bene", "m=avg_win", 'i'},
                       {"nei trade vincenti", "m=avg_win", 'i'},
                       {"nei trade in verde", "m=avg_win", 'i'},
                       {"on my losing trades", "m=avg_loss", 'e'},
                       {"on the losers", "m=avg_loss", 'e'},
                       {"when i lose", "m=avg_loss", 'e'},
                       {"on my winning trades", "m=avg_win", 'e'},
                       {"on the winners", "m=avg_win", 'e'}};
  const Slot scopes = {{"", ""}, {"sul conto prop", "a=prop", 'i'}, {"su btc", "s=BTCUSDT", 'i'},
                       {"on the prop account", "a=prop", 'e'}, {"on btc", "s=BTCUSDT", 'e'}};
  const Slot named = {{"average loss", "metric m=avg_loss", 'e'}, {"avg of my losing trades", "metric m=avg_loss", 'e'},
                      {"perdita media", "metric m=avg_loss", 'i'},
                      {"quanto perdo in media quando perdo", "metric m=avg_loss", 'i'},
                      {"vincita media", "metric m=avg_win", 'i'}};
  // An average of every trade is the expectancy; an outcome word without an
  // average picks trades out, which no plan holds.
  const Slot negatives = {{"quanto ho guadagnato in media per trade", "metric m=expectancy", 'i'},
                          {"quanto faccio in media per operazione", "metric m=expectancy", 'i'},
                          {"average pnl per trade", "metric m=expectancy", 'e'},
                          {"quanto ho perso nei trade andati male", "refuse", 'i'},
                          {"pnl dei trade in rosso", "refuse", 'i'},
                          {"net pnl of my losing trades", "refuse", 'e'}};
  const std::vector<Wording> all = testing::compose({asks, losers, scopes, kPeriods}, 400, 7);
  expect_kind("an average of the losers or winners",
              joined({all, testing::compose({named, scopes}), testing::compose({negatives})}));
}

}  // namespace
}  // namespace kavro::intel
