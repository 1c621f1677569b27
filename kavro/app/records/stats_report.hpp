// The statistics report of a view: confidence intervals of the expectancy,
// the profit factor and the win rate, the same per strategy, rolling
// figures, three histograms, the dispersion of results and the duration
// table. The analysis body fills it from the engine's statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stat_tests.hpp"

namespace kavro::app {

struct StrategyStats {
  std::string key;
  std::string label;
  engine::BreakdownGroup stats;
  engine::BootstrapInterval expectancy;
  std::optional<engine::WilsonInterval> win_rate;
};

// Spread of net trade results; absent where there are too few values.
struct Dispersion {
  std::uint32_t n = 0;
  std::optional<double> mean, std_dev, min, p5, p25, median, p75, p95, max, cv;
};

struct StatsReport {
  std::string currency;
  std::uint32_t sample = 0;
  double confidence = 0;
  engine::BootstrapInterval expectancy;
  engine::BootstrapInterval profit_factor;
  std::optional<engine::WilsonInterval> win_rate;
  std::vector<StrategyStats> by_strategy;
  std::uint32_t window_trades = 0;
  std::vector<engine::RollingPoint> rolling_trades;
  std::uint32_t window_days = 0;
  std::vector<engine::RollingPoint> rolling_days;
  bool rolling_downsampled = false;
  engine::Histogram pnl_histogram;
  engine::Histogram return_histogram;
  engine::Histogram r_histogram;
  Dispersion dispersion;
  std::vector<engine::DurationBucket> durations;
  std::vector<std::string> notes_it;
  // Closed trades of the view left out of the sample for want of a rate.
  std::uint32_t excluded_trades = 0;
  std::vector<engine::MissingRate> missing_rates;
};

}  // namespace kavro::app
