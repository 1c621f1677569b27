// The Monte Carlo request body: the view's converted trades through the
// seeded resampling, with the request's bound on paths checked first and
// the engine's errors as invalid_input.
#pragma once

#include <expected>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/engine/risk/engine_error.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"

namespace kavro::app {

inline constexpr std::uint32_t kMaxMonteCarloPaths = 50'000;

// "Dati insufficienti: …" / "Parametro non valido: …" as invalid_input.
[[nodiscard]] AppError engine_error_to_app(const engine::EngineError& e);
// A figure beyond the decimal range: internal "attività interrotta: overflow
// nel calcolo decimale", as a job that could not finish.
[[nodiscard]] AppError overflow_to_app(const engine::DecimalOverflowError& e);

[[nodiscard]] std::expected<engine::MonteCarloResult, AppError> run_monte_carlo_for_view(
    AppContext& ctx, const core::ViewContext& view, const core::MonteCarloOptions& options);

}  // namespace kavro::app
