// The Intelligence page's data commands: a question and its answer, the
// insight cards of a view, the trades behind an answer or a card, and the
// status of the question planners.
#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/helpers.hpp"
#include "kavro/app/intel/ai_status.hpp"
#include "kavro/app/intel/insights_request.hpp"
#include "kavro/app/intel/question_flow.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/commands/question_hooks.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/intel_results.hpp"
#include "shell/results/record.hpp"

namespace kavro::shell {

// Answers the Intelligence page by handing run_async_command three things per command: argument
// readers, a job that calls the app layer, and a writer that turns its result into JSON. Questions
// also go through question_options(), which lays the hooks returned here over the default options.
// The hooks are one static object built on first use and shared by the whole process, so a change
// affects later questions too.
QuestionHooks& question_hooks() {
  static QuestionHooks hooks;
  return hooks;
}

}  // namespace kavro::shell

namespace kavro::shell::commands {
namespace {

using app::AppContext;

// Inclusive: 200 keys pass and 201 are refused. The refusal text below spells the number out, so
// change both together.
constexpr std::size_t kMaxRelatedKeys = 200;

// Fixes the element reader, so that arg() gets a reader taking just the JSON value.
args::ReadResult<std::vector<std::string>> read_keys(const core::json::Value& v) {
  return args::read_list(v, args::read_text);
}

app::QuestionOptions question_options() {
  app::QuestionOptions o;
  const QuestionHooks& hooks = question_hooks();
  // The hook's time is copied into the lambda, so the clock stands still for this question. Unset,
  // the default clock stays.
  if (hooks.now) o.now = [now = *hooks.now] { return now; };
  // Assigned without a test, unlike the other two: the hook's value replaces the default even when
  // nobody set it.
  o.exchange.ca_file = hooks.ca_file;
  if (hooks.limit) o.exchange.limit = *hooks.limit;
  return o;
}

// One blocking job: the dataset loads and the model exchange run in turn.
void ask_question(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_view_context), opt(2, args::read_i64)}, no_checks,
      [](AppContext& ctx, std::string question, core::ViewContext view, std::optional<std::int64_t> conversation) {
        // The options are built inside the job, so the hooks are read when it runs, not when the
        // command is called.
        return app::ask_question_context(ctx, question, view, conversation, question_options());
      },
      [](const intel::AskQuestionResult& r) { return results::question_answer_json(r); });
}

void insights(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) { return app::compute_insights_for_view(ctx, view); },
      [](const std::vector<intel::Insight>& cards) { return results::insights_result_json(cards); });
}

void intel_related_trades(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, read_keys)}, no_checks,
      [](AppContext& ctx, std::vector<std::string> keys) -> std::expected<std::vector<db::Trade>, app::AppError> {
        // Checked in the job, before any read.
        if (keys.size() > kMaxRelatedKeys) {
          return std::unexpected(app::AppError::invalid_input("troppe operazioni richieste (massimo 200)"));
        }
        auto trades = app::read_related_trades(ctx, keys);
        // This read fails with a database error, which must become an AppError to fit the job's
        // return type.
        if (!trades) return std::unexpected(app::AppError::from_db(trades.error()));
        return std::move(*trades);
      },
      [](const std::vector<db::Trade>& trades) { return results::to_json(trades); });
}

void ai_status(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks, [](AppContext& ctx) { return app::compute_ai_status(ctx); },
      [](const intel::AiStatus& s) { return results::ai_status_json(s); });
}

}  // namespace

KAVRO_SHELL_ASYNC(ask_question, ask_question);
KAVRO_SHELL_ASYNC(insights, insights);
KAVRO_SHELL_ASYNC(intel_related_trades, intel_related_trades);
KAVRO_SHELL_ASYNC(ai_status, ai_status);

}  // namespace kavro::shell::commands
