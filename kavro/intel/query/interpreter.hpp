// The keyword interpreter: an Italian or English question to a QueryPlan by
// fixed phrase tables and three patterns, with no network. A pure function
// of the question and the view's names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavro/core/time.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::intel {

// The names of the current view a plan may refer to.
struct KnownNames {
  std::vector<std::string> accounts;    // the view's order, neither sorted nor distinct
  std::vector<std::string> symbols;     // distinct, ascending bytes
  std::vector<std::string> strategies;  // distinct, ascending bytes
};

using ParsedQuestion = std::variant<QueryPlan, NotUnderstood>;

// Lower case (full mapping), Italian accents dropped from the vowels,
// apostrophes and other punctuation as spaces, single spaces, trimmed.
[[nodiscard]] std::string normalize_question(std::string_view text);

// The names (unchanged, in their order) whose normalised form is at least 3
// bytes long and occurs in `padded`, the padded normalised question.
[[nodiscard]] std::vector<std::string> mentioned_names(std::span<const std::string> names, std::string_view padded);

[[nodiscard]] ParsedQuestion parse_question(std::string_view question, const KnownNames& names);
// With the view's local date of today, a month or a year named is read as
// the period it is when it is the current or the previous one ("a
// dicembre", "nel 2026"); without it, or for any other, it is refused.
[[nodiscard]] ParsedQuestion parse_question(std::string_view question, const KnownNames& names,
                                            std::optional<core::NaiveDate> today);

// A short question whose plan sets no scope of its own ("il win rate?",
// "quante operazioni?"): after a question that set one, it leans on that
// question and is asked whole rather than answered over the whole history.
[[nodiscard]] bool sets_no_scope(std::string_view question, const QueryPlan& plan);
// The refusal of such a question, with the hint to ask it whole.
[[nodiscard]] NotUnderstood asked_as_follow_up();

// The fixed answer to a question the interpreter cannot read.
[[nodiscard]] NotUnderstood not_understood();

// The fixed answer, told which words of the question no plan can hold (a
// named month, a time of day...): they are named before the examples.
[[nodiscard]] NotUnderstood not_understood(std::span<const std::string> unusable);

// The patterns, exposed for their tests. Each searches for its leftmost
// match; digits of any script read as their value. The day count also reads
// number words after "ultimi"/"last"/"past" ("ultimi trenta giorni"), "gg"
// as days, and a bare count of days ("30 gg") from the start of a word.
struct LastDaysMatch {
  std::optional<std::uint32_t> count;  // none: the digits could not be read
  std::uint32_t multiplier = 1;
  std::size_t begin = 0;  // byte span of the match in the searched text
  std::size_t end = 0;
};
[[nodiscard]] std::optional<LastDaysMatch> match_last_days(std::string_view period_text);
// Matched, then read (none inside when unreadable).
[[nodiscard]] std::optional<std::optional<std::uint32_t>> match_number(std::string_view padded);
[[nodiscard]] std::optional<std::optional<std::uint32_t>> match_percentage(std::string_view padded);

}  // namespace kavro::intel
