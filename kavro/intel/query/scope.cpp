// Scope beside the names: the sessions, what an exclusion word leaves out
// (before or after what it names), and the side asked for.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavro::intel::reading {

void Reading::read_sessions() {
  namespace ph = phrases;
  for (const auto& row : ph::kSessions) {
    if (contains_any(in_words, row.phrases)) plan.sessions.push_back(row.value);
  }
}

// One exclusion word takes one item, or a list of items joined by "e",
// "né", "oppure" or a comma: "senza short su eth" keeps ETH's longs.
bool Reading::item_at(std::size_t k) const {
  return symbol_mentions[k] || !account_mentions[k].empty() || word(k) == "short" || word(k) == "shorts" ||
         word(k) == "long" || word(k) == "longs";
}

// Whether `word` is the suffix the view writes after one of the mentioned
// instruments ("cash" of "US30.CASH"): the instrument's own word.
bool Reading::own_suffix(const SymbolMention& m, std::string_view word) const {
  for (const std::size_t s : m.symbols) {
    const std::string_view sym = names.symbols[s];
    const std::size_t cut = sym.find_first_of(".:");
    if (cut == std::string_view::npos || sym.size() - cut - 1 != word.size()) continue;
    if (std::ranges::equal(sym.substr(cut + 1), word, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

// Whether an instrument, account or side ends just before `pos` (its
// articles aside): "btc escluso", "il conto prop a parte".
bool Reading::item_just_before(std::size_t pos) const {
  namespace ph = phrases;
  std::size_t k = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin >= pos; }) - w.begin());
  while (k > 0 && !item_at(k - 1) && word_in(word(k - 1), ph::kFillerWords)) --k;
  if (k == 0) return false;
  for (std::size_t s = k; s-- > 0 && s + 4 >= k;) {
    if (symbol_mentions[s] && s + symbol_mentions[s]->words == k) return true;
    if (!account_mentions[s].empty() && s + std::max<std::size_t>(account_words[s], 1) == k) return true;
  }
  return item_at(k - 1);
}

Step Reading::read_exclusions() {
  namespace ph = phrases;
  negated.assign(w.size(), false);
  if (Step s = read_less_words()) return s;
  std::vector<std::pair<std::string_view, std::size_t>> exclusions;
  each_place(in_words, ph::kNegationWords, [&](std::string_view p, std::size_t pos) {
    // A "meno" that nets, counts fewer or bounds leaves nothing out.
    const Span sp{pos, pos + form_of(p).body.size()};
    const bool other = std::ranges::any_of(not_leaving, [&](Span n) { return n.overlaps(sp); }) &&
                       word_in(form_of(p).body, kLessForms);
    if (!other) exclusions.emplace_back(p, pos);
  });
  // "senza contare" is read whole, not as its "senza".
  const auto exclusion_end = [&](const std::pair<std::string_view, std::size_t>& e) {
    return e.second + form_of(e.first).body.size();
  };
  std::erase_if(exclusions, [&](const auto& e) {
    return std::ranges::any_of(exclusions, [&](const auto& o) {
      return o.second <= e.second && exclusion_end(o) >= exclusion_end(e) && exclusion_end(o) - o.second > exclusion_end(e) - e.second;
    });
  });
  // The spans of exclusion words that took what follows them.
  std::vector<Span> took_after;
  for (const auto& [neg, pos] : exclusions) {
    {
      const std::size_t end = pos + form_of(neg).body.size();
      const std::size_t first = static_cast<std::size_t>(
          std::ranges::find_if(w, [&](Span sp) { return sp.begin > end; }) - w.begin());
      // A longer exclusion phrase already read these words.
      if (first > 0 && negated[first - 1]) continue;
      std::size_t k = first;
      while (k < w.size() && word_in(word(k), ph::kFillerWords) && !item_at(k)) ++k;
      if (k >= w.size() || !item_at(k)) {
        if (word_in(neg, ph::kWeakNegationWords)) continue;
        // "senza il 40% dei trade", "leaving out the 5% of trades": in a fee
        // saving, the share of the trades it drops, read as its share.
        if (k < w.size() && contains_any(in_words, ph::kSavingWords) &&
            (word(k).ends_with("%") || (k + 1 < w.size() && (word(k + 1) == "%" || word(k + 1) == "percent")))) {
          use_span({pos, end});
          continue;
        }
        // Written either side ("a parte btc", "btc a parte"): with nothing
        // after it, it leaves out what comes before, read below.
        if (first > 0 && word_in(word(first - 1), kEitherSideForms) && decide(Row::EitherSide, first - 1) == Sense::ExceptBefore) {
          continue;
        }
        // "senza contare le commissioni" is the gross figure, read by its
        // table; "senza commissioni" alone stays refused.
        if (k < w.size() && is_cost_word(word(k)) && contains_any(in_words, ph::kGrossPnl)) continue;
        // Any other "without counting" before the costs ("pnl without
        // counting fees") leaves the costs out of a result: the gross one,
        // read with the figure.
        // "quanto avrei fatto senza commissioni": the what-if of no costs is
        // the gross result, read with the figure.
        if (k < w.size() && is_cost_word(word(k)) && contains_any(in_words, kConditionalForms)) {
          costs_left_out = Span{pos, w[k].end};
          continue;
        }
        if (k < w.size() && is_cost_word(word(k)) && word_in(form_of(neg).body, ph::kCountingExclusions)) {
          costs_left_out = Span{pos, w[k].end};
          continue;
        }
        if (k < w.size()) {
          return refusal("non so ancora escludere " + quoted(std::string(form_of(neg).body) + " " + std::string(word(k))));
        }
        return refusal("non so ancora escludere " + quoted(form_of(neg).body));
      }
      use_span({pos, end});
      took_after.push_back({pos, end});
      for (std::size_t j = first; j < k; ++j) negated[j] = true;
      while (k < w.size()) {
        const std::size_t taken = k;
        if (symbol_mentions[k]) {
          if (symbol_mentions[k]->symbols.empty()) {
            return refusal("nessuno strumento delle tue operazioni corrisponde a " + quoted(symbol_mentions[k]->text));
          }
          for (const std::size_t s : symbol_mentions[k]->symbols) excluded_symbols.push_back(s);
          k += symbol_mentions[k]->words;
        } else if (!account_mentions[k].empty()) {
          for (const std::size_t a : account_mentions[k]) excluded_accounts.push_back(a);
          k += std::max<std::size_t>(account_words[k], 1);
        } else if (word(k) == "short" || word(k) == "shorts") {
          exclude_short = true;
          ++k;
        } else {
          exclude_long = true;
          ++k;
        }
        k = std::min(k, w.size());
        for (std::size_t j = taken; j < k; ++j) negated[j] = true;
        // A broker's suffix ("EURUSD.M", or "US30.CASH" as the view writes
        // it) is the item's own word, not the end of the list.
        if (taken < k && symbol_mentions[taken] && k < w.size() &&
            (word_in(word(k), ph::kSymbolSuffixWords) || own_suffix(*symbol_mentions[taken], word(k)))) {
          negated[k] = true;
          ++k;
        }
        // The list goes on past a joining word (and its article) or a comma.
        std::size_t next = k;
        if (next < w.size() && word_in(word(next), ph::kListWords)) {
          ++next;
          while (next < w.size() && word_in(word(next), ph::kFillerWords) && !item_at(next)) ++next;
        } else {
          // A comma leaves no word: "senza eth, l oro" goes on past the article.
          static constexpr auto kArticles = std::to_array<std::string_view>({"l", "il", "lo", "la", "i", "gli", "le", "the"});
          while (next < w.size() && word_in(word(next), kArticles) && !item_at(next)) ++next;
        }
        if (next >= w.size() || !item_at(next)) break;
        for (std::size_t j = k; j < next; ++j) negated[j] = true;
        k = next;
      }
    }
  }
  // Written after: the items (and their list) just before the word.
  std::vector<std::pair<std::string_view, std::size_t>> after_exclusions;
  each_place(in_words, ph::kAfterNegationWords, [&](std::string_view p, std::size_t pos) { after_exclusions.emplace_back(p, pos); });
  for (const auto& [neg, pos] : after_exclusions) {
    const Span neg_span{pos, pos + form_of(neg).body.size()};
    if (std::ranges::any_of(took_after, [&](Span t) { return t.overlaps(neg_span); })) continue;
    // "out", "fuori" close an exclusion only after a verb that opens it
    // ("leaving btc out", "tenendo l oro fuori").
    const bool needs_opener = word_in(form_of(neg).body, ph::kExclusionClosers);
    std::size_t end = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin >= pos; }) - w.begin());
    // By the table: after items opened by a verb, or no exclusion at all.
    if (needs_opener && decide(Row::Closer, end) != Sense::ExceptBefore) {
      if (item_just_before(pos)) return refusal("non so ancora escludere " + quoted(form_of(neg).body));
      continue;
    }
    // The item whose words end just before `at`, by its first word.
    const auto item_ending = [&](std::size_t at) -> std::optional<std::size_t> {
      for (std::size_t s = at; s-- > 0 && s + 4 >= at;) {
        if (negated[s]) return std::nullopt;
        if (symbol_mentions[s] && s + symbol_mentions[s]->words == at) return s;
        if (!account_mentions[s].empty() && s + std::max<std::size_t>(account_words[s], 1) == at) return s;
      }
      if (at > 0 && (word(at - 1) == "short" || word(at - 1) == "shorts" || word(at - 1) == "long" || word(at - 1) == "longs")) return at - 1;
      return std::nullopt;
    };
    bool any = false;
    while (true) {
      std::size_t j = end;
      while (j > 0 && !item_ending(j) && word_in(word(j - 1), ph::kFillerWords)) --j;
      const auto s = item_ending(j);
      if (!s) break;
      if (symbol_mentions[*s]) {
        if (symbol_mentions[*s]->symbols.empty()) {
          return refusal("nessuno strumento delle tue operazioni corrisponde a " + quoted(symbol_mentions[*s]->text));
        }
        for (const std::size_t x : symbol_mentions[*s]->symbols) excluded_symbols.push_back(x);
      } else if (!account_mentions[*s].empty()) {
        for (const std::size_t a : account_mentions[*s]) excluded_accounts.push_back(a);
      } else if (word(*s) == "short" || word(*s) == "shorts") {
        exclude_short = true;
      } else {
        exclude_long = true;
      }
      for (std::size_t k = *s; k < end; ++k) negated[k] = true;
      any = true;
      end = *s;
      if (end == 0 || !word_in(word(end - 1), ph::kListWords)) break;
      --end;
      if (!item_ending(end)) {
        ++end;
        break;
      }
      negated[end] = true;
    }
    // The verb that opens the exclusion, before the items and their articles.
    std::optional<std::size_t> opener;
    if (any) {
      std::size_t o = end;
      while (o > 0 && word_in(word(o - 1), ph::kFillerWords) && !item_at(o - 1)) --o;
      if (o > 0 && word_in(word(o - 1), ph::kExclusionOpeners)) opener = o - 1;
    }
    // "btc, eth excluded": whether btc is left out too is not said.
    if (!any || item_ending(end)) return refusal("non so ancora escludere " + quoted(form_of(neg).body));
    if (opener) {
      for (std::size_t k = *opener; k < end; ++k) negated[k] = true;
    }
    use_span(neg_span);
  }
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (negated[k]) use_words(k, 1);
    // "quante ne ho vinte": "ne" before no instrument, account or side is
    // the pronoun. The linking "da"/"from" away from a period link a name
    // or a figure (before a period, the span rule read them).
    if (!negated[k] && (word(k) == "ne" || word_in(word(k), ph::kLinkWords))) use_words(k, 1);
  }
  return std::nullopt;
}

