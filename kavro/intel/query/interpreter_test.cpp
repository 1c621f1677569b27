#include "kavro/intel/query/interpreter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <string>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/intel/query/phrases.hpp"
#include "kavro/intel/query/plan_value.hpp"

namespace kavro::intel {
namespace {

// The plan as its tree prints it (keys in byte order), or "notUnderstood".
std::string plan_text(const ParsedQuestion& r) {
  if (const auto* p = std::get_if<QueryPlan>(&r)) return core::json::to_text(plan_to_value(*p));
  return "notUnderstood";
}

// The expected plan, written in field order, printed the same way.
std::string tree_text(std::string_view field_order) {
  if (field_order == "notUnderstood") return std::string(field_order);
  auto v = core::json::parse(field_order);
  if (!v) return "bad expectation: " + std::string(field_order);
  return core::json::to_text(*v);
}

std::string summary(const ParsedQuestion& r);

struct Case {
  std::string_view question;
  std::string_view plan;  // the written plan, or "notUnderstood"
};

// Expectations are written in the plan's field order.
constexpr std::string_view kNone = R"("accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":null})";

TEST(ParseQuestion, ExamplesAndEdgeCases) {
  const std::string n(kNone);
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {phrases::kExamples[0],
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":{"kind":"last_days","value":30},)" + n},
      {phrases::kExamples[1],
       R"({"intent":"ranking","metric":"profit_factor","groupBy":"account","order":"desc","limit":1,"period":null,)" + n},
      {phrases::kExamples[2],
       R"({"intent":"ranking","metric":"fees","groupBy":"symbol","order":"desc","limit":1,"period":null,)" + n},
      {phrases::kExamples[3],
       R"({"intent":"top_trades","metric":"net_pnl","groupBy":null,"order":"desc","limit":10,"period":{"kind":"this_week"},)" + n},
      {phrases::kExamples[4],
       R"({"intent":"metric","metric":"expectancy","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":["new_york"],"direction":null,"reductionPct":null})"},
      {phrases::kExamples[5],
       R"({"intent":"fee_savings","metric":"fees","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":20})"},
      {phrases::kExamples[6],
       R"({"intent":"strategy_trend","metric":null,"groupBy":null,"order":"desc","limit":null,"period":null,)" + n},
      {phrases::kExamples[7],
       R"({"intent":"metric","metric":"win_rate","groupBy":null,"order":"desc","limit":null,"period":{"kind":"this_month"},"accounts":[],"symbols":[],"sessions":[],"direction":"short","reductionPct":null})"},
      {phrases::kExamples[8],
       R"({"intent":"metric","metric":"max_drawdown","groupBy":null,"order":"desc","limit":null,"period":{"kind":"this_year"},)" + n},
      {"Qual è il giorno della settimana migliore?",
       R"({"intent":"ranking","metric":"net_pnl","groupBy":"weekday","order":"desc","limit":1,"period":null,)" + n},
      {"Quali giorni della settimana rendono di più?",
       R"({"intent":"ranking","metric":"net_pnl","groupBy":"weekday","order":"desc","limit":10,"period":null,)" + n},
      {"I 5 trade peggiori",
       R"({"intent":"top_trades","metric":"net_pnl","groupBy":null,"order":"asc","limit":5,"period":null,)" + n},
      // The day count is no requested count.
      {"Migliori trade degli ultimi 30 giorni",
       R"({"intent":"top_trades","metric":"net_pnl","groupBy":null,"order":"desc","limit":10,"period":{"kind":"last_days","value":30},)" + n},
      {"Top 150 trade",
       R"({"intent":"top_trades","metric":"net_pnl","groupBy":null,"order":"desc","limit":10,"period":null,)" + n},
      {"P&L ultimi 0 giorni",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":{"kind":"last_days","value":1},)" + n},
      {"PnL ultimi 200 anni",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":{"kind":"last_days","value":36500},)" + n},
      {"P&L delle ultime 3 settimane",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":{"kind":"last_days","value":21},)" + n},
      // Digits of any script read as digits.
      {"P&L ultimi ٣ giorni",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":{"kind":"last_days","value":3},)" + n},
      {"Quanto avrei risparmiato in commissioni togliendo il 35 % dei trade?",
       R"({"intent":"fee_savings","metric":"fees","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":35})"},
      {"Quanto avrei risparmiato in commissioni togliendo il 100% dei trade?",
       R"({"intent":"fee_savings","metric":"fees","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":1})"},
      {"Quanto avrei risparmiato in commissioni togliendo il 95% dei trade?",
       R"({"intent":"fee_savings","metric":"fees","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":90})"},
      {"Long vs short",
       R"({"intent":"ranking","metric":"net_pnl","groupBy":"direction","order":"desc","limit":10,"period":null,)" + n},
      // Both directions named: compared, neither kept.
      {"Long or short: which is better?",
       R"({"intent":"ranking","metric":"net_pnl","groupBy":"direction","order":"desc","limit":1,"period":null,)" + n},
      {"win rate long e short nella sessione di Londra e New York",
       R"({"intent":"ranking","metric":"win_rate","groupBy":"direction","order":"desc","limit":10,"period":null,"accounts":[],"symbols":[],"sessions":["new_york","london"],"direction":null,"reductionPct":null})"},
      {"pnl long short",
       R"({"intent":"ranking","metric":"net_pnl","groupBy":"direction","order":"desc","limit":10,"period":null,)" + n},
      {"profit on ny",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":["new_york"],"direction":null,"reductionPct":null})"},
      // Phrases are whole words: "every" is no "ever"; and "of every trade"
      // asks for each trade in turn, which no figure of all trades answers.
      {"profit of every trade", "notUnderstood"},
      // "stop" holds "top" but is no ranking word.
      {"trade con stop loss", "notUnderstood"},
      {"Profit factor per conto il più basso",
       R"({"intent":"ranking","metric":"profit_factor","groupBy":"account","order":"asc","limit":10,"period":null,)" + n},
      {"Che pattern vedi nel win rate per conto?",
       R"({"intent":"insights","metric":null,"groupBy":null,"order":"desc","limit":null,"period":null,)" + n},
      // Fee savings come first, but the strategies' decline is no part of them.
      {"Risparmi sulle fee per strategia in calo?", "notUnderstood"},
      {"Risparmi sulle fee?",
       R"({"intent":"fee_savings","metric":"fees","groupBy":null,"order":"desc","limit":null,"period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reductionPct":20})"},
      {"ieri", "notUnderstood"},
      {"", "notUnderstood"},
      {" ?!  ", "notUnderstood"},
  };
  const KnownNames none;
  for (const auto& [q, want] : cases) {
    EXPECT_EQ(plan_text(parse_question(q, none)), tree_text(want)) << q;
  }
}

// The table of questions as traders type them, shared with the check of
// ask_question on the demo data.
TEST(ParseQuestion, TraderQuestionTable) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/intel/questions.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto doc = core::json::parse(text);
  ASSERT_TRUE(doc.has_value());
  const core::json::Array* cases = doc->find("cases")->as_array();
  ASSERT_NE(cases, nullptr);
  ASSERT_GE(cases->size(), 50U);
  const std::string defaults = R"({"intent":"metric","metric":null,"groupBy":null,"order":"desc","limit":null,)"
                               R"("period":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,)"
                               R"("reductionPct":null})";
  for (const core::json::Value& c : *cases) {
    const std::string question = *c.as_array()->at(0).as_string();
    const core::json::Value& want = c.as_array()->at(1);
    const ParsedQuestion got = parse_question(question, {});
    if (const core::json::Value* words = want.find("notUnderstood")) {
      const auto* n = std::get_if<NotUnderstood>(&got);
      ASSERT_NE(n, nullptr) << question << " gave " << plan_text(got);
      std::vector<std::string> expected;
      for (const core::json::Value& w : *words->as_array()) expected.push_back(*w.as_string());
      EXPECT_EQ(n->message_it, not_understood(expected).message_it) << question;
      continue;
    }
    auto plan = core::json::parse(defaults);
    for (const auto& [key, value] : *want.find("plan")->as_object()) plan->as_object()->insert(key, value);
    EXPECT_EQ(plan_text(got), core::json::to_text(*plan)) << question;
  }
}

