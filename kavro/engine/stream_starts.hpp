// Places equal stretches of one seeded stream, so that the resamples and
// paths drawn from it can run side by side and still see exactly the draws
// they would see one after the other. The stream is read only through
// indices_below(n): stretch j is the draws j × d .. j × d + d − 1.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kavro/engine/parallel.hpp"
#include "kavro/engine/random.hpp"

namespace kavro::engine {

// Where a stretch's draws begin: the unit of the keystream and how many
// accepted draws of that unit come before it.
struct StreamStart {
  std::uint64_t unit = 0;
  std::uint64_t skip = 0;
};

// The starts of `count` consecutive stretches of `d` draws below `n`, the
// first at `first`, and (as element `count`) where the next would begin.
// The accepted draws of the units are counted side by side on the calling
// thread and up to `helpers` others.
[[nodiscard]] std::vector<StreamStart> place_stretches(const ChaCha8& base, std::uint64_t n, std::uint64_t d,
                                                       std::uint64_t count, StreamStart first,
                                                       const TaskSpawner& spawn, unsigned helpers);

// Moves `rng` (a copy of the stream placed) to a start: its next draw below
// `n` is the stretch's first. `scratch` holds at least 128 indices.
void seek_stretch(ChaCha8& rng, std::uint64_t n, const StreamStart& start, std::span<std::uint64_t> scratch);

// True when this processor runs AVX2 code (lanes compiled for it are chosen
// at run time; they compute bit for bit what the portable ones do).
[[nodiscard]] bool cpu_has_avx2();

}  // namespace kavro::engine
