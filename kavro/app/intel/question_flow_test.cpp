/*
 * Checks how a question becomes a plan, a time window, an answer and a stored exchange. The period
 * test calls the window arithmetic directly. The other tests share a fixture that opens an app
 * context, pins the clock and sends questions through the whole flow, then read the result and the
 * database rows it left. Settings, credentials and demo data must be in place before the question
 * that depends on them. Where a language model is needed, a scripted local server plays it, and
 * its replies are used up in the order of the questions asked.
 */
#include "kavro/app/intel/question_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "kavro/app/demo/demo.hpp"
#include "kavro/app/intel/ai_status.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app {
namespace {

using namespace std::chrono_literals;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

// Expected instants from Python's zoneinfo (local midnight, or the first
// existing minute where midnight is skipped).
TEST(PeriodWindow, LocalMidnightsMondayWeeksAndGapDays) {
  using K = intel::PlanPeriodKind;
  const core::TimeZone rome = core::TimeZone::from_name("Europe/Rome").value();
  // One period resolved at one instant. The label is both an expected value and the text printed
  // when a bound differs, so a failing row can be found by its Italian name.
  struct Case {
    std::int64_t now;
    intel::PlanPeriod period;
    std::optional<std::int64_t> from, to;
    std::string label;
  };
  // A Sunday is the hardest day for weeks that begin on Monday: the current week must reach back
  // six days, to 4 March, and not start a new week on the 10th.
  const std::int64_t sunday = 1710068400000;   // Sunday 2024-03-10 12:00 in Rome
  // In UTC this instant is still 2024-12-31 23:30. Taking the calendar date from UTC instead of
  // from the zone would put the current month in December and the current year in 2024.
  const std::int64_t new_year = 1735687800000;  // 2025-01-01 00:30 in Rome
  // The upper bound is exclusive: for the Sunday, 1710111600000 is 11 March 00:00 in Rome. Last
  // days count today as one of them, so a value of 1 gives the same window as today, and 30 gives
  // 1710111600000 - 1707519600000 = 2592000000 ms, exactly 30 days. All history leaves both bounds
  // unset, which differs from a bound of zero.
  const Case cases[] = {
      {sunday, {K::ThisWeek, 0}, 1709506800000, 1710111600000, "settimana corrente"},
      {sunday, {K::LastWeek, 0}, 1708902000000, 1709506800000, "settimana scorsa"},
      {sunday, {K::Today, 0}, 1710025200000, 1710111600000, "oggi"},
      {sunday, {K::Yesterday, 0}, 1709938800000, 1710025200000, "ieri"},
      {sunday, {K::LastDays, 1}, 1710025200000, 1710111600000, "ultimi 1 giorni"},
      {sunday, {K::LastDays, 30}, 1707519600000, 1710111600000, "ultimi 30 giorni"},
      {sunday, {K::ThisMonth, 0}, 1709247600000, 1710111600000, "mese corrente"},
      {sunday, {K::LastMonth, 0}, 1706742000000, 1709247600000, "mese scorso"},
      {sunday, {K::ThisYear, 0}, 1704063600000, 1710111600000, "anno corrente"},
      {sunday, {K::LastYear, 0}, 1672527600000, 1704063600000, "anno scorso"},
      {sunday, {K::All, 0}, std::nullopt, std::nullopt, "tutto lo storico"},
      {new_year, {K::ThisMonth, 0}, 1735686000000, 1735772400000, "mese corrente"},
      {new_year, {K::ThisYear, 0}, 1735686000000, 1735772400000, "anno corrente"},
      {new_year, {K::LastMonth, 0}, 1733007600000, 1735686000000, "mese scorso"},
      {new_year, {K::LastYear, 0}, 1704063600000, 1735686000000, "anno scorso"},
  };
  for (const Case& c : cases) {
    const PeriodWindow w = resolve_period_window(c.period, rome, c.now);
    EXPECT_EQ(w.from, c.from) << c.label;
    EXPECT_EQ(w.to, c.to) << c.label;
    EXPECT_EQ(w.label, c.label);
  }
  // America/Santiago 2024-09-08 has no midnight: the day starts at 01:00.
  const core::TimeZone santiago = core::TimeZone::from_name("America/Santiago").value();
  // This day lasts 23 hours: 1725850800000 - 1725768000000 = 82800000 ms. Code that added a fixed
  // 24 hours to the start would end the window an hour into the next day, and code that subtracted
  // 24 hours from the end would start it an hour too early.
  const PeriodWindow today = resolve_period_window({K::Today, 0}, santiago, 1725818400000);
  EXPECT_EQ(today.from, 1725768000000);
  EXPECT_EQ(today.to, 1725850800000);
  // Yesterday starts at an ordinary midnight, still on the old offset, and is a full 24 hours
  // long: 1725768000000 - 1725681600000 = 86400000 ms. Its end is the 01:00 start of the next day.
  EXPECT_EQ(resolve_period_window({K::Yesterday, 0}, santiago, 1725818400000).from, 1725681600000);
}

// Opens one app context per test and wraps the flow so that a test gives only the question, the
// view and, where it matters, the conversation. GoogleTest builds a new fixture object for each
// test, so the credential store and the context pointer are not carried from one test to the next.
class QuestionFlowTest : public testing::AppTest {
 protected:
  // Shared with the context through the open options, so a key the test writes here is the one the
  // planner choice looks up later.
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;
  // 2024-06-15 12:00 UTC: the demo data is generated up to this day.
  static constexpr std::int64_t kNow = 1718452800000;

