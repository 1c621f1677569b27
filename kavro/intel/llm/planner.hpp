// The language-model planner: a question becomes a query plan by asking a
// model to make one call of the tool build_query_plan, whose parameters
// mirror the plan and offer the names the view holds. The model sees the
// question (account names replaced by neutral labels when asked) and those
// names, never a figure, and never writes the answer.
//
// The steps run in this order, and the first failure ends the model's part:
// check_planner_endpoint, build_planner_request, send_planner_request,
// parse_planner_reply, the tool-argument reader, tool_args_to_plan.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/intel/intel_records.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::intel {

// The model endpoint of one question, from the Intelligence settings.
struct PlannerConfig {
  std::string base_url;  // as stored, untrimmed
  std::string model;     // as stored
  std::optional<security::SecretString> api_key;  // hosted service only
  bool api_mode = false;  // true: hosted chat-completion form; false: local model server
  bool mask_identifiers = false;
};

using LabelMap = std::map<std::string, std::string>;  // label -> account name

struct MaskedQuestion {
  std::string question;
  std::vector<std::string> labels;  // one per account, in the accounts' order
  LabelMap label_map;
};

struct PlannerRequest {
  std::string url;
  core::json::Value body;
  LabelMap label_map;  // empty when masking is off
};

// Why the model gave no plan; display() is what the fallback note shows.
struct LlmError {
  enum class Kind { Config, Unreachable, BadResponse, NotRecognized };
  Kind kind = Kind::NotRecognized;
  std::string text;

  [[nodiscard]] std::string display() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

inline constexpr std::string_view kPlannerSystemPrompt =
    "You are the query planner of Kavro, a read-only trading analytics app. Map the user's question (Italian or "
    "English) to ONE call of the tool build_query_plan. Never compute or invent numbers, never give investment "
    "advice, never answer in text. If the question is not about analysing the user's own trading history, do not "
    "call the tool.";
inline constexpr std::chrono::milliseconds kPlannerExchangeLimit{60'000};
inline constexpr std::size_t kPlannerReplyCap = std::size_t{4} << 20;

// "Conto " and the position in bijective base 26: 0 A, 25 Z, 26 AA, 52 BA.
[[nodiscard]] std::string account_label(std::size_t position);

// Labels for every account; names replaced longest first, case ignored by
// full lower-casing, each occurrence replaced only where its byte range
// falls on character boundaries of the current text. Later (shorter) names
// are also found inside labels inserted for earlier ones.
[[nodiscard]] MaskedQuestion mask_account_labels(std::string_view question, std::span<const std::string> accounts);
// "Strategia " and the same code; journal strategies masked the same way
// (the map is label -> strategy name).
[[nodiscard]] std::string strategy_label(std::size_t position);
[[nodiscard]] MaskedQuestion mask_strategy_labels(std::string_view question, std::span<const std::string> strategies);

// The tool's parameter schema, offering the three lists in their order.
[[nodiscard]] core::json::Value build_query_plan_schema(std::span<const std::string> accounts,
                                                        std::span<const std::string> symbols,
                                                        std::span<const std::string> strategies);

[[nodiscard]] PlannerRequest build_planner_request(const PlannerConfig& config, std::string_view question,
                                                   const KnownNames& names);

// The endpoint rules on the trimmed base address and model name. The local
// model must be plain http on 127.0.0.1 or localhost, and the address must
// also read as such a URL as a whole (no user-info before the host), so that
// "http://127.0.0.1:1@evil.example/" is refused.
[[nodiscard]] std::optional<LlmError> check_planner_endpoint(const PlannerConfig& config);

// Test seams of the exchange; nothing here is ever read from settings.
struct PlannerExchangeOptions {
  std::chrono::milliseconds limit = kPlannerExchangeLimit;
  std::optional<std::string> ca_file;  // a CA bundle in place of the system's
};

// One POST on a client of its own: the whole exchange within the limit, no
// redirect followed, no proxy, no User-Agent; https only for the hosted
// service, http to loopback addresses only for the local server; a reply
// larger than kPlannerReplyCap is refused. The reply's JSON for a 2xx status.
[[nodiscard]] std::expected<core::json::Value, LlmError> send_planner_request(
    const PlannerConfig& config, const PlannerRequest& request, const PlannerExchangeOptions& options = {});

// The tool call's arguments as a JSON value.
[[nodiscard]] std::expected<core::json::Value, LlmError> parse_planner_reply(const core::json::Value& reply,
                                                                           bool api_mode);

[[nodiscard]] std::expected<QueryPlan, LlmError> tool_args_to_plan(const core::ToolArgs& args,
                                                                   const LabelMap& label_map,
                                                                   const KnownNames& names);

// The candidates, in order and unchanged, equal to a known text with ASCII
// letters folded.
[[nodiscard]] std::vector<std::string> keep_known_names(std::span<const std::string> candidates,
                                                        std::span<const std::string> known);

// The standard reason phrase of a status, "<unknown status code>" if none.
[[nodiscard]] std::string_view http_reason_phrase(long status);

// The fallback note for an error, safe to store and show: every occurrence
// of the key becomes "<redacted>", then the usual secret redaction.
[[nodiscard]] std::string planner_fallback_note(const LlmError& error, const PlannerConfig& config);

}  // namespace kavro::intel
