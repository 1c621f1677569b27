#include "kavro/intel/query/interpreter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cctype>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kavro/core/unicode_props.hpp"
#include "kavro/core/utf8.hpp"
#include "kavro/intel/query/phrases.hpp"

namespace kavro::intel {
namespace {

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
std::size_t find_phrase(std::string_view text, PhraseForm f, std::size_t from = 0) {
  if (f.body.empty()) return std::string_view::npos;
  for (std::size_t pos = text.find(f.body, std::max<std::size_t>(from, 1)); pos != std::string_view::npos;
       pos = text.find(f.body, pos + 1)) {
    const std::size_t end = pos + f.body.size();
    if (text[pos - 1] == ' ' && (f.stem || end >= text.size() || text[end] == ' ')) return pos;
  }
  return std::string_view::npos;
}

bool contains(std::string_view text, std::string_view phrase) {
  return find_phrase(text, form_of(phrase)) != std::string_view::npos;
}

// Whether the word is one of the list's: the length and the first byte rule
// out nearly every entry before their bytes are compared.
bool listed(std::string_view w, std::span<const std::string_view> list) {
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
    void build() {
      std::ranges::stable_sort(pending_, {}, &std::pair<std::string_view, Entry>::first);
      std::size_t keys = 0;
      for (std::size_t i = 0; i < pending_.size(); ++i) keys += i == 0 || pending_[i].first != pending_[i - 1].first;
      std::size_t size = 16;
      while (size < keys * 2) size *= 2;
      slots_.assign(size, Slot{});
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        entries_.push_back(pending_[i].second);
        if (i > 0 && pending_[i].first == pending_[i - 1].first) {
          ++slots_[slot_of(pending_[i].first)].count;
          continue;
        }
        std::size_t at = hash(pending_[i].first) & (size - 1);
        while (slots_[at].count) at = (at + 1) & (size - 1);
        slots_[at] = {pending_[i].first, static_cast<std::uint32_t>(i), 1};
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
      phrases::Phrases(phrases::kTradeMost),
      phrases::Phrases(phrases::kTradeLeast),
      phrases::Phrases(phrases::kHeldLongest),
      phrases::Phrases(phrases::kOwnAccount),
      phrases::Phrases(phrases::kWinnerWords),
      phrases::Phrases(phrases::kLoserWords),
      phrases::Phrases(phrases::kWhatDone)};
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
    // (the hits are found from the left).
    first_.assign(index.tables() + 1, 0);
    for (const Hit& h : found) ++first_[h.table + 1];
    for (std::size_t t = 1; t < first_.size(); ++t) first_[t] += first_[t - 1];
    hits_.resize(found.size());
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    for (const Hit& h : found) hits_[next[h.table]++] = h;
    for (std::size_t t = 0; t + 1 < first_.size(); ++t) {
      const auto group = std::span<Hit>(hits_).subspan(first_[t], first_[t + 1] - first_[t]);
      for (std::size_t i = 1; i < group.size(); ++i) {
        const Hit h = group[i];
        std::size_t j = i;
        for (; j > 0 && group[j - 1].index > h.index; --j) group[j] = group[j - 1];
        group[j] = h;
      }
    }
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

bool contains_any(const Haystack& text, phrases::Phrases list) {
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

// Plain accented vowels to their base letter; everything else unchanged.
char32_t strip_accent(char32_t cp) {
  switch (cp) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return cp;
  }
}

// A cursor over the code points of a text, for the hand-written patterns:
// the patterns' digit, white-space and word classes are Unicode ones.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  [[nodiscard]] bool at_end() const { return pos >= text.size(); }
  [[nodiscard]] char32_t peek() const {
    std::size_t p = pos;
    return core::next_code_point(text, p);
  }
  char32_t take() { return core::next_code_point(text, pos); }
  bool literal(std::string_view s) {
    // The first byte alone rules out nearly every position.
    if (pos >= text.size() || s.empty() || text[pos] != s.front()) return s.empty();
    if (!text.substr(pos).starts_with(s)) return false;
    pos += s.size();
    return true;
  }
  // One of the listed characters.
  bool one_of(std::string_view chars) {
    if (at_end() || chars.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
  }
  std::size_t skip_spaces() {
    std::size_t n = 0;
    while (!at_end() && core::is_white_space_char(peek())) {
      take();
      ++n;
    }
    return n;
  }
};

// The code point before byte position `pos` (pos > 0), decoded backwards.
char32_t code_point_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  const char32_t cp = core::next_code_point(text, p);
  return p == pos ? cp : 0xFFFD;
}

bool word_before(std::string_view text, std::size_t pos) {
  return pos > 0 && core::is_word_char(code_point_before(text, pos));
}

bool word_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  std::size_t p = pos;
  return core::is_word_char(core::next_code_point(text, p));
}

bool word_boundary(std::string_view text, std::size_t pos) { return word_before(text, pos) != word_after(text, pos); }

// Byte positions of the first `max` decimal digits from pos; ends[i] is the
// end of digit i.
std::vector<std::size_t> digit_ends(std::string_view text, std::size_t pos, std::size_t max) {
  std::vector<std::size_t> ends;
  Cursor c{text, pos};
  while (ends.size() < max && !c.at_end() && core::is_decimal_digit(c.peek())) {
    c.take();
    ends.push_back(c.pos);
  }
  return ends;
}

// False when the text cannot hold a decimal digit: all ASCII and no 0-9.
// Every pattern needs one, and most questions have none.
bool may_hold_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    return (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  });
}

// The value of a decimal digit of any script: Unicode puts each script's
// digits in runs of ten from zero, some runs back to back, so the offset from
// the start of the run, modulo ten, is the value.
std::uint32_t digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<std::uint32_t>(cp - U'0');
  std::uint32_t back = 0;
  while (back < 100 && core::is_decimal_digit(cp - back - 1)) ++back;
  return back % 10;
}

// The digits as an unsigned number, whatever their script; none when the
// value does not fit or the text holds something else than digits.
std::optional<std::uint32_t> read_number(std::string_view digits) {
  std::uint64_t v = 0;
  std::size_t pos = 0;
  while (pos < digits.size()) {
    const char32_t cp = core::next_code_point(digits, pos);
    if (!core::is_decimal_digit(cp)) return std::nullopt;
    v = v * 10 + digit_value(cp);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A number written as a word ("trenta", "ventuno", "thirty"), from a word
// start; the value and the end of the word. Only the forms a day count uses:
// one to a hundred.
struct WordNumber {
  std::uint32_t value;
  std::size_t end;
};
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 40> kNumberWords{{
    {"uno", 1},       {"due", 2},          {"tre", 3},        {"quattro", 4},    {"cinque", 5},
    {"sei", 6},       {"sette", 7},        {"otto", 8},       {"nove", 9},       {"dieci", 10},
    {"undici", 11},   {"dodici", 12},      {"tredici", 13},   {"quattordici", 14}, {"quindici", 15},
    {"sedici", 16},   {"diciassette", 17}, {"diciotto", 18},  {"diciannove", 19}, {"cento", 100},
    {"one", 1},       {"two", 2},          {"three", 3},      {"four", 4},       {"five", 5},
    {"six", 6},       {"seven", 7},        {"eight", 8},      {"nine", 9},       {"ten", 10},
    {"eleven", 11},   {"twelve", 12},      {"thirteen", 13},  {"fourteen", 14},  {"fifteen", 15},
    {"sixteen", 16},  {"seventeen", 17},   {"eighteen", 18},  {"nineteen", 19},  {"hundred", 100},
}};
// Tens: the Italian word, its stem before "uno"/"otto" (ventuno, trentotto),
// the English word.
struct Tens {
  std::string_view it, stem, en;
  std::uint32_t value;
};
constexpr std::array<Tens, 8> kTens{{
    {"venti", "vent", "twenty", 20},      {"trenta", "trent", "thirty", 30},   {"quaranta", "quarant", "forty", 40},
    {"cinquanta", "cinquant", "fifty", 50}, {"sessanta", "sessant", "sixty", 60}, {"settanta", "settant", "seventy", 70},
    {"ottanta", "ottant", "eighty", 80},  {"novanta", "novant", "ninety", 90},
}};

std::optional<std::uint32_t> unit_word(std::string_view w, bool italian) {
  for (std::size_t i = italian ? 0 : 20; i < (italian ? 9u : 29u); ++i) {
    if (kNumberWords[i].first == w) return kNumberWords[i].second;
  }
  return std::nullopt;
}

std::optional<WordNumber> word_number_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
  const std::string_view w = text.substr(pos, end - pos);
  if (w.empty() || (end < text.size() && text[end] != ' ')) return std::nullopt;
  for (const auto& [word, value] : kNumberWords) {
    if (word == w) return WordNumber{value, end};
  }
  for (const Tens& t : kTens) {
    if (w == t.it || w == t.en) {
      // "twenty one": the English unit is a word of its own.
      if (w == t.en && end + 1 < text.size()) {
        std::size_t next = end + 1;
        while (next < text.size() && text[next] >= 'a' && text[next] <= 'z') ++next;
        if (const auto u = unit_word(text.substr(end + 1, next - end - 1), false)) return WordNumber{t.value + *u, next};
      }
      return WordNumber{t.value, end};
    }
    if (w.starts_with(t.it)) {
      if (const auto u = unit_word(w.substr(t.it.size()), true)) return WordNumber{t.value + *u, end};
    }
    if (w.starts_with(t.stem) && (w.substr(t.stem.size()) == "uno" || w.substr(t.stem.size()) == "otto")) {
      return WordNumber{t.value + (w.substr(t.stem.size()) == "uno" ? 1u : 8u), end};
    }
  }
  return std::nullopt;
}

constexpr auto kLastWords = std::to_array<std::string_view>({"ultimi", "ultime", "last", "past", "negli ultimi",
                                                             "degli ultimi"});

// The unit alternatives in pattern order, each with its multiplier. A
// multiplier of 0 marks a count no plan holds (hours, a number of trades):
// the question is then not understood rather than read as days. The trade
// units count only after "ultimi"/"last": "i 5 trade migliori" lists five.
struct Unit {
  std::string_view stem;
  std::string_view tail;  // one of these characters must follow; "" for none
  std::uint32_t multiplier;
  bool whole = false;       // the unit must end a word
  bool after_last = false;  // only after "ultimi", "last"...
};
constexpr std::array<Unit, 24> kUnits{{
    {"giorn", "io", 1},
    {"gg", "", 1},
    {"day", "", 1},
    {"settiman", "ae", 7},
    {"sett", "", 7, true},
    {"week", "", 7},
    {"wks", "", 7, true},
    {"wk", "", 7, true},
    {"mes", "ie", 30},
    {"month", "", 30},
    {"ann", "io", 365},
    {"year", "", 365},
    {"d", "", 1, true},
    {"ore", "", 0, true},
    {"ora", "", 0, true},
    {"hours", "", 0, true},
    {"hour", "", 0, true},
    {"h", "", 0, true},
    {"minuti", "", 0, true},
    {"minutes", "", 0, true},
    {"trade", "s", 0, false, true},
    {"trade", "", 0, true, true},
    {"operazion", "ie", 0, false, true},
    {"posizion", "ie", 0, false, true},
}};

// The amount and unit of a day count from `c`: one to four digits of any
// script or a number word, optional white space, a unit.
std::optional<LastDaysMatch> amount_and_unit(Cursor c, std::size_t start, bool words) {
  std::optional<std::uint32_t> count;
  const std::size_t digits_start = c.pos;
  const auto ends = digit_ends(c.text, c.pos, 4);
  if (!ends.empty()) {
    // The digits are followed by a unit, so only the longest run can match:
    // a shorter one would be followed by a digit.
    c.pos = ends.back();
    if (!c.at_end() && core::is_decimal_digit(c.peek())) return std::nullopt;
    count = read_number(c.text.substr(digits_start, ends.back() - digits_start));
    c.skip_spaces();
  } else if (const auto w = words ? word_number_at(c.text, c.pos) : std::nullopt) {
    c.pos = w->end;
    count = w->value;
    if (c.skip_spaces() == 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  for (const Unit& u : kUnits) {
    if (u.after_last && !words) continue;
    Cursor uc = c;
    if (!uc.literal(u.stem)) continue;
    if (!u.tail.empty() && !uc.one_of(u.tail)) continue;
    if (u.whole && !uc.at_end() && uc.text[uc.pos] != ' ') continue;
    // The match ends with the unit's word ("months", "weeks").
    while (!uc.at_end() && uc.text[uc.pos] >= 'a' && uc.text[uc.pos] <= 'z') ++uc.pos;
    // "2 giorni fa", "3 days ago" name one day, not a count of days.
    for (const std::string_view ago : {std::string_view(" fa"), std::string_view(" ago")}) {
      const std::string_view rest = uc.text.substr(uc.pos);
      if (rest.starts_with(ago) && (rest.size() == ago.size() || rest[ago.size()] == ' ')) {
        return LastDaysMatch{count, 0, start, uc.pos + ago.size()};
      }
    }
    return LastDaysMatch{count, u.multiplier, start, uc.pos};
  }
  return std::nullopt;
}

std::optional<LastDaysMatch> last_days_at(std::string_view text, std::size_t start) {
  for (const std::string_view word : kLastWords) {
    Cursor c{text, start};
    if (!c.literal(word)) continue;
    if (c.skip_spaces() == 0) continue;
    if (auto m = amount_and_unit(c, start, true)) return m;
  }
  // "30 gg", "P&L 3 mesi": a count of days with no "last" before it, from
  // the start of a word.
  if (start > 0 && text[start - 1] == ' ') return amount_and_unit(Cursor{text, start}, start, false);
  return std::nullopt;
}

}  // namespace

std::optional<LastDaysMatch> match_last_days(std::string_view period_text) {
  // A count needs a digit, or a number word after "ultimi", "last" or "past".
  if (!may_hold_digit(period_text) && period_text.find("ulti") == std::string_view::npos &&
      period_text.find("last") == std::string_view::npos && period_text.find("past") == std::string_view::npos) {
    return std::nullopt;
  }
  Cursor c{period_text};
  while (true) {
    if (auto m = last_days_at(period_text, c.pos)) return m;
    if (c.at_end()) return std::nullopt;
    c.take();
  }
}

std::optional<std::optional<std::uint32_t>> match_number(std::string_view padded) {
  if (!may_hold_digit(padded)) return std::nullopt;
  Cursor c{padded};
  while (!c.at_end()) {
    const std::size_t start = c.pos;
    if (word_boundary(padded, start)) {
      const auto ends = digit_ends(padded, start, 3);
      for (std::size_t k = ends.size(); k > 0; --k) {
        if (word_boundary(padded, ends[k - 1])) {
          return read_number(padded.substr(start, ends[k - 1] - start));
        }
      }
    }
    c.take();
  }
  return std::nullopt;
}

std::optional<std::optional<std::uint32_t>> match_percentage(std::string_view padded) {
  if (!may_hold_digit(padded)) return std::nullopt;
  Cursor c{padded};
  while (!c.at_end()) {
    const std::size_t start = c.pos;
    const auto ends = digit_ends(padded, start, 2);
    for (std::size_t k = ends.size(); k > 0; --k) {
      Cursor after{padded, ends[k - 1]};
      after.skip_spaces();
      if (after.literal("%")) return read_number(padded.substr(start, ends[k - 1] - start));
    }
    c.take();
  }
  return std::nullopt;
}

namespace {

// The text in lower case, but for ASCII capitals before the first and after
// the last other byte, which the caller lowers as it reads them: ASCII
// letters lower on their own, so only that stretch goes through the full
// mapping. The one rule that looks past a letter's neighbours (the final
// sigma) needs a capital sigma; a text holding one is mapped whole.
std::string lower_case_inside(std::string_view text) {
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  const auto first = std::ranges::find_if(text, high);
  if (first == text.end()) return std::string(text);
  if (text.find("\xCE\xA3") != std::string_view::npos) return core::to_lower_full(text);
  const auto begin = static_cast<std::size_t>(first - text.begin());
  const auto end = static_cast<std::size_t>(text.rend() - std::ranges::find_if(text.rbegin(), text.rend(), high));
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, begin));
  out += core::to_lower_full(text.substr(begin, end - begin));
  out.append(text.substr(end));
  return out;
}

}  // namespace