bool Reading::in_duration(Span sp) const {
  return std::ranges::any_of(duration_spans, [&](Span d) { return d.overlaps(sp); }) ||
         std::ranges::any_of(length_spans, [&](Span d) { return d.overlaps(sp); });
}

// A word of length up to two words before a duration phrase or three past
// it orders the ranking: a superlative alone ("the longest average
// duration"), a plain length after "piu"/"most" ("durata media piu lunga");
// "durata media dei long" stays the longs' duration.
void Reading::read_duration_order() {
  namespace ph = phrases;
  for (const Span d : duration_spans) {
    std::size_t first = 0;
    while (first < w.size() && w[first].begin < d.end) ++first;
    std::size_t before = first;
    while (before > 0 && w[before - 1].begin >= d.begin) --before;
    const auto take = [&](std::size_t k) {
      const std::string_view t = word(k);
      // The lengths proper are read by the ambiguity table.
      if (word_in(t, kLengthForms)) return false;
      const bool longer = word_in(t, ph::kLongerWords), shorter = word_in(t, ph::kShorterWords);
      if (!longer && !shorter) return false;
      const bool compared = k > 0 && word_in(word(k - 1), ph::kMoreWords);
      if (!compared && !word_in(t, ph::kLengthSuperlatives)) return false;
      if (compared) use_words(k - 1, 1);
      duration_order = longer ? SortOrder::Desc : SortOrder::Asc;
      length_spans.push_back(w[k]);
      use_words(k, 1);
      return true;
    };
    if (before > 0 && take(before - 1)) continue;
    if (before > 1 && take(before - 2)) continue;
    for (std::size_t k = first; k < w.size() && k < first + 3; ++k) {
      if (take(k)) break;
    }
  }
}

