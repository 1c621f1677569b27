#include "kavro/core/heap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavro::core {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

TEST(Heap, FreedBlocksStayInTheHeapForTheNextUnit) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the settings are glibc's";
#else
  if (kSanitizedHeap) GTEST_SKIP() << "the sanitizer's allocator takes no heap settings";
  ASSERT_TRUE(keep_freed_heap());
  // A unit's worth of blocks, the largest above glibc's own first mapping
  // threshold (128 KiB), written so that their pages are really faulted in.
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    for (std::size_t size : {std::size_t{4} << 20, std::size_t{1} << 20, std::size_t{300} << 10}) {
      for (int i = 0; i < 4; ++i) {
        void* p = std::malloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5a, size);
        blocks.push_back(p);
      }
    }
    const struct mallinfo2 during = mallinfo2();
    // Nothing of the unit lives in a mapping of its own.
    EXPECT_LT(during.hblkhd, std::size_t{1} << 20) << "round " << round;
    for (void* p : blocks) std::free(p);
    const struct mallinfo2 after = mallinfo2();
    // The freed blocks (21 MiB) are still the heap's, at its top, for the next round.
    EXPECT_EQ(after.arena, during.arena) << "round " << round;
    EXPECT_GE(after.keepcost, std::size_t{16} << 20) << "round " << round;
  }
#endif
}

}  // namespace
}  // namespace kavro::core
