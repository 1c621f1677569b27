/*
 * Turns a question into a plan in at most two readings, and builds the refusal text when neither
 * gives one. The question is normalised and handed to reading::read_question, which also reports
 * the words it could not place. Only when that reading fails with such words are they tried as
 * slips, the sentence rebuilt and read again. No state is kept between calls.
 */
#include "kavro/intel/query/interpreter.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/intel/query/phrase_index.hpp"
#include "kavro/intel/query/reading.hpp"

namespace kavro::intel {

using reading::contains;

std::vector<std::string> mentioned_names(std::span<const std::string> names, std::string_view padded) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    const std::string norm = normalize_question(name);
    if (norm.size() >= 3 && contains(padded, norm)) out.push_back(name);
  }
  return out;
}

NotUnderstood not_understood() { return not_understood({}); }

bool sets_no_scope(std::string_view question, const QueryPlan& plan) {
  if (plan.period || !plan.accounts.empty() || !plan.symbols.empty() || !plan.sessions.empty() || plan.direction ||
      plan.named_weekday) {
    return false;
  }
  // Normalised words are parted by single spaces, so fewer than four spaces means at most four
  // words: "il win rate?" has two and passes.
  const std::string norm = normalize_question(question);
  return std::ranges::count(norm, ' ') < 4;
}

// The fixed text must contain a full stop: it is cut from there on, so that the quoted words end
// the first sentence, and substr would throw if find returned npos.
NotUnderstood not_understood(std::span<const std::string> unusable) {
  NotUnderstood n;
  if (unusable.empty()) {
    n.message_it = std::string(phrases::kNotUnderstoodIt);
  } else {
    n.message_it = "Non ho capito la domanda: non so ancora rispondere per ";
    for (std::size_t i = 0; i < unusable.size(); ++i) {
      if (i > 0) n.message_it += ", ";
      n.message_it += "\u00ab" + unusable[i] + "\u00bb";
    }
    // The fixed text after its first sentence.
    n.message_it += std::string(phrases::kNotUnderstoodIt.substr(phrases::kNotUnderstoodIt.find('.')));
  }
  for (const std::string_view q : phrases::kExamples) n.suggestions.emplace_back(q);
  return n;
}

ParsedQuestion parse_question(std::string_view question, const KnownNames& names) {
  return parse_question(question, names, std::nullopt);
}

ParsedQuestion parse_question(std::string_view question, const KnownNames& names, std::optional<core::NaiveDate> today) {
  const std::string norm = normalize_question(question);
  std::vector<std::string> unread;
  ParsedQuestion first = reading::read_question(question, norm, names, today, unread);
  if (std::holds_alternative<QueryPlan>(first) || unread.empty()) return first;
  // Not understood for words no table holds: those one slip from a word of
  // the vocabulary are read as that word, and the question read once more.
  // A name of the view is never taken for a slip.
  // The view's instruments as words: a slip in one is read as it too.
  std::vector<std::string> instruments;
  for (const std::string& sym : names.symbols) {
    std::string lower = normalize_question(sym);
    // Symbols with a digit or punctuation, such as "us30", are left out as slip targets.
    if (std::ranges::all_of(lower, [](char c) { return c >= 'a' && c <= 'z'; })) instruments.push_back(std::move(lower));
  }
  // The replacements are views, so whatever they point into, possibly instruments, must stay
  // unchanged until the sentence is rebuilt.
  std::vector<std::pair<std::string, std::string_view>> fixes;
  for (const std::string& word : unread) {
    if (const auto fix = reading::read_as_slip(word, instruments)) fixes.emplace_back(word, *fix);
  }
  if (fixes.empty()) return first;
  std::string fixed;
  bool changed = false;
  // The bound includes norm.size() and the last word sets at one past it: "quato ho" gives 0, 6,
  // then 9, which stops.
  for (std::size_t at = 0; at <= norm.size();) {
    const std::size_t end = std::min(norm.find(' ', at), norm.size());
    const std::string_view word = std::string_view(norm).substr(at, end - at);
    const auto known = std::ranges::find(fixes, word, &std::pair<std::string, std::string_view>::first);
    std::optional<std::string_view> fix;
    if (known != fixes.end()) fix = known->second;
    if (fix) {
      const auto names_it = [&](const std::vector<std::string>& list) {
        return std::ranges::any_of(list, [&](const std::string& n) {
          // A substring is enough to veto the fix: "main" stays as typed when an account is
          // "Binance Main".
          return normalize_question(n).find(word) != std::string::npos;
        });
      };
      if (names_it(names.accounts) || names_it(names.symbols) || names_it(names.strategies)) fix.reset();
    }
    if (!fixed.empty()) fixed += ' ';
    fixed += fix ? *fix : word;
    changed = changed || fix.has_value();
    at = end + 1;
  }
  if (!changed) return first;
  std::vector<std::string> still;
  ParsedQuestion second = reading::read_question(fixed, fixed, names, today, still);
  // A second refusal is dropped for the first, whose message was made from the words as typed.
  return std::holds_alternative<QueryPlan>(second) ? second : first;
}

}  // namespace kavro::intel
