// Uuid: a 128-bit identifier (account ids). Written everywhere as 36
// lower-case hexadecimal characters in the hyphenated 8-4-4-4-12 form; read
// from that form in either letter case, from 32 bare hexadecimal digits, from
// the hyphenated form in braces, or from the URN form "urn:uuid:…" (prefix in
// any case).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::core {

class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  // From two 64-bit halves, high half first (handy for fixed ids in tests).
  [[nodiscard]] static constexpr Uuid from_u64_pair(std::uint64_t hi, std::uint64_t lo) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 8; ++i) {
      b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
      b[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    return Uuid(b);
  }

  // One of the accepted text forms, or nullopt.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text) {
    if (text.size() == 45 && ascii_iequals(text.substr(0, 9), "urn:uuid:")) {
      text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
      text = text.substr(1, 36);
    }
    std::array<std::uint8_t, 16> b{};
    if (text.size() == 36) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
          if (text[i] != '-') return std::nullopt;
          ++i;
          continue;
        }
        const int h = hex_value(text[i]);
        const int l = hex_value(text[i + 1]);
        if (h < 0 || l < 0 || i + 1 == 8 || i + 1 == 13 || i + 1 == 18 || i + 1 == 23) return std::nullopt;
        b[out++] = static_cast<std::uint8_t>(h * 16 + l);
        i += 2;
      }
      return Uuid(b);
    }
    if (text.size() == 32) {
      for (std::size_t i = 0; i < 16; ++i) {
        const int h = hex_value(text[2 * i]);
        const int l = hex_value(text[2 * i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        b[i] = static_cast<std::uint8_t>(h * 16 + l);
      }
      return Uuid(b);
    }
    return std::nullopt;
  }

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  [[nodiscard]] std::string to_string() const {
    std::string s(36, '-');
    format_to(s.data());
    return s;
  }
  // Writes the 36 characters to out.
  void format_to(char* out) const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t o = 0;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
      out[o++] = kHex[bytes_[i] >> 4];
      out[o++] = kHex[bytes_[i] & 0xF];
    }
  }

  [[nodiscard]] constexpr const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  [[nodiscard]] constexpr bool is_nil() const {
    for (auto v : bytes_) {
      if (v != 0) return false;
    }
    return true;
  }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  static constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (x != b[i]) return false;
    }
    return true;
  }

  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace kavro::core

template <>
struct std::hash<kavro::core::Uuid> {
  std::size_t operator()(const kavro::core::Uuid& u) const noexcept {
    std::uint64_t h = 1469598103934665603ULL;
    for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ULL;
    return static_cast<std::size_t>(h);
  }
};