  void SetUp() override {
    OpenOptions o = options(data);
    // The store has to be set before the context is opened, because the options are handed over in
    // that call.
    o.credentials = store;
    auto opened = open_app_context(o);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
    ctx = *opened;
  }

  // Replaces the whole intelligence block, not single fields, so a caller that changes settings
  // twice must keep its own copy and edit that. The second callback reports success without doing
  // anything, which leaves the update itself as the only step that can fail.
  void set_intelligence(const core::IntelligenceSettings& intel) {
    auto r = ctx->settings.update([&](core::AppSettings& s) { s.intelligence = intel; },
                                  [](const core::AppSettings&) { return std::expected<void, AppError>(); });
    ASSERT_TRUE(r.has_value());
  }

  // The fixed clock serves both reads of the time, for the window and for the store, so expected
  // bounds and stored stamps can be written as constants. The limit bounds the model exchange, so
  // a server that never replies cannot hold up a test for long.
  QuestionOptions opts(std::chrono::milliseconds limit = 2000ms) const {
    QuestionOptions o;
    o.now = [] { return kNow; };
    o.exchange.limit = limit;
    return o;
  }

  // Leaves the filter's dates unset, so a range in an answer comes from the plan unless a test
  // sets one. Demo trades count only when asked for: a test that generates them must also pass
  // true here to see them.
  static core::ViewContext view(bool demo = false) {
    core::ViewContext v;
    v.currency = "USD";
    v.timezone = "Europe/Rome";
    v.filter.include_demo = demo;
    return v;
  }

  // The conversation is empty by default, which starts a new one for each question. Passing an id
  // continues that conversation.
  std::expected<intel::AskQuestionResult, AppError> ask(std::string_view q, const core::ViewContext& v,
                                                         std::optional<std::int64_t> conversation = std::nullopt,
                                                         std::chrono::milliseconds limit = 2000ms) {
    return ask_question_context(*ctx, q, v, conversation, opts(limit));
  }

