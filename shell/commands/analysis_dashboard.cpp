// The dashboard and the demo-mode switch: the first pages a new user sees.
#include <cstdint>
#include <string>
#include <tuple>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/core/time.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/dashboard_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

void dashboard(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      // The capital and balances are as of the moment the job starts.
      [](AppContext& ctx, core::ViewContext view) { return app::build_dashboard(ctx, view, core::now_ms()); },
      [](const capital::DashboardFigures& r) { return results::dashboard_json(r); });
}

// The demo bodies run one at a time under their own lock: a second call
// waits, then replaces or removes the whole set.
void demo_enable(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](AppContext& ctx) { return app::demo::generate_demo_data(ctx, core::now_ms()); },
      [](const std::uint64_t& executions) { return std::to_string(executions); });
}

void demo_disable(Call& call) {
  run_async_command(call, std::tuple{}, no_checks, [](AppContext& ctx) { return app::demo::disable_demo(ctx); },
                    null_result);
}

}  // namespace

KAVRO_SHELL_ASYNC(dashboard, dashboard);
KAVRO_SHELL_ASYNC(demo_enable, demo_enable);
KAVRO_SHELL_ASYNC(demo_disable, demo_disable);

}  // namespace kavro::shell::commands