std::string normalize_question(std::string_view text) {
  const std::string lower = lower_case_inside(text);
  // Never longer than the lower-case text: an accent stripped shortens a
  // letter, a space stands for at least one dropped character.
  std::string out(lower.size(), '\0');
  std::size_t n = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    auto b = static_cast<unsigned char>(lower[pos]);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      // The common ASCII letter or digit, without decoding.
      if (pending_space && n > 0) out[n++] = ' ';
      pending_space = false;
      out[n++] = static_cast<char>(b);
      ++pos;
      continue;
    }
    const char32_t cp = strip_accent(core::next_code_point(lower, pos));
    const bool keep = cp == U'%' || cp == U'&' || cp == U'-' || cp == U'.' || cp == U'/' ||
                      (cp != U'\'' && cp != U'\u2019' && core::is_alphanumeric(cp));
    if (!keep) {
      pending_space = true;
      continue;
    }
    if (pending_space && n > 0) out[n++] = ' ';
    pending_space = false;
    if (cp < 0x80) {
      out[n++] = static_cast<char>(cp);
    } else {
      out.resize(n);
      core::append_utf8(out, cp);
      n = out.size();
      out.resize(std::max(n, lower.size()), '\0');
    }
  }
  out.resize(n);
  return out;
}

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
  const std::string norm = normalize_question(question);
  return std::ranges::count(norm, ' ') < 4;
}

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

namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::ranges::sort(v);
  const auto [first, last] = std::ranges::unique(v);
  v.erase(first, last);
  return v;
}

}  // namespace

namespace {

// The question as the vocabulary reads it: hyphens, dots, slashes and
// underscores between words as spaces ("profit-factor", "long/short"),
// single spaces, padded. Names are still sought in the padded question.
std::string vocabulary_text(std::string_view padded) {
  std::string out(padded.size(), '\0');
  std::size_t n = 0;
  for (const char ch : padded) {
    const char c = (ch == '-' || ch == '.' || ch == '/' || ch == '_') ? ' ' : ch;
    if (c == ' ' && n > 0 && out[n - 1] == ' ') continue;
    out[n++] = c;
  }
  out.resize(n);
  return out;
}

std::string trimmed(std::string_view phrase) {
  while (!phrase.empty() && phrase.front() == ' ') phrase.remove_prefix(1);
  while (!phrase.empty() && phrase.back() == ' ') phrase.remove_suffix(1);
  return std::string(phrase);
}

// Years ("2024") and dates ("15/03") a plan cannot hold.
void unusable_numbers(std::string_view count_text, std::string_view padded, std::vector<std::string>& out) {
  for (std::size_t i = 1; i + 5 <= count_text.size(); ++i) {
    if (count_text[i - 1] != ' ' || count_text[i + 4] != ' ') continue;
    const std::string_view token = count_text.substr(i, 4);
    if (std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; }) &&
        (token.starts_with("19") || token.starts_with("20"))) {
      out.emplace_back(token);
    }
  }
  const auto digit = [&](std::size_t k) { return padded[k] >= '0' && padded[k] <= '9'; };
  for (std::size_t i = padded.find('/', 1); i != std::string_view::npos && i + 1 < padded.size();
       i = padded.find('/', i + 1)) {
    if (!digit(i - 1) || !digit(i + 1)) continue;
    std::size_t from = padded.rfind(' ', i) + 1, to = padded.find(' ', i);
    out.emplace_back(padded.substr(from, to - from));
    i = to;
  }
}

}  // namespace

namespace {

// A refusal that says why before the fixed examples.
NotUnderstood refusal(std::string_view why) {
  NotUnderstood n = not_understood();
  n.message_it = "Non ho capito la domanda: " + std::string(why) +
                 std::string(phrases::kNotUnderstoodIt.substr(phrases::kNotUnderstoodIt.find('.')));
  return n;
}

std::string quoted(std::string_view s) { return "\u00ab" + std::string(s) + "\u00bb"; }

// Spaces over every whole-word occurrence of the phrase; positions stay.
void blank_phrase(std::string& text, std::string_view phrase) {
  const PhraseForm f = form_of(phrase);
  for (std::size_t pos = find_phrase(text, f); pos != std::string::npos; pos = find_phrase(text, f, pos + 1)) {
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(pos), f.body.size(), ' ');
  }
}

struct Span {
  std::size_t begin = 0, end = 0;
  [[nodiscard]] bool overlaps(Span o) const { return begin < o.end && o.begin < end; }
  [[nodiscard]] bool holds(Span o) const { return begin <= o.begin && o.end <= end; }
};

// The words of a padded text, as byte spans.
std::vector<Span> words_of(std::string_view text) {
  std::vector<Span> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) out.push_back({b, i});
  }
  return out;
}

// Instruments as traders write them: a base and a quote code, the broker's
// suffix ("EURUSD.M", "XAUUSD.pro", "BTC-PERP") set aside.
constexpr auto kQuoteCodes = std::to_array<std::string_view>({"fdusd", "usdt", "usdc", "busd", "usd", "eur", "gbp",
                                                              "jpy", "chf", "aud", "cad", "nzd", "btc", "eth"});
// Money codes that alone name a currency, not an instrument ("pnl in eur").
constexpr auto kCurrencyCodes = std::to_array<std::string_view>({"usd", "usdt", "usdc", "busd", "fdusd", "eur",
                                                                 "gbp", "jpy", "chf", "aud", "cad", "nzd"});
// Common names of instruments, to the base code they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kSymbolAliases{{
    {"bitcoin", "btc"}, {"xbt", "btc"},     {"ethereum", "eth"}, {"ether", "eth"},  {"solana", "sol"},
    {"oro", "xau"},     {"gold", "xau"},    {"argento", "xag"},  {"silver", "xag"}, {"ripple", "xrp"},
    {"dogecoin", "doge"}, {"cardano", "ada"}, {"litecoin", "ltc"}, {"avalanche", "avax"}, {"polkadot", "dot"},
    {"binance coin", "bnb"},
}};
// Words that name an instrument even when the view holds none of it.
constexpr auto kSymbolCodes = std::to_array<std::string_view>({
    "btc", "eth", "sol", "xrp", "ada", "doge", "bnb", "ltc", "avax", "matic", "trx", "xau", "xag", "pepe",
    "shib", "us30", "us100", "us500", "nas100", "spx500", "spx", "ger40", "ger30", "dax", "nasdaq", "sp500",
    "dow", "wti", "brent", "petrolio", "oil", "usoil", "ukoil", "ftse", "nikkei"});
bool is_code(std::string_view w, std::span<const std::string_view> list) { return listed(w, list); }
std::string_view alias_of(std::string_view w) {
  for (const auto& [name, base] : kSymbolAliases) {
    if (name == w) return base;
  }
  return w;
}

struct SymbolParts {
  std::string core;  // base and quote together, lower case
  std::string base;
  std::string quote;  // empty when the symbol has none
};

SymbolParts symbol_parts(std::string_view symbol) {
  std::string s;
  for (const char c : symbol) s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (const std::size_t cut = s.find_first_of(".:"); cut != std::string::npos && cut > 0) s.resize(cut);
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : s + "/") {
    if (c == '/' || c == '-' || c == '_' || c == ' ') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  const auto split_concat = [](const std::string& w, SymbolParts& out) {
    for (const std::string_view q : kQuoteCodes) {
      if (w.size() > q.size() + 1 && w.ends_with(q)) {
        out.base = w.substr(0, w.size() - q.size());
        out.quote = std::string(q);
        out.core = w;
        return true;
      }
    }
    return false;
  };
  SymbolParts out;
  if (parts.empty()) return out;
  if (parts.size() >= 2 && is_code(parts[1], kQuoteCodes)) {
    out.base = parts[0];
    out.quote = parts[1];
    out.core = out.base + out.quote;
    return out;
  }
  // "EURUSD-ECN", "BTC-PERP": the first part alone, the rest a suffix.
  if (split_concat(parts[0], out)) return out;
  // "EURUSDm": one trailing letter of the broker's.
  if (parts[0].size() >= 7 && split_concat(parts[0].substr(0, parts[0].size() - 1), out)) return out;
  out.base = parts[0];
  out.core = parts[0];
  return out;
}