  // SQL cannot bind a table name as a parameter, so it is joined into the text; callers pass fixed
  // names.
  std::int64_t rows(const std::string& table) { return count(*ctx, "SELECT COUNT(*) FROM " + table); }
};

TEST_F(QuestionFlowTest, QuestionEdgesAndStoredExchange) {
  struct Bad {
    std::string question;
    std::string zone;
    std::string message;
  };
  // The first row is made of a space, a tab, an ideographic space and a no-break space, so
  // trimming has to know Unicode blanks and not just ASCII ones. The second is one character over
  // the limit of 1000. The third has a good question and fails on the zone alone, since zone names
  // are matched with their case.
  const Bad bad[] = {
      {" \t\u3000\u00a0", "Europe/Rome", "domanda vuota o troppo lunga"},
      {std::string(1001, 'x'), "Europe/Rome", "domanda vuota o troppo lunga"},
      {"P&L netto", "europe/rome", "invalid timezone 'europe/rome'"},
  };
  for (const Bad& b : bad) {
    core::ViewContext v = view();
    v.timezone = b.zone;
    const auto r = ask(b.question, v);
    ASSERT_FALSE(r.has_value()) << b.question.substr(0, 20);
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), b.message);
  }
  // A refused question must leave no empty conversation behind, so the checks have to come before
  // anything is stored.
  EXPECT_EQ(rows("ai_conversations"), 0);

  std::string long_e;
  // The limit counts characters, not bytes: this text is 1000 characters but 2000 bytes in UTF-8,
  // and must still pass. It then comes back as not understood, which is a normal result and not an
  // error.
  for (int i = 0; i < 1000; ++i) long_e += "è";
  const auto accepted = ask(long_e, view());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().to_json();
  EXPECT_TRUE(accepted->not_understood.has_value());
  EXPECT_FALSE(accepted->answer.has_value());

  // A long question every word of which is read: its title is cut, the
  // question kept whole.
  std::string thanks;
  for (int i = 0; i < 13; ++i) thanks += i ? " grazie" : "grazie";
  // The blanks at both ends are there to be trimmed: the result, the title and the stored message
  // all begin at the first letter and drop the final line break.
  const std::string question = "  Qual è il mio P&L netto degli ultimi 30 giorni? " + thanks + "\n";
  const auto r = ask(question, view());
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->question, "Qual è il mio P&L netto degli ultimi 30 giorni? " + thanks);
  EXPECT_EQ(r->planner, intel::Planner::Rules);
  EXPECT_FALSE(r->disclosure.has_value());
  ASSERT_TRUE(r->answer.has_value());
  EXPECT_EQ(r->answer->evidence.filter.from, 1715896800000);  // 2024-05-17 00:00 in Rome
  EXPECT_EQ(r->answer->evidence.filter.to, 1718488800000);    // 2024-06-16 00:00 in Rome
  // The sentence and its space take 48 characters, so 32 of the 90 in the thanks fit within 80,
  // and the cut falls inside the fifth word. The accented letter takes two bytes, so a cut at 80
  // bytes would lose one character more.
  const auto title = text(*ctx, "SELECT title FROM ai_conversations WHERE id = " + std::to_string(r->conversation_id));
  EXPECT_EQ(title, "Qual è il mio P&L netto degli ultimi 30 giorni? " + thanks.substr(0, 32));  // 80 characters
  auto messages = read_ai_conversation_messages(*ctx, r->conversation_id);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 2U);
  // The question can be pasted into the expected JSON as it is because it holds no quote,
  // backslash or control character. A wording that has one would need escaping here.
  EXPECT_EQ(core::json::to_text((*messages)[0].content), R"({"text":")" + r->question + R"("})");
  const std::string assistant = core::json::to_text((*messages)[1].content);
  EXPECT_TRUE(assistant.starts_with(R"({"answer":{"evidence":)")) << assistant.substr(0, 80);
  EXPECT_TRUE(assistant.ends_with(R"(,"notUnderstood":null,"notes":[],"planner":"rules"})")) << assistant;
  EXPECT_EQ((*messages)[0].created_at, kNow);
  EXPECT_EQ((*messages)[1].created_at, kNow);
}

TEST_F(QuestionFlowTest, PlannerChoiceAndApiModeWithoutKey) {
  core::IntelligenceSettings intel;
  intel.mode = "api";
  intel.api_base_url = "https://llm.example/v1";
  intel.api_model = "m";
  set_intelligence(intel);
  // The first pass leaves the store untouched and the second writes a key record before asking.
  // The order matters because what is written stays in the store.
  for (const char* stored : std::initializer_list<const char*>{nullptr, ""}) {
    if (stored != nullptr) {
      security::CredentialMap m;
      m.set("apiKey", std::string_view(stored));
      ASSERT_TRUE(store->write(kAiKeyTarget, m).has_value());
    }
    const auto r = ask("win rate", view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "config");
    EXPECT_EQ(r.error().message(), "Modalità API attiva ma nessuna chiave salvata");
    EXPECT_EQ(r.error().remediation(),
              "Imposta la chiave in Impostazioni → Kavro Intelligence oppure torna alla modalità locale.");
  }
  // The missing key is an error and does not fall back to the interpreter. Both tables stay empty,
  // so the failure comes before the exchange is stored.
  EXPECT_EQ(rows("ai_conversations"), 0);
  EXPECT_EQ(rows("ai_messages"), 0);

  // "off" with the local model enabled still asks it; nobody listens there.
  std::uint16_t port = 0;
  {
    // The server lives only for this block: it gets a port, and closing it leaves a number on
    // which a connection should be refused at once rather than time out.
    ScriptedServer gone({});
    port = gone.port();
  }
  intel.mode = "off";
  intel.local_llm_enabled = true;
  intel.local_llm_url = "http://127.0.0.1:" + std::to_string(port);
  intel.local_llm_model = "llama3";
  set_intelligence(intel);
  auto picked = pick_planner(*ctx);
  // Two layers are checked: the outer one says the choice did not fail, the inner one that a model
  // was chosen. An empty inner value is also a success and means the interpreter answers.
  ASSERT_TRUE(picked.has_value() && picked->has_value());
  EXPECT_FALSE((*picked)->api_mode);
  const auto r = ask("win rate", view());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->planner, intel::Planner::Rules);
  // The reason in brackets is libcurl's own text for a refused connection, so this line depends on
  // the library's wording as well as on the app's.
  EXPECT_EQ(r->notes_it, (std::vector<std::string>{
                             "Modello linguistico non disponibile (il modello non è raggiungibile: Couldn't connect to "
                             "server): risposta calcolata con l'interprete locale."}));
  // Only the switch changes. The URL and the model name stay set, which shows that they do not
  // enable the local model by themselves.
  intel.local_llm_enabled = false;
  set_intelligence(intel);
  picked = pick_planner(*ctx);
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());
}

