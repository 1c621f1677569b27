// The phrase tables as the reader searches them: a phrase's form, the index
// of every phrase by its first word, and a question's text with the set of
// its byte triples (`Haystack`), through which a question's phrases are found
// once and every later test is a lookup.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/intel/query/ambiguity.hpp"
#include "kavro/intel/query/phrases.hpp"

namespace kavro::intel::reading {

// A phrase of the tables: its words, and whether the last one is a stem
// (written with a trailing "*"). Spaces at its ends are no part of it.
struct PhraseForm {
  std::string_view body;
  bool stem = false;
};

// The tables hold no phrase with a space at an end.
inline PhraseForm form_of(std::string_view phrase) {
  if (!phrase.empty() && phrase.back() == '*') return {phrase.substr(0, phrase.size() - 1), true};
  return {phrase, false};
}

// The first position at or after `from` where the phrase starts a word of
// the padded text and, unless it is a stem, ends one; npos when none.
inline std::size_t find_phrase(std::string_view text, PhraseForm f, std::size_t from = 0) {
  if (f.body.empty()) return std::string_view::npos;
  for (std::size_t pos = text.find(f.body, std::max<std::size_t>(from, 1)); pos != std::string_view::npos;
       pos = text.find(f.body, pos + 1)) {
    const std::size_t end = pos + f.body.size();
    if (text[pos - 1] == ' ' && (f.stem || end >= text.size() || text[end] == ' ')) return pos;
  }
  return std::string_view::npos;
}

inline bool contains(std::string_view text, std::string_view phrase) {
  return find_phrase(text, form_of(phrase)) != std::string_view::npos;
}

// Whether the word is one of the list's: the length and the first byte rule
// out nearly every entry before their bytes are compared.
inline bool listed(std::string_view w, std::span<const std::string_view> list) {
  if (w.empty()) return std::ranges::find(list, w) != list.end();
  for (const std::string_view e : list) {
    if (e.size() == w.size() && e.front() == w.front() && e == w) return true;
  }
  return false;
}

// Past this many words a question is read in the ways that cost the same
// for any length, or that reuse what repeats.
constexpr std::size_t kManyWords = 64;
// Up to this many words the phrases are found once through the index: a
// question the app accepts (1,000 characters) has fewer in any common
// writing, and a refusal then names its unread words without searching
// every phrase of the tables through the whole text again.
constexpr std::size_t kIndexedWords = 256;

// Every phrase of the tables by its first word, built once: a question's
// phrases are then found from its few words instead of trying every phrase
// of a list against it. A phrase of one word that is a stem is found by
// its first letters.
class PhraseIndex {
 public:
  struct Entry {
    std::uint16_t table;
    // Its place in the table.
    std::uint16_t index;
    std::string_view phrase;
    PhraseForm form;
  };
  static const PhraseIndex& get() {
    static const PhraseIndex index;
    return index;
  }
  // The table the list is, when it is one of the index's.
  [[nodiscard]] std::optional<std::uint16_t> table_of(phrases::Phrases list) const {
    for (std::size_t at = id_slot(list.data());; at = (at + 1) & (kIdSlots - 1)) {
      const IdSlot& s = ids_[at];
      if (s.table == nullptr) return std::nullopt;
      if (s.table == list.data()) {
        if (tables_[s.id].size() != list.size()) return std::nullopt;
        return s.id;
      }
    }
  }
  [[nodiscard]] std::size_t tables() const { return tables_.size(); }
  // The phrases whose first word is `word`.
  [[nodiscard]] std::span<const Entry> with_first_word(std::string_view word) const { return lookup(words_, word); }
  // The one-word stems whose first letters (up to three) are `key`.
  [[nodiscard]] std::span<const Entry> stems_keyed(std::string_view key) const { return lookup(stems_, key); }
  // No stem is longer than the word.
  [[nodiscard]] bool may_stem(std::string_view word) const { return word.size() >= shortest_stem_; }
  // Whether some stem's key is n letters long.
  [[nodiscard]] bool stem_key_length(std::size_t n) const { return n < stem_lengths_.size() && stem_lengths_[n]; }
  static std::string_view stem_key(std::string_view body) { return body.substr(0, std::min<std::size_t>(body.size(), 3)); }

