// JSON texts of command results. Broker and file texts reach the results
// unchecked; a byte sequence that is not UTF-8 is replaced by U+FFFD (each
// maximal ill-formed part once, as WHATWG decoders do), so that a result
// text is always valid UTF-8 and writing never fails.
#pragma once

#include <string>
#include <string_view>

namespace kavro::results {

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// The text with every ill-formed sequence replaced.
[[nodiscard]] std::string repair_utf8(std::string_view text);
// The quoted, escaped text (kavro/core/json/print.hpp's escaping).
void write_text(std::string& out, std::string_view text);

// "data:" + MIME + ";base64," + the bytes in standard Base64 with padding:
// the text form of a stored attachment.
[[nodiscard]] std::string data_address(std::string_view mime, std::string_view bytes);

}  // namespace kavro::results
