// Process-wide settings of the C library's heap.
//
// keep_freed_heap(): called once at program start. Work that builds and frees
// a few megabytes per unit (reconstruction instrument by instrument, an
// import statement by statement) otherwise has glibc hand the top of the
// heap back to the system after each unit and fault every page in again for
// the next, which on a virtual machine costs several times the work itself.
// The heap keeps up to kHeapTrimThreshold of free memory at its top, grows in
// steps of kHeapTopPad, and blocks below kHeapMmapThreshold come from the heap rather
// than from their own mapping. Helper threads share at most kHeapArenaMax
// heaps: each heap keeps its own free memory, so one per thread would hold
// the free memory of every helper that ever ran. Without glibc it does
// nothing.
#pragma once

#include <cstddef>

namespace kavro::core {

inline constexpr std::size_t kHeapTrimThreshold = std::size_t{64} << 20;
inline constexpr std::size_t kHeapTopPad = std::size_t{8} << 20;
inline constexpr std::size_t kHeapMmapThreshold = std::size_t{32} << 20;
inline constexpr int kHeapArenaMax = 4;

// True when the settings were taken (always false without glibc).
bool keep_freed_heap() noexcept;

// Hands the heap's free memory back to the system (after one large job,
// such as a big import, that the kept heap would otherwise hold on to).
// Without glibc it does nothing.
void release_free_heap() noexcept;

}  // namespace kavro::core
