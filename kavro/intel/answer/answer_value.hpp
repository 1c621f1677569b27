// The stored form of an answer: value trees whose objects print their keys
// in byte order, every key present, absent or non-finite values as null.
// The same keys and values as the ask_question result writes in record
// order.
#pragma once

#include <string_view>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::intel {

[[nodiscard]] core::json::Value answer_to_value(const QuestionAnswer& answer);
[[nodiscard]] core::json::Value not_understood_to_value(const NotUnderstood& reply);
[[nodiscard]] core::json::Value query_plan_to_value(const QueryPlan& plan);
[[nodiscard]] core::json::Value query_period_to_value(const PlanPeriod& period);
[[nodiscard]] core::json::Value answer_evidence_to_value(const AnswerEvidence& evidence);
[[nodiscard]] core::json::Value answer_table_to_value(const AnswerTable& table);
[[nodiscard]] core::json::Value answer_row_to_value(const AnswerRow& row);
// All 33 keys, decimals with every digit of their scale.
[[nodiscard]] core::json::Value trade_filter_to_value(const core::TradeFilter& filter);
[[nodiscard]] core::json::Value insight_to_value(const Insight& card);
[[nodiscard]] core::json::Value insight_evidence_to_value(const InsightEvidence& evidence);

[[nodiscard]] std::string_view query_intent_code(QueryIntent v);
[[nodiscard]] std::string_view query_metric_code(PlanMetric v);
[[nodiscard]] std::string_view query_group_by_code(PlanGroupBy v);
[[nodiscard]] std::string_view insight_kind_code(InsightKind v);
[[nodiscard]] std::string_view reliability_code(Reliability v);

}  // namespace kavro::intel
