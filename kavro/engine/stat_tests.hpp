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

namespace kavro::engine {

// The ChaCha stream cipher as a random generator: 256-bit key, 64-bit block
// counter from 0, 64-bit nonce 0, output read as little-endian 32-bit words.
template <int Rounds>
class ChaChaStream {
 public:
  explicit ChaChaStream(const std::array<std::uint32_t, 8>& key);
  std::uint32_t next_u32() {
    if (pos_ == kBufferWords) refill();
    return block_[static_cast<std::size_t>(pos_++)];
  }
  // Low half first.
  std::uint64_t next_u64() {
    if (pos_ <= kBufferWords - 2) {
      const std::uint64_t lo = block_[static_cast<std::size_t>(pos_)];
      const std::uint64_t hi = block_[static_cast<std::size_t>(pos_ + 1)];
      pos_ += 2;
      return lo | (hi << 32);
    }
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | (hi << 32);
  }
  // Uniform in [0, n), n > 0, by 128-bit multiply with rejection.
  std::uint64_t index_below(std::uint64_t n);
  // out.size() draws of index_below(n), in order, from the same stream.
  void indices_below(std::uint64_t n, std::span<std::uint64_t> out);
  // The keystream block for a counter value (for checks against references).
  [[nodiscard]] std::array<std::uint32_t, 16> block_at(std::uint64_t counter) const;

 private:
  // Sixteen consecutive blocks at a time, four side by side.
  static constexpr int kBufferWords = 256;
  void refill();
  std::array<std::uint32_t, 8> key_;
  std::array<std::uint32_t, kBufferWords> block_{};
  std::uint64_t counter_ = 0;
  int pos_ = kBufferWords;
};
using ChaCha8 = ChaChaStream<8>;
using ChaCha12 = ChaChaStream<12>;
using ChaCha20 = ChaChaStream<20>;

// Eight key words from a 64-bit seed by the PCG32 output function.
[[nodiscard]] std::array<std::uint32_t, 8> seed_key_words(std::uint64_t seed);
// The bootstrap's generator for a seed.
[[nodiscard]] ChaCha8 seeded_chacha8(std::uint64_t seed);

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
[[nodiscard]] BootstrapInterval bootstrap_interval(std::span<const double> values, BootstrapStatistic statistic,
                                                   std::uint32_t resamples, double confidence, std::uint64_t seed);
[[nodiscard]] BootstrapInterval bootstrap_expectancy_ci(std::span<const AnalysisTrade> trades, std::uint32_t resamples,
                                                        double confidence, std::uint64_t seed);
[[nodiscard]] BootstrapInterval bootstrap_profit_factor_ci(std::span<const AnalysisTrade> trades,
                                                           std::uint32_t resamples, double confidence,
                                                           std::uint64_t seed);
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
