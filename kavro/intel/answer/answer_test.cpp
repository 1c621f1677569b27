/*
 * Puts query plans to the answer builder over small hand-made sets of trades and checks the
 * Italian sentence, evidence, notes and table rows that come back. Many cases run the full path,
 * with trades and a context going into answer_question, so they show how selection, rates,
 * grouping and wording combine. Others call the row builders, the deterioration check and the JSON
 * conversion directly, to reach values a full answer would hardly produce. Keys follow the order
 * in which trades are added, k1 first, so moving an add call changes the expected key lists. Many
 * sentences are compared whole, so new wording or number formats in the builder must be matched
 * here.
 */
#include "kavro/intel/answer/answer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kavro/core/json/print.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/intel/answer/answer_detail.hpp"
#include "kavro/intel/answer/answer_value.hpp"
#include "kavro/intel/insights/testing/fixture.hpp"

namespace kavro::intel {
namespace {

using testing::account_a;
using testing::dec;
using testing::kHour;
using testing::Trades;

// Wednesday 15 November 2023, 00:00 UTC (GMT in London, EST in New York).
constexpr std::int64_t kWed = 1'700'006'400'000;

// Parsed once, at the first call; the reference then stays valid for the rest of the run. The
// parse result is dereferenced unchecked, so the text must remain a well-formed UUID, and it must
// differ from account_a or the account cases could not tell the two apart.
const core::Uuid& account_b() {
  static const core::Uuid id = *core::Uuid::parse("0f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f22");
  return id;
}

// The second label starts with a non-ASCII capital so that the folding cases have a letter that
// must not fold. Rome is one hour ahead of UTC in winter and two in summer, which moves a trade
// near midnight UTC to another local day. The window and the journal strategies stay unset; a test
// that needs them fills them in.
AnswerContext context_rome() {
  AnswerContext c;
  c.currency = "EUR";
  c.period_label = "periodo selezionato";
  c.timezone = *core::TimeZone::from_name("Europe/Rome");
  c.account_labels = {{account_a(), "Binance Main"}, {account_b(), "Élan"}};
  return c;
}

// Fields other than the intent keep their defaults, and several expected texts rest on that: a
// ranking with nothing else set groups by symbol, measures net P&L and starts from the highest,
// while a metric plan with no metric chosen reports no metric id.
QueryPlan plan_of(QueryIntent intent) {
  QueryPlan p;
  p.intent = intent;
  return p;
}

std::vector<std::string> keys_of(const QuestionAnswer& a) { return a.evidence.trade_keys; }

// Three trades must drop out, each for a single reason: k5 is open, k6 has no close time and k7
// has no net result. The other six differ in session, symbol, direction or account, so each
// condition of a plan can be seen to remove exactly its own trades.
TEST(AnswerSelection, OnlyClosedTradesWithAResultMatchingThePlan) {
  Trades t;
  t.add(10, kWed + 9 * kHour);                 // k1 London only
  t.add(20, kWed + 14 * kHour);                // k2 London/New York overlap
  t.add(30, kWed + 18 * kHour);                // k3 New York only
  t.add(40, kWed + 3 * kHour).symbol = "ETHUSDT";  // k4 Asia
  t.add(50, kWed + 9 * kHour).status = core::TradeStatus::Open;
  t.add(60, kWed + 9 * kHour).close_time.reset();
  t.add(70, kWed + 9 * kHour).net.reset();
  t.add(80, kWed + 9 * kHour).direction = core::Direction::Short;  // k8
  t.add(90, kWed + 9 * kHour).account_id = account_b();            // k9

  struct Case {
    const char* name;
    std::vector<std::string> symbols;
    std::vector<core::TradingSession> sessions;
    std::optional<core::Direction> direction;
    std::vector<std::string> accounts;
    std::vector<std::string> want;  // last selected first
  };
  using S = core::TradingSession;
  // The session match works in one direction. k2, opened at 14:00 UTC, is found when London or New
  // York is asked, but asking for the overlap finds k2 alone and not the trades of the plain
  // London or New York hours.
  const std::vector<Case> cases = {
      {"everything", {}, {}, {}, {}, {"k9", "k8", "k4", "k3", "k2", "k1"}},
      {"symbol without case", {"ethusdt"}, {}, {}, {}, {"k4"}},
      {"london takes the overlap", {}, {S::London}, {}, {}, {"k9", "k8", "k2", "k1"}},
      {"new york takes the overlap", {}, {S::NewYork}, {}, {}, {"k3", "k2"}},
      {"the overlap alone", {}, {S::LondonNewYork}, {}, {}, {"k2"}},
      {"short only", {}, {}, core::Direction::Short, {}, {"k8"}},
      {"account by label, ASCII case folded", {}, {}, {}, {"BINANCE main"}, {"k8", "k4", "k3", "k2", "k1"}},
      // Non-ASCII letters must match exactly: no label matches, so no account condition.
      {"non-ASCII case differs", {}, {}, {}, {"élan"}, {"k9", "k8", "k4", "k3", "k2", "k1"}},
      {"non-ASCII exact", {}, {}, {}, {"Élan"}, {"k9"}},
  };
  const AnswerContext ctx = context_rome();
  for (const Case& c : cases) {
    QueryPlan p = plan_of(QueryIntent::Metric);
    p.symbols = c.symbols;
    p.sessions = c.sessions;
    p.direction = c.direction;
    p.accounts = c.accounts;
    // Every case selects fewer than 200 trades, so the key list is whole and its length equals the
    // sample size.
    const QuestionAnswer a = answer_question(p, t.list, ctx);
    EXPECT_EQ(keys_of(a), c.want) << c.name;
    EXPECT_EQ(a.evidence.sample_size, c.want.size()) << c.name;
  }
}

TEST(AnswerSelection, EvidenceKeepsTheLast200KeysLastFirstAndTheAnswerFilter) {
  Trades t;
  // 250 trades exceed the 200 keys the evidence may hold, so the cut-off is reached once the plan
  // sets no condition.
  t.add_series(250, {5, -3});
  AnswerContext ctx = context_rome();
  // The window lasts one millisecond in 1970, yet the unrestricted plan below still selects all
  // 250 trades. It is only copied into the evidence filter; narrowing by time has to happen before
  // the trades are handed over.
  ctx.window_start = 1;
  ctx.window_end = 2;
  QueryPlan p = plan_of(QueryIntent::Metric);
  p.symbols = {"btcusdt"};
  p.sessions = {core::TradingSession::London};
  p.direction = core::Direction::Long;
  p.accounts = {"nobody"};
  const QuestionAnswer a = answer_question(p, t.list, ctx);
  // The session test leaves some trades out; the keys are still the last 200 selected.
  ASSERT_EQ(a.evidence.trade_keys.size(), std::min<std::size_t>(a.evidence.sample_size, 200));
  // The expected filter has no account list, because "nobody" matches no label and so sets no
  // condition. The scope text still names it, as it repeats what the plan asked. The symbol
  // likewise keeps the plan's lower case in both places, although it matches BTCUSDT.
  core::TradeFilter want;
  want.from = 1;
  want.to = 2;
  want.symbols = {"btcusdt"};
  want.sessions = {core::TradingSession::London};
  want.direction = core::Direction::Long;
  want.status = core::TradeStatus::Closed;
  EXPECT_EQ(a.evidence.filter, want);
  EXPECT_EQ(a.text_it.substr(a.text_it.find('(')),
            "(periodo selezionato \u00b7 conti: nobody \u00b7 strumenti: btcusdt \u00b7 sessione: Londra \u00b7 solo "
            "long).");

  // The list runs backwards from k250 and stops after 200 keys, at 250 - 200 + 1 = k51. The sample
  // size stays 250, so a reader of the evidence must not take the number of keys for the number of
  // trades.
  const QuestionAnswer all = answer_question(plan_of(QueryIntent::Metric), t.list, ctx);
  ASSERT_EQ(all.evidence.trade_keys.size(), 200U);
  EXPECT_EQ(all.evidence.trade_keys.front(), "k250");
  EXPECT_EQ(all.evidence.trade_keys.back(), "k51");
  EXPECT_EQ(all.evidence.sample_size, 250U);
  EXPECT_FALSE(all.evidence.metric_id.has_value());
}

TEST(AnswerRows, RowFilterTakesOnlyWhatTheGroupSets) {
  core::TradeFilter base;
  base.symbols = {"BTCUSDT"};
  base.direction = core::Direction::Long;
  base.hour_from = 3;
  base.status = core::TradeStatus::Closed;
  core::TradeFilter group;
  // A group that sets nothing leaves the base untouched, including the single hour bound it holds.
  EXPECT_EQ(row_filter(base, group), base);
  group.strategies = {"breakout"};
  group.hour_to = 9;  // either hour moves both
  group.direction = core::Direction::Short;
  core::TradeFilter want = base;
  want.strategies = {"breakout"};
  // The base's lower hour, 3, must go although the group sets just the upper one. Keeping it would
  // give the range 3 to 9, which belongs to neither the base nor the group, and the row would
  // reopen the wrong trades. Symbols and status, which the group leaves empty, come through from
  // the base.
  want.hour_from.reset();
  want.hour_to = 9;
  want.direction = core::Direction::Short;
  EXPECT_EQ(row_filter(base, group), want);
}

TEST(AnswerRows, TradeRowsInTheZoneWithEmptyCellsForWhatIsMissing) {
  Trades t;
  // The close time set next is 22 July 2023, 04:26:40 UTC. Rome is two hours ahead in summer, so
  // the cell reads 06:26, with the seconds dropped. A fixed one-hour offset would show 05:26.
  auto& summer = t.add(12.5, 1'690'000'000'000 - kHour);
  summer.close_time = 1'690'000'000'000;
  auto& bare = t.add(1, kWed);
  bare.close_time.reset();
  bare.net.reset();
  // This id has no entry in the context's labels, so the account cell stays empty instead of
  // showing the raw id.
  bare.account_id = *core::Uuid::parse("0f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f99");
  bare.direction = core::Direction::Short;
  // The pointers are taken after the last add, since a contiguous list that grows may move its
  // elements and leave earlier addresses dangling.
  const std::vector<const engine::AnalysisTrade*> refs = {&t.list[0], &t.list[1]};
  const auto rows = trade_table_rows(refs, context_rome());
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].cells,
            (std::vector<std::string>{"22/07/2023 06:26", "Binance Main", "BTCUSDT", "long", "+12,50 EUR"}));
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"", "", "BTCUSDT", "short", ""}));
  EXPECT_EQ(rows[1].trade_key, "k2");
  // A trade row reopens its trade by key and so carries no filter. Group rows do the opposite: a
  // filter and no key.
  EXPECT_FALSE(rows[1].filter.has_value());
}