TEST_F(QuestionFlowTest, ModelPlansOverTheViewsRangeOrTheWholeHistory) {
  ASSERT_TRUE(demo::generate_demo_data(*ctx, kNow).has_value());
  const auto call = [](std::string_view args) {
    return ScriptedReply{200, {},
                         R"({"message":{"tool_calls":[{"function":{"name":"build_query_plan","arguments":)" +
                             std::string(args) + "}}]}}"};
  };
  // One reply for each of the four questions below, in this order. Adding or moving a question
  // shifts every later reply, so both lists must change together.
  ScriptedServer server({call(R"({"intent":"metric","metric":"trade_count"})"),
                         call(R"({"intent":"metric","metric":"trade_count","period":"all"})"),
                         call(R"({"intent":"metric","limit":2.5})"), call(R"({"intent":"metric","limit":-1})")});
  core::IntelligenceSettings intel;
  intel.mode = "local";
  intel.local_llm_enabled = true;
  intel.local_llm_url = server.base_url();
  intel.local_llm_model = "llama3";
  intel.mask_identifiers = true;
  set_intelligence(intel);
  core::ViewContext march = view(true);
  // March has 31 days, but this range is 743 hours long (2674800000 ms), because Rome moves its
  // clocks forward on the 31st. The upper bound is again exclusive.
  march.filter.from = 1709247600000;  // 2024-03-01 in Rome
  march.filter.to = 1711922400000;    // 2024-04-01 in Rome

  // This plan names no period, so the view's own range stays in force and the sentence calls it
  // the selected period.
  const auto in_view = ask("quante operazioni?", march);
  ASSERT_TRUE(in_view.has_value()) << in_view.error().to_json();
  EXPECT_EQ(in_view->planner, intel::Planner::LocalLlm);
  ASSERT_TRUE(in_view->disclosure.has_value());
  EXPECT_TRUE(in_view->disclosure->masked);
  EXPECT_EQ(in_view->disclosure->endpoint, server.base_url() + "/api/chat");
  // What the user is shown as sent must be what really left the machine, so the payload is
  // compared with the body the server received.
  EXPECT_EQ(core::json::to_text(in_view->disclosure->payload), server.requests().at(0).body);
  EXPECT_EQ(in_view->answer->evidence.filter.from, march.filter.from);
  EXPECT_EQ(in_view->answer->evidence.filter.to, march.filter.to);
  EXPECT_NE(in_view->answer->text_it.find("periodo selezionato"), std::string::npos) << in_view->answer->text_it;

  // Same question and view, but this plan asks for all history, which clears both bounds of the
  // view. A plan without a period and a plan with period "all" must therefore stay distinct.
  const auto whole = ask("quante operazioni?", march);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->answer->evidence.filter.from.has_value());
  EXPECT_FALSE(whole->answer->evidence.filter.to.has_value());
  EXPECT_NE(whole->answer->text_it.find("tutto lo storico"), std::string::npos) << whole->answer->text_it;
  EXPECT_GT(in_view->answer->evidence.sample_size, 0U);
  // March is part of the whole history, so a strictly larger sample proves that the wider range
  // reached the data and not only the sentence.
  EXPECT_GT(whole->answer->evidence.sample_size, in_view->answer->evidence.sample_size);

  const std::string bad = "Modello linguistico non disponibile (risposta del modello non utilizzabile: ";
  const std::string tail = "): risposta calcolata con l'interprete locale.";
  // The server answers here, but the limit is a fraction and then a negative number, and neither
  // fits an unsigned 32-bit field. A reply that cannot be read as a plan takes the same path as an
  // unreachable model: the interpreter answers and the note gives the reader's reason.
  for (const char* reader_text : {"invalid type: floating point `2.5`, expected u32",
                                  "invalid value: integer `-1`, expected u32"}) {
    const auto r = ask("win rate", march);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->planner, intel::Planner::Rules);
    EXPECT_FALSE(r->disclosure.has_value());
    EXPECT_EQ(r->notes_it, (std::vector<std::string>{bad + reader_text + tail}));
  }
}

