// The curve and cost commands of the analysis pages.
#include <optional>
#include <tuple>

#include "kavro/app/analysis/cost_report.hpp"
#include "kavro/app/analysis/curves.hpp"
#include "kavro/app/context.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/downsample.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/analysis_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

// capital: a decimal text or a JSON number, absent or null for none; its
// sign is the body's to judge.
void drawdown_curve(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), opt(1, args::read_decimal)}, no_checks,
      [](AppContext& ctx, core::ViewContext view, std::optional<core::Decimal> capital) {
        // Today's rates convert the prop accounts' nominal capital.
        auto curve = app::build_drawdown_curve(ctx, view, capital, core::now_ms());
        // The risk page draws the curve and reads its last point: a long one
        // is sent with each stretch's extremes in amount and in percent.
        if (curve) engine::reduce_underwater_curve(curve->points);
        return curve;
      },
      results::drawdown_curve_json);
}

void account_curves(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) { return app::build_account_curves(ctx, view); },
      results::account_curves_json);
}

void cost_report(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) { return app::build_cost_report(ctx, view); },
      results::cost_report_json);
}

}  // namespace

KAVRO_SHELL_ASYNC(drawdown_curve, drawdown_curve);
KAVRO_SHELL_ASYNC(account_curves, account_curves);
KAVRO_SHELL_ASYNC(cost_report, cost_report);

}  // namespace kavro::shell::commands