TEST(AnswerMetric, DataQualityNoteNamesTheSummaryQuality) {
  struct Case {
    core::DataQuality quality;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {core::DataQuality::Complete, {}},
      {core::DataQuality::Partial, {"Qualità dei dati: parziale."}},
      {core::DataQuality::Estimated,
       {"Qualità dei dati: stimata (conversioni valutarie stimate o stablecoin alla pari)."}},
  };
  for (const Case& c : cases) {
    // The series gives 5, -1 and 5, so two wins out of three make 66,7 %. Lowering the quality of
    // one trade is enough to bring the note, while the sentence stays the same in all three cases:
    // quality does not change which trades are counted.
    Trades t;
    t.add_series(3, {5, -1});
    t.list[1].quality = c.quality;
    QueryPlan p = plan_of(QueryIntent::Metric);
    p.metric = PlanMetric::WinRate;
    const QuestionAnswer a = answer_question(p, t.list, context_rome());
    EXPECT_EQ(a.notes_it, c.notes) << static_cast<int>(c.quality);
    EXPECT_EQ(a.text_it, "Win rate: 66,7 % su 3 operazioni chiuse (periodo selezionato).");
    EXPECT_EQ(a.evidence.metric_id, "win_rate");
  }
}

TEST(AnswerExclusions, EveryIntentTellsTheClosedTradesOfItsScopeLeftOutForARate) {
  // Four trades with a result; three closed ones without (two BTCUSDT, one
  // ETHUSDT), one open trade without a result, which is no closed trade.
  Trades t;
  t.add_series(4, {5, -1, 2, 3});
  t.list[1].quality = core::DataQuality::Estimated;
  // Two trades lack the rate to GBP and one the rate to JPY. The note over everything therefore
  // counts three trades but names each pair once, in alphabetical order, while the ETHUSDT scope
  // counts one trade and names JPY alone. The pair is stored with a slash and shown with an arrow.
  for (int i = 0; i < 3; ++i) {
    engine::AnalysisTrade& x = t.add(100 + i, kWed + (10 + i) * kHour);
    x.net.reset();
    x.gross.reset();
    x.quality = core::DataQuality::Unavailable;
    x.symbol = i == 2 ? "ETHUSDT" : "BTCUSDT";
    x.missing_rate = i == 2 ? "USDT/JPY" : "USDT/GBP";
    x.missing_rate_day = "2023-11-15";
  }
  // Open and without a result: if the count of left-out trades looked only at the missing result,
  // the notes would say 4 instead of 3.
  engine::AnalysisTrade& open = t.add(200, kWed + 13 * kHour);
  open.net.reset();
  open.status = core::TradeStatus::Open;
  struct Case {
    const char* name;
    QueryIntent intent;
    std::vector<std::string> symbols;
    std::string last_note;  // empty: no exclusion note
  };
  // BTCUSD is the beginning of BTCUSDT but a different symbol. Were symbols compared by prefix,
  // the last case would pick up the two BTCUSDT trades without a rate and show a note.
  const std::vector<Case> cases = {
      {"metric over everything", QueryIntent::Metric, {},
       "3 operazioni chiuse escluse: tasso di cambio USDT→GBP, USDT→JPY non disponibile"},
      {"top trades", QueryIntent::TopTrades, {}, "3 operazioni chiuse escluse: tasso di cambio USDT→GBP, USDT→JPY non disponibile"},
      {"ranking", QueryIntent::Ranking, {}, "3 operazioni chiuse escluse: tasso di cambio USDT→GBP, USDT→JPY non disponibile"},
      {"one symbol counts its own", QueryIntent::Metric, {"ethusdt"}, "1 operazione chiusa esclusa: tasso di cambio USDT→JPY non disponibile"},
      {"a symbol with nothing left out", QueryIntent::Metric, {"BTCUSD"}, ""},
  };
  for (const Case& c : cases) {
    QueryPlan p = plan_of(c.intent);
    p.symbols = c.symbols;
    const QuestionAnswer a = answer_question(p, t.list, context_rome());
    if (c.last_note.empty()) {
      for (const std::string& n : a.notes_it) EXPECT_EQ(n.find("escluse"), std::string::npos) << c.name << ": " << n;
    } else {
      ASSERT_FALSE(a.notes_it.empty()) << c.name;
      // The exclusion note has to be the last one. The data quality note, when there is one, comes
      // before it, as the check on the first note further down shows.
      EXPECT_EQ(a.notes_it.back(), c.last_note) << c.name;
    }
  }
  // The sentence counts the trades with a result, the quality note those left out.
  const QuestionAnswer metric = answer_question(plan_of(QueryIntent::Metric), t.list, context_rome());
  EXPECT_EQ(metric.evidence.sample_size, 4U);
  EXPECT_NE(metric.text_it.find(" su 4 operazioni chiuse"), std::string::npos) << metric.text_it;
  EXPECT_EQ(metric.notes_it.front(),
            "Qualità dei dati: stimata (conversioni valutarie stimate o stablecoin alla pari); 3 operazioni escluse per "
            "P&L non convertibile.");
  // A scope whose closed trades all lack a rate finds none, and says why.
  QueryPlan eth = plan_of(QueryIntent::Metric);
  eth.symbols = {"ETHUSDT"};
  // The left-out trades are counted apart from the selection, so the note survives even when the
  // selection is empty. Without it the sentence would read as if no ETHUSDT trade had been closed.
  const QuestionAnswer none = answer_question(eth, t.list, context_rome());
  EXPECT_EQ(none.text_it, "Nessuna operazione chiusa trovata (periodo selezionato · strumenti: ETHUSDT).");
  EXPECT_EQ(none.notes_it, (std::vector<std::string>{"1 operazione chiusa esclusa: tasso di cambio USDT→JPY non disponibile"}));
  // Each insight card rests on the others and says so.
  const QuestionAnswer cards = answer_question(plan_of(QueryIntent::Insights), t.list, context_rome());
  // Stops the test if no card comes back; the loop below would otherwise pass without checking
  // anything.
  ASSERT_FALSE(cards.insights.empty());
  for (const Insight& card : cards.insights) {
    ASSERT_FALSE(card.limitations_it.empty());
    EXPECT_EQ(card.limitations_it.back(), "3 operazioni chiuse escluse: tasso di cambio USDT→GBP, USDT→JPY non disponibile");
  }
}

