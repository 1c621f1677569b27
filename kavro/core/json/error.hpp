// The error of every JSON read: a message in the reader's fixed vocabulary
// ("invalid type: null, expected a string", "duplicate field `phase`",
// "trailing characters", ...) and, for readers that work on text, the place
// where reading stopped.
//
// display() gives the message followed by " at line L column C" when a
// position is known; L counts from 1 and C is the number of bytes of that
// line read so far. Readers over an already parsed value tree carry no
// position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::core::json {

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
  std::optional<Position> position;

  [[nodiscard]] std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// Line and column of the byte offset `offset` of `text` (offset clamped to the
// text's size).
[[nodiscard]] Position position_of(std::string_view text, std::size_t offset);

}  // namespace kavro::core::json