// Currencies by name, as they are said inside a pair ("euro dollaro").
std::string_view pair_code(std::string_view w) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNames{{
      {"euro", "eur"}, {"dollaro", "usd"}, {"dollar", "usd"}, {"dollari", "usd"}, {"yen", "jpy"},
      {"sterlina", "gbp"}, {"pound", "gbp"}, {"franco", "chf"}, {"oro", "xau"}}};
  for (const auto& [name, code] : kNames) {
    if (name == w) return code;
  }
  return alias_of(w);
}
// Nicknames of whole pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kPairNames{{
    {"cable", "gbpusd"}, {"fiber", "eurusd"}}};

bool quote_matches(std::string_view asked, std::string_view quote) {
  return asked == quote || (asked == "usd" && (quote == "usdt" || quote == "usdc"));
}

// One reading of words of the question as instruments.
struct SymbolMention {
  std::vector<std::size_t> symbols;  // indices into the view's symbols
  std::size_t words = 0;             // question words taken
  std::string text;                  // as asked, for a refusal
};

// The instrument named at word `i`, or none when the words there name no
// instrument; a mention with no symbols names one the view does not hold.
std::optional<SymbolMention> symbol_at(std::string_view text, const std::vector<Span>& w, std::size_t i,
                                       const std::vector<SymbolParts>& known) {
  const auto word = [&](std::size_t k) { return text.substr(w[k].begin, w[k].end - w[k].begin); };
  const std::string_view a = word(i);
  if (a.size() < 2) return std::nullopt;
  // Nearly every word is no instrument: rule those out first.
  // Every quote code ends in one of these letters; most words end in a vowel.
  const bool quote_end = std::string_view("tcdrpyfh").find(a.back()) != std::string_view::npos &&
                         std::ranges::any_of(kQuoteCodes, [&](std::string_view q) {
                           return a.size() > q.size() + 1 && a.ends_with(q);
                         });
  const bool coded = quote_end || std::ranges::any_of(known, [&](const SymbolParts& p) { return p.core == a || p.base == a; }) ||
                     pair_code(a) != a || is_code(a, kSymbolCodes) || is_code(a, kQuoteCodes) ||
                     std::ranges::any_of(kPairNames, [&](const auto& n) { return n.first == a; });
  if (!coded && a != "binance") return std::nullopt;
  SymbolMention m;
  // A pair in two words ("eur usd", "xau/usd", "btc usdt").
  if (i + 1 < w.size()) {
    const std::string_view b = pair_code(word(i + 1));
    const std::string_view base = pair_code(a);
    if (is_code(b, kQuoteCodes) && (is_code(base, kSymbolCodes) || is_code(base, kCurrencyCodes) ||
                                    std::ranges::any_of(known, [&](const SymbolParts& p) { return p.base == base; }))) {
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == base && quote_matches(b, known[k].quote)) m.symbols.push_back(k);
      }
      // "pnl btc eth" on a view of both coins lists two of them, not a pair
      // the view lacks.
      const auto held = [&](std::string_view code) {
        return std::ranges::any_of(known, [&](const SymbolParts& p) { return p.base == code || p.core == code; });
      };
      if (!m.symbols.empty() || !held(base) || !held(b)) {
        m.words = 2;
        m.text = std::string(a) + " " + std::string(word(i + 1));
        return m;
      }
    }
  }
  // Two-word aliases ("binance coin").
  if (i + 1 < w.size() && a == "binance") {
    const std::string two = std::string(a) + " " + std::string(word(i + 1));
    const std::string_view base = alias_of(two);
    if (base != two) {
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == base) m.symbols.push_back(k);
      }
      m.words = 2;
      m.text = two;
      return m;
    }
  }
  m.words = 1;
  std::string_view base = alias_of(a);
  std::string_view whole = a;
  for (const auto& [nick, pair] : kPairNames) {
    if (nick == a) whole = pair;
  }
  const auto named = [&] {
    m.text = std::string(a);
    return m;
  };
  for (std::size_t k = 0; k < known.size(); ++k) {
    if (known[k].core == whole) m.symbols.push_back(k);
  }
  if (!m.symbols.empty() || whole != a) return named();
  if (!is_code(base, kCurrencyCodes)) {
    for (std::size_t k = 0; k < known.size(); ++k) {
      if (known[k].base == base && base.size() >= 2) m.symbols.push_back(k);
    }
  }
  if (!m.symbols.empty()) return named();
  if (base != a || is_code(a, kSymbolCodes)) return named();
  // A pair in one word ("ethusdt" for a view's "ETH"; "gbpusd", "adausdt"
  // that the view does not hold).
  if (a.size() >= 5 && a.size() <= 12 && std::ranges::all_of(a, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      })) {
    for (const std::string_view q : kQuoteCodes) {
      if (a.size() <= q.size() + 1 || !a.ends_with(q)) continue;
      const std::string_view b = a.substr(0, a.size() - q.size());
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (known[k].base == b && (known[k].quote.empty() || quote_matches(q, known[k].quote))) m.symbols.push_back(k);
      }
      if (!m.symbols.empty() || is_code(b, kSymbolCodes) || (is_code(b, kCurrencyCodes) && a.size() >= 6)) return named();
    }
  }
  return std::nullopt;
}

// Account names: the whole name, or a word of it that says which account
// ("il conto prop"). Words shared by every name, and generic ones, tell
// nothing apart and are not read.
constexpr auto kGenericNameWords = std::to_array<std::string_view>({
    "demo", "conto", "account", "main", "principale", "trading", "live", "real", "reale", "the", "and", "del",
    "della", "di", "con", "for", "my", "mio", "new", "old", "test", "personal", "personale"});
// Names of venues: a question naming one that no account's name holds is
// not answered for every account.
constexpr auto kVenueWords = std::to_array<std::string_view>({
    "binance", "bybit", "okx", "kraken", "kucoin", "bitget", "coinbase", "ftmo", "mt4", "mt5", "metatrader",
    "ctrader", "ibkr", "interactive brokers", "deribit", "bitmex", "bitfinex", "etoro", "pepperstone", "oanda",
    "topstep", "mexc", "gate", "htx", "huobi"});

struct AccountWords {
  std::vector<std::string> full;                 // each name, normalised as the vocabulary reads it
  std::vector<std::vector<std::string>> words;   // the telling words of each name
};

}  // namespace

namespace {

constexpr std::string_view kContinuationIt =
    "sembra il seguito di una domanda precedente, e Kavro legge ogni domanda da sola: scrivila per intero, con "
    "la misura, gli strumenti o i conti e il periodo che ti interessano";

// "e il win rate?" after a question: the trimmed text opens with the word
// "e" (not "è", which normalises to the same letter) or another opener.
// Words a reply opens with before the question proper: "ok, e l anno scorso?".
constexpr auto kInterjections = std::to_array<std::string_view>({"ok", "okay", "ah", "beh", "bene", "perfetto",
                                                                 "grazie", "thanks", "cool", "great", "ottimo"});

// Where the question proper begins in `norm` past its opener, the end of
// `norm` when it only leans on the one before, or none.
std::optional<std::size_t> continuation_at(std::string_view question, std::string_view norm) {
  const std::size_t whole = norm.size();
  std::size_t at = 0;
  const auto skip_punctuation = [&] {
    while (at < question.size() && static_cast<unsigned char>(question[at]) < 0x80 &&
           !std::isalnum(static_cast<unsigned char>(question[at]))) {
      ++at;
    }
  };
  skip_punctuation();
  // An interjection, in the raw text and the normalised one.
  for (bool more = true; more;) {
    more = false;
    for (const std::string_view w : kInterjections) {
      if (!norm.starts_with(w) || norm.size() <= w.size() || norm[w.size()] != ' ') continue;
      const std::string_view rest = question.substr(at);
      const bool raw_opens = rest.size() > w.size() && std::isalpha(static_cast<unsigned char>(rest[w.size()])) == 0 &&
                             std::ranges::equal(rest.substr(0, w.size()), w, [](char a, char b) {
                               return std::tolower(static_cast<unsigned char>(a)) == b;
                             });
      if (raw_opens && norm.starts_with(w) && norm.size() > w.size() && norm[w.size()] == ' ') {
        norm.remove_prefix(w.size() + 1);
        at += w.size();
        skip_punctuation();
        more = true;
        break;
      }
    }
  }
  const std::string_view raw = question.substr(at);
  const auto opens = [&](std::string_view w) {
    return norm.starts_with(w) && (norm.size() == w.size() || norm[w.size()] == ' ');
  };
  // "il profit factor invece?", "win rate anche?": a few words that end
  // leaning on the question before.
  const std::size_t last_space = norm.rfind(' ');
  if (last_space != std::string_view::npos && std::ranges::count(norm, ' ') <= 4 &&
      std::ranges::find(phrases::kContinuationEnds, norm.substr(last_space + 1)) != phrases::kContinuationEnds.end()) {
    return whole;
  }
  for (const std::string_view w : phrases::kContinuationStarts) {
    if (!opens(w)) continue;
    if (w == "e" || w == "ed") {
      // The raw text must hold the plain letter followed by a space.
      if (raw.size() > w.size() && (raw[0] == 'e' || raw[0] == 'E') && raw[w.size()] == ' ') {
        return whole - norm.size() + w.size() + 1;
      }
      continue;
    }
    return std::min(whole, whole - norm.size() + w.size() + 1);
  }
  return std::nullopt;
}

bool word_in(std::string_view w, phrases::Phrases list) { return listed(w, list); }

// Rows of the metric table the reading of two figures tells apart.
constexpr std::size_t kGrossRow = 6, kNetWordsRow = 7, kFeesRow = 8, kCatchAllRow = 11, kWeakRow = 12;
static_assert(phrases::kMetrics[kGrossRow].value == PlanMetric::GrossPnl);
static_assert(phrases::kMetrics[kNetWordsRow].value == PlanMetric::NetPnl);
static_assert(phrases::kMetrics[kFeesRow].value == PlanMetric::Fees);
static_assert(phrases::kMetrics[kCatchAllRow].value == PlanMetric::NetPnl);
static_assert(phrases::kMetrics[kWeakRow].value == PlanMetric::NetPnl && kWeakRow + 1 == phrases::kMetrics.size());
static_assert(std::ranges::is_sorted(phrases::kMeaningless));

}  // namespace

NotUnderstood asked_as_follow_up() { return refusal(kContinuationIt); }