// Trades of one account in USD and JPY, as stored, converted into a view's
// currency with the given rates (as the dataset converts them).
std::vector<engine::AnalysisTrade> converted_into(std::string_view currency, std::span<const db::FxRate> rates) {
  // Eight of the nine rows are closed: four in USD, three in JPY and one in EUR. The ninth is open
  // and falls on the Friday, so a count that ignored the status would be wrong both in total and
  // for that day. The expected texts of the tests below are worked out from these rows, so a
  // change here moves them.
  struct Stored {
    const char* currency;
    const char* symbol;
    const char* net;
    int day;  // of March 2024, a Monday to a Friday
    bool closed;
  };
  static constexpr std::array<Stored, 9> kStored{{
      {"USD", "EURUSD", "10", 4, true},   {"USD", "EURUSD", "-4", 5, true},  {"USD", "GBPUSD", "6", 6, true},
      {"USD", "GBPUSD", "2", 8, true},    {"JPY", "USDJPY", "1500", 5, true}, {"JPY", "USDJPY", "-700", 8, true},
      {"JPY", "EURJPY", "300", 8, true},  {"EUR", "EURGBP", "3", 7, true},   {"USD", "EURUSD", "1", 8, false},
  }};
  const engine::FxConverter fx = engine::build_fx_converter(rates);
  std::vector<engine::AnalysisTrade> out;
  for (std::size_t i = 0; i < kStored.size(); ++i) {
    const Stored& x = kStored[i];
    engine::Trade t;
    t.id = static_cast<std::int64_t>(i) + 1;
    t.key = fmt::format("k{}", i + 1);
    t.account_id = account_a();
    t.symbol = x.symbol;
    t.market = core::MarketType::Forex;
    t.status = x.closed ? core::TradeStatus::Closed : core::TradeStatus::Open;
    // 09:00 UTC is 10:00 in Rome in early March, so the day written in the table is also the local
    // day the weekday cases group by.
    t.open_time = core::naive_utc_to_ms(core::NaiveDateTime{core::NaiveDate{2024, 3, x.day}, 9, 0, 0, 0});
    if (x.closed) t.close_time = t.open_time + kHour;
    t.pnl_currency = x.currency;
    t.net_pnl = *core::Decimal::parse(x.net);
    t.gross_pnl = t.net_pnl;
    engine::AnalysisTradeSource source;
    // The source points at the trade built in this pass of the loop, so the conversion must run
    // before the pass ends and the trade is destroyed.
    source.trade = &t;
    // A trade whose currency has no rate is still added. Dropping it here would make the counts
    // below depend on the view's currency.
    out.push_back(engine::convert_analysis_trade(source, fx, currency).trade);
  }
  return out;
}

// The stem "esclus" catches both the singular "esclusa" and the plural "escluse". It also catches
// the data quality note when that mentions excluded trades, so the result can hold two notes.
std::vector<std::string> exclusion_notes(const QuestionAnswer& a) {
  std::vector<std::string> out;
  for (const std::string& n : a.notes_it) {
    if (n.find("esclus") != std::string::npos) out.push_back(n);
  }
  return out;
}

