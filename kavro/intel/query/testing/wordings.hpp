// Wordings composed from parts for the reader's tests: a small grammar per
// kind of question (openers x figures x scope x period x order x language,
// with one-letter slips), each wording with the plan it must read to, split
// into two halves by a fixed hash so that rules are written looking at one
// half and measured on the other.
//
// An expectation is written in the short form of the everyday sets:
//   "metric m=net_pnl s=BTCUSDT p=this_month d=short"
//   "ranking m=avg_duration g=symbol o=asc l=1"
//   "refuse"             any refusal
//   "refuse piu corti"   a refusal that names these words («piu corti»)
// Keys: m metric, g grouping, o order, l limit, p period ("last_days:30"),
// s symbols and a accounts (comma lists; an account is any word of its name,
// case aside: "a=prop"), d direction, sessions (how many), w the weekdays
// set against each other (digits, Monday 1), r the fee
// saving's share. A field not written is expected empty, but for the limit
// and the share, which are then not checked, and the order of a ranking or a
// list, which is then "desc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/time.hpp"
#include "kavro/intel/query/interpreter.hpp"

namespace kavro::intel::testing {

// One alternative of a slot: its words and what it adds to the expectation
// (a fragment of the short form: an intent, fields, or "refuse WORDS").
// `lang` 'i' or 'e' keeps a wording in one language; '*' goes with both.
struct Part {
  std::string text;
  std::string want;
  char lang = '*';
};
using Slot = std::vector<Part>;

struct Wording {
  std::string text;
  std::string want;  // the merged short form
};

// Fragments merged left to right: a later field replaces an earlier one, a
// later intent replaces an earlier one, and a refusal anywhere makes the
// whole a refusal (naming the words of the first refusing fragment).
[[nodiscard]] std::string merged(const std::vector<std::string_view>& fragments);

// A set as the everyday questions read one, [question, expectation] pairs,
// written to "<prefix>-<view>.json" when the environment variable `env`
// names a prefix; nothing otherwise.
void write_everyday_set(const std::vector<Wording>& set, const char* env, std::string_view view);

// Every combination of one part per slot whose parts share a language, the
// parts' texts joined by single spaces (empty texts dropped). With `max` > 0
// and more combinations than that, `max` of them drawn by a seeded shuffle:
// the same slots and seed always give the same wordings.
[[nodiscard]] std::vector<Wording> compose(const std::vector<Slot>& slots, std::size_t max = 0,
                                           std::uint64_t seed = 1);

// One-letter slips of a word, its first letter kept: a letter dropped, a
// letter doubled, two neighbours swapped. None for words under five letters
// (the reader corrects no shorter word).
[[nodiscard]] std::vector<std::string> slips_of(std::string_view word);
// The text with its first whole-word `word` replaced by `by`; the text
// unchanged when the word is not in it.
[[nodiscard]] std::string replace_word(std::string_view text, std::string_view word, std::string_view by);
// Each wording again with one slip in its longest word of five letters or
// more (the slip drawn by the seed), same expectation; wordings without
// such a word are left out.
[[nodiscard]] std::vector<Wording> with_slips(const std::vector<Wording>& wordings, std::uint64_t seed = 1);

// The fixed rule that splits a set: true for the held-out half.
[[nodiscard]] bool held_out(std::string_view text, std::uint64_t seed);

// The reading in the short form ("refuse" then the words the refusal names
// between « », comma-separated).
[[nodiscard]] std::string summary(const ParsedQuestion& r);
// Empty when the reading meets the expectation, else what differs.
[[nodiscard]] std::string mismatch(const ParsedQuestion& r, std::string_view want);

struct Half {
  std::size_t right = 0;
  std::size_t total = 0;
  std::vector<std::string> failures;  // "wording | want | got"
};
struct Figures {
  std::string name;
  Half written;   // the half rules are written on
  Half held_out;  // measured only: its failures are kept back unless asked for
  [[nodiscard]] bool all_right() const {
    return written.right == written.total && held_out.right == held_out.total;
  }
};

// Reads every wording (duplicates by text once) and tallies each half. The
// held-out half's failing wordings are kept only when the environment sets
// KAVRO_SHOW_HELD_OUT=1; its count is always kept.
[[nodiscard]] Figures measure(std::string_view name, const std::vector<Wording>& wordings, const KnownNames& names,
                              std::optional<core::NaiveDate> today, std::uint64_t seed = 121);
// One line of figures, then the written half's failures (and the held-out
// half's when kept), for the test's output.
[[nodiscard]] std::string report(const Figures& f);

// With KAVRO_WORDINGS_DUMP=FILE in the environment, the wording appended to
// FILE as a line: a corpus of every wording the tests read, for checking
// that a change to the reader's mechanics reads each one as before
// (kavro-dev intel parse-lines). Nothing without it.
void dump_wording(std::string_view text);

// The demo's names as the view gives them.
[[nodiscard]] KnownNames demo_names();
// An imported MetaTrader statement's: one account, its instruments as the
// file writes them.
[[nodiscard]] KnownNames statement_names();

}  // namespace kavro::intel::testing