namespace {

// The word of `text` that ends before `pos` (spaces skipped), or none.
std::optional<Span> word_before_span(std::string_view text, std::size_t pos) {
  std::size_t e = std::min(pos, text.size());
  while (e > 0 && text[e - 1] == ' ') --e;
  if (e == 0) return std::nullopt;
  const std::size_t sp = text.rfind(' ', e - 1);
  const std::size_t b = sp == std::string_view::npos ? 0 : sp + 1;
  return Span{b, e};
}
// The word of `text` that starts after `pos` (spaces skipped), or none.
std::optional<Span> word_after_span(std::string_view text, std::size_t pos) {
  std::size_t b = pos;
  while (b < text.size() && text[b] == ' ') ++b;
  if (b >= text.size()) return std::nullopt;
  return Span{b, std::min(text.find(' ', b), text.size())};
}
std::string_view span_text(std::string_view text, Span sp) { return text.substr(sp.begin, sp.end - sp.begin); }
bool all_digits(std::string_view d) {
  return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
}

// A span word before the period at `sp` ("dal mese scorso", "fino a ieri",
// "since the start of last month"): where the span's words begin, and
// whether they close the span rather than open it.
struct SpanLead {
  std::size_t begin;
  bool until;
};
std::optional<SpanLead> span_lead(std::string_view text, Span sp) {
  namespace ph = phrases;
  std::optional<SpanLead> lead;
  std::size_t at = sp.begin;
  for (std::size_t skipped = 0;;) {
    const auto prev = word_before_span(text, at);
    if (!prev) break;
    const std::string_view w = span_text(text, *prev);
    const auto next = word_after_span(text, prev->end);
    const bool up_to = w != "up" || (next && (span_text(text, *next) == "to" || span_text(text, *next) == "until"));
    if (word_in(w, ph::kUntilWords) && up_to) {
      lead = SpanLead{prev->begin, true};
    } else if (word_in(w, ph::kFromWords)) {
      lead = SpanLead{prev->begin, lead && lead->until};
    } else if (!word_in(w, ph::kSpanSkip) || ++skipped > 4) {
      break;
    }
    at = prev->begin;
  }
  return lead;
}

bool is_cost_word(std::string_view w) {
  return w.starts_with("commis") || w == "fee" || w == "fees" || w == "costi" || w == "costo" || w == "costs" ||
         w == "cost" || w == "spese" || w == "spesa" || w == "funding" || w == "swap" || w == "oneri";
}

// The question read from its normalised form; `unread` gets the words no
// table holds when it is not understood for them.
ParsedQuestion read_question(std::string_view question, std::string_view norm, const KnownNames& names,
                             std::optional<core::NaiveDate> today, std::vector<std::string>& unread) {
  namespace ph = phrases;
  if (norm.empty()) return not_understood();
  if (const auto rest = continuation_at(question, norm)) {
    // "and what was my profit factor on gold this year?" names its own
    // figure and period: read whole. One that leaves either to the question
    // before is asked whole.
    if (*rest < norm.size()) {
      const std::string_view tail = norm.substr(*rest);
      ParsedQuestion whole = read_question(tail, tail, names, today, unread);
      if (const auto* p = std::get_if<QueryPlan>(&whole); p && p->period) return whole;
      unread.clear();
    }
    return refusal(kContinuationIt);
  }
  const bool only_start = word_in(norm.substr(0, norm.find(' ')), ph::kOnlyStarts);
  const std::string padded = " " + std::string(norm) + " ";
  std::string words = vocabulary_text(padded);
  // The set of triples is taken before the blanking, which only removes
  // words: it still rules phrases out soundly.
  Haystack in_words(words);
  // The longest first: "fino ad oggi" whole, not its "ad oggi".
  static const std::vector<std::string_view> neutral_longest = [] {
    std::vector<std::string_view> v(ph::kNeutral.begin(), ph::kNeutral.end());
    std::ranges::stable_sort(v, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return v;
  }();
  for (const std::string_view p : neutral_longest) {
    if (in_words.may_start(p.front()) && in_words.contains(p)) blank_phrase(words, p);
  }
  in_words.read_phrases();
  std::string period_text = words;
  bool weekday_phrase = false;
  for (const std::string_view p : ph::kWeekdayPhrases) {
    if (in_words.contains(p)) {
      blank_phrase(period_text, p);
      weekday_phrase = true;
    }
  }
  std::optional<Haystack> own_period =
      weekday_phrase ? std::optional<Haystack>(std::in_place, period_text) : std::nullopt;
  if (own_period) own_period->read_phrases();
  const Haystack& in_period = own_period ? *own_period : in_words;

  QueryPlan plan;
  std::vector<std::string> unusable;
  // Spans of the period text read as a period.
  std::vector<Span> placed;
  // Spans of the question read as anything.
  std::vector<Span> used;
  // The numbers of the period are no requested count: "i migliori trade
  // degli ultimi 30 giorni" lists ten trades, not thirty.
  std::string count_text = period_text;
  const auto blank_count = [&](Span sp) {
    std::fill(count_text.begin() + static_cast<std::ptrdiff_t>(sp.begin),
              count_text.begin() + static_cast<std::ptrdiff_t>(sp.end), ' ');
  };
  bool unreadable_count = false;
  std::optional<Span> days_span;
  if (const auto m = match_last_days(period_text)) {
    const Span sp{m->begin, m->end};
    if (m->multiplier == 0) {
      unusable.push_back(trimmed(period_text.substr(sp.begin, sp.end - sp.begin)));
    } else if (m->count) {
      const std::uint64_t days = std::uint64_t{*m->count} * m->multiplier;
      plan.period = PlanPeriod{PlanPeriodKind::LastDays,
                               static_cast<std::uint32_t>(std::clamp<std::uint64_t>(days, 1, 36500))};
      days_span = sp;
    } else {
      unreadable_count = true;
    }
    placed.push_back(sp);
    blank_count(sp);
  }
  if (!unreadable_count) {
    // Every period phrase, the longest first where two overlap ("della
    // settimana scorsa" is last week); two periods named apart ("ieri e
    // oggi") are not one period, and "sempre" yields to a named one.
    struct Hit {
      PlanPeriodKind kind;
      Span span;
      std::string_view phrase;
    };
    std::vector<Hit> hits;
    for (const auto& row : ph::kPeriods) {
      each_first_hit(in_period, row.phrases, [&](std::string_view p, std::size_t pos) {
        hits.push_back({row.value, {pos, pos + form_of(p).body.size()}, p});
        return false;
      });
    }
    // The current or the previous month or year named, with the day's
    // date: "a dicembre", "nel 2026", "dicembre 2026", "novembre scorso".
    if (today) {
      const std::string_view pt = period_text;
      const int prev_month = today->month == 1 ? 12 : today->month - 1;
      const int prev_year = today->month == 1 ? today->year - 1 : today->year;
      const auto word_is = [&](std::optional<Span> sp, std::initializer_list<std::string_view> any) {
        return sp && std::ranges::find(any, span_text(pt, *sp)) != any.end();
      };
      for (std::size_t m = 0; m < 12; ++m) {
        const int month = static_cast<int>(m) + 1;
        if (month != today->month && month != prev_month) continue;
        const bool current = month == today->month;
        const int year = current ? today->year : prev_year;
        each_first_hit(in_period, ph::kUnusable[m], [&](std::string_view p, std::size_t pos) {
          // "may" is mostly the verb.
          if (p == "may") return false;
          Span sp{pos, pos + form_of(p).body.size()};
          auto before = word_before_span(pt, sp.begin);
          auto after = word_after_span(pt, sp.end);
          // A day of the month ("il 15 dicembre") is one day, no month.
          if (before && all_digits(span_text(pt, *before))) return false;
          if (word_is(after, {"scorso", "passato", "last"}) || word_is(before, {"scorso", "last"})) {
            // The previous month named as past; the current one a year ago is no period read.
            if (current) return false;
            if (word_is(after, {"scorso", "passato", "last"})) {
              sp.end = after->end;
              after = word_after_span(pt, sp.end);
            } else {
              sp.begin = before->begin;
              before = word_before_span(pt, sp.begin);
              if (word_is(before, {"lo", "the"})) {
                sp.begin = before->begin;
                before = word_before_span(pt, sp.begin);
              }
            }
          }
          if (after && span_text(pt, *after).size() == 4 && all_digits(span_text(pt, *after))) {
            if (span_text(pt, *after) != std::to_string(year)) return false;
            sp.end = after->end;
          }
          // "nel mese di dicembre", "the month of december".
          if (word_is(before, {"di", "of"})) {
            const auto noun = word_before_span(pt, before->begin);
            if (word_is(noun, {"mese", "month"})) sp.begin = noun->begin;
          }
          hits.push_back({current ? PlanPeriodKind::ThisMonth : PlanPeriodKind::LastMonth, sp, span_text(pt, sp)});
          return false;
        });
      }
      for (std::size_t i = 1; i + 5 <= pt.size(); ++i) {
        if (pt[i - 1] != ' ' || pt[i + 4] != ' ' || !all_digits(pt.substr(i, 4))) continue;
        const std::string_view y = pt.substr(i, 4);
        const bool this_year = y == std::to_string(today->year);
        if (!this_year && y != std::to_string(today->year - 1)) continue;
        const Span sp{i, i + 4};
        const PlanPeriodKind kind = this_year ? PlanPeriodKind::ThisYear : PlanPeriodKind::LastYear;
        hits.push_back({kind, sp, span_text(pt, sp)});
        // "nell anno 2026", the longer reading when nothing else holds "anno".
        const auto before = word_before_span(pt, sp.begin);
        if (before && (span_text(pt, *before) == "anno" || span_text(pt, *before) == "year")) {
          const Span whole{before->begin, sp.end};
          hits.push_back({kind, whole, span_text(pt, whole)});
        }
      }
    }
    std::ranges::stable_sort(hits, [](const Hit& a, const Hit& b) {
      return a.span.end - a.span.begin > b.span.end - b.span.begin;
    });
    std::vector<Hit> kept;
    for (const Hit& h : hits) {
      if (std::ranges::none_of(placed, [&](Span p) { return p.overlaps(h.span); }) &&
          std::ranges::none_of(kept, [&](const Hit& k) { return k.span.overlaps(h.span); })) {
        kept.push_back(h);
      }
    }
    const bool named = days_span || std::ranges::any_of(kept, [](const Hit& h) { return h.kind != PlanPeriodKind::All; });
    if (named) std::erase_if(kept, [](const Hit& h) { return h.kind == PlanPeriodKind::All; });
    const bool several = std::ranges::any_of(kept, [&](const Hit& h) {
      return days_span || h.kind != kept.front().kind;
    });
    if (several) {
      if (days_span) unusable.push_back(trimmed(period_text.substr(days_span->begin, days_span->end - days_span->begin)));
      for (const Hit& h : kept) unusable.push_back(trimmed(form_of(h.phrase).body));
    } else if (!kept.empty() && !days_span) {
      plan.period = PlanPeriod{kept.front().kind, 0};
    }
    for (const Hit& h : kept) {
      placed.push_back(h.span);
      blank_count(h.span);
    }
    // Spans: from a period's start to now is the current period itself;
    // any other span is no period a plan holds, and is refused by its words.
    const std::string_view pt = period_text;
    std::vector<std::pair<Span, bool>> periods_read;  // the span, and whether it runs to now
    for (const Hit& h : kept) {
      const bool to_now = h.kind == PlanPeriodKind::Today || h.kind == PlanPeriodKind::ThisWeek ||
                          h.kind == PlanPeriodKind::ThisMonth || h.kind == PlanPeriodKind::ThisYear ||
                          h.kind == PlanPeriodKind::All;
      periods_read.emplace_back(h.span, to_now);
      // "dall inizio del mese scorso": the current period's phrase made a past one.
      const auto after = word_after_span(pt, h.span.end);
      if (to_now && h.kind != PlanPeriodKind::All && after && word_in(span_text(pt, *after), ph::kPastAfter)) {
        unusable.push_back(trimmed(pt.substr(h.span.begin, after->end - h.span.begin)));
        placed.push_back(*after);
      }
    }
    if (days_span) periods_read.emplace_back(*days_span, true);
    for (const auto& [sp, to_now] : periods_read) {
      const auto lead = span_lead(pt, sp);
      if (!lead) {
        // "over the last 2 weeks": a word that only says "during" the period.
        if (const auto before = word_before_span(pt, sp.begin); before && word_in(span_text(pt, *before), ph::kDuringWords)) {
          placed.push_back(*before);
        }
        continue;
      }
      if (lead->until || !to_now) unusable.push_back(trimmed(pt.substr(lead->begin, sp.end - lead->begin)));
      placed.push_back({lead->begin, sp.begin});
    }
  }

  // Words no plan can hold, unless they are part of a period read ("al
  // mese" in "rispetto al mese scorso", "gennaio" in "dal 1 gennaio"); one
  // that holds the period ("l altro ieri") wins over it.
  std::vector<std::pair<std::string, Span>> vague;
  for (std::size_t li = 0; li < ph::kUnusable.size(); ++li) {
    each_first_hit(in_period, ph::kUnusable[li], [&](std::string_view p, std::size_t pos) {
      const Span u{pos, pos + form_of(p).body.size()};
      if (std::ranges::any_of(placed, [&](Span sp) {
            return u.overlaps(sp) && !(u.holds(sp) && (u.begin != sp.begin || u.end != sp.end));
          })) {
        return false;
      }
      unusable.push_back(trimmed(form_of(p).body));
      if (li == ph::kVagueList) vague.emplace_back(unusable.back(), u);
      return true;
    });
  }
  if (unusable.empty()) {
    for (const std::string_view noun : ph::kPeriodNouns) {
      for (std::size_t pos = in_period.find(noun); pos != std::string_view::npos; pos = in_period.find(noun, pos + 1)) {
        const Span n{pos, pos + noun.size()};
        if (std::ranges::none_of(placed, [&](Span sp) { return sp.holds(n); })) {
          unusable.emplace_back(noun);
          break;
        }
      }
      if (!unusable.empty()) break;
    }
  }
  if (may_hold_digit(padded)) {
    unusable_numbers(count_text, padded, unusable);
    for (const std::string_view p : ph::kBeforeNumber) {
      const PhraseForm f = form_of(p);
      for (std::size_t pos = in_period.find(p); pos != std::string_view::npos; pos = in_period.find(p, pos + 1)) {
        const std::size_t after = pos + f.body.size() + 1;
        if (after < count_text.size() && count_text[after] >= '0' && count_text[after] <= '9') {
          const std::size_t stop = count_text.find(' ', after);
          unusable.push_back(std::string(f.body) + " " + count_text.substr(after, stop - after));
          break;
        }
      }
    }
  }
  std::vector<const ph::NamedDay*> days;
  for (const ph::NamedDay& d : ph::kNamedDays) {
    if (contains_any(in_words, d.phrases)) days.push_back(&d);
  }
  const auto refuse_named = [&] {
    for (const ph::NamedDay* d : days) unusable.emplace_back(d->display);
    std::vector<std::string> once;
    for (std::string& u : unusable) {
      if (std::ranges::find(once, u) == once.end()) once.push_back(std::move(u));
    }
    return not_understood(once);
  };

  for (const auto& row : ph::kSessions) {
    if (contains_any(in_words, row.phrases)) plan.sessions.push_back(row.value);
  }

  // Instruments and accounts named, and what an exclusion word leaves out.
  const std::vector<Span> w = words_of(words);
  const auto word = [&](std::size_t k) { return std::string_view(words).substr(w[k].begin, w[k].end - w[k].begin); };
  // The view's names change rarely between questions: their readings are
  // kept per thread for the names last seen.
  thread_local std::vector<std::string> known_of;
  thread_local std::vector<SymbolParts> known;
  if (known_of != names.symbols) {
    known.clear();
    for (const std::string& sym : names.symbols) known.push_back(symbol_parts(sym));
    known_of = names.symbols;
  }
  std::vector<std::optional<SymbolMention>> symbol_mentions(w.size());
  // A reading depends on the word and the next one only: in a question of
  // many words, a pair seen before is read as it was.
  std::unordered_map<std::string_view, std::size_t> pair_read;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (word(k).size() < 3) continue;
    if (w.size() > kManyWords && k + 1 < w.size()) {
      const auto [at, fresh] = pair_read.try_emplace(std::string_view(words).substr(w[k].begin, w[k + 1].end - w[k].begin), k);
      if (!fresh) {
        symbol_mentions[k] = symbol_mentions[at->second];
        continue;
      }
    }
    symbol_mentions[k] = symbol_at(words, w, k, known);
  }
  // Accounts: the whole name as words, or a telling word of it.
  std::vector<std::vector<std::size_t>> account_mentions(w.size());
  std::vector<std::size_t> account_words(w.size(), 0);
  thread_local std::vector<std::string> accounts_of;
  thread_local std::vector<std::string> account_texts;
  thread_local std::vector<std::vector<Span>> account_spans;
  if (accounts_of != names.accounts) {
    account_texts.clear();
    account_spans.clear();
    for (const std::string& a : names.accounts) {
      account_texts.push_back(vocabulary_text(" " + normalize_question(a) + " "));
      account_spans.push_back(words_of(account_texts.back()));
    }
    accounts_of = names.accounts;
  }
  for (std::size_t a = 0; a < names.accounts.size(); ++a) {
    const std::string& name = account_texts[a];
    const std::vector<Span>& name_words = account_spans[a];
    const std::string_view full = std::string_view(name).substr(1, name.size() >= 2 ? name.size() - 2 : 0);
    if (full.size() >= 3) {
      for (std::size_t pos = in_words.find(full); pos != std::string_view::npos; pos = in_words.find(full, pos + 1)) {
        const auto k = static_cast<std::size_t>(
            std::ranges::find_if(w, [&](Span sp) { return sp.begin == pos; }) - w.begin());
        if (k >= w.size()) continue;
        account_mentions[k].push_back(a);
        account_words[k] = std::max<std::size_t>(account_words[k], name_words.size());
      }
    }
    for (const Span nw : name_words) {
      const std::string_view part = std::string_view(name).substr(nw.begin, nw.end - nw.begin);
      if (part.size() < 3 || is_code(part, kGenericNameWords)) continue;
      for (std::size_t k = 0; k < w.size(); ++k) {
        if (word(k) == part && std::ranges::find(account_mentions[k], a) == account_mentions[k].end()) {
          account_mentions[k].push_back(a);
          account_words[k] = std::max<std::size_t>(account_words[k], 1);
        }
      }
    }
  }
  // What the question's words were read as: a word outside every span used
  // must carry no meaning, or the question is not understood.
  const auto use_span = [&](Span sp) { used.push_back(sp); };
  const auto use_words = [&](std::size_t k, std::size_t n) {
    if (n > 0 && k < w.size()) used.push_back({w[k].begin, w[std::min(k + n, w.size()) - 1].end});
  };
  // Phrase lists whose words the plan reads, searched only while some word
  // is still unaccounted for: most questions are accounted for by the first.
  std::vector<ph::Phrases> pending;
  const auto use = [&](ph::Phrases list) { pending.push_back(list); };
  const auto cover = [&](ph::Phrases list) {
    if (const auto hits = in_words.hits_of(list)) {
      for (const Haystack::Hit& h : *hits) used.push_back({h.pos, h.pos + h.len});
      return;
    }
    for (const std::string_view p : list) {
      const std::size_t len = form_of(p).body.size();
      for (std::size_t pos = in_words.find(p); pos != std::string_view::npos; pos = in_words.find(p, pos + 1)) {
        used.push_back({pos, pos + len});
      }
    }
  };
  for (const Span sp : placed) use_span(sp);
  if (!plan.sessions.empty()) {
    for (const auto& row : ph::kSessions) use(row.phrases);
  }
  for (const ph::NamedDay* d : days) use(d->phrases);
  // "anche", "invece" opening a whole question add nothing to it.
  if (!w.empty() && (word(0) == "anche" || word(0) == "invece")) use_words(0, 1);

  std::vector<bool> negated(w.size(), false);
  std::vector<std::size_t> excluded_symbols;
  std::vector<std::size_t> excluded_accounts;
  bool exclude_short = false, exclude_long = false;
  // One exclusion word takes one item, or a list of items joined by "e",
  // "né", "oppure" or a comma: "senza short su eth" keeps ETH's longs.
  const auto item_at = [&](std::size_t k) {
    return symbol_mentions[k] || !account_mentions[k].empty() || word(k) == "short" || word(k) == "shorts" ||
           word(k) == "long" || word(k) == "longs";
  };
  std::vector<std::pair<std::string_view, std::size_t>> exclusions;
  each_place(in_words, ph::kNegationWords, [&](std::string_view p, std::size_t pos) { exclusions.emplace_back(p, pos); });
  // "senza contare" is read whole, not as its "senza".
  const auto exclusion_end = [&](const std::pair<std::string_view, std::size_t>& e) {
    return e.second + form_of(e.first).body.size();
  };
  std::erase_if(exclusions, [&](const auto& e) {
    return std::ranges::any_of(exclusions, [&](const auto& o) {
      return o.second <= e.second && exclusion_end(o) >= exclusion_end(e) && exclusion_end(o) - o.second > exclusion_end(e) - e.second;
    });
  });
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
        // "senza contare le commissioni" is the gross figure, read by its
        // table; "senza commissioni" alone stays refused.
        if (k < w.size() && is_cost_word(word(k)) && contains_any(in_words, ph::kGrossPnl)) continue;
        if (k < w.size()) {
          return refusal("non so ancora escludere " + quoted(std::string(form_of(neg).body) + " " + std::string(word(k))));
        }
        return refusal("non so ancora escludere " + quoted(form_of(neg).body));
      }
      use_span({pos, end});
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
        // The list goes on past a joining word (and its article) or a comma.
        std::size_t next = k;
        if (next < w.size() && word_in(word(next), ph::kListWords)) {
          ++next;
          while (next < w.size() && word_in(word(next), ph::kFillerWords) && !item_at(next)) ++next;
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
    std::size_t end = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin >= pos; }) - w.begin());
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
    // "btc, eth excluded": whether btc is left out too is not said.
    if (!any || item_ending(end)) return refusal("non so ancora escludere " + quoted(form_of(neg).body));
    use_span({pos, pos + form_of(neg).body.size()});
  }
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (negated[k]) use_words(k, 1);
    // "quante ne ho vinte": "ne" before no instrument, account or side is
    // the pronoun. The linking "da"/"from" away from a period link a name
    // or a figure (before a period, the span rule read them).
    if (!negated[k] && (word(k) == "ne" || word_in(word(k), ph::kLinkWords))) use_words(k, 1);
  }

  std::vector<std::size_t> chosen_symbols;
  std::vector<std::size_t> chosen_accounts;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (negated[k]) continue;
    if (symbol_mentions[k]) {
      if (symbol_mentions[k]->symbols.empty()) {
        return refusal("nessuno strumento delle tue operazioni corrisponde a " + quoted(symbol_mentions[k]->text));
      }
      for (const std::size_t s : symbol_mentions[k]->symbols) chosen_symbols.push_back(s);
      use_words(k, symbol_mentions[k]->words);
    }
    for (const std::size_t a : account_mentions[k]) chosen_accounts.push_back(a);
    if (!account_mentions[k].empty()) use_words(k, account_words[k]);
  }
  for (const std::string_view venue : kVenueWords) {
    const std::size_t pos = in_words.find(venue);
    if (pos == std::string_view::npos) continue;
    const auto k = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin == pos; }) - w.begin());
    if (k < w.size() && account_mentions[k].empty()) {
      return refusal("nessun conto della vista corrisponde a " + quoted(venue));
    }
  }
  if (!excluded_symbols.empty()) {
    if (chosen_symbols.empty()) {
      for (std::size_t s = 0; s < known.size(); ++s) chosen_symbols.push_back(s);
    }
    std::erase_if(chosen_symbols, [&](std::size_t s) { return std::ranges::find(excluded_symbols, s) != excluded_symbols.end(); });
    if (chosen_symbols.empty()) return refusal("escludendo quegli strumenti non ne resta nessuno nella vista");
  }
  if (!excluded_accounts.empty()) {
    if (chosen_accounts.empty()) {
      for (std::size_t a = 0; a < names.accounts.size(); ++a) chosen_accounts.push_back(a);
    }
    std::erase_if(chosen_accounts, [&](std::size_t a) {
      return std::ranges::any_of(excluded_accounts, [&](std::size_t x) { return names.accounts[x] == names.accounts[a]; });
    });
    if (chosen_accounts.empty()) return refusal("escludendo quei conti non ne resta nessuno nella vista");
  }
  for (const std::size_t s : chosen_symbols) plan.symbols.push_back(names.symbols[s]);
  for (const std::size_t a : chosen_accounts) plan.accounts.push_back(names.accounts[a]);
  plan.symbols = sorted_unique(std::move(plan.symbols));
  plan.accounts = sorted_unique(std::move(plan.accounts));

  // A word is read once: the "long" of "how long" is no side.
  std::vector<Span> duration_spans;
  each_place(in_words, ph::kAvgDuration, [&](std::string_view p, std::size_t pos) {
    duration_spans.push_back({pos, pos + form_of(p).body.size()});
  });
  const auto in_duration = [&](Span sp) {
    return std::ranges::any_of(duration_spans, [&](Span d) { return d.overlaps(sp); });
  };
  // Both directions named ("long or short", "long e short") compare them;
  // neither restricts the trades. An excluded side leaves the other.
  // The plain words of a side count unless excluded; its other forms
  // ("ribassista", "vendite allo scoperto") are never what an exclusion takes.
  const auto side_named = [&](std::initializer_list<std::string_view> plain, ph::Phrases forms) {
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
  };
  const bool short_word = side_named({"short", "shorts"}, ph::kShortWords);
  const bool long_word = side_named({"long", "longs"}, ph::kLongWords);
  const bool both = contains_any(in_words, ph::kBothDirections) || (short_word && long_word);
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

  std::optional<std::uint32_t> count;
  // The number a ranking or a list reads, even one out of range ("top 150"
  // lists the default ten).
  std::optional<std::uint32_t> asked_number;
  if (const auto n = match_number(count_text); n && *n) {
    asked_number = **n;
    if (**n >= 1 && **n <= 100) count = **n;
  }

  // The words left once everything read is set aside; the question is
  // answered only when none is left that could mean something.
  std::optional<std::size_t> metric_row;
  const auto unaccounted_at = [&](std::optional<std::uint32_t> number, bool percent) {
    const auto open = [&](std::size_t k) {
      if (std::ranges::any_of(used, [&](Span sp) { return sp.overlaps(w[k]); })) return false;
      const std::string_view t = word(k);
      if (std::ranges::binary_search(ph::kMeaningless, t)) return false;
      const auto all_digits = [](std::string_view d) {
        return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
      };
      if (number && all_digits(t) && read_number(t) == number) return false;
      if (percent && (t == "%" || (t.size() > 1 && t.back() == '%' && all_digits(t.substr(0, t.size() - 1))) ||
                      (all_digits(t) && k + 1 < w.size() && word(k + 1) == "%"))) {
        return false;
      }
      return true;
    };
    std::vector<std::size_t> left;
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (open(k)) left.push_back(k);
    }
    for (std::size_t i = 0; i < pending.size() && !left.empty(); ++i) {
      const std::size_t before = used.size();
      cover(pending[i]);
      const std::span<const Span> added = std::span<const Span>(used).subspan(before);
      if (added.empty()) continue;
      std::erase_if(left, [&](std::size_t k) { return std::ranges::any_of(added, [&](Span sp) { return sp.overlaps(w[k]); }); });
    }
    return left;
  };
  const auto word_texts = [&](const std::vector<std::size_t>& left) {
    std::vector<std::string> named;
    for (const std::size_t k : left) {
      if (std::ranges::find(named, word(k)) == named.end()) named.emplace_back(word(k));
    }
    return named;
  };
  // A word of another figure left over: two figures asked at once are
  // refused, not answered for the first.
  // Where the figure read was named: a phrase of another figure sharing its
  // words ("average win rate", "percentuale di vincita media") names no second one.
  std::vector<Span> metric_spans;
  const auto second_metric = [&](const std::vector<std::size_t>& left) -> std::optional<NotUnderstood> {
    if (metric_row) {
      for (std::size_t r = 0; r + 1 < ph::kMetrics.size(); ++r) {
        if (r == *metric_row) continue;
        for (const std::string_view p : ph::kMetrics[r].phrases) {
          const std::size_t pos = in_words.find(p);
          if (pos == std::string_view::npos) continue;
          const Span sp{pos, pos + form_of(p).body.size()};
          if (std::ranges::any_of(metric_spans, [&](Span m) { return m.overlaps(sp); })) continue;
          if (std::ranges::any_of(left, [&](std::size_t k) { return sp.overlaps(w[k]); })) {
            const std::size_t stop = std::min(words.find(' ', sp.end), words.size());
            return refusal("chiedi una misura alla volta: anche " + quoted(trimmed(std::string_view(words).substr(sp.begin, stop - sp.begin))) +
                           " è una misura");
          }
        }
      }
    }
    return std::nullopt;
  };
  const auto finish = [&](QueryPlan&& done, std::optional<std::uint32_t> number = std::nullopt,
                          bool percent = false) -> ParsedQuestion {
    use(ph::kTradeWords);
    use(ph::kClosedWords);
    if (done.metric) {
      switch (*done.metric) {
        case PlanMetric::Fees: use(ph::kFeeContext); break;
        case PlanMetric::MaxDrawdown: use(ph::kDrawdownContext); break;
        case PlanMetric::TradeCount: use(ph::kCountContext); use(ph::kCountWords); break;
        case PlanMetric::AvgDuration: use(ph::kDurationContext); break;
        default: break;
      }
    }
    if (done.intent == QueryIntent::Ranking || done.intent == QueryIntent::TopTrades) use(ph::kCompareContext);
    if (!done.accounts.empty()) use(ph::kAccountNouns);
    // One account in the view: "il mio conto personale" is that account.
    if (std::ranges::all_of(names.accounts, [&](const std::string& a) { return a == names.accounts.front(); }) &&
        !names.accounts.empty()) {
      use(ph::kOwnAccount);
    }
    if (!done.symbols.empty()) use(ph::kSymbolNouns);
    if (!done.sessions.empty()) use(ph::kSessionNouns);
    if (done.direction) use(ph::kDirectionNouns);
    const std::vector<std::size_t> left = unaccounted_at(number, percent);
    if (left.empty()) return std::move(done);
    if (auto two = second_metric(left)) return std::move(*two);
    unread = word_texts(left);
    return not_understood(unread);
  };
  // A refusal for words no plan holds names the unread words as well.
  // Every word the vocabulary knows counts as read: a refusal names only
  // the words no table holds beside the ones it gives as its reason.
  const auto unknown_words = [&] {
    for (const ph::Phrases list : ph::kUnusable) use(list);
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{
             ph::kPeriodNouns, ph::kBeforeNumber, ph::kSuperlativeWords, ph::kBestWords, ph::kWorstWords,
             ph::kLosingWords, ph::kLeastWords, ph::kAscendingWords, ph::kSingularWords, ph::kWhereWords,
             ph::kAverageWords, ph::kCountWords, ph::kDayNouns, ph::kInsightWords, ph::kStrategyWords,
             ph::kDeclineWords, ph::kSavingWords, ph::kCostWords, ph::kOutcomeWords, ph::kMarketWords,
             ph::kFeeContext, ph::kDrawdownContext, ph::kCountContext, ph::kDurationContext, ph::kNetGrossContext,
             ph::kCompareContext, ph::kRankingContext, ph::kSavingContext, ph::kTrendContext, ph::kInsightContext,
             ph::kTradeWords, ph::kClosedWords, ph::kDirectionNouns}) {
      use(list);
    }
    for (const auto& row : ph::kMetrics) use(row.phrases);
    for (const auto& row : ph::kGroups) use(row.phrases);
    for (const auto& row : ph::kGroupNouns) use(row.phrases);
    for (const ph::NamedDay& d : ph::kNamedDays) use(d.phrases);
    std::vector<std::size_t> left = unaccounted_at(std::nullopt, false);
    std::erase_if(left, [&](std::size_t k) {
      return std::ranges::all_of(word(k), [](char c) { return (c >= '0' && c <= '9') || c == '/' || c == '%'; });
    });
    return word_texts(left);
  };
  const auto refuse = [&] {
    unread = unknown_words();
    for (std::string left_word : unread) {
      if (std::ranges::find(unusable, left_word) == unusable.end()) unusable.push_back(std::move(left_word));
    }
    return refuse_named();
  };

  if (contains_any(in_words, ph::kSavingWords) && contains_any(in_words, ph::kCostWords)) {
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::FeeSavings;
    plan.metric = PlanMetric::Fees;
    std::uint32_t pct = 20;
    if (const auto p = match_percentage(padded); p && *p) {
      pct = std::clamp<std::uint32_t>(**p, 1, 90);
    } else if (in_words.contains("meta") || in_words.contains("half") || in_words.contains("dimezz*") ||
               in_words.contains("halv*")) {
      // Half the trades, said in words.
      pct = 50;
    } else if (in_words.contains("terzo") || in_words.contains("third") || in_words.contains("su tre") ||
               in_words.contains("one in three")) {
      pct = 33;
    } else if (in_words.contains("su quattro") || in_words.contains("one in four")) {
      pct = 25;
    }
    plan.reduction_pct = pct;
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kSavingWords, ph::kCostWords, ph::kFees, ph::kSavingContext}) use(list);
    return finish(std::move(plan), std::nullopt, true);
  }
  if (contains_any(in_words, ph::kStrategyWords) && contains_any(in_words, ph::kDeclineWords)) {
    // The trend sets recent trades against earlier ones: "lately" is what it asks.
    for (const auto& [text, sp] : vague) {
      if (const auto it = std::ranges::find(unusable, text); it != unusable.end()) unusable.erase(it);
      use_span(sp);
    }
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::StrategyTrend;
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kStrategyWords, ph::kDeclineWords, ph::kStrategyNouns, ph::kTrendContext}) use(list);
    return finish(std::move(plan));
  }
  if (contains_any(in_words, ph::kInsightWords)) {
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::Insights;
    // An open question: what it is about is read loosely.
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kInsightWords, ph::kStrategyWords, ph::kSuperlativeWords, ph::kLosingWords,
                                   ph::kAverageWords, ph::kBestWords, ph::kWorstWords, ph::kWhereWords,
                                   ph::kInsightContext}) {
      use(list);
    }
    for (const auto& row : ph::kMetrics) use(row.phrases);
    for (const auto& row : ph::kGroups) use(row.phrases);
    for (const auto& row : ph::kGroupNouns) use(row.phrases);
    return finish(std::move(plan));
  }
  if (!unusable.empty()) return refuse();
  // Two named weekdays compared: no plan holds the pair.
  if (days.size() > 1) return refuse();

  // The first metric row read. "il pnl di ieri pf?": a closing "pf" beside
  // another figure is "per favore", not the profit factor.
  for (std::size_t r = 0; r < ph::kMetrics.size() && !metric_row; ++r) {
    if (contains_any(in_words, ph::kMetrics[r].phrases)) metric_row = r;
  }
  if (metric_row && ph::kMetrics[*metric_row].value == PlanMetric::ProfitFactor && !w.empty() &&
      word(w.size() - 1) == "pf") {
    const Haystack without(std::string_view(words).substr(0, w.back().begin));
    std::optional<std::size_t> other;
    for (std::size_t r = 0; r < ph::kMetrics.size() && !other; ++r) {
      if (contains_any(without, ph::kMetrics[r].phrases)) other = r;
    }
    if (other && ph::kMetrics[*other].value != PlanMetric::ProfitFactor) {
      metric_row = other;
      use_words(w.size() - 1, 1);
    }
  }
  // A longer phrase of a later row that holds the first row's phrase is the
  // figure asked: "quando chiudo in gain" is the average win, not the win
  // rate its last words name. Which phrases hold which is known once, so
  // only those are sought.
  if (metric_row) {
    struct Holder {
      std::size_t row;
      std::string_view phrase;
    };
    static const auto holders = [] {
      std::unordered_map<std::string_view, std::vector<Holder>> by_phrase;
      for (std::size_t r = 0; r < ph::kMetrics.size(); ++r) {
        for (const std::string_view p : ph::kMetrics[r].phrases) {
          const std::string_view body = form_of(p).body;
          for (std::size_t later = r + 1; later < ph::kMetrics.size(); ++later) {
            for (const std::string_view q : ph::kMetrics[later].phrases) {
              const std::string_view outer = form_of(q).body;
              if (outer.size() > body.size() && outer.find(body) != std::string_view::npos) {
                by_phrase[p].push_back({later, q});
              }
            }
          }
        }
      }
      return by_phrase;
    }();
    std::optional<std::size_t> longer;
    bool all_held = true;
    each_first_hit(in_words, ph::kMetrics[*metric_row].phrases, [&](std::string_view p, std::size_t pos) {
      const Span first{pos, pos + form_of(p).body.size()};
      const auto it = holders.find(p);
      bool held = false;
      static const std::vector<Holder> kNoHolder;
      for (const Holder& h : it == holders.end() ? kNoHolder : it->second) {
        const std::size_t at = in_words.find(h.phrase);
        if (at != std::string_view::npos && Span{at, at + form_of(h.phrase).body.size()}.holds(first)) {
          if (!longer || h.row < *longer) longer = h.row;
          held = true;
        }
      }
      all_held = all_held && held;
      return !all_held;
    });
    if (longer && all_held) metric_row = longer;
  }
  // "quanto dura il mio trade medio": the average trade's length is the
  // average duration.
  constexpr std::size_t kExpectancyRow = 4, kDurationRow = 10;
  static_assert(ph::kMetrics[kExpectancyRow].value == PlanMetric::Expectancy &&
                ph::kMetrics[kDurationRow].value == PlanMetric::AvgDuration);
  if (metric_row == kExpectancyRow && contains_any(in_words, ph::kMetrics[kDurationRow].phrases)) {
    metric_row = kDurationRow;
  }
  // "cosa ho fatto ieri" names no figure: only the verb of the weak row.
  if (metric_row == kWeakRow) {
    std::optional<std::string_view> done;
    each_first_hit(in_words, ph::kWhatDone, [&](std::string_view p, std::size_t) {
      done = form_of(p).body;
      return true;
    });
    if (done) return refusal("non trovo quale misura chiedi in " + quoted(*done));
  }
  std::optional<PlanMetric> metric;
  if (metric_row) {
    each_first_hit(in_words, ph::kMetrics[*metric_row].phrases, [&](std::string_view p, std::size_t pos) {
      metric_spans.push_back({pos, pos + form_of(p).body.size()});
      return false;
    });
    // "gross and net pnl", "pnl lordo e netto": two figures.
    if (*metric_row == kGrossRow) {
      bool net = false;
      std::string_view net_word;
      each_first_hit(in_words, ph::kMetrics[kNetWordsRow].phrases, [&](std::string_view p, std::size_t) {
        net = true;
        net_word = form_of(p).body;
        return true;
      });
      if (net) return refusal("chiedi una misura alla volta: anche " + quoted(net_word) + " è una misura");
    }
    // "avg win and avg loss", "win rate e perdita media": the words of a
    // loss or a win are read as how things went, so a second average named
    // in words of its own is caught here, not by the words left over.
    for (std::size_t r = 0; r < ph::kMetrics.size(); ++r) {
      const PlanMetric other = ph::kMetrics[r].value;
      if (r == *metric_row || (other != PlanMetric::AvgWin && other != PlanMetric::AvgLoss)) continue;
      std::optional<std::string_view> second;
      each_first_hit(in_words, ph::kMetrics[r].phrases, [&](std::string_view p, std::size_t pos) {
        const std::string_view body = form_of(p).body;
        if (body.find(' ') == std::string_view::npos) return false;
        const Span sp{pos, pos + body.size()};
        if (std::ranges::any_of(metric_spans, [&](Span m) { return m.overlaps(sp); })) return false;
        second = body;
        return true;
      });
      if (second) return refusal("chiedi una misura alla volta: anche " + quoted(*second) + " è una misura");
    }
    metric = ph::kMetrics[*metric_row].value;
    use(ph::kMetrics[*metric_row].phrases);
    // "pnl btc e pnl eth": the figure asked twice asks for two answers.
    for (const std::string_view p : *metric_row == kCatchAllRow ? ph::kMetrics[kCatchAllRow].phrases : ph::Phrases{}) {
      const std::size_t pos = in_words.find(p);
      if (pos != std::string_view::npos && in_words.find(p, pos + 1) != std::string_view::npos) {
        return refusal("chiedi una cosa alla volta: " + quoted(form_of(p).body) + " compare due volte");
      }
    }
    // The words of the result beside a money figure, the costs beside a net
    // or gross one, and the verbs of how things went name no second figure.
    const PlanMetric m = *metric;
    if (m == PlanMetric::NetPnl || m == PlanMetric::GrossPnl || m == PlanMetric::Expectancy ||
        m == PlanMetric::AvgWin || m == PlanMetric::AvgLoss) {
      use(ph::kMetrics[kNetWordsRow].phrases);
      use(ph::kMetrics[kCatchAllRow].phrases);
    }
    if (*metric_row == kGrossRow || *metric_row == kNetWordsRow) {
      use(ph::kMetrics[kFeesRow].phrases);
      use(ph::kNetGrossContext);
      // "prima delle commissioni", "after paying fees": before or after the
      // costs only. Before or after a period or a day is a span, never read here.
      for (std::size_t k = 0; k < w.size(); ++k) {
        const std::string_view t = word(k);
        if (t != "prima" && t != "dopo" && t != "before" && t != "after") continue;
        std::size_t j = k + 1;
        while (j < w.size() && j <= k + 3 && (word_in(word(j), ph::kFillerWords) || word(j) == "aver" ||
                                             word(j) == "avere" || word(j) == "paying" || word(j) == "pagato")) {
          ++j;
        }
        if (j < w.size() && is_cost_word(word(j))) use_words(k, j - k);
      }
    }
    use(ph::kMetrics[kWeakRow].phrases);
  }
  // "quante operazioni ho perso": the losers or the winners counted, which
  // no plan holds, not every trade.
  if (metric == PlanMetric::TradeCount) {
    for (const std::string_view o : {std::string_view("perso"), std::string_view("persi"), std::string_view("perse"),
                                     std::string_view("lost"), std::string_view("vinto"), std::string_view("vinti"),
                                     std::string_view("vinte"), std::string_view("won"), std::string_view("lose"),
                                     std::string_view("win")}) {
      if (in_words.contains(o)) return refusal("non so ancora contare i soli trade " + quoted(o));
    }
  }
  // "quanti trade e che win rate": a count beside another figure is a
  // second figure.
  if (metric && *metric != PlanMetric::TradeCount && contains_any(in_words, ph::kCountWords) &&
      contains_any(in_words, ph::kTradeWords)) {
    return refusal("chiedi una misura alla volta: anche il numero di operazioni è una misura");
  }
  // "quanti short ho fatto", "number of btc trades": a count of the trades.
  if (!metric && contains_any(in_words, ph::kCountWords) &&
      (contains_any(in_words, ph::kTradeWords) || short_word || long_word)) {
    metric = PlanMetric::TradeCount;
    use(ph::kCountWords);
  }
  // An average of a money figure per trade is the expectancy; of the costs,
  // the gross result or the count, no plan holds it.
  std::vector<Span> average_spans;
  std::string_view average_phrase;
  each_first_hit(in_words, ph::kAverageWords, [&](std::string_view p, std::size_t pos) {
    if (average_phrase.empty()) average_phrase = form_of(p).body;
    average_spans.push_back({pos, pos + form_of(p).body.size()});
    return false;
  });
  if (metric && !average_spans.empty()) {
    if (*metric == PlanMetric::NetPnl) {
      metric = PlanMetric::Expectancy;
      // The average of the winners or of the losers alone.
      const bool winners = contains_any(in_words, ph::kWinnerWords);
      const bool losers = contains_any(in_words, ph::kLoserWords);
      if (winners != losers) {
        metric = winners ? PlanMetric::AvgWin : PlanMetric::AvgLoss;
        use(winners ? ph::Phrases(ph::kWinnerWords) : ph::Phrases(ph::kLoserWords));
      }
    } else if (*metric == PlanMetric::GrossPnl || *metric == PlanMetric::Fees || *metric == PlanMetric::TradeCount) {
      return refusal("non so ancora calcolare la media " + quoted(average_phrase) + " di questa misura");
    }
    // A rate is an average already: "win rate medio" is the win rate.
    if (*metric == PlanMetric::Expectancy || *metric == PlanMetric::AvgWin || *metric == PlanMetric::AvgLoss ||
        *metric == PlanMetric::AvgDuration || *metric == PlanMetric::WinRate) {
      use(ph::kAverageWords);
    }
  }
  auto group = first_row(in_words, ph::kGroups);
  // Journal strategies, markets and winners or losers can only be the
  // groups of a ranking (or the strategies' trend): named as a restriction,
  // no plan holds them.
  for (const std::string& strategy : names.strategies) {
    const std::string sn = vocabulary_text(" " + normalize_question(strategy) + " ");
    const std::string_view body = std::string_view(sn).substr(1, sn.size() >= 2 ? sn.size() - 2 : 0);
    if (body.size() >= 3 && in_words.contains(body) && group != PlanGroupBy::Strategy) {
      return refusal("non so ancora rispondere per la sola strategia " + quoted(strategy));
    }
  }
  for (const std::string_view m : ph::kMarketWords) {
    const std::size_t pos = in_words.find(m);
    if (pos == std::string_view::npos || group == PlanGroupBy::Market) continue;
    const auto k = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin == pos; }) - w.begin());
    if (k < w.size() && !account_mentions[k].empty()) continue;
    return refusal("non so ancora rispondere per il solo mercato " + quoted(m));
  }
  const bool best = contains_any(in_words, ph::kBestWords);
  const bool worst = contains_any(in_words, ph::kWorstWords);
  const bool trade = contains_any(in_words, ph::kTradeWords);
  // "per ogni trade" asks for an average, not for each trade in turn.
  bool superlative = false;
  each_first_hit(in_words, ph::kSuperlativeWords, [&](std::string_view p, std::size_t pos) {
    const Span sp{pos, pos + form_of(p).body.size()};
    superlative = std::ranges::none_of(average_spans, [&](Span a) { return a.overlaps(sp); });
    return superlative;
  });
  const bool money = !metric || *metric == PlanMetric::NetPnl || *metric == PlanMetric::GrossPnl ||
                     *metric == PlanMetric::Expectancy;
  const bool losing = money && contains_any(in_words, ph::kLosingWords);
  const bool trades_asked = trade && (best || worst || (losing && superlative));
  const bool outcome_metric = metric && (*metric == PlanMetric::WinRate || *metric == PlanMetric::AvgWin ||
                                         *metric == PlanMetric::AvgLoss || *metric == PlanMetric::ProfitFactor);
  if (!trades_asked && !outcome_metric) {
    for (const std::string_view o : ph::kOutcomeWords) {
      if (in_words.contains(o)) return refusal("non so ancora rispondere per i soli trade " + quoted(o));
    }
  }
  if (outcome_metric) use(ph::kOutcomeWords);
  if (!group && !trades_asked && !days.empty()) group = PlanGroupBy::Weekday;
  if (!group && !trades_asked && superlative) {
    // With one account named, "conto" is that account's noun ("il dd più
    // profondo del conto crypto"), not accounts to compare.
    const bool one_account = plan.accounts.size() == 1 && excluded_accounts.empty();
    for (const auto& row : ph::kGroupNouns) {
      if (one_account && row.value == PlanGroupBy::Account) continue;
      if (contains_any(in_words, row.phrases)) {
        group = row.value;
        break;
      }
    }
  }
  if (!group && both) group = PlanGroupBy::Direction;
  // Two sessions, instruments or accounts set against each other ("di più a
  // New York o a Londra?") are ranked among themselves, not summed.
  if (!group && superlative && !trades_asked) {
    if (plan.sessions.size() > 1) {
      group = PlanGroupBy::Session;
    } else if (plan.symbols.size() > 1 && excluded_symbols.empty()) {
      group = PlanGroupBy::Symbol;
    } else if (plan.accounts.size() > 1 && excluded_accounts.empty()) {
      group = PlanGroupBy::Account;
    }
  }
  if (!group && contains_any(in_words, ph::kWhereWords)) return refusal("non so dire " + quoted("dove") + " senza sapere se per strumento, conto, sessione od orario");
  // The longest held is a ranking by the average holding time; alone ("my
  // longest trade") it asks for one trade's length, which no plan holds.
  if (metric == PlanMetric::AvgDuration) {
    std::optional<std::string_view> longest;
    each_first_hit(in_words, ph::kHeldLongest, [&](std::string_view p, std::size_t) {
      longest = form_of(p).body;
      return true;
    });
    if (longest && (!group || !contains_any(in_words, ph::kDurationContext))) {
      return refusal("non so ancora rispondere per " + quoted(*longest));
    }
  }
  // "which symbol do I trade the most" (or "the least"): ranked by the
  // count of trades. Where it pays better to trade is the result, not the count.
  const bool pays = in_words.contains("conviene") || in_words.contains("convengono") || in_words.contains("meglio") ||
                    in_words.contains("better");
  bool fewest_trades = false;
  if (group && !metric && !pays) {
    const auto first_of = [&](ph::Phrases list) {
      std::optional<std::string_view> found;
      each_first_hit(in_words, list, [&](std::string_view p, std::size_t) {
        found = form_of(p).body;
        return true;
      });
      return found;
    };
    const auto most = first_of(ph::kTradeMost);
    const auto least = most ? std::nullopt : first_of(ph::kTradeLeast);
    if (most || least) {
      // "the most and the least" asks for two rankings at once.
      const auto other = most ? first_of(ph::kLeastWords) : first_of(std::to_array<std::string_view>({"piu", "most", "more"}));
      if (other) {
        return refusal("chiedi una classifica alla volta: " + quoted(most ? *most : *least) + " e " + quoted(*other));
      }
      metric = PlanMetric::TradeCount;
      fewest_trades = least.has_value();
      use(most ? ph::Phrases(ph::kTradeMost) : ph::Phrases(ph::kTradeLeast));
    }
  }
  if (group) {
    // A named weekday can only be a weekday ranking's row.
    if (!days.empty() && *group != PlanGroupBy::Weekday) return refuse();
    plan.intent = QueryIntent::Ranking;
    plan.metric = metric.value_or(PlanMetric::NetPnl);
    plan.group_by = group;
    const bool asc = fewest_trades ||
                     (losing ? !contains_any(in_words, ph::kLeastWords) : contains_any(in_words, ph::kAscendingWords));
    plan.order = asc ? SortOrder::Asc : SortOrder::Desc;
    plan.limit = count ? *count : contains_any(in_words, ph::kSingularWords) ? 1u : 10u;
    if (days.size() == 1) {
      // Every day listed, the named one in the sentence.
      plan.named_weekday = days.front()->day;
      plan.order = SortOrder::Desc;
      plan.limit = 7;
    }
    // The group's own words first: they account for most of a ranking.
    pending.insert(pending.begin(), ph::kSingularWords);
    for (const auto& row : ph::kGroupNouns) {
      if (row.value == *group) pending.insert(pending.begin(), row.phrases);
    }
    for (const auto& row : ph::kGroups) {
      if (row.value == *group) pending.insert(pending.begin(), row.phrases);
    }
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kSuperlativeWords, ph::kBestWords, ph::kWorstWords, ph::kLosingWords,
                                   ph::kLeastWords, ph::kAscendingWords, ph::kWhereWords,
                                   ph::kRankingContext}) {
      use(list);
    }
    if (*group == PlanGroupBy::Weekday || *group == PlanGroupBy::Hour) use(ph::kDayNouns);
    return finish(std::move(plan), asked_number);
  }
  if (!days.empty()) return refuse();
  if (trades_asked) {
    plan.intent = QueryIntent::TopTrades;
    plan.metric = PlanMetric::NetPnl;
    // "ho più vincite o perdite?": the winners set against the losers is a
    // count of each, no list of trades.
    const auto has_word = [&](std::initializer_list<std::string_view> any) {
      for (const std::string_view a : any) {
        if (in_words.contains(a)) return std::optional<std::string_view>(a);
      }
      return std::optional<std::string_view>();
    };
    const auto wins = has_word({"vincite", "winners", "wins", "gains", "guadagni"});
    const auto losses = has_word({"perdite", "losers", "losses"});
    if (wins && losses) return refusal("non so ancora confrontare " + quoted(*wins) + " e " + quoted(*losses));
    plan.order = worst || losing ? SortOrder::Asc : SortOrder::Desc;
    // One trade asked for ("la peggiore operazione", "my best trade").
    const bool one = !contains_any(in_words, ph::kManyTradeWords) &&
                     (contains_any(in_words, ph::kOneTradeWords) ||
                      (in_words.contains("trade") &&
                       (contains_any(in_words, ph::kEnglishBestWorst) || contains_any(in_words, ph::kSingularWords))));
    plan.limit = count.value_or(one ? 1u : 10u);
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kBestWords, ph::kWorstWords, ph::kLosingWords, ph::kSuperlativeWords,
                                   ph::kEnglishBestWorst, ph::kRankingContext}) {
      use(list);
    }
    return finish(std::move(plan), asked_number);
  }
  if (metric) {
    plan.intent = QueryIntent::Metric;
    plan.metric = metric;
    return finish(std::move(plan));
  }
  if (only_start) return refusal(kContinuationIt);
  const std::vector<std::string> unknown = unknown_words();
  unread = unknown;
  if (!unknown.empty()) return not_understood(unknown);
  // Only scope, in a few words ("anche su btc?", "invece questo mese?"):
  // the question leans on the one before it.
  const bool leans = !w.empty() && (word_in(word(0), ph::kContinuationEnds) || word_in(word(w.size() - 1), ph::kContinuationEnds));
  if (leans && w.size() <= 5 && (plan.period || !plan.symbols.empty() || !plan.accounts.empty() || !plan.sessions.empty() ||
                                 plan.direction)) {
    return refusal(kContinuationIt);
  }
  // Every word is known, yet they ask for no figure: the refusal names them,
  // unless they only name a scope ("ieri", "su btc").
  std::string content;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (std::ranges::binary_search(ph::kMeaningless, word(k))) continue;
    if (symbol_mentions[k] || !account_mentions[k].empty() || negated[k] ||
        std::ranges::any_of(placed, [&](Span sp) { return sp.overlaps(w[k]); })) {
      continue;
    }
    content += (content.empty() ? "" : " ") + std::string(word(k));
  }
  if (content.empty()) return not_understood();
  return refusal("non trovo quale misura chiedi in " + quoted(content));
}

