/*
 * Narrows a buffer to the 2 MiB-aligned range lying inside it and hands only that to madvise,
 * whose result is ignored.
 */
#include "kavro/connectors/importers/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kavro::connectors::importers {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || size < 2 * kHuge) return;
  // Start rounds up, end down: 5 MiB from address 1 MiB gives 2 to 6 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace kavro::connectors::importers