 private:
  // Entries by key in an open-addressed table of a power-of-two size: the
  // keys are short words, hashed inline (FNV-1a).
  class Map {
   public:
    void add(std::string_view key, const Entry& e) { pending_.emplace_back(key, e); }
    // The entries of a key keep the order they were added in.
    void build() {
      std::size_t size = 16;
      while (size < pending_.size() * 2) size *= 2;
      slots_.assign(size, Slot{});
      // Each key's slot and count, then its first place, then its entries.
      std::vector<std::uint32_t> slot_at(pending_.size());
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        const std::size_t at = slot_of(pending_[i].first);
        if (slots_[at].count == 0) slots_[at].key = pending_[i].first;
        ++slots_[at].count;
        slot_at[i] = static_cast<std::uint32_t>(at);
      }
      std::uint32_t first = 0;
      for (Slot& sl : slots_) {
        sl.first = first;
        first += sl.count;
      }
      entries_.resize(pending_.size());
      std::vector<std::uint32_t> filled(size, 0);
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        const std::uint32_t at = slot_at[i];
        entries_[slots_[at].first + filled[at]++] = pending_[i].second;
      }
      pending_.clear();
    }
    [[nodiscard]] std::span<const Entry> find(std::string_view key) const {
      const Slot& s = slots_[slot_of(key)];
      return s.count ? std::span<const Entry>(entries_).subspan(s.first, s.count) : std::span<const Entry>();
    }

