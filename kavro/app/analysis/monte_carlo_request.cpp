/*
 * Runs the Monte Carlo simulation over a view's converted trades, spreading the paths over the
 * blocking pool when there is one. The two error translators at the top keep input problems apart
 * from arithmetic overflow.
 */
#include "kavro/app/analysis/monte_carlo_request.hpp"

#include "kavro/app/analysis/pool_spawner.hpp"
#include "kavro/app/analysis/view_dataset.hpp"

namespace kavro::app {

AppError engine_error_to_app(const engine::EngineError& e) { return AppError::invalid_input(e.text()); }

// The error object carries nothing that is used here; the text is fixed.
AppError overflow_to_app(const engine::DecimalOverflowError&) {
  return AppError::internal(std::string("attività interrotta: ") + std::string(engine::DecimalOverflowError::kText));
}

std::expected<engine::MonteCarloResult, AppError> run_monte_carlo_for_view(AppContext& ctx,
                                                                         const core::ViewContext& view,
                                                                         const core::MonteCarloOptions& options) {
  // Checked before anything is loaded.
  if (options.paths == 0 || options.paths > kMaxMonteCarloPaths) {
    // Both ends are allowed: 1 and 50,000 pass, 0 and 50,001 are refused.
    return std::unexpected(AppError::invalid_input("numero di simulazioni: 1–50.000"));
  }
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  engine::SimulationRun run;
  run.spawn = blocking_pool_spawner(ctx);
  auto r = engine::run_monte_carlo((*dataset)->converted, options, run);
  if (!r) return std::unexpected(engine_error_to_app(r.error()));
  return std::move(*r);
}

}  // namespace kavro::app
