// The statistics report body: the options checked in a fixed order before
// anything is loaded, then the closed trades with a result of the view
// through the seeded bootstraps, the Wilson interval, the rolling windows
// (thinned to about 2,000 points), the histograms, the dispersion of results
// and the holding-time buckets, overall and per journal strategy.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/records/stats_report.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/engine/stat_tests.hpp"

namespace kavro::app {

// The defaults the command applies when the request has no options at all.
inline constexpr core::StatsOptions kDefaultStatsOptions{30, 30, 0.95, 2000, 42};

inline constexpr std::size_t kRollingPointsSent = 2000;

// The first option out of its range, in the order windowTrades, windowDays,
// confidence, resamples; none when all are in range.
[[nodiscard]] std::optional<AppError> check_stats_options(const core::StatsOptions& o);

[[nodiscard]] Dispersion compute_dispersion(std::span<const double> values);

// At most about 2,000 points: the first, every k-th with k = ceil(n / 2000)
// and the last; the flag tells whether anything was dropped.
[[nodiscard]] std::pair<std::vector<engine::RollingPoint>, bool> downsample_rolling(
    std::vector<engine::RollingPoint> series);

// Strategy text -> its trades (in view order), in text order.
using StrategyGroups = std::map<std::string, std::vector<const engine::AnalysisTrade*>>;
// The whole sample's resampled values and expectancy interval: a group
// holding exactly those values takes the interval as it is (the same draws
// would give it again).
struct SampleExpectancy {
  std::vector<double> values;
  engine::BootstrapInterval interval;
};
[[nodiscard]] std::vector<StrategyStats> strategy_group_stats(const StrategyGroups& groups,
                                                              const core::StatsOptions& options,
                                                              const engine::BootstrapRun& run = {},
                                                              const SampleExpectancy* whole = nullptr);

[[nodiscard]] std::expected<StatsReport, AppError> build_stats_report(AppContext& ctx, const core::ViewContext& view,
                                                                      const core::StatsOptions& options);

}  // namespace kavro::app
