// The risk report of a view: drawdown episodes and their durations, streaks,
// tail figures, concentration, the exposure of the open positions, the R
// distribution and, when asked, the risk of ruin or the reason it was not
// simulated. The risk report body fills it; the result writer only writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/risk/exposure.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/risk/tail_concentration.hpp"

namespace kavro::app {

struct RiskReport {
  std::string currency;
  std::optional<core::Decimal> capital_base;
  std::optional<std::string> capital_base_note;
  std::vector<engine::DrawdownEpisode> episodes;
  engine::DrawdownDurationStats duration_stats;
  engine::StreakStats streaks;
  engine::TailMetrics tail;
  engine::ConcentrationStats concentration_symbol;
  engine::ConcentrationStats concentration_account;
  engine::Exposure exposure;
  engine::RDistribution r_distribution;
  std::optional<engine::RiskOfRuinResult> risk_of_ruin;
  std::optional<std::string> risk_of_ruin_error;
  // The view's closed trades left out of every figure above for want of a
  // rate, and the rates they lacked.
  std::uint32_t excluded_trades = 0;
  std::vector<engine::MissingRate> missing_rates;
};

}  // namespace kavro::app
