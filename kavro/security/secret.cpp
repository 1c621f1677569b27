/*
 * Keeps secrets in a heap allocation of capacity_ + 1 bytes, the extra one holding the terminating
 * zero. Copying and push_back go through append, which grows through reserve; release and clear
 * wipe the whole allocation, not just the used part. data_ is null only while size_ and capacity_
 * are both zero.
 */
#include "kavro/security/secret.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kavro::security {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    sodium_memzero(data, size);
  }
}

bool secret_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.empty()) {
    return true;
  }
  // sodium_memcmp takes one length for both sides, which is why unequal sizes return earlier.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace detail {

SecretBuffer::SecretBuffer(const void* data, std::size_t size) { append(data, size); }

SecretBuffer::SecretBuffer(const SecretBuffer& other) { append(other.data_, other.size_); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // Emptying other leaves this object as the sole owner, so the allocation is deleted once.
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(const SecretBuffer& other) {
  if (this != &other) {
    clear();
    append(other.data_, other.size_);
  }
  return *this;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { release(); }

void SecretBuffer::release() noexcept {
  if (data_ != nullptr) {
    wipe(data_, capacity_ + 1);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void SecretBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_ && data_ != nullptr) {
    return;
  }
  auto* fresh = static_cast<std::uint8_t*>(::operator new(capacity + 1));
  // The zero fill establishes what resize relies on when it grows in place.
  std::memset(fresh, 0, capacity + 1);
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, size_);
    wipe(data_, capacity_ + 1);
    ::operator delete(data_);
  }
  data_ = fresh;
  capacity_ = capacity;
}

void SecretBuffer::resize(std::size_t size) {
  // The null test makes resize(0) on an empty buffer allocate one byte, so the terminator below
  // has a place.
  if (size > capacity_ || data_ == nullptr) {
    reserve(size);
  }
  if (size < size_) {
    wipe(data_ + size, size_ - size);
  }
  // Bytes above size_ are always zero, so growing needs no fill.
  size_ = size;
  data_[size_] = 0;
}

void SecretBuffer::append(const void* data, std::size_t size) {
  if (size_ + size > capacity_ || data_ == nullptr) {
    // Doubling from a minimum of 16 keeps reallocations few; a larger request is met exactly. With
    // capacity 16, size 10 and 30 new bytes, grown is 32 but 40 is reserved.
    std::size_t grown = capacity_ < 16 ? 16 : capacity_ * 2;
    reserve(grown < size_ + size ? size_ + size : grown);
  }
  if (size != 0) {
    std::memcpy(data_ + size_, data, size);
  }
  size_ += size;
  data_[size_] = 0;
}

void SecretBuffer::push_back(std::uint8_t byte) { append(&byte, 1); }

void SecretBuffer::clear() noexcept {
  if (data_ != nullptr) {
    wipe(data_, capacity_ + 1);
  }
  size_ = 0;
}

}  // namespace detail

SecretKey::SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
  std::memcpy(bytes_.data(), bytes.data(), kSize);
}

}  // namespace kavro::security
