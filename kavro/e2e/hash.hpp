// Hashes, MACs and key derivations over libsodium: SHA-256/512, HMAC over any
// key length, HKDF (RFC 5869) with SHA-256 and SHA-512, and
// expand_message_xmd with SHA-512 (RFC 9380 §5.3.1). libsodium 1.0.18 has no
// HKDF and no hash-to-curve helpers, hence these.
//
// Inputs are given as a list of byte spans that are hashed one after the
// other, so that callers never build concatenations holding secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kavro/e2e/error.hpp"

namespace kavro::e2e {

using Bytes = std::span<const std::uint8_t>;
using Parts = std::initializer_list<Bytes>;

// The bytes of a text, as a span.
[[nodiscard]] inline Bytes text_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fixed-size byte array that is wiped when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  std::array<std::uint8_t, N> bytes{};
  WipedArray() = default;
  WipedArray(const WipedArray&) = default;
  WipedArray& operator=(const WipedArray&) = default;
  ~WipedArray();
  [[nodiscard]] std::uint8_t* data() noexcept { return bytes.data(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes.data(); }
  [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
  [[nodiscard]] Bytes span() const noexcept { return {bytes.data(), N}; }
  [[nodiscard]] std::span<std::uint8_t> mutable_span() noexcept { return {bytes.data(), N}; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes[i]; }
};

void wipe_bytes(void* p, std::size_t n) noexcept;

template <std::size_t N>
WipedArray<N>::~WipedArray() {
  wipe_bytes(bytes.data(), N);
}

[[nodiscard]] std::array<std::uint8_t, 32> sha256(Parts parts);
[[nodiscard]] std::array<std::uint8_t, 64> sha512(Parts parts);
void hmac_sha256(Bytes key, Parts parts, std::span<std::uint8_t, 32> out);
void hmac_sha512(Bytes key, Parts parts, std::span<std::uint8_t, 64> out);

// HKDF-Extract: PRK = HMAC(salt, ikm parts). An empty salt is the RFC's
// default of zero bytes (HMAC pads any key with zeros to the block size).
void hkdf_sha256_extract(Bytes salt, Parts ikm, std::span<std::uint8_t, 32> prk);
void hkdf_sha512_extract(Bytes salt, Parts ikm, std::span<std::uint8_t, 64> prk);
// HKDF-Expand into out (at most 255 hash lengths, else InvalidArgument, and
// out is wiped). info is the concatenation of the parts.
[[nodiscard]] E2eResult<void> hkdf_sha256_expand(Bytes prk, Parts info, std::span<std::uint8_t> out);
[[nodiscard]] E2eResult<void> hkdf_sha512_expand(Bytes prk, Parts info, std::span<std::uint8_t> out);

// expand_message_xmd with SHA-512: out.size() bytes (1 to 255 * 64) from the
// message parts and a domain-separation tag of at most 255 bytes.
[[nodiscard]] E2eResult<void> expand_message_xmd_sha512(Parts msg, Bytes dst, std::span<std::uint8_t> out);

// Lower-case hexadecimal.
[[nodiscard]] std::string hex_lower(Bytes bytes);

}  // namespace kavro::e2e
