// Slips: a word the reader does not know, one letter off a word of the
// vocabulary, read as that word.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::intel::reading {
namespace {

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
  //
  // A slip is read only into a word of five letters or more, and from one
  // of four or more ("mnth" is "month"): in shorter words one letter off is
  // as often another word.
  [[nodiscard]] std::optional<std::string_view> correction(std::string_view w, std::span<const std::string> names) const {
    if (w.size() < 4 || known(w) || std::ranges::binary_search(kept_, w)) return std::nullopt;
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
    for (const std::string& n : names) {
      if (n.size() >= 5) consider(n);
    }
    // The vocabulary words whose key (the word, or the word less a letter)
    // is `w` or `w` less a letter: every word one slip away is among them,
    // and `consider` keeps only those.
    for (const Key& k : keys_.find(hash_of(w))) consider(words_[k.word]);
    for (std::size_t i = 0; i < w.size(); ++i) {
      for (const Key& k : keys_.find(hash_without(w, i))) consider(words_[k.word]);
    }
    std::optional<std::string_view> pick = longer ? (several_longer ? std::nullopt : longer) : several ? std::nullopt : found;
    // A letter left out of a word with several readings ("shortst" is
    // "shortest" more than "shorts"): refused by name, never read as the
    // other; a word one letter longer still goes first ("quato" is "quanto").
    if (pick && pick->size() != w.size() + 1 && std::ranges::any_of(kept_, [&](std::string_view k) {
          return k.size() == w.size() + 1 && k[0] == w[0] && one_slip(w, k);
        })) {
      return std::nullopt;
    }
    // A double letter written single, or a single one doubled, however
    // many times ("comisioni" is "commissioni"): the one word of the same
    // letters once each run is collapsed.
    if (!found && w.size() >= 5) {
      // Built on the first such word: most questions never need it.
      static const Buckets by_collapsed = [this] {
        std::vector<Key> keys;
        keys.reserve(words_.size());
        for (std::size_t i = 0; i < words_.size(); ++i) keys.push_back({collapsed_hash(words_[i]), static_cast<std::uint32_t>(i)});
        return Buckets(std::move(keys));
      }();
      std::optional<std::string_view> same;
      bool several_same = false;
      for (const Key& k : by_collapsed.find(collapsed_hash(w))) {
        const std::string_view v = words_[k.word];
        if (v == w || !same_runs(v, w)) continue;
        if (same && *same != v) several_same = true;
        same = v;
      }
      if (same && !several_same) pick = same;
    }
    // A word one slip from a word that words a comparison, a condition or
    // something no plan holds may be another word in its own right
    // ("diviso" is no "divisi"): only the plain words of figures, periods,
    // groups, sides and trades are taken for slips.
    if (pick && !target(*pick) && std::ranges::find(names, *pick) == names.end()) return std::nullopt;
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
             ph::kClosedWords, ph::kPeriodNouns, ph::kDayNouns, ph::kHistoryStarts, ph::kHistoryAlone, ph::kCalendarWords, ph::kListCountWords}) {
      lists.push_back(l);
    }
    // The months, read as a period with the day's date or in a span from their first day.
    for (std::size_t m = 0; m < 12; ++m) lists.push_back(ph::kUnusable[m]);
    for (const ph::NamedDay& d : ph::kNamedDays) lists.push_back(d.phrases);
    // Whole forms of the words of spans and of the what-if, stems in the tables.
    static constexpr auto kSpanForms = std::to_array<std::string_view>({
        "fortnight", "fortnights", "risparmierei", "risparmieresti", "risparmiando", "ditched", "ditching",
        "trimmed", "trimming", "scrapped", "scrapping", "removed", "removing", "dropped", "skipped", "skipping",
        "cutting", "tagliassi", "tagliando", "eliminassi", "eliminando", "togliessi", "togliendo", "levassi",
        "levando", "saltassi", "scartassi", "scartando", "rimuovessi", "rimuovendo"});
    lists.push_back(kSpanForms);
    // Whole forms of the stems' words, which a slip is as often made in.
    static constexpr auto kStemForms = std::to_array<std::string_view>({
        "guadagnato", "guadagnati", "guadagnate", "guadagnare", "guadagnando", "guadagno", "guadagni", "guadagna",
        "guadagnano", "guadagnata", "commissioni", "commissione", "commissions", "commission", "drawdown",
        "strategia", "strategie", "strategy", "strategies", "operazioni", "operazione", "posizioni", "posizione",
        "ribassista", "ribassisti", "rialzista", "rialzisti", "risultato", "risultati", "risparmiato",
        "risparmiare", "risparmio", "insights", "patterns", "peggiorando", "peggiorano", "peggiorate", "earned",
        "earnings", "gains", "gained", "realizzato", "realizzati", "performance", "perdere", "perdendo",
        "registrati", "effettuati", "eseguiti", "suggerimenti", "suggerimento", "anomalie", "weekday", "weekdays",
        "symbols", "instruments", "sessions", "saving", "savings", "ultimi", "ultime", "giorni", "settimane",
        "incassato", "incassati", "intascato", "intascati", "racimolato", "bruciato", "bruciati", "pocket",
        "pocketed", "bleeding", "burning"});
    lists.push_back(kStemForms);
    // The words that only frame a question ("would you mind showinng",
    // "thanks in advnce"): a slip in one is read as it, and the phrase is
    // then set aside whole, or the word stays unread.
    lists.push_back(ph::kNeutral);
    lists.push_back(ph::kApologies);
    lists.push_back(ph::kWholeStatement);
    lists.push_back(ph::kGreetings);
    static const std::vector<std::string_view> instruments = instrument_words();
    lists.push_back(instruments);
    targets = lists.size();
    // Known, never read for a slip: words of comparisons, conditions and
    // of what no plan holds.
    for (const ph::Phrases l : std::initializer_list<ph::Phrases>{
             ph::kAscendingWords, ph::kLosingWords, ph::kSuperlativeWords, ph::kCompareContext, ph::kSavingContext,
             ph::kInsightContext, ph::kNegationWords, ph::kOutcomeWords, ph::kMarketWords, ph::kNetGrossContext,
             ph::kRankingContext, ph::kTrendContext, ph::kDrawdownContext, ph::kForecast, ph::kFromWords,
             ph::kUntilWords, ph::kTradeMost, ph::kTradeLeast, ph::kBeforeNumber, ph::kWeekdayPhrases}) {
      lists.push_back(l);
    }
    for (const ph::Phrases l : ph::kUnusable) lists.push_back(l);
    // A word with several readings is known: where no context decides one,
    // it is refused by name, never read as another word. It is no word a
    // slip is read as either ("quato" stays "quanto", not "quarto").
    for (const AmbiguousWord& a : kAmbiguous) {
      for (const std::string_view p : a.forms) kept_.push_back(form_of(p).body);
    }
    // A word in its own right one letter from a figure's ("il loro pnl" is
    // their P&L, no "lordo"): never read as it, so it is refused by name.
    kept_.push_back("loro");
    std::ranges::sort(kept_);
    kept_.erase(std::ranges::unique(kept_).begin(), kept_.end());
    std::vector<std::pair<std::string_view, bool>> said;
    for (std::size_t li = 0; li < lists.size(); ++li) {
      const ph::Phrases l = lists[li];
      for (const std::string_view p : l) {
        const PhraseForm f = form_of(p);
        // Stems are read with their endings already; only whole words.
        for (std::size_t at = 0; at < f.body.size();) {
          const std::size_t end = std::min(f.body.find(' ', at), f.body.size());
          const std::string_view word = f.body.substr(at, end - at);
          const bool last = end == f.body.size();
          if (word.size() >= 5 && !(last && f.stem)) said.emplace_back(word, li < targets);
          at = end + 1;
        }
      }
    }
    // Each word once, in an open-addressed table of twice as many slots.
    std::size_t size = 16;
    while (size < said.size() * 2) size *= 2;
    slots_.assign(size, 0);
    for (const auto& [word, target] : said) {
      std::uint32_t& slot = slots_[slot_of(word)];
      if (slot == 0) {
        words_.push_back(word);
        targets_.push_back(target);
        slot = static_cast<std::uint32_t>(words_.size());
      } else if (target) {
        targets_[slot - 1] = true;
      }
    }
    // Each word's keys: the word itself, and the word less each letter.
    std::vector<Key> keys;
    std::vector<std::uint64_t> prefix, suffix, power;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string_view v = words_[i];
      const auto id = static_cast<std::uint32_t>(i);
      const std::size_t n = v.size();
      prefix.assign(n + 1, 0);
      suffix.assign(n + 1, 0);
      power.assign(n + 1, 1);
      for (std::size_t j = 0; j < n; ++j) {
        power[j + 1] = power[j] * kBase;
        prefix[j + 1] = prefix[j] + code(v[j]) * power[j];
      }
      for (std::size_t j = n; j-- > 0;) suffix[j] = code(v[j]) + kBase * suffix[j + 1];
      keys.push_back({prefix[n], id});
      // hash_without(v, j): the letters before j in place, those after one place down.
      for (std::size_t j = 0; j < n; ++j) keys.push_back({prefix[j] + power[j] * suffix[j + 1], id});
    }
    keys_ = Buckets(std::move(keys));
  }

  // A key of a word, by its hash, and the word's place in `words_`.
  struct Key {
    std::uint64_t hash;
    std::uint32_t word;
  };
  // Keys by hash in buckets: a lookup gives the keys of that hash, and of a
  // few others the caller tells apart by the words themselves.
  class Buckets {
   public:
    Buckets() = default;
    explicit Buckets(std::vector<Key> keys) {
      std::size_t size = 16;
      shift_ = 60;
      while (size < keys.size()) {
        size *= 2;
        --shift_;
      }
      first_.assign(size + 1, 0);
      for (const Key& k : keys) ++first_[bucket(k.hash) + 1];
      for (std::size_t b = 1; b <= size; ++b) first_[b] += first_[b - 1];
      keys_.resize(keys.size());
      std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
      for (const Key& k : keys) keys_[next[bucket(k.hash)]++] = k;
    }
    [[nodiscard]] std::span<const Key> find(std::uint64_t hash) const {
      const std::size_t b = bucket(hash);
      return std::span<const Key>(keys_).subspan(first_[b], first_[b + 1] - first_[b]);
    }

   private:
    [[nodiscard]] std::size_t bucket(std::uint64_t hash) const {
      return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    std::vector<Key> keys_;
    std::vector<std::uint32_t> first_;
    int shift_ = 60;
  };

  // A text's hash, the sum of its bytes by the powers of an odd base: the
  // hash of a word less a letter is then had from the word's sums.
  static constexpr std::uint64_t kBase = 1099511628211ULL;
  static std::uint64_t code(char c) { return static_cast<unsigned char>(c) + 1U; }
  static std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0, p = 1;
    for (const char c : s) {
      h += code(c) * p;
      p *= kBase;
    }
    return h;
  }
  // The hash of `s` with its letter at `i` left out.
  static std::uint64_t hash_without(std::string_view s, std::size_t i) {
    std::uint64_t h = 0, p = 1;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j == i) continue;
      h += code(s[j]) * p;
      p *= kBase;
    }
    return h;
  }
  // The hash of the word with each run of one letter written once.
  static std::uint64_t collapsed_hash(std::string_view s) {
    std::uint64_t h = 0, p = 1;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j > 0 && s[j] == s[j - 1]) continue;
      h += code(s[j]) * p;
      p *= kBase;
    }
    return h;
  }
  // Whether the two words are the same once each run of one letter is written once.
  static bool same_runs(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i] != b[j]) return false;
      const char c = a[i];
      while (i < a.size() && a[i] == c) ++i;
      while (j < b.size() && b[j] == c) ++j;
    }
    return i == a.size() && j == b.size();
  }
  // The slot of the word in `slots_`, or the empty one where it would go.
  [[nodiscard]] std::size_t slot_of(std::string_view w) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((hash_of(w) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots_[at] != 0 && words_[slots_[at] - 1] != w) at = (at + 1) & mask;
    return at;
  }
  [[nodiscard]] bool known(std::string_view w) const { return slots_[slot_of(w)] != 0; }
  // Whether the word is one a slip may be read as.
  [[nodiscard]] bool target(std::string_view w) const {
    const std::uint32_t slot = slots_[slot_of(w)];
    return slot != 0 && targets_[slot - 1];
  }
  std::vector<std::string_view> words_;
  std::vector<bool> targets_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::string_view> kept_;  // sorted
  Buckets keys_;
};

}  // namespace

// Too short for the one-letter rule, each of these is one slip from a
// single word and is no word of either language itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kShortSlips{{
    {"hw", "how"}, {"hwo", "how"}, {"teh", "the"}, {"waht", "what"}, {"whta", "what"}}};

std::string with_short_slips_read(std::string text) {
  // One pass over the words, each compared only when short and opening as a slip does.
  for (std::size_t at = 1; at < text.size();) {
    const std::size_t end = text.find(' ', at);
    if (end == std::string::npos) break;
    const std::size_t len = end - at;
    if (len >= 2 && len <= 4 && (text[at] == 'h' || text[at] == 't' || text[at] == 'w')) {
      const std::string_view word(text.data() + at, len);
      for (const auto& [slip, read] : kShortSlips) {
        if (slip != word) continue;
        text.replace(at, len, read);
        break;
      }
    }
    at = text.find(' ', at) + 1;
  }
  return text;
}

std::optional<std::string_view> slip_correction(std::string_view w, std::span<const std::string> names) {
  return SlipIndex::get().correction(w, names);
}

}  // namespace kavro::intel::reading
