// Trade-based figures of the risk report: drawdown episodes of the realised
// equity curve and their durations, winning and losing streaks, and the
// distribution of results in R multiples. Pure functions over a view's
// converted trades; only closed trades with a result take part. A sum
// beyond the decimal range is returned as DecimalOverflowError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/risk/engine_error.hpp"
#include "kavro/engine/risk_records.hpp"

namespace kavro::engine {

// Thrown by the checked steps inside the engine only (risk_arith.hpp); the
// entry points return it as DecimalOverflowError.
struct DecimalOverflow : std::runtime_error {
  DecimalOverflow() : std::runtime_error("decimal overflow") {}
};

struct DrawdownEpisode {
  std::int64_t start_time = 0;
  std::int64_t trough_time = 0;
  std::optional<std::int64_t> recovery_time;
  core::Decimal peak_equity, trough_equity, depth;
  std::optional<core::Decimal> depth_pct;
  std::int64_t duration_ms = 0;
  std::int64_t time_to_trough_ms = 0;
  std::optional<std::int64_t> recovery_ms;
  std::uint32_t trades = 0;
  bool recovered = false;
  friend bool operator==(const DrawdownEpisode&, const DrawdownEpisode&) = default;
};

struct DrawdownDurationStats {
  std::uint32_t episodes = 0, recovered = 0;
  std::optional<std::int64_t> max_duration_ms, avg_duration_ms, median_duration_ms, avg_recovery_ms;
  std::optional<core::Decimal> max_depth, avg_depth;
  bool in_drawdown = false;
};

[[nodiscard]] std::expected<std::vector<DrawdownEpisode>, DecimalOverflowError> drawdown_episodes(std::span<const AnalysisTrade> trades,
                                                             const std::optional<core::Decimal>& capital);
[[nodiscard]] std::expected<DrawdownDurationStats, DecimalOverflowError> drawdown_duration_stats(std::span<const DrawdownEpisode> episodes);
[[nodiscard]] StreakStats loss_streak_stats(std::span<const AnalysisTrade> trades);
[[nodiscard]] std::expected<RDistribution, DecimalOverflowError> r_distribution(std::span<const AnalysisTrade> trades);

}  // namespace kavro::engine
