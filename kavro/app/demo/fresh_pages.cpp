#include "kavro/app/demo/fresh_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kavro::app::demo {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

void* fresh_pages_allocate(std::size_t bytes) {
  if (bytes < kFreshPagesMin) return ::operator new(bytes);
  const std::size_t size = mapped_size(bytes);
  // A block of a huge page or more starts on a huge-page boundary, so the
  // kernel can back its first whole 2 MiB pages with huge pages: map the size
  // plus the slack to reach a boundary, then give back both ends.
  const std::size_t slack = size >= kHugePage ? kHugePage - kPage : 0;
  void* raw = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto begin = reinterpret_cast<std::uintptr_t>(raw);
  if (slack != 0) {
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t end = aligned + size;
    const std::uintptr_t raw_end = begin + size + slack;
    if (raw_end > end) ::munmap(reinterpret_cast<void*>(end), raw_end - end);
    begin = aligned;
    const std::size_t whole = size & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(begin), whole, MADV_HUGEPAGE);
#endif
  }
#ifdef MADV_POPULATE_WRITE
  // Older kernels refuse the advice; the pages then fault in on first write.
  ::madvise(reinterpret_cast<void*>(begin), size, MADV_POPULATE_WRITE);
#endif
  return reinterpret_cast<void*>(begin);
}

void fresh_pages_release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kFreshPagesMin) {
    ::operator delete(p, bytes);
    return;
  }
  ::munmap(p, mapped_size(bytes));
}

}  // namespace kavro::app::demo
