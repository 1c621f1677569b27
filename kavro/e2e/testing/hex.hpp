// Hexadecimal text to bytes, for tests and kavro-dev.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro::e2e::testing {

inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]);
    int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// For fixed test data: aborts on a bad literal.
inline std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  auto b = from_hex(hex);
  if (!b) __builtin_trap();
  return *b;
}

}  // namespace kavro::e2e::testing
