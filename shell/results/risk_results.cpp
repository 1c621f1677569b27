/*
 * Turns the risk, portfolio, Monte Carlo and statistics results into JSON texts, through the
 * record tables or, for Monte Carlo, directly through the engine's writer.
 */
#include "shell/results/risk_results.hpp"

namespace kavro::results {

std::string risk_report_json(const app::RiskReport& v) { return to_json(v); }
std::string portfolio_json(const engine::PortfolioResult& v) { return to_json(v); }

std::string monte_carlo_json(const engine::MonteCarloResult& v) {
  std::string out;
  engine::write_monte_carlo_json(out, v);
  return out;
}

std::string stats_report_json(const app::StatsReport& v) { return to_json(v); }

}  // namespace kavro::results
