// The number readers beside the public patterns of interpreter.hpp (the
// day count, the first number, the percentage): digits of any script and
// the numbers a plan cannot hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::intel::reading {

// False when the text cannot hold a decimal digit: all ASCII and no 0-9.
// Every pattern needs one, and most questions have none.
[[nodiscard]] bool may_hold_digit(std::string_view text);
// The digits as an unsigned number, whatever their script; none when the
// value does not fit or the text holds something else than digits.
[[nodiscard]] std::optional<std::uint32_t> read_number(std::string_view digits);
// A number written as one word ("tre", "venti", "ten"), from two to a hundred.
[[nodiscard]] std::optional<std::uint32_t> number_word(std::string_view w);
// Years ("2024") and dates ("15/03") a plan cannot hold.
void unusable_numbers(std::string_view count_text, std::string_view padded, std::vector<std::string>& out);

}  // namespace kavro::intel::reading
