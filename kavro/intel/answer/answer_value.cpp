/*
 * Turns the answer records into JSON value trees from the bottom up. Small helpers at the top
 * convert strings, lists, optionals, doubles and enum codes, and the record converters assemble
 * objects from them. answer_to_value is the widest entry point: it nests the plan, table, evidence
 * and insight cards, while not_understood_to_value covers the reply without an answer. The
 * functions keep no state and read their arguments through const references, so the records stay
 * unchanged and calls need no particular order.
 */
#include "kavro/intel/answer/answer_value.hpp"

#include <cmath>
#include <span>
#include <string>

#include "kavro/core/enums.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/intel/query/plan_value.hpp"

namespace kavro::intel {
namespace {

namespace json = core::json;

// Takes its string by value: a field passed in is copied once and then moved into the tree, which
// therefore owns its text.
json::Value text(std::string s) { return json::Value::string(std::move(s)); }

// Keeps the order of the list and any duplicates. An empty list becomes an empty array, not null.
json::Value texts(std::span<const std::string> list) {
  json::Array a;
  a.reserve(list.size());
  for (const std::string& s : list) a.push_back(json::Value::string(s));
  return json::Value::array(std::move(a));
}

// Tests presence, not content, so a present but empty string stays a string and only an absent one
// becomes null.
json::Value optional_text(const std::optional<std::string>& v) { return v ? text(*v) : json::Value::null(); }

// JSON has no notation for NaN or infinity, so these must be caught here before they reach the
// tree.
json::Value real(double v) { return std::isfinite(v) ? json::Value::floating(v) : json::Value::null(); }

// A present value still passes through real, so 0.0 stays a number while both an absent value and
// a present NaN end as null.
json::Value optional_real(const std::optional<double>& v) { return v ? real(*v) : json::Value::null(); }

// Works for an enum type that has a core::as_str overload. The returned view is copied into a
// string because the tree needs its own text.
template <class E>
json::Value code(E v) {
  return text(std::string(core::as_str(v)));
}

}  // namespace

std::string_view query_intent_code(QueryIntent v) { return core::as_str(v); }
std::string_view query_metric_code(PlanMetric v) { return core::as_str(v); }
std::string_view query_group_by_code(PlanGroupBy v) { return core::as_str(v); }
std::string_view insight_kind_code(InsightKind v) { return core::as_str(v); }
std::string_view reliability_code(Reliability v) { return core::as_str(v); }

json::Value query_plan_to_value(const QueryPlan& plan) { return plan_to_value(plan); }

json::Value query_period_to_value(const PlanPeriod& period) {
  json::Object p;
  p.insert("kind", code(period.kind));
  // Here the key is left out instead of being set to null. LastDays with 30 gives both "kind" and
  // "value": 30; another kind gives "kind" alone, whatever period.value holds.
  if (period.kind == PlanPeriodKind::LastDays) p.insert("value", json::Value::unsigned_integer(period.value));
  return json::Value::object(std::move(p));
}

json::Value trade_filter_to_value(const core::TradeFilter& filter) {
  // The filter's own writer fixes every key and value form (decimals with
  // their scale, ids as lower-case text); its text read back is the tree.
  auto tree = json::parse(core::trade_filter_to_json(filter));
  // The parse result must be tested before it is dereferenced; a failed parse gives null. On
  // success the tree is moved out, which avoids copying it.
  return tree ? std::move(*tree) : json::Value::null();
}

json::Value answer_row_to_value(const AnswerRow& row) {
  json::Object o;
  o.insert("cells", texts(row.cells));
  o.insert("tradeKey", optional_text(row.trade_key));
  // The filter is optional in a row, unlike in the evidence and the insight card, where it is
  // always converted.
  o.insert("filter", row.filter ? trade_filter_to_value(*row.filter) : json::Value::null());
  return json::Value::object(std::move(o));
}

json::Value answer_table_to_value(const AnswerTable& table) {
  json::Object o;
  o.insert("columns", texts(table.columns));
  json::Array rows;
  rows.reserve(table.rows.size());
  // Rows are appended in table order, so row order in the tree is the order in the record. A table
  // without rows still gives an empty "rows" array.
  for (const AnswerRow& r : table.rows) rows.push_back(answer_row_to_value(r));
  o.insert("rows", json::Value::array(std::move(rows)));
  return json::Value::object(std::move(o));
}

json::Value answer_evidence_to_value(const AnswerEvidence& evidence) {
  json::Object o;
  o.insert("sampleSize", json::Value::unsigned_integer(evidence.sample_size));
  o.insert("tradeKeys", texts(evidence.trade_keys));
  o.insert("filter", trade_filter_to_value(evidence.filter));
  o.insert("metricId", optional_text(evidence.metric_id));
  o.insert("methodIt", text(evidence.method_it));
  return json::Value::object(std::move(o));
}

json::Value insight_evidence_to_value(const InsightEvidence& e) {
  json::Object o;
  o.insert("evidenceType", code(e.evidence_type));
  o.insert("metricIt", text(e.metric_it));
  // The statistical figures are optional one by one. With ci_low at 0.2 and ci_high infinite,
  // "ciLow" is 0.2 and "ciHigh" is null, so a reader must handle each bound separately.
  o.insert("value", optional_real(e.value));
  o.insert("baseline", optional_real(e.baseline));
  o.insert("unit", text(e.unit));
  o.insert("test", optional_text(e.test));
  o.insert("pValue", optional_real(e.p_value));
  o.insert("qValue", optional_real(e.q_value));
  o.insert("ciLow", optional_real(e.ci_low));
  o.insert("ciHigh", optional_real(e.ci_high));
  o.insert("sampleSize", json::Value::unsigned_integer(e.sample_size));
  // The test is for presence, so a baseline size of 0 is written as 0 and only a missing one as
  // null.
  o.insert("baselineSize", e.baseline_size ? json::Value::unsigned_integer(*e.baseline_size) : json::Value::null());
  return json::Value::object(std::move(o));
}

json::Value insight_to_value(const Insight& card) {
  json::Object o;
  o.insert("id", text(card.id));
  // Goes through the public code function, so the card and direct callers of insight_kind_code get
  // the same spelling.
  o.insert("kind", text(std::string(insight_kind_code(card.kind))));
  o.insert("titleIt", text(card.title_it));
  o.insert("descriptionIt", text(card.description_it));
  o.insert("accounts", texts(card.accounts));
  // The two period ends are independent: either can be null while the other is set, and a present
  // 0 stays 0.
  o.insert("periodFrom", card.period_from ? json::Value::integer(*card.period_from) : json::Value::null());
  o.insert("periodTo", card.period_to ? json::Value::integer(*card.period_to) : json::Value::null());
  o.insert("sampleSize", json::Value::unsigned_integer(card.sample_size));
  o.insert("evidence", insight_evidence_to_value(card.evidence));
  o.insert("reliability", text(std::string(reliability_code(card.reliability))));
  o.insert("limitationsIt", texts(card.limitations_it));
  o.insert("relatedTradeKeys", texts(card.related_trade_keys));
  o.insert("filter", trade_filter_to_value(card.filter));
  o.insert("score", real(card.score));
  return json::Value::object(std::move(o));
}

json::Value answer_to_value(const QuestionAnswer& answer) {
  json::Object o;
  o.insert("plan", query_plan_to_value(answer.plan));
  o.insert("textIt", text(answer.text_it));
  // Null means the answer has no table; a table that exists but is empty is still an object with
  // its two arrays.
  o.insert("table", answer.table ? answer_table_to_value(*answer.table) : json::Value::null());
  o.insert("evidence", answer_evidence_to_value(answer.evidence));
  o.insert("hypothetical", json::Value::boolean(answer.hypothetical));
  o.insert("notesIt", texts(answer.notes_it));
  json::Array cards;
  cards.reserve(answer.insights.size());
  for (const Insight& c : answer.insights) cards.push_back(insight_to_value(c));
  o.insert("insights", json::Value::array(std::move(cards)));
  return json::Value::object(std::move(o));
}

json::Value not_understood_to_value(const NotUnderstood& reply) {
  json::Object o;
  o.insert("messageIt", text(reply.message_it));
  o.insert("suggestions", texts(reply.suggestions));
  return json::Value::object(std::move(o));
}

}  // namespace kavro::intel