   private:
    struct Slot {
      std::string_view key;
      std::uint32_t first = 0, count = 0;
    };
    static std::size_t hash(std::string_view w) {
      std::uint64_t h = 14695981039346656037ULL;
      for (const char c : w) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
    // The key's slot, or the empty one where it would be.
    [[nodiscard]] std::size_t slot_of(std::string_view key) const {
      const std::size_t mask = slots_.size() - 1;
      std::size_t at = hash(key) & mask;
      while (slots_[at].count && slots_[at].key != key) at = (at + 1) & mask;
      return at;
    }
    std::vector<std::pair<std::string_view, Entry>> pending_;
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
  };
  static std::span<const Entry> lookup(const Map& map, std::string_view key) { return map.find(key); }
  PhraseIndex() {
    tables_ = {
      phrases::Phrases(phrases::kWeekdayPhrases),
      phrases::Phrases(phrases::kNeutral),
      phrases::Phrases(phrases::kGreetings),
      phrases::Phrases(phrases::kSmallTalk),
      phrases::Phrases(phrases::kApologies),
      phrases::Phrases(phrases::kWholeStatement),
      phrases::Phrases(phrases::kRateWords),
      phrases::Phrases(phrases::kWinningWords),
      phrases::Phrases(phrases::kToday),
      phrases::Phrases(phrases::kYesterday),
      phrases::Phrases(phrases::kLastWeek),
      phrases::Phrases(phrases::kThisWeek),
      phrases::Phrases(phrases::kLastMonth),
      phrases::Phrases(phrases::kThisMonth),
      phrases::Phrases(phrases::kLastYear),
      phrases::Phrases(phrases::kThisYear),
      phrases::Phrases(phrases::kAll),
      phrases::Phrases(phrases::kPeriodNouns),
      phrases::Phrases(phrases::kNewYork),
      phrases::Phrases(phrases::kLondon),
      phrases::Phrases(phrases::kAsia),
      phrases::Phrases(phrases::kShortWords),
      phrases::Phrases(phrases::kBothDirections),
      phrases::Phrases(phrases::kLongWords),
      phrases::Phrases(phrases::kSavingWords),
      phrases::Phrases(phrases::kCostWords),
      phrases::Phrases(phrases::kStrategyWords),
      phrases::Phrases(phrases::kDeclineWords),
      phrases::Phrases(phrases::kImprovingWords),
      phrases::Phrases(phrases::kCourseWords),
      phrases::Phrases(phrases::kInsightWords),
      phrases::Phrases(phrases::kBestWords),
      phrases::Phrases(phrases::kWorstWords),
      phrases::Phrases(phrases::kTradeWords),
      phrases::Phrases(phrases::kOneTradeWords),
      phrases::Phrases(phrases::kManyTradeWords),
      phrases::Phrases(phrases::kEnglishBestWorst),
      phrases::Phrases(phrases::kAscendingWords),
      phrases::Phrases(phrases::kSingularWords),
      phrases::Phrases(phrases::kLosingWords),
      phrases::Phrases(phrases::kLeastWords),
      phrases::Phrases(phrases::kSuperlativeWords),
      phrases::Phrases(phrases::kProfitFactor),
      phrases::Phrases(phrases::kWinRate),
      phrases::Phrases(phrases::kExpectancy),
      phrases::Phrases(phrases::kMaxDrawdown),
      phrases::Phrases(phrases::kNetWords),
      phrases::Phrases(phrases::kGrossPnl),
      phrases::Phrases(phrases::kFees),
      phrases::Phrases(phrases::kTradeCount),
      phrases::Phrases(phrases::kAvgDuration),
      phrases::Phrases(phrases::kAvgWin),
      phrases::Phrases(phrases::kAvgLoss),
      phrases::Phrases(phrases::kNetPnl),
      phrases::Phrases(phrases::kNetPnlWeak),
      phrases::Phrases(phrases::kAverageWords),
      phrases::Phrases(phrases::kByAccount),
      phrases::Phrases(phrases::kByStrategy),
      phrases::Phrases(phrases::kBySymbol),
      phrases::Phrases(phrases::kBySession),
      phrases::Phrases(phrases::kByHour),
      phrases::Phrases(phrases::kByWeekday),
      phrases::Phrases(phrases::kByMarket),
      phrases::Phrases(phrases::kByDirection),
      phrases::Phrases(phrases::kSymbolNouns),
      phrases::Phrases(phrases::kAccountNouns),
      phrases::Phrases(phrases::kStrategyNouns),
      phrases::Phrases(phrases::kSessionNouns),
      phrases::Phrases(phrases::kMarketNouns),
      phrases::Phrases(phrases::kHourNouns),
      phrases::Phrases(phrases::kDirectionNouns),
      phrases::Phrases(phrases::kBeforeNumber),
      phrases::Phrases(phrases::kMarketWords),
      phrases::Phrases(phrases::kOutcomeWords),
      phrases::Phrases(phrases::kWhereWords),
      phrases::Phrases(phrases::kNegationWords),
      phrases::Phrases(phrases::kWeakNegationWords),
      phrases::Phrases(phrases::kAfterNegationWords),
      phrases::Phrases(phrases::kListWords),
      phrases::Phrases(phrases::kFillerWords),
      phrases::Phrases(phrases::kMonday),
      phrases::Phrases(phrases::kTuesday),
      phrases::Phrases(phrases::kWednesday),
      phrases::Phrases(phrases::kThursday),
      phrases::Phrases(phrases::kFriday),
      phrases::Phrases(phrases::kSaturday),
      phrases::Phrases(phrases::kSunday),
      phrases::Phrases(phrases::kJanuary),
      phrases::Phrases(phrases::kFebruary),
      phrases::Phrases(phrases::kMarch),
      phrases::Phrases(phrases::kApril),
      phrases::Phrases(phrases::kMay),
      phrases::Phrases(phrases::kJune),
      phrases::Phrases(phrases::kJuly),
      phrases::Phrases(phrases::kAugust),
      phrases::Phrases(phrases::kSeptember),
      phrases::Phrases(phrases::kOctober),
      phrases::Phrases(phrases::kNovember),
      phrases::Phrases(phrases::kDecember),
      phrases::Phrases(phrases::kQuarter),
      phrases::Phrases(phrases::kWeekend),
      phrases::Phrases(phrases::kTimeOfDay),
      phrases::Phrases(phrases::kRate),
      phrases::Phrases(phrases::kVague),
      phrases::Phrases(phrases::kSpans),
      phrases::Phrases(phrases::kDayBefore),
      phrases::Phrases(phrases::kCompared),
      phrases::Phrases(phrases::kBestDay),
      phrases::Phrases(phrases::kOtherFigures),
      phrases::Phrases(phrases::kSavingContext),
      phrases::Phrases(phrases::kTrendContext),
      phrases::Phrases(phrases::kInsightContext),
      phrases::Phrases(phrases::kRankingContext),
      phrases::Phrases(phrases::kFeeContext),
      phrases::Phrases(phrases::kDrawdownContext),
      phrases::Phrases(phrases::kCountContext),
      phrases::Phrases(phrases::kDurationContext),
      phrases::Phrases(phrases::kNetGrossContext),
      phrases::Phrases(phrases::kCompareContext),
      phrases::Phrases(phrases::kClosedWords),
      phrases::Phrases(phrases::kCountWords),
      phrases::Phrases(phrases::kDayNouns),
      phrases::Phrases(phrases::kFromWords),
      phrases::Phrases(phrases::kUntilWords),
      phrases::Phrases(phrases::kForecast),
      phrases::Phrases(phrases::kOtherSessions),
      phrases::Phrases(phrases::kTradeMost),
      phrases::Phrases(phrases::kTradeLeast),
      phrases::Phrases(phrases::kHeldLongest),
      phrases::Phrases(phrases::kOwnAccount),
      phrases::Phrases(phrases::kWinnerWords),
      phrases::Phrases(phrases::kLoserWords),
      phrases::Phrases(phrases::kWhatDone),
      // The forms of the ambiguity table's rows.
      phrases::Phrases(kLengthForms),
      phrases::Phrases(kLessForms),
      phrases::Phrases(kDayForms),
      phrases::Phrases(kFractionForms),
      phrases::Phrases(kCardinalForms),
      phrases::Phrases(kCostForms),
      phrases::Phrases(kGoingForms),
      phrases::Phrases(kConditionalForms),
      phrases::Phrases(kSizeForms)};
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      const auto id = static_cast<std::uint16_t>(t);
      std::size_t at = id_slot(tables_[t].data());
      while (ids_[at].table != nullptr && ids_[at].table != tables_[t].data()) at = (at + 1) & (kIdSlots - 1);
      if (ids_[at].table == nullptr) ids_[at] = {tables_[t].data(), id};
      for (std::size_t i = 0; i < tables_[t].size(); ++i) {
        const std::string_view p = tables_[t][i];
        const PhraseForm f = form_of(p);
        if (f.body.empty()) continue;
        const std::size_t space = f.body.find(' ');
        if (space == std::string_view::npos && f.stem) {
          stems_.add(stem_key(f.body), {id, static_cast<std::uint16_t>(i), p, f});
          stem_lengths_[stem_key(f.body).size()] = true;
          shortest_stem_ = std::min(shortest_stem_, f.body.size());
        } else {
          words_.add(f.body.substr(0, space), {id, static_cast<std::uint16_t>(i), p, f});
        }
      }
    }
    words_.build();
    stems_.build();
  }
  std::vector<phrases::Phrases> tables_;
  // The tables by their first phrase's address, open addressed: a list is
  // looked up on every reading of a table.
  static constexpr std::size_t kIdSlots = 512;
  struct IdSlot {
    const std::string_view* table = nullptr;
    std::uint16_t id = 0;
  };
  static std::size_t id_slot(const std::string_view* p) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ULL) >> 55);
  }
  std::array<IdSlot, kIdSlots> ids_{};
  Map words_;
  Map stems_;
  std::array<bool, 4> stem_lengths_{};
  std::size_t shortest_stem_ = std::string_view::npos;
};