TEST(ParseQuestion, NotUnderstoodNamesTheWordsNoPlanHolds) {
  const auto r = parse_question("P&L di novembre 2024 la mattina", {});
  const auto* n = std::get_if<NotUnderstood>(&r);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->message_it,
            "Non ho capito la domanda: non so ancora rispondere per \u00abnovembre\u00bb, \u00abmattina\u00bb, "
            "\u00ab2024\u00bb. Kavro risponde a domande su risultati, costi, statistiche e operazioni: ecco alcuni "
            "esempi.");
  EXPECT_EQ(n->suggestions.size(), 9U);
  // A named weekday becomes the row of a weekday ranking.
  const auto monday = parse_question("Quanto guadagno il lunedì?", {});
  EXPECT_EQ(std::get<QueryPlan>(monday).named_weekday, std::optional<std::uint8_t>(1));
  // Two named weekdays compared are the ranking of those two days alone,
  // never of every day; summed, no plan holds the pair.
  const auto pair = parse_question("lunedì o venerdì: quale rende di più?", {});
  ASSERT_TRUE(std::holds_alternative<QueryPlan>(pair));
  EXPECT_EQ(std::get<QueryPlan>(pair).group_by, PlanGroupBy::Weekday);
  EXPECT_EQ(std::get<QueryPlan>(pair).weekdays, (std::vector<std::uint8_t>{1, 5}));
  EXPECT_EQ(std::get<QueryPlan>(pair).named_weekday, std::nullopt);
  const auto both = parse_question("pnl di lunedì e venerdì insieme", {});
  ASSERT_TRUE(std::holds_alternative<NotUnderstood>(both));
  EXPECT_NE(std::get<NotUnderstood>(both).message_it.find("\u00ablunedì\u00bb, \u00abvenerdì\u00bb"),
            std::string::npos);
}

TEST(ParseQuestion, KnownNamesAreMatchedNormalisedAndWrittenAsTheViewWritesThem) {
  KnownNames names;
  names.accounts = {"Binance Main", "IB", "Kraken", "Binance Main"};
  names.symbols = {"BTCUSDT", "ETH", "XY"};
  const auto r = parse_question("Profitto di binance main e kraken su btcusdt, eth", names);
  const auto* plan = std::get_if<QueryPlan>(&r);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->accounts, (std::vector<std::string>{"Binance Main", "Kraken"}));
  EXPECT_EQ(plan->symbols, (std::vector<std::string>{"BTCUSDT", "ETH"}));
  // Names shorter than three letters are not read: the question is not
  // answered for every account in their place.
  const auto short_names = parse_question("Profitto di binance main, ib e kraken su btcusdt, eth e xy", names);
  ASSERT_TRUE(std::holds_alternative<NotUnderstood>(short_names));
  EXPECT_NE(std::get<NotUnderstood>(short_names).message_it.find("\u00abib\u00bb, \u00abxy\u00bb"), std::string::npos);
  // A pair written whole reads the view's symbol of that base.
  const auto inside = parse_question("profit su ethusdt", names);
  EXPECT_EQ(std::get<QueryPlan>(inside).symbols, (std::vector<std::string>{"ETH"}));
}

// Instruments by base and quote, common names and the broker's suffix set
// aside; a word naming an instrument the view lacks is said so.
TEST(ParseQuestion, SymbolsAsTradersWriteThem) {
  KnownNames names;
  names.symbols = {"BTC-PERP", "ETHUSDT", "EURUSD.M", "GER40.cash", "XAUUSDm"};
  const std::pair<std::string_view, std::vector<std::string>> read[] = {
      {"win rate su btc", {"BTC-PERP"}},
      {"pnl bitcoin", {"BTC-PERP"}},
      {"pnl eurusd", {"EURUSD.M"}},
      {"pnl eur/usd", {"EURUSD.M"}},
      {"pnl EURUSD.M", {"EURUSD.M"}},
      {"pnl oro e ether", {"ETHUSDT", "XAUUSDm"}},
      {"profit on xau/usd", {"XAUUSDm"}},
      {"pnl ger40", {"GER40.cash"}},
      {"eth/usd pnl", {"ETHUSDT"}},
  };
  for (const auto& [q, want] : read) {
    const auto r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<QueryPlan>(r)) << q;
    EXPECT_EQ(std::get<QueryPlan>(r).symbols, want) << q;
  }
  // Currency codes alone name the money, not an instrument; no plan holds
  // the figure in another money.
  for (const std::string_view q : {"pnl in eur", "pnl in usdt"}) {
    const auto r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<NotUnderstood>(r)) << q;
    EXPECT_EQ(summary(r), "refuse " + std::string(q.substr(7))) << q;
  }
  for (const std::string_view q : {"pnl su sol", "win rate gbpusd", "pnl su gbp/jpy", "pnl nasdaq", "pnl senza ada"}) {
    const auto r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<NotUnderstood>(r)) << q;
    EXPECT_NE(std::get<NotUnderstood>(r).message_it.find("nessuno strumento delle tue operazioni corrisponde a"),
              std::string::npos)
        << q;
  }
}

TEST(ParseQuestion, NotUnderstoodIsTheFixedMessage) {
  const auto r = parse_question("ieri", {});
  const auto* n = std::get_if<NotUnderstood>(&r);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->message_it,
            "Non ho capito la domanda. Kavro risponde a domande su risultati, costi, statistiche e operazioni: "
            "ecco alcuni esempi.");
  ASSERT_EQ(n->suggestions.size(), 9u);
  EXPECT_EQ(n->suggestions[0], "Quanto ho guadagnato negli ultimi 30 giorni?");
  EXPECT_EQ(n->suggestions[8], "Qual è il massimo drawdown dell'anno?");
}

// The plan in short: intent, then the fields set; "refuse" and the words
// the refusal names for a question not understood.
std::string summary(const ParsedQuestion& r) {
  static constexpr std::array<std::string_view, 11> kMetric{"net_pnl", "gross_pnl", "fees", "win_rate",
                                                            "profit_factor", "expectancy", "trade_count",
                                                            "avg_duration", "max_drawdown", "avg_win", "avg_loss"};
  static constexpr std::array<std::string_view, 8> kGroup{"account", "symbol", "strategy", "session",
                                                          "hour", "weekday", "direction", "market"};
  static constexpr std::array<std::string_view, 6> kIntent{"metric", "ranking", "top", "fee", "trend", "insights"};
  static constexpr std::array<std::string_view, 10> kPeriod{"today", "yesterday", "this_week", "last_week",
                                                            "this_month", "last_month", "this_year", "last_year",
                                                            "all", "last_days"};
  if (const auto* n = std::get_if<NotUnderstood>(&r)) {
    std::string out = "refuse";
    for (std::size_t at = n->message_it.find("\u00ab"); at != std::string::npos; at = n->message_it.find("\u00ab", at + 1)) {
      const std::size_t end = n->message_it.find("\u00bb", at);
      out += (out.size() == 6 ? " " : ",") + n->message_it.substr(at + 2, end - at - 2);
    }
    return out;
  }
  const auto& p = std::get<QueryPlan>(r);
  std::string out(kIntent[static_cast<std::size_t>(p.intent)]);
  if (p.metric) out += " m=" + std::string(kMetric[static_cast<std::size_t>(*p.metric)]);
  if (p.group_by) out += " g=" + std::string(kGroup[static_cast<std::size_t>(*p.group_by)]);
  if (p.intent == QueryIntent::Ranking || p.intent == QueryIntent::TopTrades) {
    out += p.order == SortOrder::Asc ? " o=asc" : " o=desc";
    out += " l=" + std::to_string(p.limit.value_or(0));
  }
  if (p.period) {
    out += " p=" + std::string(kPeriod[static_cast<std::size_t>(p.period->kind)]);
    if (p.period->kind == PlanPeriodKind::LastDays) out += ":" + std::to_string(p.period->value);
  }
  const auto list = [&](std::string_view key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    out += " " + std::string(key) + "=";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  };
  list("s", p.symbols);
  list("a", p.accounts);
  if (!p.sessions.empty()) out += " sessions=" + std::to_string(p.sessions.size());
  if (p.direction) out += p.direction == core::Direction::Long ? " d=long" : " d=short";
  return out;
}

KnownNames demo_names() {
  KnownNames n;
  n.accounts = {"Crypto Futures", "Prop 100K Challenge"};
  n.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD", "SOLUSDT", "XAUUSD"};
  n.strategies = {"Breakout", "Mean Reversion"};
  return n;
}

