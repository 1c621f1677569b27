// An allocator for the generation's large buffers (the price paths' bars and
// closes). They are written once, in full, right after they are reserved; on
// a virtual machine faulting that fresh memory in 4 KiB at a time costs
// several times computing it. Large blocks are mapped on their own, asked
// for huge pages where whole 2 MiB pages fit, and populated in one call.
// Everything here is a hint: memory that is not populated up front is
// faulted in on first write as usual, and the contents are the same.
#pragma once

#include <cstddef>
#include <new>

namespace kavro::app::demo {

// Blocks from kFreshPagesMin bytes up are mapped; smaller ones use new.
inline constexpr std::size_t kFreshPagesMin = std::size_t{64} << 10;

[[nodiscard]] void* fresh_pages_allocate(std::size_t bytes);
void fresh_pages_release(void* p, std::size_t bytes) noexcept;

template <class T>
struct FreshPagesAllocator {
  using value_type = T;
  FreshPagesAllocator() = default;
  template <class U>
  FreshPagesAllocator(const FreshPagesAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(fresh_pages_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { fresh_pages_release(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const FreshPagesAllocator&, const FreshPagesAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace kavro::app::demo
