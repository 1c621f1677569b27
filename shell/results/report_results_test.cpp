/*
 * Holds the JSON text of the shell's intelligence and report results to exact forms: key order,
 * decimal scale, and whether an unset value is written as null or as an empty list. The tests fill
 * a record by hand, leave much of it at its defaults, and pass it to a writer. The text is then
 * compared whole, searched for a fragment, or narrowed with member_text, which yields the raw text
 * of one member so that a long record need not be spelled out. No state is shared between tests;
 * dec and summary_only just build inputs.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/catalogue.hpp"
#include "shell/results/intel_results.hpp"
#include "shell/results/report_results.hpp"
#include "shell/results/risk_results.hpp"
#include "shell/results/testing/result_text.hpp"

namespace kavro::results {
namespace {

using testing::member_text;

// The value is scaled divided by ten to the power of scale, so dec(150, 2) is 1.50. The scale
// travels with the number into the text, which is why the expected strings below keep their
// trailing zeros.
core::Decimal dec(std::int64_t scaled, std::uint32_t scale) { return core::Decimal::from_scaled(scaled, scale); }

// ---- intelligence

TEST(PlanPeriodJson, NamedPeriodIsItsKindAloneTheRollingOneAddsItsDays) {
  // One plan goes through three states: no period, a rolling one, and a named one. The default
  // plan must write a null period, not leave the key out.
  intel::QueryPlan plan;
  EXPECT_EQ(member_text(to_json(plan), "period"), "null");
  plan.period = intel::PlanPeriod{intel::PlanPeriodKind::LastDays, 30};
  EXPECT_EQ(member_text(to_json(plan), "period"), R"({"kind":"last_days","value":30})");
  // The 30 is still stored here, but only the rolling kind writes its value. The expected text
  // therefore has no value key at all, not a null one.
  plan.period = intel::PlanPeriod{intel::PlanPeriodKind::ThisMonth, 30};
  EXPECT_EQ(member_text(to_json(plan), "period"), R"({"kind":"this_month"})");
}

// Unset single values come out as null and unset lists as [], while the order is written even
// though there is neither a metric nor a grouping for it to act on. The whole text is compared, so
// moving a key fails the test as well.
TEST(QueryPlanJson, PlanWithoutMetricOrGroupingStillOrdered) {
  intel::QueryPlan plan;
  plan.intent = intel::QueryIntent::TopTrades;
  plan.order = intel::SortOrder::Asc;
  plan.sessions = {core::TradingSession::LondonNewYork};
  EXPECT_EQ(to_json(plan),
            R"({"intent":"top_trades","metric":null,"groupBy":null,"order":"asc","limit":null,"period":null,)"
            R"("accounts":[],"symbols":[],"sessions":["london_new_york"],"direction":null,"reductionPct":null})");
}

// Covers the two ways a question can end. In the first, answer is null and notUnderstood carries
// the message; the planner is left at its default, which is written as rules.
TEST(AskQuestionJson, NotUnderstoodNamesThePlannerAndAnAnswerWithoutTable) {
  intel::AskQuestionResult r;
  r.conversation_id = 42;
  r.question = "quanto ho perso?";
  r.not_understood = intel::NotUnderstood{"Domanda non compresa.", {"Qual è il mio win rate?"}};
  EXPECT_EQ(question_answer_json(r),
            R"({"conversationId":42,"question":"quanto ho perso?","answer":null,)"
            R"("notUnderstood":{"messageIt":"Domanda non compresa.","suggestions":["Qual è il mio win rate?"]},)"
            R"("disclosure":null,"planner":"rules","notesIt":[]})");

  // A fresh result keeps the first case's message and ids out of the second. The answer has text
  // and evidence but no table, and that must show as a null table inside the answer.
  intel::AskQuestionResult a;
  a.answer.emplace();
  a.answer->text_it = "Risultato netto: 10 USD";
  a.answer->evidence.sample_size = 3;
  a.planner = intel::Planner::LocalLlm;
  const std::string text = question_answer_json(a);
  const std::string answer = member_text(text, "answer");
  EXPECT_EQ(member_text(answer, "table"), "null");
  const std::string evidence = member_text(answer, "evidence");
  // The evidence is checked from both ends because a complete trade filter sits in the middle. Its
  // members can change without touching this test, while the keys around it stay fixed.
  EXPECT_TRUE(evidence.starts_with(R"({"sampleSize":3,"tradeKeys":[],"filter":{)")) << evidence;
  EXPECT_TRUE(evidence.ends_with(R"(},"metricId":null,"methodIt":""})")) << evidence;
  EXPECT_NE(text.find(R"("planner":"local_llm")"), std::string::npos);
}

TEST(AskQuestionJson, DisclosedPayloadIsTheDocumentSent) {
  intel::AskQuestionResult r;
  // The content holds escaped quotes and the number a trailing zero, two places where a document
  // could change if it were rewritten on its way into the answer.
  auto payload = core::json::parse(R"({"model":"llama3","messages":[{"role":"user","content":"A \"x\""}],"n":1.50})");
  ASSERT_TRUE(payload.has_value());
  r.disclosure = intel::ModelDisclosure{"http://127.0.0.1:11434/api/chat", *payload, true};
  r.planner = intel::Planner::ApiLlm;
  const std::string disclosure = member_text(question_answer_json(r), "disclosure");
  // Both trees go through the same printer, so the comparison is about the document and not its
  // spacing. A payload embedded as an escaped string would parse to a string here, print with
  // quotes around it, and differ from the object that was sent.
  auto back = core::json::parse(member_text(disclosure, "payload"));
  ASSERT_TRUE(back.has_value());
  std::string again, sent;
  core::json::print(again, *back);
  core::json::print(sent, *payload);
  EXPECT_EQ(again, sent);
}

TEST(InsightJson, MissingAndNonFiniteFiguresAreNull) {
  intel::Insight card;
  card.id = "best_hours:1";
  card.kind = intel::InsightKind::BestHours;
  // JSON has no form for NaN or infinity, so both must end as null, just like the figures left
  // unset. The finite baseline of 2.0 beside them shows that real numbers still get through.
  card.score = std::numeric_limits<double>::quiet_NaN();
  card.evidence.evidence_type = intel::EvidenceType::StatisticalTest;
  card.evidence.value = std::numeric_limits<double>::infinity();
  card.evidence.baseline = 2.0;
  card.evidence.test = "Mann-Whitney U";
  std::string out;
  const std::vector<intel::Insight> cards{card};
  write_insights(out, cards);
  EXPECT_TRUE(out.starts_with(R"([{"id":"best_hours:1","kind":"best_hours",)")) << out;
  EXPECT_TRUE(out.ends_with(R"("score":null}])")) << out;
  // Dropping the first character removes the opening bracket of the array, so that member_text
  // starts on the card object itself.
  const std::string evidence = member_text(out.substr(1), "evidence");
  EXPECT_EQ(evidence,
            R"({"evidenceType":"statistical_test","metricIt":"","value":null,"baseline":2.0,"unit":"",)"
            R"("test":"Mann-Whitney U","pValue":null,"qValue":null,"ciLow":null,"ciHigh":null,"sampleSize":0,)"
            R"("baselineSize":null})");
  EXPECT_EQ(insights_result_json({}), "[]");
}

TEST(AiStatusJson, StoredModeWrittenAsItIsAndAnUnaskedModelIsNull) {
  intel::AiStatus s;
  s.mode = "off";
  EXPECT_EQ(ai_status_json(s),
            R"({"mode":"off","apiKeyPresent":false,"localLlmEnabled":false,"localLlmReachable":null,"models":[]})");
  s.mode = "local";
  s.local_llm_enabled = true;
  // An optional holding false is not the same as an empty one. The first status never set it and
  // wrote null; here it is set, so the text must say false.
  s.local_llm_reachable = false;
  EXPECT_NE(ai_status_json(s).find(R"("localLlmReachable":false)"), std::string::npos);
}

TEST(ConversationJson, EmptyHistoryAndAnUnreadableMessage) {
  std::string out;
  write_ai_conversations(out, {});
  EXPECT_EQ(out, "[]");
  // The string still holds the [] of the first check and has to be emptied before the message list
  // is written into it.
  out.clear();
  std::vector<app::ConversationMessage> messages(1);
  // The content is left unset to stand for a message that could not be read. The row is still
  // written, with a null content, so the history keeps its place for it.
  messages[0].role = "assistant";
  messages[0].created_at = 5;
  write_ai_messages(out, messages);
  EXPECT_EQ(out, R"([{"role":"assistant","content":null,"createdAt":5}])");
}

// ---- reports

reports::ReportData summary_only() {
  // Only the summary is engaged; capital, fees, trades and the other optional sections stay empty
  // although two of them are asked for in meta. The metrics come straight from the catalogue,
  // which the methodology check in the next test relies on.
  reports::ReportData r;
  r.meta.title = "Riepilogo mensile";
  r.meta.kind = core::ReportKind::MonthlySummary;
  r.meta.sections = {core::ReportSection::Trades, core::ReportSection::Summary, core::ReportSection::Fees};
  r.summary.emplace();
  r.summary->excluded_trades = 2;
  r.methodology.metrics = engine::metric_catalogue();
  return r;
}

TEST(ReportDataJson, OnlySummaryComputedLeavesTheOtherSectionsNull) {
  const std::string text = report_data_json(summary_only());
  EXPECT_EQ(member_text(text, "summary"), R"({"metrics":[],"quality":"complete","excludedTrades":2,"notes":[]})");
  for (const char* key : {"capital", "curve", "periods", "accounts", "fees", "drawdowns", "prop", "trades"}) {
    // The search begins at the summary member because the section list before it holds the strings
    // "trades" and "fees". Looking for the name with its colon skips the "summary" in that list,
    // which is followed by a comma.
    EXPECT_EQ(member_text(text.substr(text.find("\"summary\":")), key), "null") << key;
  }
  // Breakdowns are a plain list, so having none gives [] where the optional sections give null.
  EXPECT_NE(text.find(R"("breakdowns":[],)"), std::string::npos);
  // The sections in the order asked, including those left uncomputed.
  EXPECT_NE(text.find(R"("sections":["trades","summary","fees"])"), std::string::npos);

  auto doc = core::json::parse(text);
  ASSERT_TRUE(doc.has_value());
  const core::json::Value* methodology = doc->find("methodology");
  ASSERT_NE(methodology, nullptr);
  ASSERT_TRUE(methodology->is_object());
  const core::json::Value* metrics = methodology->find("metrics");
  ASSERT_NE(metrics, nullptr);
  // The expected text is built from the catalogue by its own entry writer, so new metrics need no
  // edit here. The parsed tree adds a second check: the number of array elements must equal the
  // size of the catalogue.
  std::string catalogue;
  write_metric_entries(catalogue, engine::metric_catalogue());
  EXPECT_EQ(member_text(member_text(text, "methodology"), "metrics"), catalogue);
  EXPECT_EQ(metrics->as_array()->size(), engine::metric_catalogue().size());
}

TEST(ReportDataJson, OpenTradeRowAndAGroupWithoutRatios) {
  reports::ReportData r;
  reports::ReportTradeRow open;
  open.id = 9;
  open.status = core::TradeStatus::Open;
  open.qty = dec(150, 2);
  open.tags = {"breakout"};
  r.trades = reports::ReportTrades{{open}, 1};
  reports::ReportAccountRow row;
  row.provider = "Binance";
  row.color_slot = 3;
  row.stats.key = "acc";
  row.stats.net = dec(0, 2);
  r.accounts = std::vector<reports::ReportAccountRow>{row};
  const std::string text = report_data_json(r);
  const std::string trade = member_text(member_text(text, "trades", true), "rows");
  // An open trade has no close time, hence no duration, and both are null and not zero. The
  // quantity dec(150, 2) reads "1.50", as a string, so its scale survives.
  EXPECT_NE(trade.find(R"("status":"open","openTime":0,"closeTime":null,"durationMs":null,"qty":"1.50")"),
            std::string::npos)
      << trade;
  EXPECT_NE(trade.find(R"("outcome":null,"strategy":null,"tags":["breakout"])"), std::string::npos) << trade;
  const std::string accounts = member_text(text.substr(text.find("\"summary\":")), "accounts");
  // The colour slot is a number of its own and does not fill in the colour, which stays null. The
  // ratios below were never set and must not appear as zeros.
  EXPECT_NE(accounts.find(R"("provider":"Binance","color":null,"colorSlot":3,)"), std::string::npos) << accounts;
  EXPECT_NE(accounts.find(R"("winRate":null,"profitFactor":null,"expectancy":null)"), std::string::npos) << accounts;
}

TEST(ReportDataJson, CapitalLinesWithoutAccountIdOrUnrealizedAndAnOpenDrawdown) {
  reports::ReportData r;
  r.capital.emplace();
  r.capital->currency = "EUR";
  r.capital->deposits = dec(100000, 2);
  reports::ReportCapitalLine line;
  line.name = "Conto FTMO";
  line.kind = core::AccountKind::PropChallenge;
  line.currency = "USD";
  line.balance = dec(1000000, 2);
  r.capital->lines = {line};
  r.drawdowns.emplace();
  engine::DrawdownEpisode e;
  e.start_time = 10;
  e.trough_time = 20;
  // The episode has a start and a trough but no recovery time, which is what makes it open:
  // recoveryTime and recoveryMs are null and recovered is false.
  e.depth = dec(-2500, 2);
  r.drawdowns->episodes = {e};
  const std::string text = report_data_json(r);
  // The line sets a name, kind, currency and balance; the rest must still appear as null keys. The
  // balance dec(1000000, 2) is written "10000.00".
  EXPECT_EQ(member_text(member_text(text, "capital"), "lines"),
            R"([{"name":"Conto FTMO","kind":"prop_challenge","currency":"USD","balance":"10000.00","equity":null,)"
            R"("balanceView":null,"equityView":null,"nominalCapital":null,"asOf":null,"quality":"complete","note":null}])");
  const std::string episodes = member_text(member_text(text, "drawdowns"), "episodes", true);
  EXPECT_NE(episodes.find(R"("recoveryTime":null,)"), std::string::npos) << episodes;
  EXPECT_TRUE(episodes.ends_with(R"("recoveryMs":null,"trades":0,"recovered":false}])")) << episodes;
}

TEST(ReportDataJson, PropEntryWithoutEvaluationAndFeesUseNotes) {
  reports::ReportData r;
  // The entry is filled by position, so the order of its members matters: the nullopt is the
  // program, 2 the rules version, 77 the start of their validity, and the last {} the missing
  // evaluation.
  r.prop = std::vector<reports::ReportPropEntry>{{"Conto 1", "FTMO", std::nullopt, core::PropPhase::Funded, 2, 77, {}}};
  r.fees.emplace();
  r.fees->notes = {"Commissioni stimate"};
  const std::string text = report_data_json(r);
  EXPECT_EQ(member_text(text, "prop"),
            R"([{"accountName":"Conto 1","firmName":"FTMO","program":null,"phase":"funded","rulesVersion":2,)"
            R"("rulesValidFrom":77,"evaluation":null}])");
  EXPECT_TRUE(member_text(text, "fees").ends_with(R"("byMonth":[],"notes":["Commissioni stimate"]})"));
}

TEST(ExportResultJson, PdfWithItsSize) {
  // The size is written as a plain JSON number, without the digit separator of the source, while
  // the format is given by its code.
  EXPECT_EQ(export_result_json({"/home/u/Documenti/report.pdf", core::ExportFormat::Pdf, 48'213, "Report", 1'700'000}),
            R"({"path":"/home/u/Documenti/report.pdf","format":"pdf","bytes":48213,"title":"Report","createdAt":1700000})");
}

TEST(MonteCarloJson, LargestSeedIsExactInTheText) {
  // Exact here; a JavaScript number cannot hold it, so the interface shows it as text.
  engine::MonteCarloResult r;
  // This is 2 to the power of 64, minus 1. Passing through a signed integer or a double on the way
  // to the text would change its digits.
  r.seed = std::numeric_limits<std::uint64_t>::max();
  EXPECT_NE(monte_carlo_json(r).find(R"("seed":18446744073709551615,)"), std::string::npos);
}

}  // namespace
}  // namespace kavro::results