// A plan in a short form: intent, then the fields that are set.
std::string plan_signature(const intel::QueryPlan& p) {
  // The enum value serves as an index, so the table's entries must stand in the order of the
  // enumerators.
  std::string out(core::EnumTable<intel::QueryIntent>::entries[static_cast<std::size_t>(p.intent)].code);
  // Other intents print no metric even if the plan holds one, so the expected texts below say
  // nothing about it. A missing metric on these two intents shows up as a signature without the m
  // part.
  if (p.intent == intel::QueryIntent::Metric || p.intent == intel::QueryIntent::Ranking) {
    if (p.metric) out += " m=" + std::string(core::EnumTable<intel::PlanMetric>::entries[static_cast<std::size_t>(*p.metric)].code);
  }
  if (p.group_by) out += " g=" + std::string(core::EnumTable<intel::PlanGroupBy>::entries[static_cast<std::size_t>(*p.group_by)].code);
  if (p.order == intel::SortOrder::Asc) out += " o=asc";
  // A limit on a single figure is left out, so a stray one there does not fail a test. Elsewhere
  // it is printed: "i 5 trade migliori" gives "top_trades l=5".
  if (p.limit && p.intent != intel::QueryIntent::Metric) out += " l=" + std::to_string(*p.limit);
  if (p.period) {
    // Indexed by the period kind, so the names must follow the order of its enumerators. A kind
    // added to the enum needs its name here as well, or the lookup would run past the array.
    static constexpr std::array<std::string_view, 10> kKinds{"today",     "yesterday", "this_week", "last_week",
                                                             "this_month", "last_month", "this_year", "last_year",
                                                             "all",       "last_days"};
    out += " p=" + std::string(kKinds[static_cast<std::size_t>(p.period->kind)]);
    if (p.period->kind == intel::PlanPeriodKind::LastDays) out += ":" + std::to_string(p.period->value);
  }
  const auto list = [&](std::string_view key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    out += " " + std::string(key) + "=";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  };
  list("s", p.symbols);
  list("a", p.accounts);
  if (p.direction) out += p.direction == core::Direction::Long ? " d=long" : " d=short";
  return out;
}

