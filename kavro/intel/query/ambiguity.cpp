// The contexts of the ambiguity table, tested at a word's place, and the
// readings of lengths read with them.
#include "kavro/intel/query/ambiguity.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "kavro/intel/query/reading.hpp"

namespace kavro::intel::reading {
namespace {

namespace ph = phrases;

constexpr auto kComparisonWords = std::to_array<std::string_view>({"piu", "meno", "most", "more", "less", "least"});
constexpr auto kSuperlativeLengths = std::to_array<std::string_view>({"longer", "longest", "shorter", "shortest"});
constexpr auto kLongLengths = std::to_array<std::string_view>({"lungo", "lunga", "lunghi", "lunghe", "long", "longer",
                                                               "longest"});
// The Italian lengths that are also the words of a side ("posizioni lunghe").
constexpr auto kItalianSideLengths = std::to_array<std::string_view>({"lunga", "lunghi", "lunghe", "corta", "corti",
                                                                      "corte"});
constexpr auto kItalianLengths = std::to_array<std::string_view>({"lungo", "lunga", "lunghi", "lunghe", "corto",
                                                                  "corta", "corti", "corte", "breve", "brevi"});
// Before "meno", what it leaves out of: every instrument, every account, everything.
constexpr auto kWholeScopeWords = std::to_array<std::string_view>({"tutto", "tutti", "tutte", "all", "everything", "ogni", "every"});
// Trades as the nouns a length is said of.
constexpr auto kTradeNouns = std::to_array<std::string_view>({
    "trade", "trades", "operazione", "operazioni", "posizione", "posizioni", "position", "positions", "holds"});

}  // namespace

bool Reading::grouping_asked() const {
  if (grouping_) return *grouping_;
  bool g = std::ranges::any_of(phrases::kGroups, [&](const auto& r) { return contains_any(in_words, r.phrases); });
  // "sul conto crypto" names an account; "il conto con" compares them.
  const bool one_account = plan.accounts.size() == 1 && excluded_accounts.empty();
  for (const auto& r : phrases::kGroupNouns) {
    if (g) break;
    if (r.value == PlanGroupBy::Account && one_account) continue;
    g = contains_any(in_words, r.phrases);
  }
  grouping_ = g;
  return g;
}

bool Reading::near_word(std::size_t k, std::size_t before, std::size_t after, phrases::Phrases list) const {
  for (std::size_t j = k > before ? k - before : 0; j < w.size() && j <= k + after; ++j) {
    if (j != k && word_in(word(j), list)) return true;
  }
  return false;
}

bool Reading::duration_said() const {
  return !duration_spans.empty() || contains_any(in_words, phrases::kDurationContext);
}

std::optional<Sense> Reading::decide(Row r, std::size_t k) const {
  for (const SenseRule& rule : row(r).senses) {
    if (holds(rule.when, k)) return rule.sense;
  }
  return std::nullopt;
}

bool Reading::holds(Context c, std::size_t k) const {
  const std::string_view t = word(k);
  // "più long" is more longs: an English side word takes no Italian comparison.
  const bool compared = word_in(t, kSuperlativeLengths) ||
                        (word_in(t, kItalianLengths) && k > 0 && word_in(word(k - 1), kComparisonWords));
  switch (c) {
    case Context::ComparedLengthInGrouping:
      return compared && (duration_said() || near_word(k, 4, 3, kTradeNouns)) && grouping_asked();
    case Context::LengthAfterTradesInGrouping:
      return word_in(t, kItalianLengths) && k > 0 && word_in(word(k - 1), kTradeNouns) && grouping_asked();
    case Context::PlainSideWord:
      return !compared && (t == "long" || t == "short" || word_in(t, kItalianSideLengths));
    case Context::ItemFollows: {
      const std::size_t j = past_fillers(k + 1);
      if (j >= w.size() || !item_at(j)) return false;
      // After a noun of instruments an account is no instrument left out, and the other way round.
      const auto noun = scope_noun_before(k);
      if (noun == ScopeNoun::Symbols) return symbol_mentions[j].has_value() || account_mentions[j].empty();
      if (noun == ScopeNoun::Accounts) return !account_mentions[j].empty();
      return true;
    }
    case Context::ResultThenCosts: {
      const std::size_t j = past_fillers(k + 1);
      return j < w.size() && is_cost_word(word(j)) && result_before(k);
    }
    case Context::TradesFollow:
      return k + 1 < w.size() && (word_in(word(k + 1), kTradeNouns) || word(k + 1) == "trading");
    case Context::NumberFollows: {
      std::size_t j = k + 1;
      if (j < w.size() && (word(j) == "di" || word(j) == "than")) ++j;
      return j < w.size() && all_digits(word(j));
    }
    case Context::NoScopeNounBefore: {
      if (t == "minus") return false;
      // "lo strumento meno redditizio", "il conto che rende meno": a figure
      // or nothing after it is the order, even after a scope noun.
      const bool figure_after = k + 1 >= w.size() || figure_at(k + 1);
      return figure_after || !scope_noun_before(k);
    }
    default:
      return holds_more(c, k);
  }
}

// A figure's word or a result's starts at word `k`.
bool Reading::figure_at(std::size_t k) const {
  for (const auto& row : phrases::kMetrics) {
    bool at = false;
    each_place(in_words, row.phrases, [&](std::string_view, std::size_t pos) { at = at || pos == w[k].begin; });
    if (at) return true;
  }
  return false;
}

std::size_t Reading::past_fillers(std::size_t k) const {
  while (k < w.size() && word_in(word(k), phrases::kFillerWords) && !item_at(k)) ++k;
  return k;
}

// The scope noun (or "tutto") at most three words before `k`, articles and
// names between them aside: "su tutti i simboli meno", "i conti meno".
std::optional<ScopeNoun> Reading::scope_noun_before(std::size_t k) const {
  // Read in the words as said: "su tutti i conti" names no restriction, and
  // is blanked from the words read, but still says what "meno" leaves out of.
  std::size_t at = w[k].begin;
  for (int n = 0; n < 4; ++n) {
    const auto before = word_before_span(as_said, at);
    if (!before) break;
    const std::string_view t = span_text(as_said, *before);
    if (word_in(t, phrases::kSymbolNouns) || t.starts_with("instrument") || t.starts_with("symbol")) {
      return ScopeNoun::Symbols;
    }
    if (word_in(t, phrases::kAccountNouns)) return ScopeNoun::Accounts;
    if (word_in(t, kWholeScopeWords)) return ScopeNoun::Whole;
    if (!word_in(t, phrases::kFillerWords)) break;
    at = before->begin;
  }
  return std::nullopt;
}

// A result named just before `k`: "pnl meno", "profitto lordo meno".
bool Reading::result_before(std::size_t k) const {
  const Span before{k >= 4 ? w[k - 4].begin : 0, w[k].begin};
  bool found = false;
  for (const std::size_t r : {kGrossRow, kNetWordsRow, kCatchAllRow}) {
    each_place(in_words, phrases::kMetrics[r].phrases, [&](std::string_view, std::size_t pos) {
      if (pos >= before.begin && pos < before.end) found = true;
    });
  }
  return found;
}

// "meno", "less", "least", "minus": what leaves out, what nets, a count's
// or a bound's word, or a ranking's order, by the table; refused by name
// where none of them is what the place says.
Step Reading::read_less_words() {
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (!word_in(word(k), kLessForms)) continue;
    const auto sense = decide(Row::Less, k);
    if (!sense) {
      const std::size_t j = std::min(k + 1, w.size() - 1);
      return refusal("non so ancora escludere " + quoted(span_text(words, {w[k].begin, w[j].end})));
    }
    if (*sense == Sense::Except || *sense == Sense::NetOfCosts || *sense == Sense::Bound) no_order.push_back(w[k]);
    if (*sense != Sense::LowestFirst && *sense != Sense::Except) not_leaving.push_back(w[k]);
    if (*sense == Sense::NetOfCosts) {
      net_of_costs = true;
      use_words(k, 1);
    }
  }
  return std::nullopt;
}

