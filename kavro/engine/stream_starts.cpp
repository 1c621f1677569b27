/*
 * Finds where stretches of draws begin without producing the draws. Accepted draws are counted per
 * unit in parallel, then the calling thread walks the counts in order and turns draw numbers into
 * a unit and a skip. seek_stretch later moves a copy of the stream to such a start.
 */
#include "kavro/engine/stream_starts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kavro::engine {

std::vector<StreamStart> place_stretches(const ChaCha8& base, std::uint64_t n, std::uint64_t d, std::uint64_t k,
                                         StreamStart at, const TaskSpawner& spawn, unsigned helpers) {
  // Shifts n until its top bit is set, so between half and all of the 64-bit values are accepted:
  // for n = 10 it is 0.625. n must be at least 1.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  const double accept = std::ldexp(static_cast<double>(zone) + 1.0, -64);
  constexpr std::uint64_t kUnitsPerPiece = 2048;
  std::vector<StreamStart> starts(k + 1, at);
  std::vector<std::uint8_t> counts;
  std::uint64_t found = 1;
  std::uint64_t before = 0;  // accepted draws of the counted units before the next one walked
  std::uint64_t walked = 0;  // units walked from at.unit
  const double expected = static_cast<double>(at.skip + k * d) / (128.0 * accept);
  std::uint64_t more = static_cast<std::uint64_t>(expected * 1.001) + 8;
  while (found <= k) {
    const std::uint64_t from = counts.size();
    counts.resize(from + more);
    const std::uint64_t pieces = (more + kUnitsPerPiece - 1) / kUnitsPerPiece;
    run_pieces(
        pieces,
        [&](std::size_t p) {
          const std::uint64_t lo = from + p * kUnitsPerPiece;
          const std::uint64_t hi = std::min<std::uint64_t>(from + more, lo + kUnitsPerPiece);
          for (std::uint64_t u = lo; u < hi; ++u) {
            // Pieces write disjoint ranges, and the resize came before them, so no lock is needed.
            counts[u] = static_cast<std::uint8_t>(base.accepted_in_unit(n, at.unit + u));
          }
        },
        spawn, helpers);
    for (; walked < counts.size() && found <= k; ++walked) {
      const std::uint64_t c = counts[walked];
      while (found <= k && at.skip + found * d < before + c) {
        // With d = 100 and 80 accepted draws per unit, stretch 1 starts in the second unit with
        // skip 20.
        starts[found] = StreamStart{at.unit + walked, at.skip + found * d - before};
        ++found;
      }
      before += c;
    }
    more = std::max<std::uint64_t>(64, counts.size() / 256);
  }
  return starts;
}

void seek_stretch(ChaCha8& rng, std::uint64_t n, const StreamStart& start, std::span<std::uint64_t> scratch) {
  rng.seek_unit(start.unit);
  // Draws and discards the skipped values.
  if (start.skip > 0) rng.indices_below(n, scratch.first(start.skip));
}

bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
#else
  return false;
#endif
}

}  // namespace kavro::engine
