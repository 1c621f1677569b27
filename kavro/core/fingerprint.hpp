// Stable identifiers made from texts.
//
// fingerprint(parts): SHA-256 over the parts, each trimmed of Unicode white
// space at both ends, with "|" between consecutive parts (a "|" inside a
// part is not escaped); the first 32 lower-case hexadecimal characters of
// the digest. Used for the stable trade key and for synthetic external ids.
// sha256_hex(bytes): the whole digest of the bytes as they are, 64
// lower-case hexadecimal characters (the content hash of an imported file).
// Neither can fail.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kavro::core {

[[nodiscard]] std::string fingerprint(std::span<const std::string_view> parts);
[[nodiscard]] std::string fingerprint(std::span<const std::string> parts);
[[nodiscard]] inline std::string fingerprint(std::initializer_list<std::string_view> parts) {
  return fingerprint(std::span<const std::string_view>(parts.begin(), parts.size()));
}

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace kavro::core