// Every word of a question is read, or the question is not understood: a
// word no table holds is never skipped. Grouped by what used to be dropped.
TEST(ParseQuestion, EveryWordIsAccountedFor) {
  const KnownNames names = demo_names();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      // Periods read, or refused naming them; spans with one end and a
      // second period hinted at are not the one period they name.
      {"pnl dell ultima wk", "metric m=net_pnl p=last_week"},
      {"win rate ultime 2 wks", "metric m=win_rate p=last_days:14"},
      {"pnl 30d", "metric m=net_pnl p=last_days:30"},
      {"risultato odierno", "metric m=net_pnl p=today"},
      {"pnl stasera", "refuse stasera"},
      {"how did i do tonight", "refuse tonight"},
      {"come sto andando ultimamente", "refuse ultimamente"},
      {"pnl recently", "refuse recently"},
      {"quanto guadagno nel weekend", "refuse weekend"},
      {"pnl fino a ieri", "refuse fino a ieri"},
      {"pnl dalla settimana scorsa ad ora", "refuse dalla settimana scorsa"},
      {"pnl questa settimana e la scorsa", "refuse e la scorsa"},
      {"in quale settimana ho guadagnato di più", "refuse quale settimana"},
      {"dall'inizio dell'anno a oggi il mio pnl", "metric m=net_pnl p=this_year"},
      {"this years gross p&l", "metric m=gross_pnl p=this_year"},
      // Sides and sessions as people say them.
      {"win rate delle posizioni lunghe", "metric m=win_rate d=long"},
      {"pnl delle corte", "metric m=net_pnl d=short"},
      {"quanto guadagno in acquisto", "metric m=net_pnl d=long"},
      {"quanto ho perso quando ho shortato", "metric m=net_pnl d=short"},
      {"win rate sui rialzi", "metric m=win_rate d=long"},
      {"profit when I go long", "metric m=net_pnl d=long"},
      {"pnl sessione US", "metric m=net_pnl sessions=1"},
      {"win rate all'apertura americana", "metric m=win_rate sessions=1"},
      // Winners, losers and counts.
      {"quanto guadagno quando vinco", "metric m=avg_win"},
      {"quanto perdo in media quando perdo", "metric m=avg_loss"},
      {"how much do I lose when I lose", "metric m=avg_loss"},
      {"che % di operazioni chiudo in gain", "metric m=win_rate"},
      {"quante vinte su cento", "metric m=win_rate"},
      {"how often do i win", "metric m=win_rate"},
      {"quanti short ho fatto", "metric m=trade_count d=short"},
      {"number of btc trades", "metric m=trade_count s=BTCUSDT"},
      // Rankings.
      {"lo strumento con più trade", "ranking m=trade_count g=symbol o=desc l=10"},
      {"in che giorno perdo di più", "ranking m=net_pnl g=weekday o=asc l=10"},
      {"fascia oraria in cui ci rimetto", "ranking m=net_pnl g=hour o=asc l=10"},
      {"which hour hurts me most", "ranking m=net_pnl g=hour o=asc l=1"},
      {"what do I lose the most on", "ranking m=net_pnl g=symbol o=asc l=10"},
      {"best hour to trade", "ranking m=net_pnl g=hour o=desc l=10"},
      {"in acquisto o in vendita guadagno di più?", "ranking m=net_pnl g=direction o=desc l=10"},
      {"break down my pnl per ticker", "ranking m=net_pnl g=symbol o=desc l=10"},
      {"oro vs eurusd", "ranking m=net_pnl g=symbol o=desc l=10 s=EURUSD,XAUUSD"},
      {"btc e eth separatamente", "ranking m=net_pnl g=symbol o=desc l=10 s=BTCUSDT,ETHUSDT"},
      {"largest win on eth", "top m=net_pnl o=desc l=1 s=ETHUSDT"},
      // Accounts, instruments and markets the view does not hold.
      {"pnl swing account", "refuse swing,account"},
      {"pnl sterlina", "refuse sterlina"},
      {"pnl altcoin", "refuse altcoin"},
      {"win rate future", "refuse future"},
      {"pnl crypto o forex", "refuse forex"},
      // Exclusions: any exclusion word, a list after it taken whole, one item
      // for one word.
      {"pnl no btc", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl excl btc", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl w/o eth", "metric m=net_pnl s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"profit other than eth", "metric m=net_pnl s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl fatta eccezione per btc", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl lasciando fuori eth", "metric m=net_pnl s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza btc né eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza btc oppure sol", "metric m=net_pnl s=ETHUSDT,EURUSD,XAUUSD"},
      {"pnl senza btc & eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza btc, eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza btc e senza eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza short su eth", "metric m=net_pnl s=ETHUSDT d=long"},
      // A word is read once; two figures are refused, not answered for one.
      {"how long do I hold on average", "metric m=avg_duration"},
      {"pnl in short", "metric m=net_pnl"},
      {"il pnl di ieri pf?", "metric m=net_pnl p=yesterday"},
      {"pf del conto crypto", "metric m=profit_factor a=Crypto Futures"},
      {"win rate e profit factor", "refuse win rate"},
      {"quanto ho guadagnato e quante operazioni", "refuse guadagnato"},
      {"pnl btc e pnl eth", "refuse pnl"},
      {"avg win and avg loss on gold", "refuse avg loss"},
      {"vincita media e perdita media", "refuse perdita media"},
      {"win rate and avg loss", "refuse avg loss"},
      {"quanto perdo in media quando perdo", "metric m=avg_loss"},
      // What no plan holds is refused by name, never answered as another
      // question: the weekend's days, a span that ends before today, the
      // costs set against the profit.
      {"Qual è il mio risultato nel weekend?", "refuse weekend"},
      {"What's my pnl on weekends?", "refuse weekends"},
      {"Risultato degli ultimi 3 giorni escluso oggi", "refuse escluso oggi"},
      {"Quanto mi costano le commissioni rispetto al profitto?", "refuse rispetto al"},
      // Not a plan: what-ifs, greetings, open positions, R multiples.
      {"what if I had skipped all Fridays", "refuse if,skipped"},
      {"ciao kavro come va", "refuse ciao kavro come va"},
      {"quante posizioni ho aperte adesso", "refuse aperte,adesso"},
      {"rendimento medio in R", "refuse r"},
      // Follow-ups are asked whole; "anche" or "invece" opening a whole
      // question leave it whole.
      {"il profit factor invece?", "refuse"},
      {"win rate anche?", "refuse"},
      {"anche il win rate di eth questo mese", "metric m=win_rate p=this_month s=ETHUSDT"},
      {"invece il pnl di ieri", "metric m=net_pnl p=yesterday"},
      // Plain questions a plan holds.
      {"quest anno sono positivo?", "metric m=net_pnl p=this_year"},
      {"in media quanto faccio per trade", "metric m=expectancy"},
      {"total trading costs last year", "metric m=fees p=last_year"},
      {"pnl btc eth", "metric m=net_pnl s=BTCUSDT,ETHUSDT"},
      {"pnl btc usdt", "metric m=net_pnl s=BTCUSDT"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(summary(parse_question(q, names)), want) << q;
}

// A drawn word the tables do not hold, put anywhere into a question that
// is answered, makes it not understood, and the refusal names it.
TEST(ParseQuestion, AnUnknownWordIsNeverSkipped) {
  const KnownNames names = demo_names();
  const std::vector<std::string_view> answered = {
      "quanto ho guadagnato questo mese", "win rate su eth negli ultimi 30 giorni", "commissioni pagate su sol",
      "qual è il conto con il profit factor più alto", "i 5 trade peggiori della settimana scorsa",
      "pnl senza btc", "quanto perdo in media quando perdo", "drawdown massimo dell anno",
      "how much did I make last month", "best hour to trade", "my 3 worst trades this week",
      "win rate on shorts in the new york session", "total fees on gold", "average win on btc",
  };
  std::mt19937 rng(20261227);
  constexpr std::array<std::string_view, 8> kSyllables{"zu", "vo", "ke", "bu", "fa", "ti", "lo", "ram"};
  for (const std::string_view q : answered) {
    ASSERT_TRUE(std::holds_alternative<QueryPlan>(parse_question(q, names))) << q;
    for (int draw = 0; draw < 6; ++draw) {
      std::string word;
      while (word.size() < 6) word += kSyllables[rng() % kSyllables.size()];
      std::vector<std::string> parts;
      for (std::size_t at = 0; at <= q.size();) {
        const std::size_t end = std::min(q.find(' ', at), q.size());
        parts.emplace_back(q.substr(at, end - at));
        at = end + 1;
      }
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(rng() % (parts.size() + 1)), word);
      std::string asked;
      for (const std::string& p : parts) asked += (asked.empty() ? "" : " ") + p;
      const ParsedQuestion r = parse_question(asked, names);
      ASSERT_TRUE(std::holds_alternative<NotUnderstood>(r)) << asked << " gave " << summary(r);
      EXPECT_NE(std::get<NotUnderstood>(r).message_it.find(word), std::string::npos) << asked;
    }
  }
}

