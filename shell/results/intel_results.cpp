/*
 * Writes the intelligence results as JSON. The functions returning a string build a complete text,
 * while the write_ functions append an array to the caller's buffer, so that it can form part of a
 * larger document. insights_result_json is built on write_insights, so both give the same cards.
 */
#include "shell/results/intel_results.hpp"

namespace kavro::results {

std::string question_answer_json(const intel::AskQuestionResult& v) {
  std::string out;
  // Just a starting capacity; longer text makes the string grow.
  out.reserve(128);
  write_record(out, v);
  return out;
}

void write_insights(std::string& out, std::span<const intel::Insight> insights) { write_value(out, insights); }

std::string insights_result_json(std::span<const intel::Insight> insights) {
  std::string out;
  out.reserve(128);
  write_insights(out, insights);
  return out;
}

std::string ai_status_json(const intel::AiStatus& v) {
  std::string out;
  out.reserve(128);
  write_record(out, v);
  return out;
}

void write_ai_conversations(std::string& out, std::span<const app::ConversationSummary> conversations) {
  write_value(out, conversations);
}

void write_ai_messages(std::string& out, std::span<const app::ConversationMessage> messages) {
  write_value(out, messages);
}

void write_metric_entries(std::string& out, std::span<const engine::MetricDef> metrics) { write_value(out, metrics); }

}  // namespace kavro::results
