// The risk pages' commands: the Monte Carlo resampling, the risk report, the
// portfolio of the view's accounts and the statistics report. Each reads its
// arguments, runs its body on the blocking pool and answers the body's
// record as JSON; every range check is the body's.
#include <optional>
#include <string>
#include <tuple>

#include "kavro/app/analysis/monte_carlo_request.hpp"
#include "kavro/app/analysis/portfolio.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/analysis/stats_report.hpp"
#include "kavro/app/context.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/time.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/risk_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

// `options` must be present and an object; its fields take their defaults.
const auto monte_carlo_options = [](const Call& call) {
  return args::monte_carlo_options_arg(call.name(), call.payload());
};
// `ruin` absent or null: no simulation.
const auto ruin_options = [](const Call& call) { return args::ruin_options_arg(call.name(), call.payload()); };

void monte_carlo(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), monte_carlo_options}, no_checks,
      [](AppContext& ctx, core::ViewContext view, core::MonteCarloOptions options) {
        return app::run_monte_carlo_for_view(ctx, view, options);
      },
      [](const engine::MonteCarloResult& r) { return results::monte_carlo_json(r); });
}

void risk_report(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), key_opt("capital", args::read_decimal), ruin_options},
      no_checks,
      // Positions are valued as of the moment the job starts.
      [](AppContext& ctx, core::ViewContext view, std::optional<core::Decimal> capital,
         std::optional<core::RiskOfRuinOptions> ruin) {
        return app::build_risk_report(ctx, view, capital, ruin, core::now_ms());
      },
      [](const app::RiskReport& r) { return results::risk_report_json(r); });
}

void portfolio(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) { return app::build_portfolio_report(ctx, view, core::now_ms()); },
      [](const engine::PortfolioResult& r) { return results::portfolio_json(r); });
}

// The defaults stand in for a missing or null `options` as a whole; an
// object lacking a field is an argument error.
void stats_report(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), key_opt("options", args::read_stats_options)},
      [](std::tuple<core::ViewContext, std::optional<core::StatsOptions>>&& v)
          -> std::expected<std::tuple<core::ViewContext, core::StatsOptions>, app::AppError> {
        return std::tuple{std::move(std::get<0>(v)), std::get<1>(v).value_or(app::kDefaultStatsOptions)};
      },
      [](AppContext& ctx, core::ViewContext view, core::StatsOptions options) {
        return app::build_stats_report(ctx, view, options);
      },
      [](const app::StatsReport& r) { return results::stats_report_json(r); });
}

}  // namespace

KAVRO_SHELL_ASYNC(monte_carlo, monte_carlo);
KAVRO_SHELL_ASYNC(risk_report, risk_report);
KAVRO_SHELL_ASYNC(portfolio, portfolio);
KAVRO_SHELL_ASYNC(stats_report, stats_report);

}  // namespace kavro::shell::commands
