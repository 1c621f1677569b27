// An allocator that overwrites memory with zeros before handing it back.
//
// The transport reads requests into buffers that grow: every growth moves
// the bytes read so far to a new block and frees the old one. With this
// allocator the freed block holds no copy of a request (and so of a
// passphrase or key sent as an argument). It costs one memset per block
// freed, never a copy.
#pragma once

#include <cstddef>
#include <memory>

#include "kavro/security/secret.hpp"

namespace kavro::shell {

template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    security::wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace kavro::shell