// The words of the question's vocabulary, with every form one letter off,
// built once: a word the reader does not know is read as the one word of
// the vocabulary it is one slip away from ("ultmi", "quato", "profito").
class SlipIndex {
 public:
  static const SlipIndex& get() {
    static const SlipIndex index;
    return index;
  }
  // The one vocabulary word one slip from `w` (a letter dropped, added,
  // changed or two swapped), the first letter kept; none when there are
  // several, or none, or `w` is itself a word of the vocabulary.
  [[nodiscard]] std::optional<std::string_view> correction(std::string_view w) const {
    if (w.size() < 5 || words_.contains(w)) return std::nullopt;
    if (!std::ranges::all_of(w, [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    // A letter left out is the commonest slip: a word one letter longer is
    // taken before the others ("profito" is "profitto", not "profit").
    std::optional<std::string_view> found, longer;
    bool several = false, several_longer = false;
    const auto consider = [&](std::string_view v) {
      if (v[0] != w[0] || !one_slip(w, v)) return;
      if (v.size() == w.size() + 1) {
        if (longer && *longer != v) several_longer = true;
        longer = v;
      }
      if (found && *found != v) several = true;
      found = v;
    };
    const auto look = [&](std::string_view key) {
      const auto [b, e] = deletes_.equal_range(key);
      for (auto it = b; it != e; ++it) consider(it->second);
      if (const auto it = words_.find(key); it != words_.end()) consider(*it);
    };
    look(w);
    std::string d(w);
    for (std::size_t i = 0; i < w.size(); ++i) {
      d.assign(w);
      d.erase(i, 1);
      look(d);
    }
    std::optional<std::string_view> pick = longer ? (several_longer ? std::nullopt : longer) : several ? std::nullopt : found;
    // A word one slip from a word that words a comparison, a condition or
    // something no plan holds may be another word in its own right
    // ("diviso" is no "divisi"): only the plain words of figures, periods,
    // groups, sides and trades are taken for slips.
    if (pick && !targets_.contains(*pick)) return std::nullopt;
    return pick;
  }

 private:
  // Damerau one slip apart.
  static bool one_slip(std::string_view a, std::string_view b) {
    if (a == b) return false;
    if (a.size() == b.size()) {
      std::size_t i = 0;
      while (a[i] == b[i]) ++i;
      if (a.substr(i + 1) == b.substr(i + 1)) return true;
      return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
    }
    if (a.size() + 1 == b.size()) std::swap(a, b);
    if (b.size() + 1 != a.size()) return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    return a.substr(i + 1) == b.substr(i);
  }
  SlipIndex() {
    namespace ph = phrases;
    std::vector<ph::Phrases> lists;
    // The lists before `targets` are the words a slip may be read as.
    std::size_t targets = 0;
    for (const auto& row : ph::kPeriods) lists.push_back(row.phrases);
    for (const auto& row : ph::kMetrics) lists.push_back(row.phrases);
    for (const auto& row : ph::kGroups) lists.push_back(row.phrases);
    for (const auto& row : ph::kGroupNouns) lists.push_back(row.phrases);
    for (const auto& row : ph::kSessions) lists.push_back(row.phrases);
    for (const ph::Phrases l : std::initializer_list<ph::Phrases>{
             ph::kMeaningless, ph::kShortWords, ph::kLongWords, ph::kSavingWords, ph::kCostWords, ph::kStrategyWords,
             ph::kDeclineWords, ph::kInsightWords, ph::kBestWords, ph::kWorstWords, ph::kTradeWords,
             ph::kAverageWords, ph::kCountWords, ph::kFeeContext, ph::kCountContext, ph::kDurationContext,
             ph::kClosedWords, ph::kPeriodNouns, ph::kDayNouns}) {
      lists.push_back(l);
    }
    for (const ph::NamedDay& d : ph::kNamedDays) lists.push_back(d.phrases);
    // Whole forms of the stems' words, which a slip is as often made in.
    static constexpr auto kStemForms = std::to_array<std::string_view>({
        "guadagnato", "guadagnati", "guadagnate", "guadagnare", "guadagnando", "guadagno", "guadagni", "guadagna",
        "guadagnano", "guadagnata", "commissioni", "commissione", "commissions", "commission", "drawdown",
        "strategia", "strategie", "strategy", "strategies", "operazioni", "operazione", "posizioni", "posizione",
        "ribassista", "ribassisti", "rialzista", "rialzisti", "risultato", "risultati", "risparmiato",
        "risparmiare", "risparmio", "insights", "patterns", "peggiorando", "peggiorano", "peggiorate", "earned",
        "earnings", "gains", "gained", "realizzato", "realizzati", "performance", "perdere", "perdendo",
        "registrati", "effettuati", "eseguiti", "suggerimenti", "suggerimento", "anomalie", "weekday", "weekdays",
        "symbols", "instruments", "sessions", "saving", "savings", "ultimi", "ultime", "giorni", "settimane"});
    lists.push_back(kStemForms);
    targets = lists.size();
    // Known, never read for a slip: words of comparisons, conditions and
    // of what no plan holds.
    for (const ph::Phrases l : std::initializer_list<ph::Phrases>{
             ph::kAscendingWords, ph::kLosingWords, ph::kSuperlativeWords, ph::kCompareContext, ph::kSavingContext,
             ph::kInsightContext, ph::kNegationWords, ph::kOutcomeWords, ph::kMarketWords, ph::kNetGrossContext,
             ph::kRankingContext, ph::kTrendContext, ph::kDrawdownContext, ph::kForecast, ph::kFromWords,
             ph::kUntilWords, ph::kTradeMost, ph::kTradeLeast, ph::kBeforeNumber, ph::kNeutral, ph::kWeekdayPhrases}) {
      lists.push_back(l);
    }
    for (const ph::Phrases l : ph::kUnusable) lists.push_back(l);
    for (std::size_t li = 0; li < lists.size(); ++li) {
      const ph::Phrases l = lists[li];
      for (const std::string_view p : l) {
        const PhraseForm f = form_of(p);
        // Stems are read with their endings already; only whole words.
        for (std::size_t at = 0; at < f.body.size();) {
          const std::size_t end = std::min(f.body.find(' ', at), f.body.size());
          const std::string_view word = f.body.substr(at, end - at);
          const bool last = end == f.body.size();
          if (word.size() >= 5 && !(last && f.stem)) {
            words_.insert(word);
            if (li < targets) targets_.insert(word);
          }
          at = end + 1;
        }
      }
    }
    for (const std::string_view v : words_) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        std::string d(v);
        d.erase(i, 1);
        keys_.push_back(std::move(d));
      }
    }
    std::size_t k = 0;
    for (const std::string_view v : words_) {
      for (std::size_t i = 0; i < v.size(); ++i) deletes_.emplace(keys_[k++], v);
    }
  }
  std::unordered_set<std::string_view> words_;
  std::unordered_set<std::string_view> targets_;
  std::vector<std::string> keys_;
  std::unordered_multimap<std::string_view, std::string_view> deletes_;
};

}  // namespace