// Questions as traders type them, on the demo data through the question
// flow: each is answered for what it asks (its plan, and the sentence names
// what it covers) or not understood, saying why where a word is at fault.
// A refusal is written "?" followed by a piece of its message.
TEST_F(QuestionFlowTest, EverydayWordingsAnsweredForWhatTheyAskOrNotUnderstood) {
  ASSERT_TRUE(demo::generate_demo_data(*ctx, kNow).has_value());
  struct Case {
    std::string_view question;
    std::string_view want;         // plan signature, or "?" and a piece of the refusal
    std::string_view sentence{};   // a piece of the answer sentence
  };
  // Fields the signature does not print have to be checked through the sentence. "meglio il lunedì
  // o il venerdì?" and "giorno migliore della settimana" both give "ranking m=net_pnl g=weekday
  // l=10", and only the sentence shows that the first is limited to two days.
  const Case cases[] = {
      // Instruments as users write them, by base and quote; one the view
      // lacks, or a venue no account is named after, is said so.
      {"win rate su btc", "metric m=win_rate s=BTCUSDT", "strumenti: BTCUSDT"},
      {"winrate bitcoin", "metric m=win_rate s=BTCUSDT"},
      {"quanto ho fatto con l'oro?", "metric m=net_pnl s=XAUUSD", "strumenti: XAUUSD"},
      {"pnl on gold last month", "metric m=net_pnl p=last_month s=XAUUSD", "mese scorso · strumenti: XAUUSD"},
      {"profitto su eur/usd", "metric m=net_pnl s=EURUSD"},
      {"profit on xau/usd", "metric m=net_pnl s=XAUUSD"},
      {"commissioni su sol", "metric m=fees s=SOLUSDT"},
      {"fees on ETH and solana", "metric m=fees s=ETHUSDT,SOLUSDT"},
      {"win rate su ada", "?corrisponde a «ada»"},
      {"pnl on gbpusd", "?corrisponde a «gbpusd»"},
      {"profit factor del conto crypto", "metric m=profit_factor a=DEMO — Crypto Futures",
       "conti: DEMO — Crypto Futures"},
      {"pnl sul conto binance", "?nessun conto della vista corrisponde a «binance»"},
      // Restrictions no plan holds are said, not dropped.
      {"win rate sul forex", "?il solo mercato «forex»"},
      {"quanti trade vincenti ho fatto", "?i soli trade «vincenti»"},
      {"pnl dopo le 15", "?«dopo le 15»"},
      {"win rate della strategia breakout", "?la sola strategia «Breakout»"},
      {"pnl per strategia", "ranking m=net_pnl g=strategy l=10"},
      // Exclusions.
      {"pnl senza BTCUSDT", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD",
       "strumenti: ETHUSDT, EURUSD, SOLUSDT, XAUUSD"},
      {"win rate tranne XAUUSD", "metric m=win_rate s=BTCUSDT,ETHUSDT,EURUSD,SOLUSDT"},
      {"pnl without SOLUSDT", "metric m=net_pnl s=BTCUSDT,ETHUSDT,EURUSD,XAUUSD"},
      {"pnl esclusi gli short", "metric m=net_pnl d=long", "solo long"},
      {"profit excluding longs", "metric m=net_pnl d=short"},
      {"pnl a parte btc", "metric m=net_pnl s=ETHUSDT,EURUSD,SOLUSDT,XAUUSD"},
      {"pnl senza commissioni", "?non so ancora escludere «senza commissioni»"},
      // Net and gross figures with the costs taken away.
      {"pnl al netto delle commissioni", "metric m=net_pnl"},
      {"profitto netto dopo i costi", "metric m=net_pnl"},
      {"net profit after fees", "metric m=net_pnl"},
      {"lordo prima delle commissioni", "metric m=gross_pnl"},
      {"gross before fees", "metric m=gross_pnl"},
      {"quanto ho pagato di commissioni?", "metric m=fees"},
      // Whole words of the question.
      {"come va per ora questo mese?", "metric m=net_pnl p=this_month"},
      {"pnl di tutti i conti", "metric m=net_pnl"},
      {"ho fatto una perdita grossa ieri?", "?«grossa»"},
      {"closed trades pnl today", "metric m=net_pnl p=today"},
      {"strumento con il win rate più alto almeno questo mese", "?«almeno»"},
      {"pnl rispetto al mese scorso", "?«rispetto al»"},
      // Periods: read, or refused.
      {"pnl da inizio anno", "metric m=net_pnl p=this_year"},
      {"quanto ho guadagnato dall'inizio dell'anno?", "metric m=net_pnl p=this_year"},
      {"month to date pnl", "metric m=net_pnl p=this_month"},
      {"pnl since the start of the year", "metric m=net_pnl p=this_year"},
      {"pnl sett scorsa", "metric m=net_pnl p=last_week"},
      {"yday pnl", "metric m=net_pnl p=yesterday"},
      {"win rate nelle ultime 24 ore", "?«ultime 24 ore»"},
      {"pnl last 48 hours", "?«last 48 hours»"},
      {"pnl dell'altro ieri", "?«altro ieri»"},
      {"pnl the day before yesterday", "?«day before yesterday»"},
      {"pnl di ieri e oggi", "?«"},
      {"win rate ultimi 10 trade", "?«ultimi 10 trade»"},
      {"win rate last 50 trades", "?«last 50 trades»"},
      {"pnl last 2 weeks", "metric m=net_pnl p=last_days:14"},
      {"pnl di 3 giorni fa", "?«3 giorni fa»"},
      {"qual è il mio mese migliore?", "?«mese»"},
      {"i 5 trade migliori", "top_trades l=5"},
      // Intents.
      {"in media a trade quanto guadagno?", "metric m=expectancy"},
      {"average profit per trade", "metric m=expectancy"},
      {"pnl medio questo mese", "metric m=expectancy p=this_month"},
      {"pnl per symbol", "ranking m=net_pnl g=symbol l=10"},
      {"which coin pays the most fees", "ranking m=fees g=symbol l=1"},
      {"classifica degli strumenti", "ranking m=net_pnl g=symbol l=10"},
      {"su cosa pago più fee?", "ranking m=fees g=symbol l=10"},
      {"where do I lose the most", "ranking m=net_pnl g=symbol o=asc l=10"},
      {"setup peggiore", "ranking m=net_pnl g=strategy o=asc l=10"},
      {"qual è la mia strategia peggiore?", "ranking m=net_pnl g=strategy o=asc l=1"},
      {"quali strategie stanno peggiorando?", "strategy_trend"},
      {"rapporto rischio rendimento medio", "?«rischio rendimento"},
      {"how many R per trade", "?«how many r»"},
      // Two weekdays offered as a choice: ranked against each other alone.
      {"meglio il lunedì o il venerdì?", "ranking m=net_pnl g=weekday l=10", "giorni: lunedì, venerdì"},
      // Follow-ups are asked whole.
      {"e il win rate?", "?seguito di una domanda precedente"},
      {"e su ETHUSDT?", "?seguito di una domanda precedente"},
      {"solo BTC", "?seguito di una domanda precedente"},
      {"and the profit factor?", "?seguito di una domanda precedente"},
      {"È il conto con il profit factor più alto?", "ranking m=profit_factor g=account l=10"},
      // Plain questions.
      {"quanto ho fatto ieri", "metric m=net_pnl p=yesterday", "(ieri)"},
      {"max dd", "metric m=max_drawdown"},
      {"pf ultimi 30 giorni", "metric m=profit_factor p=last_days:30"},
      {"avg winner", "metric m=avg_win"},
      {"total trades", "metric m=trade_count"},
      {"hit rate this year", "metric m=win_rate p=this_year"},
      {"win % last 30 days", "metric m=win_rate p=last_days:30"},
      {"la peggiore operazione", "top_trades o=asc l=1"},
      {"la perdita più grande", "top_trades o=asc l=1"},
      {"giorno migliore della settimana", "ranking m=net_pnl g=weekday l=10"},
      {"how did I do yesterday", "metric m=net_pnl p=yesterday"},
      // A month or a year named, by the clock of the question (2024-06-15 in
      // Rome): the current or the previous one is that period, any other is
      // refused by name.
      {"pnl a giugno", "metric m=net_pnl p=this_month", "(mese corrente)"},
      {"quanto ho guadagnato a maggio su btc", "metric m=net_pnl p=last_month s=BTCUSDT", "mese scorso"},
      {"profit in june 2024", "metric m=net_pnl p=this_month"},
      {"pnl nel 2024", "metric m=net_pnl p=this_year", "anno corrente"},
      {"win rate nel 2023", "metric m=win_rate p=last_year", "anno scorso"},
      {"pnl di marzo", "?«marzo»"},
      {"pnl di giugno 2023", "?«giugno»"},
      {"pnl del 2022", "?«2022»"},
      {"pnl del 3 giugno", "?«giugno»"},
  };
  // Each question opens a conversation of its own, so no row can lean on the one before it.
  for (const Case& c : cases) {
    const auto r = ask(c.question, view(true));
    ASSERT_TRUE(r.has_value()) << c.question << ": " << r.error().to_json();
    std::string want(c.want);
    if (want.starts_with("?")) {
      ASSERT_TRUE(r->not_understood.has_value())
          << c.question << " answered: " << (r->answer ? r->answer->text_it : "");
      // Only a piece of the message is looked for, without the question mark. For "pnl di ieri e
      // oggi" that piece is just the opening quote mark: the refusal must quote something,
      // whatever it is.
      EXPECT_NE(r->not_understood->message_it.find(want.substr(1)), std::string::npos)
          << c.question << ": " << r->not_understood->message_it;
      continue;
    }
    // A check that does not stop the test, followed by a skip, lets the remaining rows still be
    // reported when one question is wrongly refused.
    EXPECT_TRUE(r->answer.has_value()) << c.question << ": " << r->not_understood->message_it;
    if (!r->answer) continue;
    EXPECT_EQ(plan_signature(r->answer->plan), want) << c.question;
    // Rows without a sentence pass here, because an empty piece is found at position 0 of any
    // text.
    EXPECT_NE(r->answer->text_it.find(c.sentence), std::string::npos) << c.question << ": " << r->answer->text_it;
  }
  // Two sessions compared: the table holds those two only, each with the
  // London/New York overlap it shares, and its head row is one of them.
  const auto sessions = ask("londra o new york, dove rendo meglio?", view(true));
  ASSERT_TRUE(sessions && sessions->answer && sessions->answer->table);
  ASSERT_EQ(sessions->answer->table->rows.size(), 2U);
  std::vector<std::string> heads;
  for (const intel::AnswerRow& row : sessions->answer->table->rows) heads.push_back(row.cells.front());
  // The rows come in ranking order, which depends on the demo figures. Sorting the heads keeps the
  // check on which sessions are present and not on which one wins.
  std::ranges::sort(heads);
  EXPECT_EQ(heads, (std::vector<std::string>{"Londra", "New York"}));
  const auto days = ask("meglio il lunedì o il venerdì?", view(true));
  ASSERT_TRUE(days && days->answer && days->answer->table);
  std::vector<std::string> day_heads;
  for (const intel::AnswerRow& row : days->answer->table->rows) day_heads.push_back(row.cells.front());
  std::ranges::sort(day_heads);
  EXPECT_EQ(day_heads, (std::vector<std::string>{"lunedì", "venerdì"}));
  const auto london = ask("pnl sessione di londra", view(true));
  const auto new_york = ask("pnl sessione di new york", view(true));
  ASSERT_TRUE(london && london->answer && new_york && new_york->answer);
  // Each row counts the trades its session's own question selects.
  const auto grouped = [](std::uint32_t n) {
    // Writes a count as the table does, with a dot between thousands. Working from the right keeps
    // the positions still to come valid: 1234567 becomes 1234.567 and then 1.234.567. The loop
    // stops at three digits or fewer, so 999 stays as it is and no dot is put in front.
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
    return digits;
  };
  for (const intel::AnswerRow& row : sessions->answer->table->rows) {
    // A head other than Londra is taken to be New York, which the comparison of the heads above
    // accounts for. Trades in the overlap count in both sessions, so the two rows may add up to
    // more than the trades they cover.
    const auto& alone = row.cells.front() == "Londra" ? london : new_york;
    EXPECT_EQ(row.cells.back(), grouped(alone->answer->evidence.sample_size)) << row.cells.front();
  }
  // A symbol's answer rests on that symbol's trades only.
  const auto all = ask("win rate", view(true));
  const auto btc = ask("win rate su btc", view(true));
  ASSERT_TRUE(all && btc && all->answer && btc->answer);
  // Fewer trades than the whole view shows that the symbol narrowed the data. More than none,
  // checked next, rules out passing on an empty selection.
  EXPECT_LT(btc->answer->evidence.sample_size, all->answer->evidence.sample_size);
  EXPECT_GT(btc->answer->evidence.sample_size, 0U);
  EXPECT_EQ(btc->answer->evidence.filter.symbols, (std::vector<std::string>{"BTCUSDT"}));
}

