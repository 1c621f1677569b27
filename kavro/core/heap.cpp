#include "kavro/core/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavro::core {

bool keep_freed_heap() noexcept {
#if defined(__GLIBC__)
  // Setting any of the three also stops glibc from moving the thresholds by
  // itself as large blocks are freed.
  const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)) == 1;
  const bool pad = mallopt(M_TOP_PAD, static_cast<int>(kHeapTopPad)) == 1;
  const bool mmap = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)) == 1;
  const bool arenas = mallopt(M_ARENA_MAX, kHeapArenaMax) == 1;
  return trim && pad && mmap && arenas;
#else
  return false;
#endif
}

void release_free_heap() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kavro::core
