// The prop-firm commands: one account's challenge evaluation and the
// overview of every prop-firm account (on the blocking pool), and the
// synchronous save of a new rule-set version.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/prop/prop.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/prop_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

void prop_evaluation(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)},
      [](std::tuple<std::string>&& values) -> std::expected<std::tuple<core::Uuid>, app::AppError> {
        auto id = parse_id_arg(std::get<0>(values));
        if (!id) return std::unexpected(id.error());
        return std::tuple{*id};
      },
      // The evaluation is as of the moment the job runs.
      [](AppContext& ctx, core::Uuid account) { return app::evaluate_account_prop(ctx, account); },
      [](const std::optional<engine::PropEvaluation>& r) { return results::prop_evaluation_json(r); });
}

// The view is read (a malformed one is refused) but does not narrow the
// overview: it always covers every prop-firm account.
void prop_overview(Call& call) {
  run_async_command(
      call, std::tuple{opt(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, std::optional<core::ViewContext>) { return app::build_prop_overview(ctx); },
      [](const std::vector<app::PropOverviewEntry>& r) { return results::prop_overview_json(r); });
}

Outcome save_prop_rules(Call& call) {
  KAVRO_TRY_ARG(auto rules, call.arg(0, args::read_prop_rules_args));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto stored, app::save_account_prop_rules(*ctx, rules));
  return Outcome::value(results::to_json(stored));
}

}  // namespace

KAVRO_SHELL_ASYNC(prop_evaluation, prop_evaluation);
KAVRO_SHELL_ASYNC(prop_overview, prop_overview);
KAVRO_SHELL_SYNC(save_prop_rules, save_prop_rules);

}  // namespace kavro::shell::commands