// A question with the set of its byte triples, so that a phrase holding a
// triple the question lacks is ruled out without a search: most phrases of
// the tables are absent from any one question, and nearly all of them fail
// at their first or second triple.
class Haystack {
 public:
  explicit Haystack(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      const std::uint32_t h = triple_of(text[i], text[i + 1], text[i + 2]);
      set(bits_, h);
      // A phrase starts a word: its first triple is a word's first one.
      if (i > 0 && text[i - 1] == ' ') {
        set(starts_, h);
        set(pairs_, pair_of(text[i], text[i + 1]));
        set_first(text[i]);
      }
    }
    // Words too short for a triple, at the end.
    for (std::size_t i = text.size() < 2 ? 1 : text.size() - 2; i < text.size(); ++i) {
      if (i > 0 && text[i - 1] == ' ') {
        set(pairs_, pair_of(text[i], i + 1 < text.size() ? text[i + 1] : ' '));
        set_first(text[i]);
      }
    }
  }
  // Whether some word of the text starts with this byte: most phrases of a
  // list are ruled out by their first letter alone.
  [[nodiscard]] bool may_start(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return (first_bytes_[b >> 6] >> (b & 63U)) & 1U;
  }
  void set_first(char c) {
    const auto b = static_cast<unsigned char>(c);
    first_bytes_[b >> 6] |= std::uint64_t{1} << (b & 63U);
  }
  [[nodiscard]] bool contains(std::string_view phrase) const { return find(phrase) != std::string_view::npos; }
  // Where the phrase first occurs as words at or after `from`, or npos.
  [[nodiscard]] std::size_t find(std::string_view phrase, std::size_t from = 0) const {
    const PhraseForm f = form_of(phrase);
    const std::string_view b = f.body;
    if (b.size() >= 3 && !has(starts_, triple_of(b[0], b[1], b[2]))) return std::string_view::npos;
    // A word of one or two letters, or a stem of two, by the first two bytes
    // of the text's words (a one-letter word's second is the space after it).
    if (b.size() == 2 && !has(pairs_, pair_of(b[0], b[1]))) return std::string_view::npos;
    if (b.size() == 1 && !(f.stem ? may_start(b[0]) : has(pairs_, pair_of(b[0], ' ')))) return std::string_view::npos;
    for (std::size_t i = 1; i + 2 < b.size(); ++i) {
      if (!has(bits_, triple_of(b[i], b[i + 1], b[i + 2]))) return std::string_view::npos;
    }
    return find_phrase(text_, f, from);
  }
  [[nodiscard]] std::string_view text() const { return text_; }

  // Reads once where every phrase of the tables occurs in the text as it is
  // now; the text must not change after. A text of more words is left to
  // the search phrase by phrase, whose cost does not grow with the hits.
  void read_phrases() {
    if (static_cast<std::size_t>(std::ranges::count(text_, ' ')) > kIndexedWords) return;
    const PhraseIndex& index = PhraseIndex::get();
    std::vector<Hit> found;
    found.reserve(64);
    const auto take = [&](const PhraseIndex::Entry& e, std::size_t pos) {
      found.push_back({e.table, e.index, e.phrase, pos, e.form.body.size()});
    };
    for (std::size_t pos = 1; pos < text_.size(); ++pos) {
      if (text_[pos - 1] != ' ' || text_[pos] == ' ') continue;
      const std::string_view at = text_.substr(pos);
      const std::string_view word = at.substr(0, at.find(' '));
      for (const PhraseIndex::Entry& e : index.with_first_word(word)) {
        // The first word is the whole phrase, or the rest must follow.
        if (e.form.body.size() == word.size()) {
          take(e, pos);
        } else if (at.starts_with(e.form.body)) {
          const std::size_t end = pos + e.form.body.size();
          if (e.form.stem || end >= text_.size() || text_[end] == ' ') take(e, pos);
        }
      }
      for (std::size_t n = 1; index.may_stem(word) && n <= std::min<std::size_t>(word.size(), 3); ++n) {
        if (!index.stem_key_length(n)) continue;
        for (const PhraseIndex::Entry& e : index.stems_keyed(word.substr(0, n))) {
          if (PhraseIndex::stem_key(e.form.body).size() == n && word.starts_with(e.form.body)) take(e, pos);
        }
      }
    }
    // By table, then in the table's order, each phrase's hits from the left
    // (the hits are found from the left): the few hits sorted by a key of
    // their table, place and order found, then each table's first hit.
    std::vector<std::uint64_t> keys(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      keys[i] = (std::uint64_t{found[i].table} << 48) | (std::uint64_t{found[i].index} << 32) | i;
    }
    std::ranges::sort(keys);
    hits_.resize(found.size());
    for (std::size_t i = 0; i < keys.size(); ++i) hits_[i] = found[keys[i] & 0xFFFFFFFFU];
    first_.resize(index.tables() + 1);
    std::size_t t = 0;
    for (std::size_t i = 0; i < hits_.size(); ++i) {
      for (; t <= hits_[i].table; ++t) first_[t] = static_cast<std::uint32_t>(i);
    }
    for (; t < first_.size(); ++t) first_[t] = static_cast<std::uint32_t>(hits_.size());
    read_ = true;
  }
  struct Hit {
    std::uint16_t table;
    std::uint16_t index;
    std::string_view phrase;
    std::size_t pos;
    std::size_t len;
  };
  // Where the list's phrases occur, once the phrases are read and when the
  // list is one of the tables'.
  [[nodiscard]] std::optional<std::span<const Hit>> hits_of(phrases::Phrases list) const {
    if (!read_) return std::nullopt;
    const auto t = PhraseIndex::get().table_of(list);
    if (!t) return std::nullopt;
    return std::span<const Hit>(hits_).subspan(first_[*t], first_[*t + 1] - first_[*t]);
  }

 private:
  std::vector<Hit> hits_;
  std::vector<std::uint32_t> first_;
  bool read_ = false;
  static std::uint32_t byte(char c) { return static_cast<unsigned char>(c); }
  static std::uint32_t pair_of(char a, char b) { return ((byte(a) << 6) ^ byte(b)) & 16383U; }
  static std::uint32_t triple_of(char a, char b, char c) {
    return ((byte(a) << 8) ^ (byte(b) << 4) ^ byte(c)) & 16383U;
  }
  using Bits = std::array<std::uint64_t, 256>;
  static void set(Bits& bits, std::uint32_t h) { bits[h >> 6] |= std::uint64_t{1} << (h & 63U); }
  [[nodiscard]] static bool has(const Bits& bits, std::uint32_t h) { return (bits[h >> 6] >> (h & 63U)) & 1U; }
  std::string_view text_;
  Bits bits_{};
  Bits starts_{};
  Bits pairs_{};
  std::array<std::uint64_t, 4> first_bytes_{};
};