// A count of closed trades needs no rate: the same in every currency of the
// view, with no note of trades left out, whichever rates are missing; the
// figures that need a rate still leave out what has none, and say so.
TEST(AnswerCount, ClosedTradesAreCountedInEveryCurrency) {
  // Only the ECB's EUR/USD: JPY has no rate to anything.
  const std::vector<db::FxRate> ecb = {{"2024-03-01", "EUR", "USD", *core::Decimal::parse("1.08"), "ecb"}};
  // In USD the four USD trades and the converted EUR one make 5; in EUR the same five count, with
  // the single quote used the other way round. In JPY just the three JPY trades have a figure,
  // leaving 8 - 3 = 5 out. The quote is dated 1 March and must also serve the trades of 4 to 8
  // March.
  struct Case {
    const char* currency;
    std::uint32_t with_result;  // the trades a money figure rests on
    const char* note;
  };
  const std::vector<Case> cases = {
      {"USD", 5, "3 operazioni chiuse escluse: tasso di cambio JPY→USD non disponibile"},
      {"EUR", 5, "3 operazioni chiuse escluse: tasso di cambio JPY→EUR non disponibile"},
      {"JPY", 3, "5 operazioni chiuse escluse: tasso di cambio EUR→JPY, USD→JPY non disponibile"},
  };
  for (const Case& c : cases) {
    const std::vector<engine::AnalysisTrade> trades = converted_into(c.currency, ecb);
    AnswerContext ctx = context_rome();
    ctx.currency = c.currency;
    ctx.period_label = "mese scorso";
    QueryPlan count = plan_of(QueryIntent::Metric);
    // With this metric the selection takes every closed trade, with or without a result. That is
    // why the sample is 8 in each currency and no note follows.
    count.metric = PlanMetric::TradeCount;
    const QuestionAnswer a = answer_question(count, trades, ctx);
    EXPECT_EQ(a.text_it, "Hai chiuso 8 operazioni (mese scorso).") << c.currency;
    EXPECT_EQ(a.evidence.sample_size, 8U) << c.currency;
    EXPECT_EQ(a.evidence.trade_keys.size(), 8U) << c.currency;
    EXPECT_EQ(a.evidence.metric_id, "closed_trades");
    EXPECT_EQ(a.notes_it, std::vector<std::string>{}) << c.currency;

    // The same count by group and on a named day.
    QueryPlan by_symbol = plan_of(QueryIntent::Ranking);
    by_symbol.metric = PlanMetric::TradeCount;
    const QuestionAnswer ranked = answer_question(by_symbol, trades, ctx);
    EXPECT_EQ(ranked.text_it, "Strumento con più operazioni chiuse: USDJPY (2; mese scorso).") << c.currency;
    ASSERT_TRUE(ranked.table.has_value());
    std::vector<std::vector<std::string>> rows;
    for (const AnswerRow& r : ranked.table->rows) rows.push_back(r.cells);
    // Three symbols tie at 2 and two at 1. From the highest, ties come in reverse alphabetical
    // order; from the lowest the first row is EURGBP, so the order of ties turns round with the
    // ranking. The value and the trade count agree because the metric is itself the count.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"USDJPY", "2", "2"},
                                                           {"GBPUSD", "2", "2"},
                                                           {"EURUSD", "2", "2"},
                                                           {"EURJPY", "1", "1"},
                                                           {"EURGBP", "1", "1"}}))
        << c.currency;
    EXPECT_EQ(exclusion_notes(ranked), std::vector<std::string>{}) << c.currency;
    by_symbol.order = SortOrder::Asc;
    EXPECT_EQ(answer_question(by_symbol, trades, ctx).text_it,
              "Strumento con meno operazioni chiuse: EURGBP (1; mese scorso).")
        << c.currency;

    // A named weekday turns the ranking into a sentence about that day alone. Friday holds k4, k6
    // and k7, which makes 3, with k9 left out as open; Monday holds k1 alone, hence the singular.
    QueryPlan friday = plan_of(QueryIntent::Ranking);
    friday.metric = PlanMetric::TradeCount;
    friday.group_by = PlanGroupBy::Weekday;
    friday.named_weekday = 5;  // 8 March 2024
    const QuestionAnswer on_friday = answer_question(friday, trades, ctx);
    EXPECT_EQ(on_friday.text_it, "Di venerdì hai chiuso 3 operazioni (mese scorso).") << c.currency;
    EXPECT_EQ(on_friday.evidence.sample_size, 3U) << c.currency;
    friday.named_weekday = 1;
    EXPECT_EQ(answer_question(friday, trades, ctx).text_it, "Di lunedì hai chiuso 1 operazione (mese scorso).")
        << c.currency;

    // A figure that needs the rate rests on the trades that have one.
    QueryPlan net = plan_of(QueryIntent::Metric);
    net.metric = PlanMetric::NetPnl;
    const QuestionAnswer money = answer_question(net, trades, ctx);
    EXPECT_EQ(money.evidence.sample_size, c.with_result) << c.currency;
    // The last match is taken because the data quality note may contain the same stem and stands
    // earlier.
    EXPECT_EQ(exclusion_notes(money).back(), c.note) << c.currency;
  }
}

// Before any rate is stored, a view in another currency than the trades'
// still counts them; the money figures find none, and say why.
TEST(AnswerCount, WithNoRateStoredTheCountStillHoldsEveryTrade) {
  // No stored trade is in GBP, so without rates none of them gets a result: the plain count still
  // finds all eight closed trades, while the net P&L finds none and its note names the three
  // missing pairs.
  const std::vector<engine::AnalysisTrade> trades = converted_into("GBP", {});
  AnswerContext ctx = context_rome();
  ctx.currency = "GBP";
  ctx.period_label = "mese scorso";
  QueryPlan count = plan_of(QueryIntent::Metric);
  count.metric = PlanMetric::TradeCount;
  const QuestionAnswer a = answer_question(count, trades, ctx);
  EXPECT_EQ(a.text_it, "Hai chiuso 8 operazioni (mese scorso).");
  EXPECT_EQ(a.notes_it, std::vector<std::string>{});
  QueryPlan jpy = count;
  jpy.symbols = {"usdjpy"};
  EXPECT_EQ(answer_question(jpy, trades, ctx).text_it, "Hai chiuso 2 operazioni (mese scorso \u00b7 strumenti: usdjpy).");

  QueryPlan net = plan_of(QueryIntent::Metric);
  net.metric = PlanMetric::NetPnl;
  const QuestionAnswer money = answer_question(net, trades, ctx);
  EXPECT_EQ(money.text_it, "Nessuna operazione chiusa trovata (mese scorso).");
  EXPECT_EQ(money.notes_it, (std::vector<std::string>{"8 operazioni chiuse escluse: tasso di cambio EUR→GBP, JPY→GBP, "
                                                      "USD→GBP non disponibile"}));
  // No closed trade at all: nothing to count.
  EXPECT_EQ(answer_question(count, std::span(trades).last(1), ctx).text_it,
            "Nessuna operazione chiusa trovata (mese scorso).");
}