TEST_F(QuestionFlowTest, ConversationsListContinueAndDelete) {
  // The stamps run from 1000 to 1249, so each conversation has its own time and the order of the
  // list is fixed.
  for (int i = 0; i < 250; ++i) {
    auto id = store_ai_exchange(*ctx, std::nullopt, 1000 + i, "q" + std::to_string(i), "q", core::json::Value());
    ASSERT_TRUE(id.has_value());
  }
  auto list = read_ai_conversation_list(*ctx);
  ASSERT_TRUE(list.has_value());
  // The list is capped at 200, newest first, so it runs from q249 down to q50 and the oldest 50
  // are left out.
  ASSERT_EQ(list->size(), 200U);
  EXPECT_EQ(list->front().title, "q249");
  EXPECT_EQ(list->back().title, "q50");

  // The last conversation still listed is the best one to continue: its jump to the front can only
  // come from the new exchange, stamped with the fixed clock far later than 1249.
  const std::int64_t old_id = list->back().id;
  const auto continued = ask("win rate", view(), old_id);
  ASSERT_TRUE(continued.has_value()) << continued.error().to_json();
  EXPECT_EQ(continued->conversation_id, old_id);
  list = read_ai_conversation_list(*ctx);
  EXPECT_EQ(list->front().id, old_id);
  EXPECT_EQ(list->front().title, "q50");  // titles never change

  ASSERT_TRUE(pool_write(*ctx, [&](db::Connection& c) {
                return c.execute("DELETE FROM ai_conversations WHERE id = ?1", old_id);
              }).has_value());
  // Counted after the delete, so the difference of two below holds whether or not deleting a
  // conversation also removes its messages.
  const std::int64_t before = rows("ai_messages");
  // The conversation vanished before the answer was stored: the answer is
  // kept in a new conversation, with a note, and the old id stays gone.
  const auto gone = ask("win rate", view(), old_id);
  ASSERT_TRUE(gone.has_value()) << gone.error().to_json();
  EXPECT_NE(gone->conversation_id, old_id);
  ASSERT_TRUE(gone->answer.has_value());
  EXPECT_EQ(gone->notes_it.back(),
            "La conversazione è stata eliminata mentre la risposta era in preparazione: la risposta è salvata in una "
            "nuova conversazione.");
  EXPECT_EQ(rows("ai_messages"), before + 2);
  EXPECT_EQ(count(*ctx, "SELECT COUNT(*) FROM ai_conversations WHERE id = " + std::to_string(old_id)), 0);
  EXPECT_EQ(count(*ctx, "SELECT COUNT(*) FROM ai_messages WHERE conversation_id = " +
                            std::to_string(gone->conversation_id)),
            2);
  // The new conversation takes its title from this question, not from the deleted one. It comes
  // first because no other conversation left has a stamp as late as the fixed clock.
  EXPECT_EQ(read_ai_conversation_list(*ctx)->front().title, "win rate");
}

}  // namespace
}  // namespace kavro::app
