// The question flow behind ask_question: the question is checked, the view's
// data loaded, a planner (the keyword interpreter, or a language model with
// the interpreter as fallback) turns it into a plan, the plan's period
// becomes a window, the answer builder runs on that window's data and the
// exchange is stored in a conversation before the result goes back.
// Blocking (two dataset loads, maybe a model exchange): run it on a
// blocking thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/capital/view_dataset.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/intel/intel_records.hpp"
#include "kavro/intel/llm/planner.hpp"
#include "kavro/intel/query/interpreter.hpp"

namespace kavro::app {

inline constexpr std::size_t kMaxQuestionChars = 1000;
inline constexpr std::size_t kConversationTitleChars = 80;

struct PeriodWindow {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;  // the start of the day after the last day
  std::string label;
};

// Local midnights in the zone; weeks begin on Monday; the current week,
// month and year end with today.
[[nodiscard]] PeriodWindow resolve_period_window(const intel::PlanPeriod& period, const core::TimeZone& zone,
                                                 std::int64_t now);

// Account names in the dataset's order; symbols and journal strategies
// sorted by bytes, repeats removed.
[[nodiscard]] intel::KnownNames known_names_of(const capital::ViewDataset& dataset);

// None: the keyword interpreter answers. Mode "api" needs a stored key
// (else "config"); any other mode uses the local model when it is enabled.
[[nodiscard]] std::expected<std::optional<intel::PlannerConfig>, AppError> pick_planner(AppContext& ctx);

// Test seams; production uses the defaults.
struct QuestionOptions {
  std::function<std::int64_t()> now = core::now_ms;  // read for the window and for the store
  intel::PlannerExchangeOptions exchange;
};

[[nodiscard]] std::expected<intel::AskQuestionResult, AppError> ask_question_context(
    AppContext& ctx, std::string_view question, const core::ViewContext& view,
    std::optional<std::int64_t> conversation, const QuestionOptions& options = {});

}  // namespace kavro::app
