/*
 * Writes the dashboard's figures as JSON text, by the records in its header.
 */
#include "shell/results/dashboard_results.hpp"

namespace kavro::results {

std::string dashboard_json(const capital::DashboardFigures& v) { return to_json(v); }

}  // namespace kavro::results