bool Reading::side_named(std::initializer_list<std::string_view> plain, phrases::Phrases forms) {
  namespace ph = phrases;
  bool found = false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (!negated[k] && !in_duration(w[k]) && std::ranges::find(plain, word(k)) != plain.end()) {
      use_words(k, 1);
      found = true;
    }
  }
  each_place(in_words, forms, [&](std::string_view p, std::size_t pos) {
    if (std::ranges::find(plain, form_of(p).body) != plain.end()) return;
    const Span sp{pos, pos + form_of(p).body.size()};
    if (in_duration(sp)) return;
    use_span(sp);
    found = true;
  });
  return found;
}

Step Reading::read_sides() {
  namespace ph = phrases;
  // A word is read once: the "long" of "how long" is no side.
  each_place(in_words, ph::kAvgDuration, [&](std::string_view p, std::size_t pos) {
    duration_spans.push_back({pos, pos + form_of(p).body.size()});
  });
  if (Step s = read_lengths()) return s;
  read_duration_order();
  // Both directions named ("long or short", "long e short") compare them;
  // neither restricts the trades. An excluded side leaves the other.
  // The plain words of a side count unless excluded; its other forms
  // ("ribassista", "vendite allo scoperto") are never what an exclusion takes.
  short_word = side_named({"short", "shorts"}, ph::kShortWords);
  long_word = side_named({"long", "longs"}, ph::kLongWords);
  both = contains_any(in_words, ph::kBothDirections) || (short_word && long_word);
  if (both) use(ph::kBothDirections);
  // "pnl su btc long e eth short": a side for each instrument, which no plan holds.
  if (short_word && long_word && !contains_any(in_words, ph::kBothDirections) &&
      (plan.symbols.size() > 1 || plan.accounts.size() > 1)) {
    return refusal("non so ancora abbinare " + quoted("long") + " e " + quoted("short") + " a strumenti o conti diversi");
  }
  if (exclude_short && exclude_long) return refusal("non so ancora escludere sia i long sia gli short");
  if ((exclude_short && short_word) || (exclude_long && long_word)) {
    return refusal("non so ancora escludere un lato e chiederlo insieme");
  }
  if (exclude_short) {
    plan.direction = core::Direction::Long;
  } else if (exclude_long) {
    plan.direction = core::Direction::Short;
  } else if (!both && short_word) {
    plan.direction = core::Direction::Short;
  } else if (!both && long_word) {
    plan.direction = core::Direction::Long;
  }
  return std::nullopt;
}

}  // namespace kavro::intel::reading
