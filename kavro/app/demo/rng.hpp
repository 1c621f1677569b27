// DemoRng: the one random stream of a demo generation. ChaCha at 12 rounds
// under a fixed key, and the draw primitives the demo data is built from.
// The stream and every primitive are bit-exact: the same draws in the same
// order give the same demo on every run.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "kavro/engine/stat_tests.hpp"

namespace kavro::app::demo {

// The demo key: bytes 00 01 .. 1f. Not a secret; it only makes the demo
// repeatable.
inline constexpr std::array<std::uint64_t, 4> kDemoKeyWords{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull,
                                                            0x1716151413121110ull, 0x1f1e1d1c1b1a1918ull};

// Bernoulli bounds: floor(p * 2^64), computed exactly at compile time.
[[nodiscard]] consteval std::uint64_t bernoulli_bound(double p) {
  // p < 1: 2^64 * p fits below 2^64; the product by a power of two is exact.
  return static_cast<std::uint64_t>(p * 18446744073709551616.0);
}
inline constexpr std::uint64_t kP030 = bernoulli_bound(0.3);
inline constexpr std::uint64_t kP050 = bernoulli_bound(0.5);
inline constexpr std::uint64_t kP055 = bernoulli_bound(0.55);
inline constexpr std::uint64_t kP070 = bernoulli_bound(0.7);
inline constexpr std::uint64_t kP092 = bernoulli_bound(0.92);

class DemoRng {
 public:
  DemoRng();
  std::uint32_t next_u32() { return stream_.next_u32(); }
  std::uint64_t next_u64() { return stream_.next_u64(); }
  // Uniform in [0, n) from 32-bit words; n > 0.
  std::uint32_t index32(std::uint32_t n);
  // Uniform in [0, n) from 64-bit values; n > 0.
  std::uint64_t index64(std::uint64_t n);
  // Uniform in [low, high): the top 52 bits as a mantissa in [1, 2), less 1,
  // scaled; drawn again while rounding reaches `high`.
  double uniform(double low, double high) {
    const double scale = high - low;
    for (;;) {
      const std::uint64_t v = next_u64();
      const double x = std::bit_cast<double>((v >> 12) | 0x3FF0000000000000ull) - 1.0;
      const double r = x * scale + low;
      if (r < high) return r;
    }
  }
  // Uniform in [0, 1) with 53 bits.
  double standard() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
  // True with probability bound / 2^64.
  bool bernoulli(std::uint64_t bound) { return next_u64() < bound; }
  // Box-Muller, one value per call (two or more 64-bit draws).
  double normal() {
    const double u1 = uniform(1e-12, 1.0);
    const double u2 = standard();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  engine::ChaCha12 stream_;
};

// A DemoRng's key as the engine's eight little-endian words.
[[nodiscard]] std::array<std::uint32_t, 8> demo_key();

}  // namespace kavro::app::demo