// A question of many words is read as the same question in few: the same
// plan, or the same refusal, whether the words that carry nothing come
// around it or between two sayings of it; past a few hundred words the
// phrases are sought one by one, and read the same again.
TEST(ParseQuestion, AQuestionOfManyWordsIsReadAsInFew) {
  const KnownNames names = demo_names();
  const std::vector<std::string_view> questions = {
      "win rate su eth negli ultimi 30 giorni", "pnl senza btc né eth", "i 5 trade peggiori della settimana scorsa",
      "oro vs eurusd", "win rate on shorts in the new york session", "quanto guadagno nel weekend",
      "pnl btc eth", "pnl altcoin", "commissioni pagate su sol", "pnl no btc excl eth",
  };
  for (const int times : {40, 150}) {
    std::string thanks;
    for (int i = 0; i < times; ++i) thanks += " grazie";
    for (const std::string_view q : questions) {
      const std::string few = summary(parse_question(q, names));
      const std::string padded = "per favore" + thanks + " " + std::string(q) + thanks;
      EXPECT_EQ(summary(parse_question(padded, names)), few) << q << " among " << times;
      // The question said twice reads the same over few words and many.
      const std::string twice = std::string(q) + " " + std::string(q);
      const std::string twice_apart = std::string(q) + thanks + " " + std::string(q);
      EXPECT_EQ(summary(parse_question(twice_apart, names)), summary(parse_question(twice, names))) << q << " among " << times;
    }
  }
}

