// The cryptography both Kraken signatures share: strict Base64, SHA-256 and
// HMAC-SHA512. Decoded secrets live in SecretBytes and are wiped with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/security/secret.hpp"

namespace kavro::connectors::kraken {

// Standard alphabet, "=" padding; empty input gives the empty text.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet with canonical padding only: the length must be a
// multiple of 4, padding only at the end, and unused trailing bits zero.
[[nodiscard]] std::optional<security::SecretBytes> base64_decode_strict(std::string_view text);

[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> message);

[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Spot API-Sign: Base64 of HMAC-SHA512(secret, path ‖ SHA-256(nonce ‖ body)).
[[nodiscard]] std::string kraken_api_sign(std::span<const std::uint8_t> secret, std::string_view path,
                                          std::string_view nonce, std::string_view body);
// Futures Authent: Base64 of HMAC-SHA512(secret, SHA-256(post_data ‖ path)),
// the path without a leading "/derivatives".
[[nodiscard]] std::string kraken_futures_authent(std::span<const std::uint8_t> secret, std::string_view post_data,
                                                 std::string_view path);

// Trims Unicode white space and decodes strictly; InvalidCredentials
// "secret non in formato base64" is the caller's to raise on nullopt.
[[nodiscard]] std::optional<security::SecretBytes> decode_secret(std::string_view text);

}  // namespace kavro::connectors::kraken
