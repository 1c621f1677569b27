// The contexts of the ambiguity table's rows of where, the exclusion words
// said either side of what they leave out, a currency's name, words of
// recent times, words no table holds, small talk, the words of winning and
// trades before a grouping.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/intel/query/ambiguity.hpp"
#include "kavro/intel/query/reading.hpp"

namespace kavro::intel::reading {

namespace {
// Words asking how something went, not how much of it there is.
constexpr auto kHowWords = std::to_array<std::string_view>({
    "how", "come", "andamento", "andata", "andato", "andati", "andate", "vanno", "going", "doing", "did", "perform*",
    "resa", "rendono", "rende"});
// Words that rank groups on a value; "each", "breakdown", "split" only list them.
constexpr auto kOrderWords = std::to_array<std::string_view>({
    "piu", "meno", "most", "least", "more", "less", "highest", "lowest", "biggest", "largest", "smallest",
    "maggior*", "minor*", "migliore", "migliori", "miglior", "peggior*", "meglio", "peggio", "top", "better",
    "worse", "rank", "ranked", "classifica", "ranking"});
// Before the instrument, account or side some trades are said of.
constexpr auto kItemLeads = std::to_array<std::string_view>({
    "su", "sul", "sull", "sullo", "sulla", "on", "in", "of", "di", "del", "dell", "della"});
}  // namespace

// Whether word `k` is part of an instrument, an account or a side named.
bool Reading::in_item(std::size_t k) const {
  for (std::size_t s = k + 1; s-- > 0 && s + 4 >= k;) {
    if (symbol_mentions[s] && s + symbol_mentions[s]->words > k) return true;
    if (!account_mentions[s].empty() && s + std::max<std::size_t>(account_words[s], 1) > k) return true;
  }
  const std::string_view t = word(k);
  return t == "short" || t == "shorts" || t == "long" || t == "longs";
}

// A word of a rate or of how often up to five words before word `k`, or
// starting just after it ("winning %"): its span.
std::optional<Span> Reading::rate_near(std::size_t k) const {
  namespace ph = phrases;
  std::optional<Span> found;
  const auto words_between = [&](std::size_t from, std::size_t to) {
    return std::ranges::count_if(w, [&](Span x) { return x.begin >= from && x.end <= to; });
  };
  each_place(in_words, ph::kRateWords, [&](std::string_view p, std::size_t pos) {
    if (found) return;
    const Span r{pos, pos + form_of(p).body.size()};
    if (r.end <= w[k].begin && words_between(r.end, w[k].begin) <= 5) found = r;
    if (k + 1 < w.size() && r.begin == w[k + 1].begin) found = r;
  });
  return found;
}

bool Reading::holds_more(Context c, std::size_t k) const {
  namespace ph = phrases;
  switch (c) {
    case Context::InWhereIdiom: {
      bool inside = false;
      each_place(in_words, ph::kWhereIdioms, [&](std::string_view p, std::size_t pos) {
        inside = inside || Span{pos, pos + form_of(p).body.size()}.holds(w[k]);
      });
      return inside;
    }
    case Context::GroupNamed:
      return grouping_asked();
    case Context::MostNoGroup: {
      bool most = false;
      each_first_hit(in_words, ph::kSuperlativeWords, [&](std::string_view p, std::size_t pos) {
        const Span sp{pos, pos + form_of(p).body.size()};
        most = std::ranges::none_of(average_spans, [&](Span a) { return a.overlaps(sp); });
        return most;
      });
      return most && !grouping_asked();
    }
    case Context::ItemBefore: {
      // "a parte", "da parte": the row's word is "parte".
      std::size_t at = k;
      if (word(k) == "parte" && k > 0 && (word(k - 1) == "a" || word(k - 1) == "da")) at = k - 1;
      return item_just_before(w[at].begin);
    }
    case Context::AfterOpeningVerb: {
      // Back over the items, their articles and the words joining them.
      std::size_t s = k;
      bool items = false;
      while (s > 0 && (in_item(s - 1) || word_in(word(s - 1), ph::kListWords) || word_in(word(s - 1), ph::kFillerWords))) {
        items = items || in_item(s - 1);
        --s;
      }
      return items && s > 0 && word_in(word(s - 1), ph::kExclusionOpeners);
    }
    case Context::OnePairAfterScopeWord:
      return k > 0 && word_in(word(k - 1), ph::kInstrumentLeads) && known != nullptr &&
             pairs_holding(word(k), *known).size() == 1;
    case Context::OnePairListed: {
      if (known == nullptr || pairs_holding(word(k), *known).size() != 1) return false;
      const auto one_pair_currency = [&](std::size_t j) {
        return word_in(word(j), row(Row::Currency).forms) && pairs_holding(word(j), *known).size() == 1;
      };
      return k + 2 < w.size() && word_in(word(k + 1), ph::kListWords) && one_pair_currency(k + 2) &&
             word_in(word(k + 1), ph::kInstrumentLeads);
    }
    case Context::PeriodNamedBeside:
      return plan.period.has_value();
    case Context::OneWordOneLetterOff:
      return slip_correction(word(k)).has_value();
    case Context::ScopeNamed:
      return plan.period || !plan.symbols.empty() || !plan.accounts.empty() || !plan.sessions.empty() ||
             plan.direction.has_value();
    case Context::NoGreeting:
      return !greeted;
    case Context::RateWordBefore:
      return rate_near(k).has_value();
    case Context::NotBesideRate:
      return !rate_near(k).has_value();
    case Context::HeadBeforeGrouping: {
      // "trades per session", "my trades by direction", "operazioni per
      // ogni simbolo": the trades are what each group is said to hold. A
      // best, a worst, a which or an order asks for the groups' results;
      // so does a how ("how did my trades per session do").
      if (!is_trade_noun(word(k)) || !grouping_asked()) return false;
      // Past the instruments, accounts or sides they are said of: "i trade su btc per sessione".
      std::size_t j = k + 1;
      while (j + 1 < w.size() && (in_item(j) || (word_in(word(j), kItemLeads) && in_item(j + 1)))) ++j;
      if (j + 1 >= w.size()) return false;
      const std::string_view next = word(j);
      const bool each = (next == "for" || next == "in") && word(j + 1) == "each";
      if (next != "per" && next != "by" && next != "across" && !each) return false;
      return !contains_any(in_words, ph::kBestWords) && !contains_any(in_words, ph::kWorstWords) &&
             !contains_any(in_words, ph::kSingularWords) && !contains_any(in_words, kOrderWords) &&
             !contains_any(in_words, ph::kAscendingWords) && !contains_any(in_words, kHowWords);
    }
    default:
      return false;
  }
}

std::optional<std::string_view> read_as_slip(std::string_view w, std::span<const std::string> names) {
  for (const SenseRule& rule : row(Row::Unknown).senses) {
    if (rule.when != Context::OneWordOneLetterOff) continue;
    if (const auto fix = slip_correction(w, names)) return fix;
  }
  return std::nullopt;
}

}  // namespace kavro::intel::reading