// The answers' own texts: a count said once, a reason said once, markets
// named as the pages name them.
TEST(AnswerTexts, CountReasonAndMarketNames) {
  Trades t;
  // The two values repeat as 5, 2, 5, so there is no losing trade. Profit factor then has no loss
  // to divide by and average loss has nothing to average, while the win rate is a plain 100 %.
  t.add_series(3, {5, 2});
  struct Case {
    const char* name;
    PlanMetric metric;
    std::string text;
  };
  // The two reasons differ in form: one follows the colon in lower case, the other is a full
  // sentence with its own full stop. The whole text is compared so that no second full stop slips
  // in after the latter.
  const std::vector<Case> cases = {
      {"a count", PlanMetric::TradeCount, "Hai chiuso 3 operazioni (periodo selezionato)."},
      {"no loss", PlanMetric::ProfitFactor, "Profit factor non calcolabile su questi dati (periodo selezionato): nessuna perdita."},
      {"a reason of its own", PlanMetric::AvgLoss,
       "Perdita media non calcolabile su questi dati (periodo selezionato): Nessuna operazione perdente."},
      {"a figure", PlanMetric::WinRate, "Win rate: 100,0 % su 3 operazioni chiuse (periodo selezionato)."},
  };
  for (const Case& c : cases) {
    QueryPlan p = plan_of(QueryIntent::Metric);
    p.metric = c.metric;
    EXPECT_EQ(answer_question(p, t.list, context_rome()).text_it, c.text) << c.name;
  }
  Trades one;
  one.add(1, one.next_open());
  QueryPlan count = plan_of(QueryIntent::Metric);
  count.metric = PlanMetric::TradeCount;
  EXPECT_EQ(answer_question(count, one.list, context_rome()).text_it, "Hai chiuso 1 operazione (periodo selezionato).");
  Trades many;
  // Enough trades to need a thousands separator: in the sentence the count is written 1.234,
  // whereas a table's count cell would hold plain 1234.
  for (int i = 0; i < 1234; ++i) many.add(1, many.next_open());
  EXPECT_EQ(answer_question(count, many.list, context_rome()).text_it,
            "Hai chiuso 1.234 operazioni (periodo selezionato).");

  // Every market, in the order of its code, under the name its page shows.
  Trades markets;
  // The loop relies on Other being the last market in the enumeration. The net result grows with
  // the code, from 1 to 11, so ranking from the lowest returns the markets in code order.
  for (int m = 0; m <= static_cast<int>(core::MarketType::Other); ++m) {
    markets.add(m + 1, markets.next_open()).market = static_cast<core::MarketType>(m);
  }
  QueryPlan by_market = plan_of(QueryIntent::Ranking);
  by_market.group_by = PlanGroupBy::Market;
  by_market.order = SortOrder::Asc;
  // Eleven markets are expected and a ranking without a limit shows ten rows, so the limit is
  // raised to keep the last one in the table.
  by_market.limit = 20;
  const QuestionAnswer a = answer_question(by_market, markets.list, context_rome());
  ASSERT_TRUE(a.table.has_value());
  std::vector<std::string> names;
  std::vector<std::vector<core::MarketType>> filters;
  for (const AnswerRow& r : a.table->rows) {
    names.push_back(r.cells[0]);
    filters.push_back(r.filter->markets);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Spot", "Margine", "Perpetui", "Futures", "Opzioni", "Forex", "CFD",
                                             "Azioni", "ETF", "Obbligazioni", "Altro"}));
  EXPECT_EQ(filters[2], std::vector<core::MarketType>{core::MarketType::Perpetual});  // the row reopens by code
  EXPECT_EQ(a.text_it, "Mercato con P&L netto più basso: Spot (+1,00 EUR \u2014 1 operazione; periodo selezionato).");
}

TEST(AnswerTopTrades, LimitAboveTheSelectionListsWhatThereIs) {
  Trades t;
  t.add_series(3, {5, -1, 2});
  QueryPlan p = plan_of(QueryIntent::TopTrades);
  p.limit = 10;
  p.order = SortOrder::Asc;
  // Asked for ten, the answer says and lists three. From the lowest, -1, 2 and 5 give k2, k3, k1:
  // the keys follow the ranking here, not the last-first order of a metric answer.
  const QuestionAnswer a = answer_question(p, t.list, context_rome());
  EXPECT_EQ(a.text_it, "Le 3 operazioni peggiori per P&L netto (periodo selezionato).");
  EXPECT_EQ(a.evidence.trade_keys, (std::vector<std::string>{"k2", "k3", "k1"}));
  EXPECT_EQ(a.evidence.sample_size, 3U);
}

// One trade is named in the singular, and "più alto" agrees with the
// figure it follows.
TEST(AnswerTexts, SingularForOneAndAgreement) {
  Trades t;
  t.add_series(3, {5, -1, 2});
  QueryPlan top = plan_of(QueryIntent::TopTrades);
  top.limit = 1;
  EXPECT_EQ(answer_question(top, t.list, context_rome()).text_it, "L'operazione migliore per P&L netto (periodo selezionato).");
  top.order = SortOrder::Asc;
  EXPECT_EQ(answer_question(top, t.list, context_rome()).text_it, "L'operazione peggiore per P&L netto (periodo selezionato).");
  Trades one;
  one.add(4, one.next_open());
  QueryPlan metric = plan_of(QueryIntent::Metric);
  metric.metric = PlanMetric::NetPnl;
  // Both searches must land on the same place, so the first "su " in the sentence is the one that
  // introduces the singular count.
  EXPECT_EQ(answer_question(metric, one.list, context_rome()).text_it.find("su 1 operazione chiusa ("),
            answer_question(metric, one.list, context_rome()).text_it.find("su "));
  QueryPlan rank = plan_of(QueryIntent::Ranking);
  // The adjective follows the gender and number of each label: feminine for a duration or an
  // average win, plural for the costs, masculine singular for the P&L. The single trade is a
  // winner, so the average win has a value.
  const std::vector<std::pair<PlanMetric, std::string_view>> agree = {
      {PlanMetric::AvgDuration, "durata media più alta"}, {PlanMetric::Fees, "swap) più alti"},
      {PlanMetric::NetPnl, "P&L netto più alto"}, {PlanMetric::AvgWin, "vincita media più alta"}};
  for (const auto& [m, words] : agree) {
    rank.metric = m;
    const QuestionAnswer a = answer_question(rank, one.list, context_rome());
    EXPECT_NE(a.text_it.find(words), std::string::npos) << a.text_it;
    EXPECT_NE(a.text_it.find("\u2014 1 operazione;"), std::string::npos) << a.text_it;
  }
  rank.metric = PlanMetric::AvgDuration;
  rank.order = SortOrder::Asc;
  EXPECT_NE(answer_question(rank, one.list, context_rome()).text_it.find("durata media più bassa"), std::string::npos);
}

