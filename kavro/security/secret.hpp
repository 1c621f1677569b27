// Buffers for secrets. Their memory is overwritten with zeros before it is
// released: on destruction, on every reallocation and on clear(). They never
// use a small-buffer optimisation, so no copy of a secret stays behind inside
// the object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::security {

// Overwrites the bytes with zeros in a way the compiler may not remove.
void wipe(void* data, std::size_t size) noexcept;

// Compares in time that depends only on the lengths.
bool secret_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

namespace detail {

// Growable byte buffer with a NUL kept after the last byte.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(const void* data, std::size_t size);
  SecretBuffer(const SecretBuffer& other);
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(const SecretBuffer& other);
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  ~SecretBuffer();

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  void reserve(std::size_t capacity);
  // New bytes are zero.
  void resize(std::size_t size);
  void append(const void* data, std::size_t size);
  void push_back(std::uint8_t byte);
  // Wipes the content and keeps the allocation.
  void clear() noexcept;

 protected:
  [[nodiscard]] std::uint8_t* bytes() noexcept { return data_; }
  [[nodiscard]] const std::uint8_t* bytes() const noexcept { return data_; }

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

class SecretBytes : public detail::SecretBuffer {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : SecretBuffer(bytes.data(), bytes.size()) {}
  explicit SecretBytes(std::size_t size) { resize(size); }

  [[nodiscard]] std::uint8_t* data() noexcept { return bytes(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes(); }
  [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {bytes(), size()}; }
  [[nodiscard]] std::span<std::uint8_t> mutable_span() noexcept { return {bytes(), size()}; }
  void append(std::span<const std::uint8_t> more) { SecretBuffer::append(more.data(), more.size()); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return secret_equal(a.span(), b.span());
  }
};

class SecretString : public detail::SecretBuffer {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : SecretBuffer(text.data(), text.size()) {}

  [[nodiscard]] char* data() noexcept { return reinterpret_cast<char*>(bytes()); }
  [[nodiscard]] const char* data() const noexcept { return reinterpret_cast<const char*>(bytes()); }
  // Always NUL-terminated.
  [[nodiscard]] const char* c_str() const noexcept { return data() != nullptr ? data() : ""; }
  [[nodiscard]] std::string_view view() const noexcept { return {c_str(), size()}; }
  void append(std::string_view more) { SecretBuffer::append(more.data(), more.size()); }
  void push_back(char c) { SecretBuffer::push_back(static_cast<std::uint8_t>(c)); }
  SecretString& operator+=(std::string_view more) {
    append(more);
    return *this;
  }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return secret_equal({reinterpret_cast<const std::uint8_t*>(a.c_str()), a.size()},
                        {reinterpret_cast<const std::uint8_t*>(b.c_str()), b.size()});
  }
  friend bool operator==(const SecretString& a, std::string_view b) noexcept { return a.view() == b; }
};

// A 256-bit key (the database key, a backup key) wiped on destruction.
class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  SecretKey() noexcept { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept;
  SecretKey(const SecretKey& other) noexcept = default;
  SecretKey& operator=(const SecretKey& other) noexcept = default;
  ~SecretKey() { wipe(bytes_.data(), bytes_.size()); }

  [[nodiscard]] std::span<const std::uint8_t, kSize> bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.data(); }

  friend bool operator==(const SecretKey& a, const SecretKey& b) noexcept {
    return secret_equal(a.bytes(), b.bytes());
  }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace kavro::security