inline bool contains_any(const Haystack& text, phrases::Phrases list) {
  if (const auto hits = text.hits_of(list)) return !hits->empty();
  return std::ranges::any_of(list, [&](std::string_view p) { return text.contains(p); });
}

// Calls f(phrase, position) for each phrase of the list the text holds, in
// the list's order, at its first occurrence, until f returns true.
template <class F>
void each_first_hit(const Haystack& text, phrases::Phrases list, F&& f) {
  if (const auto hits = text.hits_of(list)) {
    for (std::size_t i = 0; i < hits->size(); ++i) {
      const Haystack::Hit& h = (*hits)[i];
      if (i > 0 && (*hits)[i - 1].index == h.index) continue;
      if (f(h.phrase, h.pos)) return;
    }
    return;
  }
  for (const std::string_view p : list) {
    const std::size_t pos = text.find(p);
    if (pos != std::string_view::npos && f(p, pos)) return;
  }
}

// The first phrase of the list the text holds, in the list's order, as it
// reads in the text (a stem without its mark).
inline std::optional<std::string_view> first_hit_body(const Haystack& text, phrases::Phrases list) {
  std::optional<std::string_view> found;
  each_first_hit(text, list, [&](std::string_view p, std::size_t) {
    found = form_of(p).body;
    return true;
  });
  return found;
}

// Calls f(phrase, position) for every occurrence of every phrase of the list,
// in the list's order and each phrase's from the left.
template <class F>
void each_place(const Haystack& text, phrases::Phrases list, F&& f) {
  if (const auto hits = text.hits_of(list)) {
    for (const Haystack::Hit& h : *hits) f(h.phrase, h.pos);
    return;
  }
  for (const std::string_view p : list) {
    for (std::size_t pos = text.find(p); pos != std::string_view::npos; pos = text.find(p, pos + 1)) f(p, pos);
  }
}

template <class V, std::size_t N>
std::optional<V> first_row(const Haystack& text, const std::array<phrases::Row<V>, N>& rows) {
  for (const auto& row : rows) {
    if (contains_any(text, row.phrases)) return row.value;
  }
  return std::nullopt;
}

inline bool word_in(std::string_view w, phrases::Phrases list) { return listed(w, list); }

}  // namespace kavro::intel::reading