TEST(AnswerRanking, CostsRankByMagnitudeAndTheNoteFollowsTheFirstGroup) {
  Trades t;
  // ETHUSDT has rebates (negative costs) larger in size than BTCUSDT's costs.
  for (int i = 0; i < 20; ++i) t.add(1, t.next_open()).fees = dec(0.5);
  for (int i = 0; i < 12; ++i) {
    auto& x = t.add(1, t.next_open());
    x.symbol = "ETHUSDT";
    x.fees = dec(-2);
  }
  // BTCUSDT costs 20 x 0.5 = 10 and ETHUSDT 12 x -2 = -24. By size 24 beats 10, so ETHUSDT leads
  // from the highest; by signed value the order would be the reverse.
  QueryPlan p = plan_of(QueryIntent::Ranking);
  p.metric = PlanMetric::Fees;
  const QuestionAnswer desc = answer_question(p, t.list, context_rome());
  ASSERT_TRUE(desc.table.has_value());
  ASSERT_EQ(desc.table->rows.size(), 2U);
  EXPECT_EQ(desc.table->rows[0].cells[0], "ETHUSDT");
  EXPECT_EQ(desc.notes_it, (std::vector<std::string>{"Campione ridotto (12 operazioni): il confronto ha bassa "
                                                      "affidabilità statistica."}));
  p.order = SortOrder::Asc;
  const QuestionAnswer asc = answer_question(p, t.list, context_rome());
  EXPECT_EQ(asc.table->rows[0].cells[0], "BTCUSDT");
  // ETHUSDT with its 12 trades is still in the table, but the small-sample note looks at the
  // leading group only, and BTCUSDT has 20.
  EXPECT_TRUE(asc.notes_it.empty());  // 20 trades: no note
  EXPECT_EQ(asc.table->columns,
            (std::vector<std::string>{"Strumento", "Costi totali (commissioni, funding, swap)", "Operazioni"}));
}

TEST(AnswerRanking, LossesRankByTheirSizeAndTheSentenceSaysWhichEnd) {
  // Three symbols whose average losses are −2, −40 and −9, each with a win
  // that makes its other figures differ too.
  Trades t;
  const std::vector<std::pair<std::string, std::vector<double>>> by_symbol = {
      {"BTCUSDT", {-1, -3, 50}}, {"XAUUSD", {-30, -50, 5}}, {"EURUSD", {-9, 20}}};
  for (const auto& [symbol, nets] : by_symbol) {
    for (const double n : nets) t.add(n, t.next_open()).symbol = symbol;
  }
  QueryPlan p = plan_of(QueryIntent::Ranking);
  p.metric = PlanMetric::AvgLoss;
  const QuestionAnswer largest = answer_question(p, t.list, context_rome());
  EXPECT_EQ(largest.text_it,
            "Strumento con perdita media più grande: XAUUSD (\u221240,00 EUR \u2014 3 operazioni; periodo selezionato).");
  ASSERT_TRUE(largest.table.has_value());
  std::vector<std::string> order;
  for (const AnswerRow& r : largest.table->rows) order.push_back(r.cells[0] + " " + r.cells[1]);
  EXPECT_EQ(order, (std::vector<std::string>{"XAUUSD \u221240,00 EUR", "EURUSD \u22129,00 EUR", "BTCUSDT \u22122,00 EUR"}));
  p.order = SortOrder::Asc;
  const QuestionAnswer smallest = answer_question(p, t.list, context_rome());
  EXPECT_EQ(smallest.text_it,
            "Strumento con perdita media più piccola: BTCUSDT (\u22122,00 EUR \u2014 3 operazioni; periodo selezionato).");
  // The net result keeps its sign: the lowest is the worst.
  p.metric = PlanMetric::NetPnl;
  // The order is still ascending from the previous question. The net totals are 46 for BTCUSDT,
  // -75 for XAUUSD and 11 for EURUSD, so the lowest signed value leads; ranking by size would put
  // EURUSD first.
  EXPECT_EQ(answer_question(p, t.list, context_rome()).table->rows[0].cells[0], "XAUUSD");
}

// Two weekdays set against each other: those days' trades alone, by the
// open time's local day (a Sunday night in UTC is Monday in Rome), one row
// each, the days said in the scope and kept in the evidence filter.
TEST(AnswerRanking, WeekdaysSetAgainstEachOtherAreTheirRowsAlone) {
  constexpr std::int64_t kDay = 24 * kHour;
  const std::int64_t monday = kWed - 2 * kDay, friday = kWed + 2 * kDay;
  Trades t;
  t.add(10, monday + 10 * kHour);
  t.add(20, monday + 11 * kHour);
  t.add(30, monday - kHour / 2);  // Sunday 23:30 UTC, Monday 00:30 in Rome
  t.add(-5, friday + 10 * kHour);
  t.add(50, friday + 11 * kHour);
  t.add(100, kWed + 10 * kHour);                 // a Wednesday
  t.add(200, friday + kDay - kHour / 2);         // Friday 23:30 UTC, Saturday in Rome
  // Monday adds up to 10 + 20 + 30 = 60, the last of these opened on Sunday evening in UTC. Friday
  // gives -5 + 50 = 45, because the 200 already belongs to Saturday in Rome. Grouping by the UTC
  // day would give 30 and 245 and turn the order round.
  QueryPlan p = plan_of(QueryIntent::Ranking);
  p.metric = PlanMetric::NetPnl;
  p.group_by = PlanGroupBy::Weekday;
  p.weekdays = {1, 5};
  const QuestionAnswer a = answer_question(p, t.list, context_rome());
  ASSERT_TRUE(a.table.has_value());
  std::vector<std::string> rows;
  for (const AnswerRow& r : a.table->rows) rows.push_back(r.cells[0] + " " + r.cells[1] + " " + r.cells[2]);
  EXPECT_EQ(rows, (std::vector<std::string>{"lunedì +60,00 EUR 3", "venerdì +45,00 EUR 2"}));
  EXPECT_EQ(a.text_it, "Giorno della settimana con P&L netto più alto: lunedì (+60,00 EUR \u2014 3 operazioni; periodo "
                       "selezionato \u00b7 giorni: lunedì, venerdì).");
  EXPECT_EQ(a.evidence.sample_size, 5U);
  EXPECT_EQ(a.evidence.filter.weekdays, (std::vector<std::uint8_t>{1, 5}));
  ASSERT_TRUE(a.table->rows[1].filter.has_value());
  // The row's own day replaces the base's pair of days. If the two lists were joined, opening the
  // Friday row would show Monday's trades as well.
  EXPECT_EQ(a.table->rows[1].filter->weekdays, (std::vector<std::uint8_t>{5}));
  // Asked the lowest, the other day leads.
  p.order = SortOrder::Asc;
  EXPECT_EQ(answer_question(p, t.list, context_rome()).table->rows[0].cells[0], "venerdì");
}