// Words that left the closed table of meaningless words, in the positions
// where they change what is asked, and beside them the same words where
// they only link or ask politely.
TEST(ParseQuestion, WordsOutOfTheClosedTableMeanWhatTheirPlaceSays) {
  const KnownNames names = demo_names();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      // Spans: from a past period's start to now, or up to a period, is no
      // period a plan holds; from a current period's start it is that period.
      {"pnl dal mese passato", "refuse dal mese passato"},
      {"pnl from last month until now", "refuse from last month"},
      {"pnl up to last week", "refuse up to last week"},
      {"pnl entro ieri", "refuse entro ieri"},
      {"pnl by yesterday", "refuse by yesterday"},
      {"pnl dall inizio del mese scorso", "refuse dall inizio del mese scorso"},
      {"since the start of last month pnl", "refuse since the start of last month"},
      {"quanto ho guadagnato a partire dalla settimana scorsa", "refuse partire dalla settimana scorsa"},
      {"pnl da questa settimana", "metric m=net_pnl p=this_week"},
      {"pnl since this month", "metric m=net_pnl p=this_month"},
      {"profit from today", "metric m=net_pnl p=today"},
      {"pnl dal conto crypto", "metric m=net_pnl a=Crypto Futures"},
      {"rank my symbols by win rate", "ranking m=win_rate g=symbol o=desc l=10"},
      {"fees from eth trades", "metric m=fees s=ETHUSDT"},
      {"am i up this week", "metric m=net_pnl p=this_week"},
      // Before and after: the costs only, never a period or a day.
      {"pnl netto prima di ieri", "refuse prima di ieri"},
      {"net pnl after monday", "refuse after"},
      {"gross pnl before last week", "refuse before last week"},
      {"pnl netto dopo le commissioni di ieri", "metric m=net_pnl p=yesterday"},
      {"gross pnl before fees this week", "metric m=gross_pnl p=this_week"},
      // Each and every: the average per trade, or one row per group.
      {"quanto guadagno per ogni trade", "metric m=expectancy"},
      {"how much do i make for every trade", "metric m=expectancy"},
      {"quanto perdo per ogni trade", "metric m=expectancy"},
      {"commissioni per ogni trade", "refuse per ogni trade"},
      {"fees for each trade", "refuse for each trade"},
      {"pnl of every symbol except btc", "ranking m=net_pnl g=symbol o=desc l=10 s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"win rate di ogni conto", "ranking m=win_rate g=account o=desc l=10"},
      {"pnl ogni settimana", "refuse ogni settimana"},
      // Forecasts and what-ifs are refused; politeness is not one.
      {"will i be in profit this month", "refuse will,be"},
      {"sarò in positivo a fine mese?", "refuse saro,fine"},
      {"what would my pnl be", "refuse would,be"},
      {"how much could i have made", "refuse could"},
      {"quanto avrei guadagnato su btc", "refuse avrei"},
      {"quanto potrei guadagnare questo mese", "refuse potrei"},
      {"would you show me my pnl", "metric m=net_pnl"},
      {"could you tell me my win rate", "metric m=win_rate"},
      {"potrei sapere il pnl di ieri", "metric m=net_pnl p=yesterday"},
      // "Né ... né" leaves both out; "ne" before no instrument is the pronoun.
      {"pnl ne btc ne eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl né su btc né su eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"neither btc nor eth pnl", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"pnl ne sull oro ne su eurusd", "metric m=net_pnl s=BTCUSDT,ETHUSDT,SOLUSDT"},
      {"pnl né dell'oro né di eurusd", "metric m=net_pnl s=BTCUSDT,ETHUSDT,SOLUSDT"},
      {"quanti ne ho chiusi ieri", "metric m=trade_count p=yesterday"},
      // "Questo", "this" standing for a period left unsaid.
      {"pnl mese scorso e questo", "refuse questo"},
      {"pnl della scorsa settimana e di questa", "refuse questa"},
      {"pnl last month and this", "refuse this"},
      {"pnl di questo mese", "metric m=net_pnl p=this_month"},
      // Trading the most is a count of trades.
      {"which symbol do i trade the most", "ranking m=trade_count g=symbol o=desc l=1"},
      {"su quale strumento opero di più", "ranking m=trade_count g=symbol o=desc l=1"},
      // ... and trading the least the same count, the fewest first.
      {"quale coppia trado meno", "ranking m=trade_count g=symbol o=asc l=1"},
      {"which day of the week do i trade the least", "ranking m=trade_count g=weekday o=asc l=1"},
      {"quale coppia uso di meno", "ranking m=trade_count g=symbol o=asc l=1"},
      {"which symbol do i trade less often", "ranking m=trade_count g=symbol o=asc l=1"},
      {"in quale sessione faccio meno operazioni", "ranking m=trade_count g=session o=asc l=1"},
      {"which symbol do i trade the most and the least", "refuse trade the most,least"},
      {"quale coppia trado di più e quale di meno", "refuse trado di piu,meno"},
      {"mi conviene tradare di più a londra o a new york?", "ranking m=net_pnl g=session o=desc l=10 sessions=2"},
      {"which symbol makes the most money", "ranking m=net_pnl g=symbol o=desc l=1"},
      // Two sessions, instruments or sides compared among themselves.
      {"londra o new york, dove rendo meglio?", "ranking m=net_pnl g=session o=desc l=10 sessions=2"},
      {"london vs new york pnl", "ranking m=net_pnl g=session o=desc l=10 sessions=2"},
      {"btc contro eth", "ranking m=net_pnl g=symbol o=desc l=10 s=BTCUSDT,ETHUSDT"},
      {"long contro short", "ranking m=net_pnl g=direction o=desc l=10"},
      // A side for each instrument is no plan.
      {"pnl su btc long e eth short", "refuse long,short"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(summary(parse_question(q, names)), want) << q;
}

// Questions the reader answered before every word had to be read: typos of
// one letter, "over the past", colloquial forms, the fee-saving what-if and
// the open question are read again.
TEST(ParseQuestion, WhatWasReadBeforeIsReadAgain) {
  const KnownNames names = demo_names();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"pnl over the past 3 months", "metric m=net_pnl p=last_days:90"},
      {"win rate over the past 2 weeks", "metric m=win_rate p=last_days:14"},
      {"win rate over 2 weeks", "metric m=win_rate p=last_days:14"},
      {"over the last month pnl", "metric m=net_pnl p=last_month"},
      {"quanto ho guadagnto negli ultmi 30 giorni", "metric m=net_pnl p=last_days:30"},
      {"quato ho guadagnato questo mese", "metric m=net_pnl p=this_month"},
      {"profito netto mese scorso", "metric m=net_pnl p=last_month"},
      {"Sto guadagnando?", "metric m=net_pnl"},
      {"qnt ho perso ieri", "metric m=net_pnl p=yesterday"},
      {"pnl settimana in corso", "metric m=net_pnl p=this_week"},
      {"ieri com'è andata?", "metric m=net_pnl p=yesterday"},
      {"how many trades did I take yesterday", "metric m=trade_count p=yesterday"},
      {"dammi qualche suggerimento", "insights"},
      {"strategies getting worse lately?", "trend"},
      {"Quanto avrei risparmiato di commissioni evitando il 35 % dei trade?", "fee m=fees"},
      {"Cosa noti nei miei dati?", "insights"},
      // Slips of one letter in the other words of the tables.
      {"proffit this month", "metric m=net_pnl p=this_month"},
      {"comissioni pagate oggi", "metric m=fees p=today"},
      {"drawdwon massimo", "metric m=max_drawdown"},
      {"win rate sugli shrot", "metric m=win_rate d=short"},
      // A slip that could be several words is not guessed, nor one off a
      // word of a comparison: "diviso" is no "divisi".
      {"pnl ultimx 30 giorni", "refuse ultimx"},
      {"pnl di btc diviso eth", "refuse diviso"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(summary(parse_question(q, names)), want) << q;
  const auto saving = parse_question("Quanto avrei risparmiato di commissioni evitando il 35 % dei trade?", names);
  EXPECT_EQ(std::get<QueryPlan>(saving).reduction_pct, std::optional<std::uint32_t>(35));
  // "Il mio conto personale" is the view's one account; among several it
  // names none of them and is refused by its word.
  KnownNames one;
  one.accounts = {"MT4 importato"};
  one.symbols = {"EURUSD", "GBPUSD", "XAUUSD"};
  EXPECT_EQ(summary(parse_question("il mio conto personale quanto ha fatto", one)), "metric m=net_pnl");
  EXPECT_EQ(summary(parse_question("il mio conto personale quanto ha fatto", names)), "refuse conto,personale");
}

// Plain words, chat abbreviations and durations as traders type them.
TEST(ParseQuestion, PlainWordsAbbreviationsAndDurations) {
  const KnownNames names = demo_names();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"com'è finita la settimana?", "metric m=net_pnl p=this_week"},
      {"come sono andato il mese scorso", "metric m=net_pnl p=last_month"},
      {"come sto messo quest'anno", "metric m=net_pnl p=this_year"},
      {"quanto mi brucia di commissioni", "metric m=fees"},
      {"quanto pesano le commissioni", "metric m=fees"},
      {"mi conviene di più andare long o short?", "ranking m=net_pnl g=direction o=desc l=10"},
      {"quale strumento mi fa perdere di più", "ranking m=net_pnl g=symbol o=asc l=1"},
      {"sto in profitto qst mese?", "metric m=net_pnl p=this_month"},
      {"sn in perdita questa sett?", "metric m=net_pnl p=this_week"},
      {"n° trade questo mese", "metric m=trade_count p=this_month"},
      {"qnt trade ho fatto", "metric m=trade_count"},
      {"ho fatto più long o short", "ranking m=trade_count g=direction o=desc l=10"},
      {"ho fatto più soldi con i long o con gli short?", "ranking m=net_pnl g=direction o=desc l=10"},
      {"cosa ho fatto ieri", "refuse cosa ho fatto"},
      {"how did longs do", "metric m=net_pnl d=long"},
      {"pnl sett", "metric m=net_pnl p=this_week"},
      {"sto perdendo soldi questo mese?", "metric m=net_pnl p=this_month"},
      {"pnl mese corrente", "metric m=net_pnl p=this_month"},
      {"pnl current month", "metric m=net_pnl p=this_month"},
      {"qual è il mio result di ieri", "metric m=net_pnl p=yesterday"},
      {"how much do i usually make per trade", "metric m=expectancy"},
      {"am i profitable this month?", "metric m=net_pnl p=this_month"},
      {"what percentage of my trades are winners", "metric m=win_rate"},
      {"il guadagno più grande della settimana", "top m=net_pnl o=desc l=1 p=this_week"},
      {"cosa posso migliorare?", "insights"},
      {"average profit on winning trades", "metric m=avg_win"},
      {"biggest loser this week", "top m=net_pnl o=asc l=1 p=this_week"},
      {"best day of week", "ranking m=net_pnl g=weekday o=desc l=10"},
      {"pnl for the week", "metric m=net_pnl p=this_week"},
      {"expected value per trade", "metric m=expectancy"},
      {"quante operazioni ho perso", "refuse perso"},
      {"trade in gain questo mese", "refuse trade in gain"},
      {"ho più vincite o perdite?", "refuse vincite,perdite"},
      {"quale trade mi ha fatto perdere di più", "top m=net_pnl o=asc l=1"},
      {"quanto avrei risparmiato togliendo metà dei trade", "fee m=fees"},
      // Durations.
      {"quanto dura in media un trade", "metric m=avg_duration"},
      {"quanto tempo resto in posizione", "metric m=avg_duration"},
      {"how long do i hold my trades", "metric m=avg_duration"},
      {"average trade duration", "metric m=avg_duration"},
      {"quanto dura il mio trade medio", "metric m=avg_duration"},
      {"per quanto tempo tengo aperte le posizioni", "metric m=avg_duration"},
      {"quanto durano in media i miei short", "metric m=avg_duration d=short"},
      // One figure, not two: the longer phrase is the figure asked.
      {"quanto vinco in media quando chiudo in gain", "metric m=avg_win"},
      {"trade medio sui long", "metric m=expectancy d=long"},
      {"average win rate", "metric m=win_rate"},
      {"percentuale di vincita media", "metric m=win_rate"},
      {"quanto ho vinto in media quando ho vinto", "metric m=avg_win"},
      // Two figures are two, even when one is read with the other's words.
      {"gross and net pnl", "refuse net"},
      {"pnl lordo e netto", "refuse netto"},
      {"average trade", "metric m=expectancy"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(summary(parse_question(q, names)), want) << q;
}

// Everyday wordings of what the tables already hold, grouped by what they
// ask, and the words they bring where they must not change another question.
TEST(ParseQuestion, EverydayWordingsOfHeldQuestions) {
  const KnownNames names = demo_names();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      // Results said as a trader says them.
      {"quanto ho tirato su oggi?", "metric m=net_pnl p=today"},
      {"this week, am i red or green?", "metric m=net_pnl p=this_week"},
      {"how are my shorts doing on btc", "metric m=net_pnl s=BTCUSDT d=short"},
      {"what's the average outcome of a trade this month", "metric m=expectancy p=this_month"},
      {"esito dei trade di ieri", "metric m=net_pnl p=yesterday"},
      {"quale conto sta andando meglio questo mese", "ranking m=net_pnl g=account o=desc l=1 p=this_month"},
      {"il giorno della settimana che mi porta più soldi", "ranking m=net_pnl g=weekday o=desc l=10"},
      {"what did i keep after commissions last week", "metric m=net_pnl p=last_week"},
      // Chat abbreviations.
      {"fees paid on the crypto acct last 14 days", "metric m=fees p=last_days:14 a=Crypto Futures"},
      {"which acct has the best win rate", "ranking m=win_rate g=account o=desc l=1"},
      {"guadagni ultime 3 sett", "metric m=net_pnl p=last_days:21"},
      {"strategie ordinate x win rate", "ranking m=win_rate g=strategy o=desc l=10"},
      {"quanto ho lasciato al broker in commissioni questo mese", "metric m=fees p=this_month"},
      // Counts and rates.
      {"how many times did i trade eurusd", "metric m=trade_count s=EURUSD"},
      {"quante volte ho tradato eth questa settimana", "metric m=trade_count p=this_week s=ETHUSDT"},
      {"che % di trade chiudo in positivo", "metric m=win_rate"},
      {"do my shorts close green this year?", "metric m=win_rate p=this_year d=short"},
      {"quale strategia uso di più", "ranking m=trade_count g=strategy o=desc l=1"},
      {"which account do i use the most", "ranking m=trade_count g=account o=desc l=1"},
      // The average winner or loser.
      {"how big are my losers on average", "metric m=avg_loss"},
      {"size of my average winner on xauusd last 90 days", "metric m=avg_win p=last_days:90 s=XAUUSD"},
      {"quanto sono grandi le mie perdite", "metric m=avg_loss"},
      // The drawdown as a fall from the peak.
      {"massimo calo dal picco del conto prop", "metric m=max_drawdown a=Prop 100K Challenge"},
      {"largest peak to trough drop this year", "metric m=max_drawdown p=this_year"},
      // With one account named its noun names it; other nouns still compare.
      {"il dd più profondo del conto crypto", "metric m=max_drawdown a=Crypto Futures"},
      {"sul conto prop lo strumento con il pnl più alto", "ranking m=net_pnl g=symbol o=desc l=10 a=Prop 100K Challenge"},
      {"il conto con il pnl più alto", "ranking m=net_pnl g=account o=desc l=10"},
      // Every account of the view named is the accounts compared.
      {"tra il conto crypto e il conto prop quale ha il pnl più alto", "ranking m=net_pnl g=account o=desc l=1"},
      // The longest held ranks by the average holding time, with a group.
      {"su quale strumento tengo i trade più a lungo", "ranking m=avg_duration g=symbol o=desc l=1"},
      {"which symbol do i hold the longest", "ranking m=avg_duration g=symbol o=desc l=1"},
      {"my longest trade this month", "refuse longest"},
      {"which symbol has the longest trades", "ranking m=avg_duration g=symbol o=desc l=1"},
      {"quale trade è durato più a lungo", "refuse piu a lungo"},
      // Trades that stand out.
      {"i miei 3 trade più belli", "top m=net_pnl o=desc l=3"},
      {"le batoste peggiori sul conto prop", "top m=net_pnl o=asc l=10 a=Prop 100K Challenge"},
      {"which trade made me the most this year", "top m=net_pnl o=desc l=1 p=this_year"},
      // Exclusions.
      {"pnl di questo mese senza contare sol", "metric m=net_pnl p=this_month s=BTCUSDT,ETHUSDT,EURUSD,XAUUSD"},
      {"win rate togliendo eurusd", "metric m=win_rate s=BTCUSDT,ETHUSDT,SOLUSDT,XAUUSD"},
      {"quanti trade ho fatto a parte quelli su eth", "metric m=trade_count s=BTCUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl non contando né btc né eth", "metric m=net_pnl s=EURUSD,SOLUSDT,XAUUSD"},
      {"expectancy, sol and eth excluded", "metric m=expectancy s=BTCUSDT,EURUSD,XAUUSD"},
      {"profit factor with the long trades taken out", "metric m=profit_factor d=short"},
      {"win rate with the prop account left out", "metric m=win_rate a=Crypto Futures"},
      {"fees excluded", "refuse excluded"},
      {"pnl of btc, eth excluded", "refuse excluded"},
      {"profitto senza contare le commissioni", "metric m=gross_pnl"},
      {"pnl not counting fees", "metric m=gross_pnl"},
      {"pnl senza commissioni", "refuse senza commissioni"},
      {"quanto avevo fatto prima di pagare le commissioni questo mese", "metric m=gross_pnl p=this_month"},
      // A follow-up that names its own figure and period is read whole.
      {"e il win rate su btc questo mese?", "metric m=win_rate p=this_month s=BTCUSDT"},
      {"and what was my profit factor on xauusd this year?", "metric m=profit_factor p=this_year s=XAUUSD"},
      {"what about fees on eth last month?", "metric m=fees p=last_month s=ETHUSDT"},
      {"pnl da gennaio ad oggi", "metric m=net_pnl p=this_year"},
      {"pnl from january until now", "metric m=net_pnl p=this_year"},
      // Fee savings with the share of trades in words.
      {"togliendo un trade su quattro quanto avrei pagato in meno di commissioni?", "fee m=fees"},
      {"cutting a third of my trades, what would i save in commissions", "fee m=fees"},
      {"this year, what would halving my trade count have saved in fees", "fee m=fees p=this_year"},
      // Open questions and the strategies' trend.
      {"dimmi cosa salta all'occhio nei miei numeri", "insights"},
      {"what stands out in my data", "insights"},
      {"any red flags in my trading?", "insights"},
      {"anything interesting about my eth trades?", "insights s=ETHUSDT"},
      {"vedi qualche abitudine sbagliata nel mio modo di tradare?", "insights"},
      {"c'è un setup che ha smesso di funzionare?", "trend"},
      {"any strategy of mine going downhill in recent trades?", "trend"},
      {"has any of my setups lost its edge lately", "trend"},
      // The new words where they must not change another question.
      {"e il win rate?", "refuse"},
      {"and on eth last month?", "refuse"},
      {"e il win rate su btc?", "refuse"},
      {"quante posizioni ho aperte adesso", "refuse aperte,adesso"},
      {"am i red this month", "metric m=net_pnl p=this_month"},
      {"quanti trade in rosso", "refuse trade in rosso"},
      {"senza contare btc qual è il trade peggiore", "top m=net_pnl o=asc l=1 s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"fees togliendo", "refuse togliendo"},
      {"what stands out about last week", "insights p=last_week"},
      {"pnl da gennaio 2025", "refuse 2025"},
      {"how many times did i win", "refuse many,times"},
      {"quale strategia ha perso di più", "ranking m=net_pnl g=strategy o=asc l=1"},
      {"quanto ho pagato in commissioni togliendo btc", "metric m=fees s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(summary(parse_question(q, names)), want) << q;
  // The share of trades said in words is the share left out.
  for (const auto& [q, pct] : std::initializer_list<std::pair<std::string_view, std::uint32_t>>{
           {"togliendo un trade su quattro quanto avrei pagato in meno di commissioni?", 25},
           {"cutting a third of my trades, what would i save in commissions", 33},
           {"this year, what would halving my trade count have saved in fees", 50},
           {"quanto avrei risparmiato in commissioni facendo un trade su tre in meno", 33}}) {
    const auto r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<QueryPlan>(r)) << q;
    EXPECT_EQ(std::get<QueryPlan>(r).reduction_pct, std::optional<std::uint32_t>(pct)) << q;
  }
}

// A month or a year named, by the date the question is asked on.
TEST(ParseQuestion, MonthsAndYearsNamedByTheDaysDate) {
  const KnownNames names = demo_names();
  struct Dated {
    core::NaiveDate today;
    std::string_view question;
    std::string_view want;
  };
  const core::NaiveDate december{2026, 12, 28}, january{2027, 1, 5};
  const Dated cases[] = {
      {december, "pnl a dicembre", "metric m=net_pnl p=this_month"},
      {december, "profit in november", "metric m=net_pnl p=last_month"},
      {december, "pnl nel 2026", "metric m=net_pnl p=this_year"},
      {december, "quanto ho guadagnato nel 2025", "metric m=net_pnl p=last_year"},
      {december, "pnl dicembre 2026", "metric m=net_pnl p=this_month"},
      {december, "pnl di quest'anno 2026", "metric m=net_pnl p=this_year"},
      {december, "nell'anno 2025 quanto ho fatto", "metric m=net_pnl p=last_year"},
      {december, "win rate nel mese di novembre", "metric m=win_rate p=last_month"},
      {december, "pnl di novembre scorso", "metric m=net_pnl p=last_month"},
      {december, "pnl di dicembre 2025", "refuse dicembre"},
      {december, "pnl del 15 dicembre", "refuse dicembre"},
      {december, "pnl a ottobre", "refuse ottobre"},
      {december, "pnl nel 2024", "refuse 2024"},
      {december, "may i see my pnl", "refuse may"},
      {january, "pnl di dicembre", "metric m=net_pnl p=last_month"},
      {january, "pnl dicembre 2026", "metric m=net_pnl p=last_month"},
      {january, "pnl dicembre 2027", "refuse dicembre"},
      {january, "pnl a gennaio", "metric m=net_pnl p=this_month"},
  };
  for (const Dated& c : cases) {
    EXPECT_EQ(summary(parse_question(c.question, names, c.today)), c.want) << c.question;
  }
  // With no date the reader holds no month or year.
  EXPECT_EQ(summary(parse_question("pnl a dicembre", names)), "refuse dicembre");
}

// Every refusal says which words stopped it; a follow-up with only a scope
// is asked whole.
TEST(ParseQuestion, RefusalsNameWhatStoppedThem) {
  const KnownNames names = demo_names();
  for (const std::string_view q : {"anche su btc?", "invece questo mese?", "ok, e l'anno scorso?", "same for last week"}) {
    const ParsedQuestion r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<NotUnderstood>(r)) << q;
    EXPECT_NE(std::get<NotUnderstood>(r).message_it.find("scrivila per intero"), std::string::npos) << q;
  }
  // Known words that ask for no figure are named.
  EXPECT_EQ(summary(parse_question("trade sui long migliori", names)), "top m=net_pnl o=desc l=10 d=long");
  EXPECT_EQ(summary(parse_question("operazioni sugli short", names)), "refuse operazioni short");
}

// Which questions lean on the one before them in a conversation.
TEST(ParseQuestion, ShortQuestionsWithNoScopeOfTheirOwn) {
  const KnownNames names = demo_names();
  const std::pair<std::string_view, bool> cases[] = {
      {"il win rate?", true},
      {"quante operazioni?", true},
      {"win rate su eth", false},
      {"il pnl di ieri", false},
      {"win rate degli short", false},
      {"qual è il mio win rate complessivo su tutti i miei trade", false},
  };
  for (const auto& [q, leans] : cases) {
    const ParsedQuestion r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<QueryPlan>(r)) << q;
    EXPECT_EQ(sets_no_scope(q, std::get<QueryPlan>(r)), leans) << q;
  }
  EXPECT_NE(asked_as_follow_up().message_it.find("scrivila per intero"), std::string::npos);
}

// Readings that once answered another question, by cause: each rule's
// examples in Italian and English, then the same words where they do not
// change the question.
TEST(ParseQuestion, ReadingsByCause) {
  KnownNames names = demo_names();
  names.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD", "GBPUSD", "SOLUSDT", "US30", "XAUUSD"};
  const core::NaiveDate today{2026, 12, 15};
  struct Cause {
    std::string_view cause;
    std::vector<std::pair<std::string_view, std::string_view>> cases;
  };
  const std::vector<Cause> causes = {
      {"a length beside a duration orders the ranking, never names a side",
       {{"simbolo con la durata media piu lunga", "ranking m=avg_duration g=symbol o=desc l=10"},
        {"sessione con durata media piu corta", "ranking m=avg_duration g=session o=asc l=10"},
        {"strumento con la durata media piu breve", "ranking m=avg_duration g=symbol o=asc l=10"},
        {"which symbol has the longest average duration", "ranking m=avg_duration g=symbol o=desc l=1"},
        {"shortest average holding time by session", "ranking m=avg_duration g=session o=asc l=10"},
        // Not beside a duration, or with no comparison: the side.
        {"durata media dei long", "metric m=avg_duration d=long"},
        {"durata media degli short", "metric m=avg_duration d=short"},
        {"average duration of my long trades", "metric m=avg_duration d=long"},
        {"how long do my shorts last on average", "metric m=avg_duration d=short"}}},
      {"meno before an item leaves it out",
       {{"netto meno sol e eth", "metric m=net_pnl s=BTCUSDT,EURUSD,GBPUSD,US30,XAUUSD"},
        {"tutto meno oro ed eurusd, quanto fa il netto", "metric m=net_pnl s=BTCUSDT,ETHUSDT,GBPUSD,SOLUSDT,US30"},
        {"pnl minus btc and eth", "metric m=net_pnl s=EURUSD,GBPUSD,SOLUSDT,US30,XAUUSD"},
        // "meno" as less.
        {"quale strumento rende meno", "ranking m=net_pnl g=symbol o=asc l=1"},
        {"su quale coin pago meno commissioni", "ranking m=fees g=symbol o=asc l=1"}}},
      {"a question word after a conjunction opens a second question",
       {{"quanto ho fatto su solana e qual e il mio trade migliore", "refuse e qual"},
        {"how much did i make on eth and what is my best trade", "refuse and what"},
        {"win rate su btc e quanti trade ho chiuso", "refuse"},
        {"pnl this week and how many trades", "refuse and how"},
        // A conjunction between items or figures' words, not before a question word.
        {"pnl su btc e eth", "metric m=net_pnl s=BTCUSDT,ETHUSDT"},
        {"profit and loss this month", "metric m=net_pnl p=this_month"},
        // The trend asked both ways is one question.
        {"quali strategie migliorano e quali peggiorano", "trend"}}},
      {"fewer trades before meno keep the scope after it",
       {{"risparmio commissioni con il 15% di trade in meno su btc", "fee m=fees s=BTCUSDT"},
        {"quanto risparmio di commissioni con il 20% di operazioni in meno sull oro", "fee m=fees s=XAUUSD"},
        // "meno" before an item with no trades before it leaves the item out.
        {"commissioni su tutti i simboli meno btc", "metric m=fees s=ETHUSDT,EURUSD,GBPUSD,SOLUSDT,US30,XAUUSD"}}},
      {"one position of the trader's own is no figure of closed trades",
       {{"how is my gbpusd position", "refuse position"},
        {"hows my eurusd position doing", "refuse position"},
        {"come va la mia posizione su eurusd", "refuse posizione"},
        {"my position on gold, how is it", "refuse position"},
        // The trades, a figure per trade, or a list of one.
        {"how are my positions doing", "metric m=net_pnl"},
        {"pnl of my eurusd positions", "metric m=net_pnl s=EURUSD"},
        {"la mia posizione migliore", "top m=net_pnl o=desc l=1"}}},
      {"a count picks out no outcome",
       {{"quanti ne ho chiusi in perdita", "refuse in perdita"},
        {"quanti ne ho chiusi in verde", "refuse in verde"},
        {"quanti trade vinti", "refuse vinti"},
        {"quanti ne ho chiusi", "metric m=trade_count"},
        {"how many trades did i close", "metric m=trade_count"}}},
      {"every item after an exclusion word is left out, however joined",
       {{"win rate excluding EURUSD.M or GBPUSD.M", "metric m=win_rate s=BTCUSDT,ETHUSDT,SOLUSDT,US30,XAUUSD"},
        {"quante operazioni ho chiuso escluso GBPUSD.M ed us30",
         "metric m=trade_count s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
        {"pnl senza btc, eth o sol", "metric m=net_pnl s=EURUSD,GBPUSD,US30,XAUUSD"},
        {"pnl escluso btc & eth", "metric m=net_pnl s=EURUSD,GBPUSD,SOLUSDT,US30,XAUUSD"},
        // A suffix named alone is the instrument.
        {"win rate su eurusd.m", "metric m=win_rate s=EURUSD"}}},
      {"a period said as one named before is a follow-up",
       {{"e quella settimana quanto avevo fatto", "refuse"},
        {"quel mese com era andato il pnl", "refuse"},
        {"and that month, how much did i make", "refuse"},
        {"quanto ho fatto questa settimana", "metric m=net_pnl p=this_week"},
        {"how much did i make this month", "metric m=net_pnl p=this_month"}}},
      {"a span from the period's start to now, and words that only link or ask politely",
       {{"pnl from the start of the month to now", "metric m=net_pnl p=this_month"},
        {"pnl from the first of the month till today", "metric m=net_pnl p=this_month"},
        {"dall inizio del mese ad oggi quanto ho fatto", "metric m=net_pnl p=this_month"},
        {"could i see the avg loss on eth", "metric m=avg_loss s=ETHUSDT"},
        {"sum up my net pnl", "metric m=net_pnl"},
        {"can you look up my expectancy", "metric m=expectancy"},
        {"volevo chiederti questo: quanto ho guadagnato questo mese", "metric m=net_pnl p=this_month"},
        {"ogni tanto me lo chiedo: qual è il mio win rate", "metric m=win_rate"},
        {"how did last week go money wise", "metric m=net_pnl p=last_week"}}},
      {"win-rate words and fee savings said in everyday words",
       {{"percentuale vincite", "metric m=win_rate"},
        {"percentuale di trade vinti", "metric m=win_rate"},
        {"quanti ne vinco su cento", "metric m=win_rate"},
        {"su 10 trade quanti ne chiudo in positivo", "metric m=win_rate"},
        {"tasso di vittoria questo mese", "metric m=win_rate p=this_month"},
        {"how much would i save on fees by skipping 25% of my trades", "fee m=fees"},
        {"how much would i save in fees if i cut 10 percent of trades", "fee m=fees"}}},
      {"a count word before the figure's own noun asks that figure",
       {{"quante fee pago sulle posizioni short", "metric m=fees d=short"},
        {"quante commissioni ho pagato", "metric m=fees"},
        // Beside another figure it is a second figure.
        {"quanti trade e che win rate", "refuse"}}},
      {"refusals name the words they could not place",
       {{"how was november", "refuse how was"},
        {"a dicembre come sto", "refuse come sto"},
        {"ieri", "refuse"}}},
      {"everyday words of questions answered before",
       {{"rendo di piu in long o in short", "ranking m=net_pnl g=direction o=desc l=10"},
        {"la peggior perdita singola", "top m=net_pnl o=asc l=1"},
        {"single worst loss i ever took", "top m=net_pnl o=asc l=1 p=all"},
        {"aspettativa matematica del mio trading", "metric m=expectancy"},
        {"operazione con il profitto piu alto ieri", "top m=net_pnl o=desc l=1 p=yesterday"},
        {"typical duration of a position", "metric m=avg_duration"},
        {"la sessione di mercato dove faccio piu soldi", "ranking m=net_pnl g=session o=desc l=10"},
        // The highest of a figure other than money ranks, never lists trades.
        {"quale strumento ha il win rate piu alto", "ranking m=win_rate g=symbol o=desc l=1"}}},
      {"a why alone asks about the answer before it",
       {{"perche?", "refuse"},
        {"why is that", "refuse"},
        {"come mai?", "refuse"},
        {"perché perdo sugli short", "insights d=short"}}},
      {"everyday words of held questions",
       {{"scusa, mi diresti il mio profitto netto sugli short di btc?", "metric m=net_pnl s=BTCUSDT d=short"},
        {"le 3 fasce orarie migliori per pnl", "ranking m=net_pnl g=hour o=desc l=3"},
        {"pnl per ora del giorno", "ranking m=net_pnl g=hour o=desc l=10"},
        // Right after a figure "per ora" is by the hour or so far: refused by name.
        {"pnl per ora", "refuse per ora"},
        {"quanto ho fatto per ora", "metric m=net_pnl"},
        {"su quale strumento i trade durano meno?", "ranking m=avg_duration g=symbol o=asc l=1"},
        {"fee savings if i drop 25% of my trades on btc", "fee m=fees s=BTCUSDT"},
        {"max drawdown shorts only", "metric m=max_drawdown d=short"},
        {"quanto perdo in media quando un trade va male", "metric m=avg_loss"},
        {"rank my strategies by expectancy, worst first", "ranking m=expectancy g=strategy o=asc l=10"},
        {"my first trades", "refuse first"},
        // A greeting beside no figure stays refused.
        {"ciao kavro come va", "refuse ciao kavro come va"}}},
      {"the worst said with a slip keeps its order; only strategies get worse over time",
       {{"simbolo con pnl peggiorre", "ranking m=net_pnl g=symbol o=asc l=10"},
        {"mercato con pnl peggiorre quest anno", "ranking m=net_pnl g=market o=asc l=10 p=this_year"},
        {"quale simbolo è peggiorato", "refuse peggiorato"},
        {"quali conti sono peggiorati", "refuse peggiorati"},
        {"which symbol is worsening", "refuse worsening"},
        {"quale strategia è peggiorata", "trend"}}},
      {"a word in its own right is never read as the figure one letter from it",
       {{"il loro pnl", "refuse loro"}, {"pnl lodro", "metric m=gross_pnl"}}},
  };
  for (const Cause& c : causes) {
    for (const auto& [question, want] : c.cases) {
      EXPECT_EQ(summary(parse_question(question, names, today)), want) << c.cause << ": " << question;
    }
  }
}

TEST(NormalizeQuestion, Table) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"Qual è il PROFIT  factor?", "qual e il profit factor"},
      {"Dell'anno", "dell anno"},
      {"dell\u2019anno", "dell anno"},
      {"ÀÉÎÕÑÇ åü", "aeiõñç åu"},
      {"P&L -1.5/2 100%", "p&l -1.5/2 100%"},
      {"\t\u00a0ciao\u3000mondo\n", "ciao mondo"},
      {"€ £ # @ ! ? ( )", ""},
      {"٣ giorni", "٣ giorni"},
      {"Straße", "straße"},
      {"İ", "i"},  // lower-cased to i + U+0307, a mark: not alphanumeric
      {"\xff\xfe ok", "ok"},
      // Capitals before, between and after letters of other scripts; a
      // sigma ends a word only with a letter before it and none after.
      {"PNL di Città IERI", "pnl di citta ieri"},
      {"WIN RATE È PIÙ ALTO DI IERI", "win rate e piu alto di ieri"},
      {"ΟΔΟΣ PNL", "οδος pnl"},
      {"PNL ΣA", "pnl σa"},
      {"AΣ PNL", "aς pnl"},
      {"\xff PNL ieri \xc3", "pnl ieri"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_question(in), want) << in;
}

TEST(Patterns, LeftmostMatchAndUnicodeClasses) {
  // Number: a stand-alone run of one to three digits.
  EXPECT_EQ(match_number(" top 1234 e 12 "), std::optional<std::optional<std::uint32_t>>(12u));
  EXPECT_EQ(match_number(" a12 7 "), std::optional<std::optional<std::uint32_t>>(7u));
  EXPECT_EQ(match_number(" 5% "), std::optional<std::optional<std::uint32_t>>(5u));
  EXPECT_FALSE(match_number(" nessun numero "));
  EXPECT_EQ(match_number(" ٣ "), std::optional<std::optional<std::uint32_t>>(3u));
  EXPECT_EQ(match_number(" ４２ "), std::optional<std::optional<std::uint32_t>>(42u));
  // Mathematical digits come in five runs of ten back to back.
  EXPECT_EQ(match_number(" \U0001D7E1 "), std::optional<std::optional<std::uint32_t>>(9u));
  // Percentage: the last two digits before the sign.
  EXPECT_EQ(match_percentage(" 100 % "), std::optional<std::optional<std::uint32_t>>(0u));
  EXPECT_EQ(match_percentage(" 7% "), std::optional<std::optional<std::uint32_t>>(7u));
  EXPECT_FALSE(match_percentage(" 7 per cento "));
  // Last days: white space of any kind, up to four digits.
  const auto wide = match_last_days(" last\u3000 12\u00a0weeks ");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->count, 12u);
  EXPECT_EQ(wide->multiplier, 7u);
  EXPECT_FALSE(match_last_days(" ultimi 12345 giorni "));
  EXPECT_FALSE(match_last_days(" ultimi30 giorni "));
  EXPECT_FALSE(match_last_days(" ultimi 30 giornata "));
  const auto years = match_last_days(" negli ultimi 2 anni ");
  ASSERT_TRUE(years);
  EXPECT_EQ(years->multiplier, 365u);
  // Number words after a "last" word; "gg"; a bare count of days.
  for (const auto& [text, count, mult] : std::vector<std::tuple<std::string_view, std::uint32_t, std::uint32_t>>{
           {" ultimi ventotto giorni ", 28, 1}, {" ultime tre settimane ", 3, 7}, {" last twenty one days ", 21, 1},
           {" past ninety days ", 90, 1}, {" p&l 15 gg ", 15, 1}, {" ultimi 7gg ", 7, 1}, {" 3 mesi ", 3, 30},
           {" ultimi cento giorni ", 100, 1}, {" ultimi quarantadue giorni ", 42, 1}}) {
    const auto m = match_last_days(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->count, count) << text;
    EXPECT_EQ(m->multiplier, mult) << text;
  }
  const auto span = match_last_days(" top 3 degli ultimi 30 giorni ");
  ASSERT_TRUE(span);
  EXPECT_EQ(std::string_view(" top 3 degli ultimi 30 giorni ").substr(span->begin, span->end - span->begin),
            "degli ultimi 30 giorni");
  EXPECT_FALSE(match_last_days(" trenta giorni "));  // a number word needs "ultimi" before it
  EXPECT_FALSE(match_last_days(" ultimi giorni "));
}

