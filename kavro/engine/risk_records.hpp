// Records of the risk and portfolio figures that the interface receives
// beside the statistics summary: the distribution of results in R
// multiples, the winning and losing streaks, the portfolio's daily drawdown
// curve, the correlation of daily results between accounts and the
// positions that could not be valued. The risk and portfolio services fill
// them; the result writers only write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::engine {

// One bucket of the R distribution; an absent bound is an open end.
struct RBucket {
  std::string key;
  std::string label;
  std::optional<double> lo;
  std::optional<double> hi;
  std::uint32_t count = 0;
  core::Decimal net;
};

struct RDistribution {
  std::vector<RBucket> buckets;
  std::uint32_t count = 0;      // trades considered
  std::uint32_t evaluable = 0;  // trades with an R multiple
  std::optional<core::Decimal> coverage_pct;
  std::optional<core::Decimal> mean;
  std::optional<core::Decimal> median;
  std::optional<core::Decimal> pct_at_least_1r;
};

struct StreakCount {
  std::uint32_t length = 0;
  std::uint32_t count = 0;  // streaks of that length
};

struct StreakStats {
  std::vector<StreakCount> wins;    // by ascending length
  std::vector<StreakCount> losses;  // by ascending length
  // The streak in progress at the end: its length when winning, minus its
  // length when losing, 0 when none.
  std::int32_t current = 0;
};

struct DailyDrawdownPoint {
  std::string date;  // "%Y-%m-%d"
  core::Decimal pnl;
  core::Decimal cumulative;
  core::Decimal drawdown;
};

struct CorrelationMatrix {
  std::vector<core::Uuid> account_ids;
  std::vector<std::string> labels;
  // r[i][j]: correlation of daily results of accounts i and j; absent where
  // too few days are common.
  std::vector<std::vector<std::optional<double>>> r;
  std::vector<std::vector<std::uint32_t>> common_days;
  std::uint32_t min_overlap = 0;
};

// A position that could not be valued.
struct MissingPrice {
  std::string symbol;
  std::string reason_it;
};

}  // namespace kavro::engine
