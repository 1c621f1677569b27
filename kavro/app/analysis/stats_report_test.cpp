/*
 * Checks three helpers of the statistics report on plain values, with no database or application
 * context: the option check, the dispersion figures and the thinning of rolling series. The first
 * and last tests walk a table of cases, the middle one runs separate blocks from no usable value
 * up to a zero mean. The tests share no state, so their order does not matter.
 */
#include "kavro/app/analysis/stats_report.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kavro::app {
namespace {

TEST(StatsReportOptions, FirstFailureInCheckOrder) {
  struct Case {
    core::StatsOptions options;
    const char* message;  // empty: accepted
  };
  // NaN compares false with any number, so a check written as "below the minimum or above the
  // maximum" would let it through; its row demands a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first two rows are accepted near both ends: 5, 5, 0.5 and 100, then 500, 365, 0.998 and
  // 20,000. The seed has no range: 0 and the largest 64-bit value both pass.
  const Case cases[] = {
      {{5, 5, 0.5, 100, 0}, ""},
      {{500, 365, 0.998, 20'000, ~0ULL}, ""},
      {{4, 30, 0.95, 2000, 42}, "finestra mobile in operazioni: 5–500"},
      {{501, 30, 0.95, 2000, 42}, "finestra mobile in operazioni: 5–500"},
      {{30, 4, 0.95, 2000, 42}, "finestra mobile in giorni: 5–365"},
      {{30, 366, 0.95, 2000, 42}, "finestra mobile in giorni: 5–365"},
      {{30, 30, 0.999, 2000, 42}, "livello di confidenza: 50–99,9 %"},
      {{30, 30, 0.4999, 2000, 42}, "livello di confidenza: 50–99,9 %"},
      {{30, 30, nan, 2000, 42}, "livello di confidenza: 50–99,9 %"},
      {{30, 30, 0.95, 99, 42}, "ricampionamenti bootstrap: 100–20.000"},
      {{30, 30, 0.95, 20'001, 42}, "ricampionamenti bootstrap: 100–20.000"},
      // Several bad values: only the first in order.
      {{4, 366, 1.0, 1, 42}, "finestra mobile in operazioni: 5–500"},
      {{30, 366, 1.0, 1, 42}, "finestra mobile in giorni: 5–365"},
      {{30, 30, 1.0, 1, 42}, "livello di confidenza: 50–99,9 %"},
  };
  for (const Case& c : cases) {
    const auto err = check_stats_options(c.options);
    if (*c.message == '\0') {
      EXPECT_FALSE(err) << err->message();
    } else {
      // ASSERT stops the test here, because the lines below read through err and need it to hold
      // an error.
      ASSERT_TRUE(err) << c.message;
      EXPECT_EQ(err->code(), "invalid_input");
      EXPECT_EQ(err->message(), c.message);
    }
  }
  EXPECT_FALSE(check_stats_options(kDefaultStatsOptions));
}

TEST(StatsReportDispersion, QuantilesSpreadAndEmptyForms) {
  const double inf = std::numeric_limits<double>::infinity();
  {
    // Nothing finite remains, so the result must equal that of an empty input: n is 0 and the
    // figures are absent, not zero.
    const std::vector<double> none{inf, std::numeric_limits<double>::quiet_NaN()};
    const Dispersion d = compute_dispersion(none);
    EXPECT_EQ(d.n, 0u);
    EXPECT_FALSE(d.mean || d.std_dev || d.min || d.median || d.max || d.cv);
  }
  {
    const std::vector<double> one{-7.25};
    const Dispersion d = compute_dispersion(one);
    EXPECT_EQ(d.n, 1u);
    EXPECT_FALSE(d.std_dev);
    EXPECT_FALSE(d.cv);
    for (const auto& q : {d.min, d.p5, d.p25, d.median, d.p75, d.p95, d.max}) EXPECT_EQ(*q, -7.25);
  }
  {
    // Unsorted with a non-finite value dropped: 1..5 and 10.
    const std::vector<double> v{10, 3, inf, 1, 5, 2, 4};
    const Dispersion d = compute_dispersion(v);
    EXPECT_EQ(d.n, 6u);
    EXPECT_DOUBLE_EQ(*d.mean, 25.0 / 6);
    // The sample deviation: the squared distances are divided by n - 1 = 5, which is why a single
    // value has none.
    EXPECT_DOUBLE_EQ(*d.std_dev, std::sqrt(((1 - 25.0 / 6) * (1 - 25.0 / 6) + (2 - 25.0 / 6) * (2 - 25.0 / 6) +
                                            (3 - 25.0 / 6) * (3 - 25.0 / 6) + (4 - 25.0 / 6) * (4 - 25.0 / 6) +
                                            (5 - 25.0 / 6) * (5 - 25.0 / 6) + (10 - 25.0 / 6) * (10 - 25.0 / 6)) /
                                           5));
    EXPECT_EQ(*d.min, 1);
    EXPECT_EQ(*d.max, 10);
    // A quantile q sits at position q × (n - 1) of the sorted values: 0.05 × 5 = 0.25, a quarter
    // of the way from 1 to 2.
    EXPECT_DOUBLE_EQ(*d.p5, 1.25);   // position 0.25
    EXPECT_DOUBLE_EQ(*d.p25, 2.25);  // position 1.25
    EXPECT_DOUBLE_EQ(*d.median, 3.5);
    EXPECT_DOUBLE_EQ(*d.p75, 4.75);
    EXPECT_DOUBLE_EQ(*d.p95, 8.75);  // position 4.75: 5 + 5 × 0.75
    EXPECT_DOUBLE_EQ(*d.cv, *d.std_dev / (25.0 / 6));
  }
  {
    const std::vector<double> zero_mean{-2, 2};
    const Dispersion d = compute_dispersion(zero_mean);
    EXPECT_TRUE(d.std_dev);
    EXPECT_FALSE(d.cv);
  }
}

TEST(StatsReportRolling, ThinningKeepsFirstMultiplesAndLast) {
  auto series = [](std::size_t n) {
    std::vector<engine::RollingPoint> s(n);
    // The time holds the index, so the kept points tell which positions survived.
    for (std::size_t i = 0; i < n; ++i) s[i].time = static_cast<std::int64_t>(i);
    return s;
  };
  struct Case {
    std::size_t n;
    std::size_t kept;
    bool thinned;
    std::size_t step;
  };
  // For 2001 points k is 2 and the last index, 2000, is itself a multiple: 1001 points. For 4000
  // the last index, 3999, is added to 2000 multiples.
  const Case cases[] = {{0, 0, false, 1}, {2000, 2000, false, 1}, {2001, 1001, true, 2},
                        {4000, 2001, true, 2}, {4001, 1335, true, 3}};
  for (const Case& c : cases) {
    auto [out, thinned] = downsample_rolling(series(c.n));
    EXPECT_EQ(thinned, c.thinned) << c.n;
    ASSERT_EQ(out.size(), c.kept) << c.n;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      EXPECT_EQ(out[i].time, static_cast<std::int64_t>(i * c.step)) << c.n;
    }
    if (c.n > 0) {
      EXPECT_EQ(out.back().time, static_cast<std::int64_t>(c.n - 1)) << c.n;
    }
  }
}

}  // namespace
}  // namespace kavro::app