TEST(ParseQuestion, RandomTextNeverBreaksItAndNormalisationIsIdempotent) {
  std::mt19937 rng(20261218);
  const std::vector<std::string> pieces = {"a", "È", "'", "\u2019", " ", "\u00a0", "%", "5", "٣", "ultimi ", "giorni",
                                           "İ", "ß", "\xc3", "\xe2\x82", "\xf0\x9f\x98\x80", "\x80", "new york", "&"};
  KnownNames names;
  names.accounts = {"Ab\xc3", "ultimi"};
  for (int i = 0; i < 2000; ++i) {
    std::string q;
    const int len = static_cast<int>(rng() % 40);
    for (int j = 0; j < len; ++j) {
      if (rng() % 3 == 0) {
        q.push_back(static_cast<char>(rng() % 256));
      } else {
        q += pieces[rng() % pieces.size()];
      }
    }
    const std::string once = normalize_question(q);
    EXPECT_EQ(normalize_question(once), once);
    const auto r = parse_question(q, names);
    if (const auto* p = std::get_if<QueryPlan>(&r)) {
      if (p->limit) {
        EXPECT_TRUE(*p->limit >= 1 && *p->limit <= 100);
      }
      if (p->reduction_pct) {
        EXPECT_TRUE(*p->reduction_pct >= 1 && *p->reduction_pct <= 90);
      }
      if (p->period && p->period->kind == PlanPeriodKind::LastDays) {
        EXPECT_TRUE(p->period->value >= 1 && p->period->value <= 36500);
      }
    }
  }
}

}  // namespace
}  // namespace kavro::intel
