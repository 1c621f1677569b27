// JSON texts of command results. Broker and file texts reach the results
// unchecked; a byte sequence that is not UTF-8 is replaced by U+FFFD (each
// maximal ill-formed part once, as WHATWG decoders do), so that a result
// text is always valid UTF-8 and writing never fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kavro::results {

namespace detail {
// From the first byte at or above 0x80 on.
[[nodiscard]] bool is_valid_utf8_from(const unsigned char* p, const unsigned char* end);
}  // namespace detail

// ASCII, the common case, without a call.
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & 0x8080808080808080ULL) != 0) return detail::is_valid_utf8_from(p, end);
  }
  for (; p < end; ++p) {
    if (*p >= 0x80) return detail::is_valid_utf8_from(p, end);
  }
  return true;
}
// The text with every ill-formed sequence replaced.
[[nodiscard]] std::string repair_utf8(std::string_view text);
// The quoted, escaped text (kavro/core/json/print.hpp's escaping).
void write_text(std::string& out, std::string_view text);

// "data:" + MIME + ";base64," + the bytes in standard Base64 with padding:
// the text form of a stored attachment.
[[nodiscard]] std::string data_address(std::string_view mime, std::string_view bytes);

}  // namespace kavro::results
