// A second look at a WebSocket frame the strict JSON parser refused. The
// parser refuses some well-formed JSON on purpose: a lone surrogate escape
// (what a page's JSON.stringify gives for half an emoji), a number too large
// to hold, nesting beyond its limit. Such a frame is one bad call, answered
// as that call's error; only text that is not JSON at all ends the
// connection. This scanner checks the RFC 8259 grammar alone (no escape,
// number-size or depth judgement, no recursion) and picks out the raw texts
// of the top-level "t", "id" and "cmd" members.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro::shell {

struct FrameHead {
  // Raw member texts as they stand in the frame (strings without their
  // quotes, escapes not decoded); empty when the member is missing.
  std::optional<std::string> t;
  std::optional<std::string> id;  // a number's lexeme
  bool has_id = false;             // an "id" member of any type
  bool cmd_is_string = false;
};

// The head of a well-formed JSON object; nullopt for anything else.
[[nodiscard]] std::optional<FrameHead> scan_frame_head(std::string_view text);

// The id to answer a refused frame on: a well-formed invoke frame with a
// string cmd and an integer id the reader takes as one (within 64 bits,
// signed or unsigned, and not "-0"); nullopt otherwise.
[[nodiscard]] std::optional<std::string> answerable_id(std::string_view text);

// A well-formed invoke frame with a string cmd whose id no reply can carry
// (not a number, a fraction, an exponent, "-0", beyond 64 bits): no one can
// be answered, so the frame is dropped; the connection and the other calls
// stay. A frame without an id is not one of these: it closes the connection.
[[nodiscard]] bool call_without_usable_id(std::string_view text);

}  // namespace kavro::shell