TEST(AnswerRanking, RowCountFollowsTheLimit) {
  Trades t;
  for (int i = 0; i < 12; ++i) t.add(i, t.next_open()).symbol = "S" + std::to_string(100 + i);
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t rows;
  };
  // Twelve groups exist. Limits of 1 and 3 are raised to five rows, 6 is kept, no limit gives ten,
  // and 40 ends at the twelve there are.
  for (const Case c : {Case{1, 5}, Case{3, 5}, Case{6, 6}, Case{std::nullopt, 10}, Case{40, 12}}) {
    QueryPlan p = plan_of(QueryIntent::Ranking);
    p.limit = c.limit;
    const QuestionAnswer a = answer_question(p, t.list, context_rome());
    ASSERT_TRUE(a.table.has_value());
    EXPECT_EQ(a.table->rows.size(), c.rows) << c.limit.value_or(0);
  }
}

TEST(AnswerRanking, GroupRowsCountPlainlyAndStopAtTheCount) {
  std::vector<RankingGroup> groups;
  for (int i = 0; i < 8; ++i) {
    RankingGroup g;
    g.label = fmt::format("G{}", i);
    g.value_text = "1.234";
    g.trade_count = 1234;
    g.filter.symbols = {g.label};
    groups.push_back(std::move(g));
  }
  core::TradeFilter base;
  base.status = core::TradeStatus::Closed;
  // The count cell is written plainly as 1234, while the value text is passed on as it was given,
  // dot included. The status in the row's filter comes from the base and the symbol from the
  // group.
  const auto rows = group_table_rows(groups, 5, base);
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[4].cells, (std::vector<std::string>{"G4", "1.234", "1234"}));
  EXPECT_FALSE(rows[4].trade_key.has_value());
  ASSERT_TRUE(rows[4].filter.has_value());
  EXPECT_EQ(rows[4].filter->symbols, (std::vector<std::string>{"G4"}));
  EXPECT_EQ(rows[4].filter->status, core::TradeStatus::Closed);
  // A count above the number of groups must stop at the two there are and not read past the end of
  // the span.
  EXPECT_EQ(group_table_rows(std::span(groups).first(2), 10, base).size(), 2U);
}

TEST(AnswerFeeSavings, ShareAndExcludedTrades) {
  struct Case {
    std::size_t candidates;
    std::optional<std::uint32_t> pct;
    std::size_t excluded;
    std::string_view share;
  };
  // The number left out is rounded up: 7 candidates at the default 20 % give 1.4, so 2. The
  // percentage is held between 1 and 90, so 0 acts as 1 and leaves out one trade of ten, and 95
  // acts as 90. Multiplying before dividing matters, since 0.07 * 100 lands just above 7 in binary
  // and would round up to 8.
  const std::vector<Case> cases = {
      {7, std::nullopt, 2, "20%"}, {10, 20, 2, "20%"}, {100, 7, 7, "7%"},  // (7 * 100) / 100, not 0.07 * 100
      {10, 0, 1, "1%"},            {10, 95, 9, "90%"}, {300, 90, 270, "90%"},
  };
  for (const Case& c : cases) {
    Trades t;
    for (std::size_t i = 0; i < c.candidates; ++i) {
      auto& x = t.add(-1, t.next_open());
      x.gross = dec(static_cast<double>(i + 1));  // |gross| rises with the position
      x.fees = dec(0.25);
    }
    // It has a net result but no gross one, so it cannot be placed by size. Counting it would make
    // the total in the sentence and the sample size one too high.
    t.add(5, t.next_open()).gross.reset();  // not a candidate
    QueryPlan p = plan_of(QueryIntent::FeeSavings);
    p.reduction_pct = c.pct;
    const QuestionAnswer a = answer_question(p, t.list, context_rome());
    const std::string counts = fmt::format("({} su {})", c.excluded, c.candidates);
    EXPECT_NE(a.text_it.find(counts), std::string::npos) << a.text_it;
    EXPECT_NE(a.text_it.find(fmt::format("evitando il {} ", c.share)), std::string::npos) << a.text_it;
    EXPECT_EQ(a.evidence.sample_size, c.candidates);
    EXPECT_TRUE(a.hypothetical);
    ASSERT_EQ(a.evidence.trade_keys.size(), std::min<std::size_t>(c.excluded, 200));
    // The trades left out are those with the smallest gross result, k1 up to the excluded count,
    // and the evidence lists them from the largest down. With 270 left out, the first key is k270
    // and the list is cut at 200.
    EXPECT_EQ(a.evidence.trade_keys.front(), fmt::format("k{}", c.excluded));  // largest |gross| first
    // Losers excluded: the net P&L would rise, with a plus sign.
    EXPECT_NE(a.text_it.find(fmt::format("cambiato di +{},00 EUR", c.excluded)), std::string::npos) << a.text_it;
  }
}

TEST(AnswerStrategyTrend, ListedOnlyBelowTheRateAndWhenWorse) {
  // A strategy counts as worse when its recent mean is below the earlier one and the rate is
  // strictly under 0.10: exactly 0.10 fails and the nearest double below it passes. A NaN rate
  // fails as well, since a comparison with NaN is false.
  StrategyTrendResult worse{"a", {}, 20};
  worse.test.mean_1 = -5;  // recent
  worse.test.mean_2 = 5;   // earlier
  StrategyTrendResult better = worse;
  std::swap(better.test.mean_1, better.test.mean_2);
  EXPECT_TRUE(deteriorated(worse, 0.05));
  EXPECT_FALSE(deteriorated(worse, 0.10));
  EXPECT_TRUE(deteriorated(worse, std::nextafter(0.10, 0.0)));
  EXPECT_FALSE(deteriorated(better, 0.001));
  EXPECT_FALSE(deteriorated(worse, std::numeric_limits<double>::quiet_NaN()));
}

TEST(AnswerStrategyTrend, RowsShowExactMeansAndAMissingQAsOne) {
  // A mean that is infinite or too large for a decimal, such as -1e40, is shown as 0,00 EUR
  // without a sign. Rounding works on the exact binary value: 0.125 is a true half and goes up to
  // 0,13, while 2.675 is held just below itself and gives 2,67.
  StrategyTrendResult a{"alpha", {}, 33};
  a.test.mean_1 = 0.125;  // exact in binary: halves away from zero
  a.test.mean_2 = std::numeric_limits<double>::infinity();
  StrategyTrendResult b{"beta", {}, 20};
  b.test.mean_1 = 2.675;  // binary value just below 2.675
  b.test.mean_2 = -1e40;  // beyond the decimal range
  const std::vector<StrategyTrendResult> results = {a, b};
  // 0.0425 is held just above itself, so it rounds up.
  const std::vector<engine::BhAdjusted> q = {{0.02, 0.0425, 1, 1, true}};
  core::TradeFilter base;
  base.symbols = {"X"};
  // There are two results and one adjusted rate, and that rate appears in the second row although
  // it is the first entry, so the entries are not paired with the results by position. The result
  // without a rate shows 1,000, the value that claims nothing.
  const auto rows = strategy_trend_rows(results, q, "EUR", base);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"alpha", "+0,13 EUR", "0,00 EUR", "1,000", "33"}));
  EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"beta", "+2,67 EUR", "0,00 EUR", "0,043", "20"}));
  ASSERT_TRUE(rows[1].filter.has_value());
  EXPECT_EQ(rows[1].filter->strategies, (std::vector<std::string>{"beta"}));
  EXPECT_EQ(rows[1].filter->symbols, (std::vector<std::string>{"X"}));
}

