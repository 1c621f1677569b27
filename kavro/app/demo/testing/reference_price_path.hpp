// The price path as first written: one normal at a time through out-of-line
// draws, each bar built and then copied in. Kept so the faster path can be
// compared with it draw for draw on any generator position and inputs.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "kavro/app/demo/rng.hpp"
#include "kavro/app/demo/synthesis.hpp"

namespace kavro::app::demo::testing {

// Both vectors grow by one entry per step, so closes[i] is the same rounded value as
// bars[i].close.
struct ReferencePath {
  std::vector<double> closes;
  std::vector<db::Candle> bars;
};

[[gnu::noinline]] inline double reference_uniform(DemoRng& rng, double low, double high) {
  const double scale = high - low;
  for (;;) {
    const std::uint64_t v = rng.next_u64();
    // The top 52 bits become the fraction of a double in [1, 2), and subtracting 1 moves it to [0,
    // 1): v = 1ull << 63 gives 1.5, then 0.5.
    const double x = std::bit_cast<double>((v >> 12) | 0x3FF0000000000000ull) - 1.0;
    const double r = x * scale + low;
    // Rounding in x * scale + low can land on high itself; such a draw is thrown away, so one call
    // may advance the generator more than once.
    if (r < high) return r;
  }
}

[[gnu::noinline]] inline double reference_normal(DemoRng& rng) {
  // The lower bound keeps log(u1) finite. u1 must be drawn before u2, or the same generator
  // position gives another normal.
  const double u1 = reference_uniform(rng, 1e-12, 1.0);
  const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

inline double reference_round(double x, std::uint32_t places) {
  constexpr std::array<double, 6> kScale{1.0, 10.0, 100.0, 1e3, 1e4, 1e5};
  // at() throws std::out_of_range when places is above 5.
  const double scale = kScale.at(places);
  return std::round(x * scale) / scale;
}

inline ReferencePath reference_price_path(DemoRng& rng, std::int64_t start, double start_price,
                                          double annual_volatility, std::uint32_t price_decimals,
                                          std::size_t steps = kPathBars) {
  ReferencePath path;
  const double sigma = annual_volatility * 0.005342173039633602;
  double previous = start_price;
  for (std::size_t i = 0; i < steps; ++i) {
    // The draw order z1, z2, z3, volume fixes which generator values each bar gets; swapping two
    // changes the path.
    const double z1 = reference_normal(rng);
    const double z2 = reference_normal(rng);
    const double z3 = reference_normal(rng);
    const double volume = std::round(reference_uniform(rng, 50, 500));
    // Subtracting sigma² / 2 keeps the expected next price equal to previous. With sigma 0.01 and
    // z1 = 0 the factor is exp(-0.00005).
    const double next = previous * std::exp(z1 * sigma - sigma * sigma / 2);
    db::Candle bar;
    bar.time = start + static_cast<std::int64_t>(i) * kBarMs;
    bar.open = reference_round(previous, price_decimals);
    bar.high = reference_round(std::max(previous, next) * std::exp(std::abs(z2) * 0.6 * sigma), price_decimals);
    bar.low = reference_round(std::min(previous, next) / std::exp(std::abs(z3) * 0.6 * sigma), price_decimals);
    bar.close = reference_round(next, price_decimals);
    bar.volume = volume;
    path.closes.push_back(bar.close);
    path.bars.push_back(bar);
    // The unrounded price is carried on, so rounding errors do not add up; the next open still
    // equals this close, both being rounded from the same value.
    previous = next;
  }
  return path;
}

}  // namespace kavro::app::demo::testing
