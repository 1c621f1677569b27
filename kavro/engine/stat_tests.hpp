// Statistical tests and intervals: the Wilson interval of the win rate,
// seeded bootstrap intervals of the expectancy and the profit factor,
// Welch's t-test, the Mann-Whitney U test, the Benjamini-Hochberg adjustment
// and rolling windows over the last N trades or N calendar days. Pure and
// deterministic: the same input and seed give the same result everywhere.
// What cannot be computed is absent or carries its Italian reason.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/random.hpp"

namespace kavro::engine {

struct WilsonInterval {
  std::uint32_t successes = 0;
  std::uint32_t n = 0;
  double estimate = 0, lo = 0, hi = 0, confidence = 0;
};

enum class BootstrapStatistic : std::uint8_t { Mean = 0, ProfitFactor = 1 };

struct BootstrapInterval {
  BootstrapStatistic statistic = BootstrapStatistic::Mean;
  std::optional<double> estimate, lo, hi;
  double confidence = 0;
  std::uint32_t resamples = 0;
  std::uint32_t valid_resamples = 0;
  std::uint64_t seed = 0;
  std::uint32_t n = 0;
  std::optional<std::string> note_it;
};

struct WelchTest {
  double t = 0, df = 0, p = 0, mean_1 = 0, mean_2 = 0;
  std::uint32_t n_1 = 0, n_2 = 0;
};

struct MannWhitneyTest {
  double u = 0, z = 0, p = 0;
  std::uint32_t n_1 = 0, n_2 = 0;
};

struct BhAdjusted {
  double p_value = 0, q_value = 0;
  std::uint32_t index = 0, rank = 0;
  bool significant = false;
};

struct RollingPoint {
  std::int64_t time = 0;
  std::optional<std::int64_t> trade_id;
  std::optional<std::string> date;
  std::uint32_t trades = 0;
  std::optional<core::Decimal> win_rate, profit_factor, expectancy;
  core::Decimal net;
  std::optional<double> sharpe;
  core::Decimal max_drawdown;
};

[[nodiscard]] std::optional<WilsonInterval> wilson_win_rate_ci(std::span<const AnalysisTrade> trades,
                                                               double confidence);
[[nodiscard]] std::optional<WilsonInterval> wilson_win_rate_ci(std::span<const AnalysisTrade* const> trades,
                                                               double confidence);
// How a bootstrap may spread its resamples over threads; the draws and the
// bounds are the same however it runs.
struct BootstrapRun {
  TaskSpawner spawn;               // none: threads of its own
  std::optional<unsigned> helpers;  // other threads at most; none: the machine's, up to 7
  std::uint64_t parallel_from_draws = std::uint64_t{1} << 22;  // smaller jobs run on the caller alone
  std::uint64_t round_draws = std::uint64_t{1} << 26;          // draws placed per counting round
};

[[nodiscard]] BootstrapInterval bootstrap_interval(std::span<const double> values, BootstrapStatistic statistic,
                                                   std::uint32_t resamples, double confidence, std::uint64_t seed,
                                                   const BootstrapRun& run = {});
// The mean's and the profit factor's intervals of the same values and seed,
// from one pass over the resamples both would draw.
struct BootstrapPair {
  BootstrapInterval mean, profit_factor;
};
[[nodiscard]] BootstrapPair bootstrap_mean_and_profit_factor(std::span<const double> values, std::uint32_t resamples,
                                                             double confidence, std::uint64_t seed,
                                                             const BootstrapRun& run = {});
// The nets of the trades with a result, in curve order: what the two
// intervals below resample.
[[nodiscard]] std::vector<double> nets_in_curve_order(std::span<const AnalysisTrade> trades);
[[nodiscard]] std::vector<double> nets_in_curve_order(std::span<const AnalysisTrade* const> trades);
[[nodiscard]] BootstrapInterval bootstrap_expectancy_ci(std::span<const AnalysisTrade> trades, std::uint32_t resamples,
                                                        double confidence, std::uint64_t seed,
                                                        const BootstrapRun& run = {});
[[nodiscard]] BootstrapInterval bootstrap_profit_factor_ci(std::span<const AnalysisTrade> trades,
                                                           std::uint32_t resamples, double confidence,
                                                           std::uint64_t seed, const BootstrapRun& run = {});
[[nodiscard]] std::optional<WelchTest> welch_t_test(std::span<const double> a, std::span<const double> b);
[[nodiscard]] std::optional<MannWhitneyTest> mann_whitney_u(std::span<const double> a, std::span<const double> b);
[[nodiscard]] std::vector<BhAdjusted> benjamini_hochberg(std::span<const double> p_values, double level);
[[nodiscard]] std::vector<RollingPoint> rolling_window_stats(std::span<const AnalysisTrade> trades, std::size_t window);
[[nodiscard]] std::vector<RollingPoint> rolling_day_windows(std::span<const AnalysisTrade> trades, std::size_t days,
                                                            const core::TimeZone& zone);

// Standard normal quantile and distribution function, Student t distribution
// function (NaN where the library has no answer).
[[nodiscard]] double normal_quantile(double p);
[[nodiscard]] double normal_cdf(double x);
[[nodiscard]] double students_t_cdf(double x, double df);

}  // namespace kavro::engine
