#include "kavro/intel/query/interpreter.hpp"

#include <gtest/gtest.h>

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
      // Phrases are whole words: "every" is no "ever".
      {"profit of every trade",
       R"({"intent":"metric","metric":"net_pnl","groupBy":null,"order":"desc","limit":null,"period":null,)" + n},
      // "stop" holds "top" but is no ranking word.
      {"trade con stop loss", "notUnderstood"},
      {"Profit factor per conto il più basso",
       R"({"intent":"ranking","metric":"profit_factor","groupBy":"account","order":"asc","limit":10,"period":null,)" + n},
      {"Che pattern vedi nel win rate per conto?",
       R"({"intent":"insights","metric":null,"groupBy":null,"order":"desc","limit":null,"period":null,)" + n},
      {"Risparmi sulle fee per strategia in calo?",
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
  // Two named weekdays compared: no plan holds the pair, and no ranking of
  // every day is given for it.
  const auto pair = parse_question("lunedì o venerdì: quale rende di più?", {});
  ASSERT_TRUE(std::holds_alternative<NotUnderstood>(pair));
  EXPECT_NE(std::get<NotUnderstood>(pair).message_it.find("\u00ablunedì\u00bb, \u00abvenerdì\u00bb"), std::string::npos);
}

TEST(ParseQuestion, KnownNamesAreMatchedNormalisedAndWrittenAsTheViewWritesThem) {
  KnownNames names;
  names.accounts = {"Binance Main", "IB", "Kraken", "Binance Main"};
  names.symbols = {"BTCUSDT", "ETH", "XY"};
  const auto r = parse_question("Profitto di binance main, ib e kraken su btcusdt, eth e xy", names);
  const auto* plan = std::get_if<QueryPlan>(&r);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->accounts, (std::vector<std::string>{"Binance Main", "Kraken"}));
  EXPECT_EQ(plan->symbols, (std::vector<std::string>{"BTCUSDT", "ETH"}));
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
      // Currency codes alone name the money, not an instrument.
      {"pnl in eur", {}},
      {"pnl in usdt", {}},
  };
  for (const auto& [q, want] : read) {
    const auto r = parse_question(q, names);
    ASSERT_TRUE(std::holds_alternative<QueryPlan>(r)) << q;
    EXPECT_EQ(std::get<QueryPlan>(r).symbols, want) << q;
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
  const auto r = parse_question("ciao", {});
  const auto* n = std::get_if<NotUnderstood>(&r);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->message_it,
            "Non ho capito la domanda. Kavro risponde a domande su risultati, costi, statistiche e operazioni: "
            "ecco alcuni esempi.");
  ASSERT_EQ(n->suggestions.size(), 9u);
  EXPECT_EQ(n->suggestions[0], "Quanto ho guadagnato negli ultimi 30 giorni?");
  EXPECT_EQ(n->suggestions[8], "Qual è il massimo drawdown dell'anno?");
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