ParsedQuestion parse_question(std::string_view question, const KnownNames& names) {
  return parse_question(question, names, std::nullopt);
}

ParsedQuestion parse_question(std::string_view question, const KnownNames& names, std::optional<core::NaiveDate> today) {
  const std::string norm = normalize_question(question);
  std::vector<std::string> unread;
  ParsedQuestion first = read_question(question, norm, names, today, unread);
  if (std::holds_alternative<QueryPlan>(first) || unread.empty()) return first;
  // Not understood for words no table holds: those one slip from a word of
  // the vocabulary are read as that word, and the question read once more.
  // A name of the view is never taken for a slip.
  const SlipIndex& slips = SlipIndex::get();
  std::vector<std::pair<std::string, std::string_view>> fixes;
  for (const std::string& word : unread) {
    if (const auto fix = slips.correction(word)) fixes.emplace_back(word, *fix);
  }
  if (fixes.empty()) return first;
  std::string fixed;
  bool changed = false;
  for (std::size_t at = 0; at <= norm.size();) {
    const std::size_t end = std::min(norm.find(' ', at), norm.size());
    const std::string_view word = std::string_view(norm).substr(at, end - at);
    const auto known = std::ranges::find(fixes, word, &std::pair<std::string, std::string_view>::first);
    std::optional<std::string_view> fix;
    if (known != fixes.end()) fix = known->second;
    if (fix) {
      const auto names_it = [&](const std::vector<std::string>& list) {
        return std::ranges::any_of(list, [&](const std::string& n) {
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
  ParsedQuestion second = read_question(fixed, fixed, names, today, still);
  return std::holds_alternative<QueryPlan>(second) ? second : first;
}

}  // namespace kavro::intel
