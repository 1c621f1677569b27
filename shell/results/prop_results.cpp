/*
 * Turns one evaluation or the overview list into JSON text through to_json, driven by the header's
 * Record specializations.
 */
#include "shell/results/prop_results.hpp"

namespace kavro::results {

std::string prop_evaluation_json(const std::optional<engine::PropEvaluation>& evaluation) {
  return to_json(evaluation);
}

std::string prop_overview_json(const std::vector<app::PropOverviewEntry>& entries) { return to_json(entries); }

}  // namespace kavro::results
