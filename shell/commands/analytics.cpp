// The dashboard, breakdown, calendar and day commands, and the demo-mode
// switch a new user tries first.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/downsample.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/analysis_results.hpp"
#include "shell/results/dashboard_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;
using app::AppError;

// The most dimensions one breakdowns call computes.
constexpr std::size_t kMaxDimensions = 20;
constexpr std::string_view kTooManyDimensions = "troppe dimensioni richieste";

void dashboard(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      // The capital and balances are as of the moment the job starts.
      [](AppContext& ctx, core::ViewContext view) {
        auto figures = app::build_dashboard(ctx, view, core::now_ms());
        // The pages draw the two curves reduced to 900 points and read no
        // more of them: a long history's curves are sent reduced the same way.
        if (figures) {
          engine::reduce_equity_curve(figures->cumulative);
          engine::reduce_drawdown_curve(figures->drawdown);
        }
        return figures;
      },
      results::dashboard_json);
}

void breakdowns(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_dimension_list)},
      // The limit is a check of the command: after the context, before the job.
      [](std::tuple<core::ViewContext, std::vector<engine::Dimension>>&& v)
          -> std::expected<std::tuple<core::ViewContext, std::vector<engine::Dimension>>, AppError> {
        if (std::get<1>(v).size() > kMaxDimensions) return std::unexpected(AppError::invalid_input(kTooManyDimensions));
        return std::move(v);
      },
      [](AppContext& ctx, core::ViewContext view, std::vector<engine::Dimension> dims) {
        return app::compute_breakdowns(ctx, view, dims);
      },
      results::breakdowns_json);
}

void calendar(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) { return app::load_pnl_calendar(ctx, view); },
      results::calendar_json);
}

void calendar_view(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_text), arg(2, args::read_text)}, no_checks,
      [](AppContext& ctx, core::ViewContext view, std::string from, std::string to) {
        return app::load_calendar_view(ctx, view, from, to, core::now_ms());
      },
      results::calendar_view_json);
}

void calendar_day(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_text)}, no_checks,
      [](AppContext& ctx, core::ViewContext view, std::string date) {
        return app::load_calendar_day(ctx, view, date, core::now_ms());
      },
      results::calendar_day_json);
}

void day_detail(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_text)}, no_checks,
      [](AppContext& ctx, core::ViewContext view, std::string date) { return app::load_day_detail(ctx, view, date); },
      results::day_detail_json);
}

// The demo bodies serialise themselves: one process-wide lock, held for a
// whole body, so a second call waits, then replaces or removes what the
// first left. The commands add nothing around them.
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
KAVRO_SHELL_ASYNC(breakdowns, breakdowns);
KAVRO_SHELL_ASYNC(calendar, calendar);
KAVRO_SHELL_ASYNC(calendar_view, calendar_view);
KAVRO_SHELL_ASYNC(calendar_day, calendar_day);
KAVRO_SHELL_ASYNC(day_detail, day_detail);
KAVRO_SHELL_ASYNC(demo_enable, demo_enable);
KAVRO_SHELL_ASYNC(demo_disable, demo_disable);

}  // namespace kavro::shell::commands
