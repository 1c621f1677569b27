// Seeded Monte Carlo resampling of closed trade results into equity paths:
// percentile bands along the path, final equity, largest drawdown and three
// probabilities. The same samples, options and seed give the same result
// bit for bit on every machine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/codec/command_records.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/risk/engine_error.hpp"
#include "kavro/engine/series.hpp"

namespace kavro::engine {

struct MonteCarloBand {
  std::uint32_t step = 0;
  double p5 = 0, p25 = 0, p50 = 0, p75 = 0, p95 = 0;
};

struct MonteCarloResult {
  core::McSource source = core::McSource::NetPnl;
  std::uint32_t paths = 0;
  std::uint32_t trades_per_path = 0;
  std::uint32_t sample_size = 0;
  std::uint64_t seed = 0;
  double start_equity = 0;
  std::vector<MonteCarloBand> bands;
  PercentileBands final_equity;
  PercentileBands max_drawdown;
  std::optional<PercentileBands> max_drawdown_pct;
  Histogram max_drawdown_histogram;
  double prob_loss = 0;
  std::optional<double> prob_drawdown_threshold;
  std::optional<double> prob_drawdown_threshold_pct;
  core::DataQuality quality = core::DataQuality::Complete;
  std::string methodology_it;
  std::vector<std::string> limits_it;
  // Closed trades of the view left out of the sample for want of a rate.
  std::uint32_t excluded_trades = 0;
  std::vector<MissingRate> missing_rates;
};

inline constexpr std::uint32_t kMinSimulationSamples = 10;
inline constexpr std::uint64_t kMaxSimulationDraws = 2'000'000'000;

// The four assumptions every resampling result carries.
[[nodiscard]] std::vector<std::string> monte_carlo_assumptions();

// The closed trades with a result, by close time then trade id.
[[nodiscard]] std::vector<const AnalysisTrade*> closed_with_result(std::span<const AnalysisTrade> trades);

// Checkpoint steps for M trades per path: every step up to 250, else 250
// evenly spaced steps ending at M.
[[nodiscard]] std::vector<std::uint32_t> monte_carlo_checkpoints(std::uint32_t m);

// How a simulation may spread its paths over threads. Path p always takes
// draws p × M .. p × M + M − 1 of the seed's one stream, so the result is
// the same bit for bit however it runs.
struct SimulationRun {
  TaskSpawner spawn;                // none: threads of its own
  std::optional<unsigned> helpers;  // other threads at most; none: the machine's, up to 11
  std::uint64_t parallel_from_draws = std::uint64_t{1} << 22;  // smaller jobs run on the caller alone
  std::uint64_t round_draws = std::uint64_t{1} << 28;          // draws placed per counting round
};

// Stops part way when its caller has gone inside an abandonable computation
// (kavro/core/cancel.hpp); the caller then throws the result away.
[[nodiscard]] std::expected<MonteCarloResult, EngineError> simulate_equity_paths(
    std::span<const double> values, const core::MonteCarloOptions& options, const SimulationRun& run = {});
[[nodiscard]] std::expected<MonteCarloResult, EngineError> run_monte_carlo(std::span<const AnalysisTrade> trades,
                                                                           const core::MonteCarloOptions& options,
                                                                           const SimulationRun& run = {});

// The result as the interface receives it (keys in their order, non-finite
// numbers as null).
void write_monte_carlo_json(std::string& out, const MonteCarloResult& r);

}  // namespace kavro::engine
