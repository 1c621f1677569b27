// The JSON of the intelligence results: the answer to a question, the
// insight cards, the language-model status, the stored conversations and
// their messages, and the metric catalogue entries (also the metrics of a
// report's methodology). Filters are the shared TradeFilter, written by its
// own codec; the disclosed request body and the stored message contents are
// documents, written unchanged.
#pragma once

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/intel/intel_records.hpp"
#include "shell/results/system_results.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// A named period is its kind alone; the rolling period adds its days.
template <>
struct Record<intel::PlanPeriod> {
  using T = intel::PlanPeriod;
  static constexpr std::string_view name = "PlanPeriod";
  // Both keys are listed here, but write() spells them again by hand. A key that is renamed or
  // added has to be changed in both places.
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("value", &T::value)};
  static void write(std::string& out, const T& v) {
    out.push_back('{');
    Members m(out);
    write_member(m, "kind", v.kind);
    // For a named period the key is left out altogether, neither null nor 0, so a reader must look
    // at kind before it asks for value.
    if (v.kind == intel::PlanPeriodKind::LastDays) write_member(m, "value", v.value);
    out.push_back('}');
  }
};

// The plan a question was turned into, nested in QuestionAnswer under plan. Its period follows the
// PlanPeriod record above, so the value key inside it may be missing while the plan's own keys are
// fixed by this table.
template <>
struct Record<intel::QueryPlan> {
  using T = intel::QueryPlan;
  static constexpr std::string_view name = "QueryPlan";
  static constexpr auto fields = std::tuple{
      field("intent", &T::intent),
      field("metric", &T::metric),
      field("groupBy", &T::group_by),
      field("order", &T::order),
      field("limit", &T::limit),
      field("period", &T::period),
      field("accounts", &T::accounts),
      field("symbols", &T::symbols),
      field("sessions", &T::sessions),
      field("direction", &T::direction),
      field("reductionPct", &T::reduction_pct),
  };
};

// The column headings are not repeated in the row: they stand once in AnswerTable, under columns.
// Beside its cells a row has a tradeKey and a filter of its own, apart from the filter in the
// answer's evidence.
template <>
struct Record<intel::AnswerRow> {
  using T = intel::AnswerRow;
  static constexpr std::string_view name = "AnswerRow";
  static constexpr auto fields =
      std::tuple{field("cells", &T::cells), field("tradeKey", &T::trade_key), field("filter", &T::filter)};
};

// Columns come before rows in the text, so the headings are known by the time the first row is
// read.
template <>
struct Record<intel::AnswerTable> {
  using T = intel::AnswerTable;
  static constexpr std::string_view name = "AnswerTable";
  static constexpr auto fields = std::tuple{field("columns", &T::columns), field("rows", &T::rows)};
};

// A different shape from InsightEvidence below, although both are written under the key evidence
// in their parents. Here the metric is given as metricId and the trades are listed as tradeKeys; a
// reader must know which parent it is in.
template <>
struct Record<intel::AnswerEvidence> {
  using T = intel::AnswerEvidence;
  static constexpr std::string_view name = "AnswerEvidence";
  static constexpr auto fields = std::tuple{
      field("sampleSize", &T::sample_size), field("tradeKeys", &T::trade_keys), field("filter", &T::filter),
      field("metricId", &T::metric_id),     field("methodIt", &T::method_it),
  };
};

// The evidence behind an insight. The figure and its baseline have a sample size each, sampleSize
// and baselineSize. pValue and qValue are separate keys, as are the two ends of the interval,
// ciLow and ciHigh, so nothing has to be split out of a text.
template <>
struct Record<intel::InsightEvidence> {
  using T = intel::InsightEvidence;
  static constexpr std::string_view name = "InsightEvidence";
  static constexpr auto fields = std::tuple{
      field("evidenceType", &T::evidence_type),
      field("metricIt", &T::metric_it),
      field("value", &T::value),
      field("baseline", &T::baseline),
      field("unit", &T::unit),
      field("test", &T::test),
      field("pValue", &T::p_value),
      field("qValue", &T::q_value),
      field("ciLow", &T::ci_low),
      field("ciHigh", &T::ci_high),
      field("sampleSize", &T::sample_size),
      field("baselineSize", &T::baseline_size),
  };
};

