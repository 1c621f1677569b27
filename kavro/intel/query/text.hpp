// The question's text as the reader reads it: the normalised form (in
// interpreter.hpp), the vocabulary's form of it, its words as byte spans,
// and the small text helpers every step shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::intel::reading {

// A byte span of a text.
struct Span {
  std::size_t begin = 0, end = 0;
  [[nodiscard]] bool overlaps(Span o) const { return begin < o.end && o.begin < end; }
  [[nodiscard]] bool holds(Span o) const { return begin <= o.begin && o.end <= end; }
};

// The question as the vocabulary reads it: hyphens, dots, slashes and
// underscores between words as spaces ("profit-factor", "long/short"),
// single spaces, padded. Names are still sought in the padded question.
[[nodiscard]] std::string vocabulary_text(std::string_view padded);

// The words of a padded text, as byte spans.
[[nodiscard]] std::vector<Span> words_of(std::string_view text);
// The word of `text` that ends before `pos` (spaces skipped), or none.
[[nodiscard]] std::optional<Span> word_before_span(std::string_view text, std::size_t pos);
// The word of `text` that starts after `pos` (spaces skipped), or none.
[[nodiscard]] std::optional<Span> word_after_span(std::string_view text, std::size_t pos);
[[nodiscard]] inline std::string_view span_text(std::string_view text, Span sp) {
  return text.substr(sp.begin, sp.end - sp.begin);
}
[[nodiscard]] bool all_digits(std::string_view d);

// Spaces over every whole-word occurrence of the phrase; positions stay.
void blank_phrase(std::string& text, std::string_view phrase);

[[nodiscard]] std::string trimmed(std::string_view phrase);
// «s», as refusals quote the words they name.
[[nodiscard]] std::string quoted(std::string_view s);
[[nodiscard]] std::vector<std::string> sorted_unique(std::vector<std::string> v);

}  // namespace kavro::intel::reading
