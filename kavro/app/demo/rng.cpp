/*
 * Turns random words into unbiased indexes by widening multiplication with rejection, on a
 * generator that starts from the same fixed key in every instance.
 */
#include "kavro/app/demo/rng.hpp"

#include <bit>
#include <cassert>

#include "kavro/core/decimal.hpp"

namespace kavro::app::demo {

std::array<std::uint32_t, 8> demo_key() {
  std::array<std::uint32_t, 8> k{};
  for (std::size_t i = 0; i < kDemoKeyWords.size(); ++i) {
    k[2 * i] = static_cast<std::uint32_t>(kDemoKeyWords[i]);
    k[2 * i + 1] = static_cast<std::uint32_t>(kDemoKeyWords[i] >> 32);
  }
  return k;
}

DemoRng::DemoRng() : stream_(demo_key()) {}

std::uint32_t DemoRng::index32(std::uint32_t n) {
  assert(n > 0);
  // The conservative zone: (n << lz) - 1, as in the 64-bit form.
  const std::uint32_t zone = (n << std::countl_zero(n)) - 1u;
  // The high half of word * n is the index, and a low half above zone is drawn again. For n = 4
  // zone is 0x7fffffff, so half of the words are rejected.
  for (;;) {
    const std::uint64_t p = static_cast<std::uint64_t>(next_u32()) * n;
    if (static_cast<std::uint32_t>(p) <= zone) return static_cast<std::uint32_t>(p >> 32);
  }
}

std::uint64_t DemoRng::index64(std::uint64_t n) {
  assert(n > 0);
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1u;
  for (;;) {
    const core::Uint128 p = static_cast<core::Uint128>(next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

}  // namespace kavro::app::demo
