// Small text helpers that keep network error texts safe and short.
#pragma once

#include <string>
#include <string_view>

namespace kavro::net {

// Replaces every "?" and what follows it, up to the next space, double quote
// or closing parenthesis (not included), by "?<redacted>". Queries carry
// signatures, keys and tokens; line breaks do not end a query.
[[nodiscard]] std::string redact_url_query(std::string_view text);

// The first 300 Unicode scalar values of a reply body, each CR and LF turned
// into one space. Invalid UTF-8 counts one replacement character per bad
// sequence, like the decoded body would.
[[nodiscard]] std::string http_body_snippet(std::string_view body);

// The text with every CR and LF replaced by one space; nothing is cut.
[[nodiscard]] std::string single_line_text(std::string_view text);

// Decodes bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace kavro::net
