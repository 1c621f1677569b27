// Slips: a word the reader does not know, one letter off a word of the
// vocabulary, read as that word.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
    if (w.size() < 4 || words_.contains(w) || kept_.contains(w)) return std::nullopt;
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
    for (const std::string& n : names) {
      if (n.size() >= 5) consider(n);
    }
    look(w);
    std::string d(w);
    for (std::size_t i = 0; i < w.size(); ++i) {
      d.assign(w);
      d.erase(i, 1);
      look(d);
    }
    std::optional<std::string_view> pick = longer ? (several_longer ? std::nullopt : longer) : several ? std::nullopt : found;
    // A double letter written single, or a single one doubled, however
    // many times ("comisioni" is "commissioni"): the one word of the same
    // letters once each run is collapsed.
    if (!found && w.size() >= 5) {
      // Built on the first such word: most questions never need it.
      static const std::unordered_multimap<std::string, std::string_view> by_collapsed = [this] {
        std::unordered_multimap<std::string, std::string_view> m;
        for (const std::string_view v : words_) m.emplace(collapsed(v), v);
        return m;
      }();
      const auto [b, e] = by_collapsed.equal_range(collapsed(w));
      std::optional<std::string_view> same;
      bool several_same = false;
      for (auto it = b; it != e; ++it) {
        if (it->second == w) continue;
        if (same && *same != it->second) several_same = true;
        same = it->second;
      }
      if (same && !several_same) pick = same;
    }
    // A word one slip from a word that words a comparison, a condition or
    // something no plan holds may be another word in its own right
    // ("diviso" is no "divisi"): only the plain words of figures, periods,
    // groups, sides and trades are taken for slips.
    if (pick && !targets_.contains(*pick) && std::ranges::find(names, *pick) == names.end()) return std::nullopt;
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
        "symbols", "instruments", "sessions", "saving", "savings", "ultimi", "ultime", "giorni", "settimane",
        "incassato", "incassati", "intascato", "intascati", "racimolato", "bruciato", "bruciati", "pocket",
        "pocketed", "bleeding", "burning"});
    lists.push_back(kStemForms);
    // The words that only frame a question ("would you mind showinng",
    // "thanks in advnce"): a slip in one is read as it, and the phrase is
    // then set aside whole, or the word stays unread.
    lists.push_back(ph::kNeutral);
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
      for (const std::string_view p : a.forms) kept_.insert(form_of(p).body);
    }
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
  // The word with each run of one letter written once.
  static std::string collapsed(std::string_view w) {
    std::string out;
    for (const char c : w) {
      if (out.empty() || out.back() != c) out += c;
    }
    return out;
  }
  std::unordered_set<std::string_view> words_;
  std::unordered_set<std::string_view> targets_;
  std::unordered_set<std::string_view> kept_;
  std::vector<std::string> keys_;
  std::unordered_multimap<std::string_view, std::string_view> deletes_;
};

}  // namespace

std::optional<std::string_view> slip_correction(std::string_view w, std::span<const std::string> names) {
  return SlipIndex::get().correction(w, names);
}

}  // namespace kavro::intel::reading