// Each length word, outside the phrases of a duration ("how long", "più a
// lungo"), is the order of a ranking by the holding time or a side, by the
// table; one neither is refused by name.
Step Reading::read_lengths() {
  namespace ph = phrases;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const std::string_view t = word(k);
    if (negated[k] || !word_in(t, kLengthForms)) continue;
    if (std::ranges::any_of(duration_spans, [&](Span d) { return d.holds(w[k]) && d.end - d.begin > w[k].end - w[k].begin; })) {
      continue;
    }
    const auto sense = decide(Row::Length, k);
    const bool compared_by = k > 0 && word_in(word(k - 1), kComparisonWords) && word_in(t, kItalianLengths);
    if (!sense) {
      const std::size_t from = compared_by ? k - 1 : k;
      return refusal("non so ancora rispondere per " + quoted(span_text(words, {w[from].begin, w[k].end})));
    }
    if (*sense != Sense::LengthOrder) continue;
    const bool longer = word_in(t, kLongLengths);
    const bool inverted = compared_by && (word(k - 1) == "meno" || word(k - 1) == "less" || word(k - 1) == "least");
    duration_order = longer != inverted ? SortOrder::Desc : SortOrder::Asc;
    length_order = true;
    length_spans.push_back(w[k]);
    use_words(k, 1);
    if (compared_by) {
      length_spans.push_back(w[k - 1]);
      use_words(k - 1, 1);
    }
  }
  return std::nullopt;
}

bool Reading::order_word(phrases::Phrases list) const {
  bool free = false;
  each_place(in_words, list, [&](std::string_view p, std::size_t pos) {
    const Span sp{pos, pos + form_of(p).body.size()};
    if (std::ranges::none_of(no_order, [&](Span n) { return n.overlaps(sp); })) free = true;
  });
  return free;
}

}  // namespace kavro::intel::reading