TEST(AnswerValue, FilterDecimalsKeepTheirScaleAndEveryKeyIsPresent) {
  core::TradeFilter f;
  f.min_pnl = *core::Decimal::parse("-12.50");
  const std::string text = core::json::to_text(trade_filter_to_value(f));
  EXPECT_NE(text.find("\"minPnl\":\"-12.50\""), std::string::npos) << text;
  // An empty field is still written as a key, so the object has 33 members even though one value
  // is set. A field added to the filter has to be added to the conversion and to this number.
  EXPECT_EQ(trade_filter_to_value(f).as_object()->size(), 33U);

  AnswerTable empty;
  empty.columns = {"A"};
  EXPECT_EQ(core::json::to_text(answer_table_to_value(empty)), "{\"columns\":[\"A\"],\"rows\":[]}");
  QuestionAnswer a;
  EXPECT_TRUE(answer_to_value(a).find("table")->is_null());
  EXPECT_TRUE(answer_to_value(a).find("evidence")->find("metricId")->is_null());

  Insight card;
  card.score = std::numeric_limits<double>::quiet_NaN();
  card.evidence.value = std::numeric_limits<double>::infinity();
  // JSON has no way to write NaN or infinity, so both become null; the key itself stays, which
  // keeps the evidence at its 12 members.
  const core::json::Value v = insight_to_value(card);
  EXPECT_TRUE(v.find("score")->is_null());
  EXPECT_TRUE(v.find("evidence")->find("value")->is_null());
  EXPECT_TRUE(v.find("periodFrom")->is_null());
  EXPECT_EQ(v.find("evidence")->as_object()->size(), 12U);
  EXPECT_EQ(*v.find("kind")->as_string(), "sample_too_small");

  const core::json::Value nu = not_understood_to_value({"m", {"q1", "q2"}});
  EXPECT_EQ(core::json::to_text(nu), "{\"messageIt\":\"m\",\"suggestions\":[\"q1\",\"q2\"]}");
}

// Random plans over a mixed selection: every answer is whole (a sentence that
// names its scope, one cell per column, keys within bounds), under the
// sanitizers.
TEST(AnswerQuestion, RandomPlansGiveWholeAnswers) {
  Trades t;
  const std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT", "EURUSD"};
  for (int i = 0; i < 60; ++i) {
    // The net results run from -11 to 11, and the remainders by 3, 4, 9 and 11 mix symbols,
    // directions, accounts, missing gross results and open trades, so random plans meet both full
    // and empty selections.
    auto& x = t.add((i * 37 % 23) - 11, kWed + i * 5 * kHour, 10 + i * 7);
    x.symbol = symbols[static_cast<std::size_t>(i) % symbols.size()];
    x.direction = i % 3 == 0 ? core::Direction::Short : core::Direction::Long;
    if (i % 4 == 0) x.account_id = account_b();
    if (i % 9 == 0) x.gross.reset();
    if (i % 11 == 0) x.status = core::TradeStatus::Open;
  }
  AnswerContext ctx = context_rome();
  // Trades with an odd index get no journal strategy, so grouping by strategy also meets trades
  // that have none.
  for (int i = 0; i < 60; i += 2) ctx.journal_strategies[fmt::format("k{}", i + 1)] = i % 4 == 0 ? "a" : "b";
  std::mt19937 rng(7);
  // A fixed seed and a plain remainder give the same plans on every platform, because the standard
  // fixes the output of mt19937 but not that of its distributions. The enum bounds below are plain
  // numbers, so an enumerator added past them is not drawn until its bound is raised.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    QueryPlan p;
    p.intent = static_cast<QueryIntent>(pick(6));
    if (pick(2) != 0) p.metric = static_cast<PlanMetric>(pick(11));
    if (pick(2) != 0) p.group_by = static_cast<PlanGroupBy>(pick(8));
    p.order = pick(2) != 0 ? SortOrder::Asc : SortOrder::Desc;
    // The draw includes a limit of 0, and the percentage below runs from 0 to 199, so values
    // outside the accepted ranges reach the builder too.
    if (pick(2) != 0) p.limit = static_cast<std::uint32_t>(pick(30));
    if (pick(4) == 0) p.accounts = {pick(2) != 0 ? "binance main" : "nobody"};
    if (pick(3) == 0) p.symbols = {symbols[static_cast<std::size_t>(pick(3))]};
    if (pick(4) == 0) p.sessions = {static_cast<core::TradingSession>(pick(5))};
    if (pick(3) == 0) p.direction = pick(2) != 0 ? core::Direction::Short : core::Direction::Long;
    if (pick(2) != 0) p.reduction_pct = static_cast<std::uint32_t>(pick(200));
    // The skip comes after all the draws of the round, so the plans of later rounds stay the same
    // whether or not this one is run.
    if (p.intent == QueryIntent::Insights && round % 5 != 0) continue;  // the generator is tested on its own
    const QuestionAnswer a = answer_question(p, t.list, ctx);
    const std::string where = fmt::format("round {}: {}", round, a.text_it);
    EXPECT_NE(a.text_it.find("periodo selezionato"), std::string::npos) << where;
    if (!p.symbols.empty()) {
      EXPECT_NE(a.text_it.find("strumenti: " + p.symbols[0]), std::string::npos) << where;
    }
    EXPECT_LE(a.evidence.sample_size, t.list.size()) << where;
    EXPECT_LE(a.evidence.trade_keys.size(), std::min<std::size_t>(a.evidence.sample_size, 200)) << where;
    // A fee question alone is not enough for the flag: when no exclusion was worked out, for
    // instance because the selection was empty, the answer makes no supposition and must not be
    // marked as one.
    EXPECT_EQ(a.hypothetical, p.intent == QueryIntent::FeeSavings && a.evidence.method_it.starts_with("Esclusione"))
        << where;
    if (a.table) {
      for (const AnswerRow& row : a.table->rows) {
        // Checked for each row because a reader lines cells up with columns by position; a missing
        // cell would shift the rest under the wrong heading.
        EXPECT_EQ(row.cells.size(), a.table->columns.size()) << where;
      }
    }
    EXPECT_EQ(a.plan.intent, p.intent);
  }
}

}  // namespace
}  // namespace kavro::intel