// The shape of one card wherever insights are written, so a key changed here changes the array of
// write_insights as well as the text of insights_result_json. The card's sampleSize is its own
// member and is not taken from the evidence by this table.
template <>
struct Record<intel::Insight> {
  using T = intel::Insight;
  static constexpr std::string_view name = "Insight";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("kind", &T::kind),
      field("titleIt", &T::title_it),
      field("descriptionIt", &T::description_it),
      field("accounts", &T::accounts),
      field("periodFrom", &T::period_from),
      field("periodTo", &T::period_to),
      field("sampleSize", &T::sample_size),
      field("evidence", &T::evidence),
      field("reliability", &T::reliability),
      field("limitationsIt", &T::limitations_it),
      field("relatedTradeKeys", &T::related_trade_keys),
      field("filter", &T::filter),
      field("score", &T::score),
  };
};

// The answer proper, nested in AskQuestionResult under answer. Its notesIt is separate from the
// notesIt of the outer object, and this record does not merge the two.
template <>
struct Record<intel::QuestionAnswer> {
  using T = intel::QuestionAnswer;
  static constexpr std::string_view name = "QuestionAnswer";
  static constexpr auto fields = std::tuple{
      field("plan", &T::plan),
      field("textIt", &T::text_it),
      field("table", &T::table),
      field("evidence", &T::evidence),
      field("hypothetical", &T::hypothetical),
      field("notesIt", &T::notes_it),
      field("insights", &T::insights),
  };
};

// The counterpart of QuestionAnswer: a message and suggestions in place of a plan and a table.
template <>
struct Record<intel::NotUnderstood> {
  using T = intel::NotUnderstood;
  static constexpr std::string_view name = "NotUnderstood";
  static constexpr auto fields = std::tuple{field("messageIt", &T::message_it), field("suggestions", &T::suggestions)};
};

// Nested in AskQuestionResult under disclosure. The payload has to stay as it is held, since it is
// there to show the body of the request; masked is a key beside it and changes nothing in how the
// payload is written.
template <>
struct Record<intel::ModelDisclosure> {
  using T = intel::ModelDisclosure;
  static constexpr std::string_view name = "ModelDisclosure";
  static constexpr auto fields =
      std::tuple{field("endpoint", &T::endpoint), field("payload", &T::payload), field("masked", &T::masked)};
};

// The outermost object of question_answer_json. answer and notUnderstood are two separate keys,
// and this table does not make one exclude the other: which of them is filled is settled before
// the result gets here.
template <>
struct Record<intel::AskQuestionResult> {
  using T = intel::AskQuestionResult;
  static constexpr std::string_view name = "AskQuestionResult";
  static constexpr auto fields = std::tuple{
      field("conversationId", &T::conversation_id),
      field("question", &T::question),
      field("answer", &T::answer),
      field("notUnderstood", &T::not_understood),
      field("disclosure", &T::disclosure),
      field("planner", &T::planner),
      field("notesIt", &T::notes_it),
  };
};

// For the API key this carries a presence entry and not the key itself. Keep it so when adding
// members, since the text goes out as a result. Whether the local model is enabled and whether it
// can be reached are two separate keys.
template <>
struct Record<intel::AiStatus> {
  using T = intel::AiStatus;
  static constexpr std::string_view name = "AiStatus";
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("apiKeyPresent", &T::api_key_present),
      field("localLlmEnabled", &T::local_llm_enabled),
      field("localLlmReachable", &T::local_llm_reachable),
      field("models", &T::models),
  };
};

// Returns one whole object, not an array.
[[nodiscard]] std::string question_answer_json(const intel::AskQuestionResult& v);
// A JSON array of cards, in the generator's order.
void write_insights(std::string& out, std::span<const intel::Insight> insights);
// The same array as write_insights, in a string of its own; use write_insights when the cards
// belong inside a text already begun.
[[nodiscard]] std::string insights_result_json(std::span<const intel::Insight> insights);
// Writes the status as given and checks nothing itself, so reachability must be settled by the
// caller beforehand.
[[nodiscard]] std::string ai_status_json(const intel::AiStatus& v);
// Newest first as listed; [] for an empty history.
void write_ai_conversations(std::string& out, std::span<const app::ConversationSummary> conversations);
// Appends the messages as an array in the order of the span; no sorting is done here.
void write_ai_messages(std::string& out, std::span<const app::ConversationMessage> messages);
// One entry per catalogue metric, in catalogue order.
void write_metric_entries(std::string& out, std::span<const engine::MetricDef> metrics);

}  // namespace kavro::results
