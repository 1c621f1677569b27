// The contexts of the ambiguity table, tested at a word's place, and the
// readings of lengths read with them.
#include "kavro/intel/query/ambiguity.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "kavro/intel/query/numbers.hpp"
#include "kavro/intel/query/reading.hpp"

namespace kavro::intel::reading {
namespace {

namespace ph = phrases;

// The ends of an order said as a span: "best to worst", "dalla più alla meno".
constexpr auto kOrderEnds = std::to_array<std::string_view>({
    "best", "worst", "highest", "lowest", "most", "least", "top", "bottom", "biggest", "smallest", "largest",
    "piu", "meno", "migliore", "migliori", "miglior", "peggiore", "peggiori", "peggior", "maggiore", "minore",
    "alto", "alta", "alti", "basso", "bassa", "bassi", "primo", "ultimo"});
constexpr auto kSpanLinks = std::to_array<std::string_view>({
    "to", "a", "al", "alla", "alle", "ai", "agli", "allo", "all", "down", "fino", "verso"});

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
// A span's end that is now: "a oggi", "to now", "till today".
constexpr auto kToWords = std::to_array<std::string_view>({"a", "ad", "to", "till", "until", "fino", "up", "through", "thru", "al"});
constexpr auto kNowWords = std::to_array<std::string_view>({"oggi", "today", "now", "adesso", "ora", "stasera"});
constexpr auto kPastDayWords = std::to_array<std::string_view>({"scorso", "scorsa", "passato", "last", "previous", "prima"});
// The shares said as fractions, in percent.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 10> kFractions{{
    {"quarto", 25}, {"quarter", 25}, {"decimo", 10}, {"tenth", 10}, {"terzo", 33}, {"third", 33},
    {"quinto", 20}, {"fifth", 20}, {"meta", 50}, {"half", 50}}};
// Words before which a cardinal is a count of what is listed.
constexpr auto kListedWords = std::to_array<std::string_view>({
    "migliori", "peggiori", "best", "worst", "biggest", "largest", "top", "simboli", "strumenti", "sessioni",
    "conti", "strategie", "setup", "coin", "coppie", "asset", "ore", "giorni", "symbols", "instruments",
    "sessions", "accounts", "strategies", "coins", "pairs", "assets", "hours", "days", "mercati", "markets"});
// Verbs of how something went, before "bene", "well".
constexpr auto kGoingVerbs = std::to_array<std::string_view>({
    "andata", "andato", "andati", "andate", "va", "vanno", "vado", "andando", "going", "go", "went", "goes",
    "doing", "done", "gone", "sto", "stai", "sta", "stanno", "messo", "messa", "finita", "finito"});
// A single trade's result, beside "più grande", "biggest".
constexpr auto kTradeResults = std::to_array<std::string_view>({
    "vincita", "guadagno", "win", "gain", "profit", "trade", "operazione", "posizione", "winner"});
// Trades as the nouns a length is said of.
// Trades named by how they closed: "le due perdite", "my three winners".
constexpr auto kTradeOutcomes = std::to_array<std::string_view>({
    "perdite", "vincite", "losses", "losers", "winners", "wins", "gains", "guadagni", "batoste"});
// "the biggest single winner": one trade said twice.
constexpr auto kSingleWords = std::to_array<std::string_view>({"single", "singola", "singolo"});
// A list's words a count follows.
constexpr auto kCountOpeners = std::to_array<std::string_view>({
    "top", "best", "worst", "migliori", "peggiori", "primi", "prime", "first"});
constexpr auto kTradeNouns = std::to_array<std::string_view>({
    "trade", "trades", "operazione", "operazioni", "posizione", "posizioni", "position", "positions", "holds"});

}  // namespace

const std::string& Reading::said() const {
  if (!as_said) as_said = vocabulary_text(padded);
  return *as_said;
}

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

// The fee saving asked: a saving or a what-if's verb, beside the costs.
bool Reading::fee_saving_asked() const {
  return contains_any(in_words, phrases::kCostWords) &&
         (contains_any(in_words, phrases::kSavingWords) || contains_any(in_words, phrases::kWhatIfVerbs));
}

// "operazioni in meno", "trade in meno": the trades before, fewer of them.
bool Reading::fewer_trades_before(std::size_t k) const {
  return k >= 2 && word(k - 1) == "in" && word_in(word(k - 2), kTradeNouns);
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
      // "il 15% di trade in meno su btc": fewer trades, the scope after it kept.
      if (fewer_trades_before(k)) return false;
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
      return (k + 1 < w.size() && (word_in(word(k + 1), kTradeNouns) || word(k + 1) == "trading")) ||
             fewer_trades_before(k);
    case Context::NumberFollows: {
      std::size_t j = k + 1;
      if (j < w.size() && (word(j) == "di" || word(j) == "than")) ++j;
      return j < w.size() && all_digits(word(j));
    }
    case Context::NoScopeNounBefore: {
      if (t == "minus") return false;
      // "lo strumento meno redditizio", "il conto che rende meno": a figure
      // or nothing after it is the order, even after a scope noun.
      // "least first" orders a ranking wherever it stands.
      const bool figure_after = k + 1 >= w.size() || figure_at(k + 1) || word(k + 1) == "first" || order_span_at(k);
      return figure_after || !scope_noun_before(k);
    }
    case Context::FromMondayToNow: {
      const auto sp = day_span(k);
      return sp && sp->monday && sp->to_now;
    }
    case Context::NoSpanWordBefore:
      return !day_span(k);
    case Context::ShareInSaving: {
      if (!fee_saving_asked()) return false;
      if (word_in(t, kCardinalForms) || all_digits(t)) return out_of_at(k).has_value();
      // "un quarto delle operazioni", not "il quarto trimestre".
      return !(k + 1 < w.size() && (word(k + 1).starts_with("trimestr") || word_in(word(k + 1), phrases::kPeriodNouns)));
    }
    case Context::WholeCostWord:
      return !is_cost_part(t);
    case Context::ListedWithCosts:
      return listed_with_costs(k);
    case Context::MarketGrouping:
      return contains_any(in_words, phrases::kByMarket) ||
             ((contains_any(in_words, phrases::kMarketNouns) || markets_compared()) && compared_in_words());
    case Context::AccountNamesIt:
      return !account_mentions[k].empty();
    case Context::AfterGoingVerb:
      return k > 0 && word_in(word(k - 1), kGoingVerbs);
    case Context::InGrouping:
      return grouping_asked();
    case Context::BesideBeforeCosts:
      return contains_any(in_words, phrases::kGrossPnl) || costs_left_out.has_value();
    case Context::BesideSaving:
      return contains_any(in_words, phrases::kSavingWords);
    case Context::BesideTradeResult: {
      // "più grande" is two words.
      const std::size_t last = t == "piu" && k + 1 < w.size() ? k + 1 : k;
      return (k > 0 && word_in(word(k - 1), kTradeResults) && !spelt_result_loss(k - 1)) ||
             (last + 1 < w.size() && word_in(word(last + 1), kTradeResults)) ||
             (last + 2 < w.size() && (word_in(word(last + 1), phrases::kFillerWords) || word_in(word(last + 1), kSingleWords)) &&
              word_in(word(last + 2), kTradeResults));
    }
    case Context::BesideFigure:
      return !metric_spans.empty();
    case Context::CountBeforeTrades: {
      const bool before_list = k + 1 < w.size() && (word_in(word(k + 1), kTradeNouns) || word_in(word(k + 1), kListedWords) ||
                                                    word_in(word(k + 1), kTradeOutcomes));
      // "top 5", "best 3", "i primi 7": after a list's own word.
      return before_list || (k > 0 && word_in(word(k - 1), kCountOpeners));
    }
    default:
      return holds_more(c, k);
  }
}

// A part of the costs at `k` listed beside the costs named whole:
// "commissioni e swap", "commissioni, swap e funding", "fees and funding";
// not "costi di swap", "swap fees", which name the part alone.
bool Reading::listed_with_costs(std::size_t k) const {
  const auto joiner = [&](std::size_t j) { return word_in(word(j), phrases::kListWords); };
  const auto part = [&](std::size_t j) { return is_cost_part(word(j)); };
  const auto whole = [&](std::size_t j) { return is_cost_word(word(j)) && !part(j); };
  // "i costi totali, funding": the whole's own adjective after it.
  const auto of_whole = [&](std::size_t j) {
    return word(j) == "totali" || word(j) == "totale" || word(j) == "complessivi" || word(j) == "total";
  };
  for (std::size_t j = k; j-- > 0;) {
    if (whole(j)) return true;
    if (!joiner(j) && !part(j) && !of_whole(j)) break;
  }
  bool joined = false;
  for (std::size_t j = k + 1; j < w.size(); ++j) {
    if (whole(j)) return joined;
    if (joiner(j)) {
      joined = true;
    } else if (!part(j)) {
      break;
    }
  }
  return false;
}

// A part of the costs (funding, swap) no figure holds alone: refused by
// name, unless listed beside the costs named whole.
Step Reading::read_cost_parts() {
  if (!in_words.contains("funding") && !in_words.contains("swap") && !in_words.contains("swaps")) return std::nullopt;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (!is_cost_part(word(k))) continue;
    if (decide(Row::Cost, k) == Sense::AllCosts) continue;
    return refusal("non so ancora separare " + quoted(word(k)) + " dagli altri costi");
  }
  return std::nullopt;
}

// A comparison said: a superlative, or "more", "better", "meglio".
bool Reading::compared_in_words() const {
  return contains_any(in_words, phrases::kSuperlativeWords) || in_words.contains("more") ||
         in_words.contains("better") || in_words.contains("meglio");
}

// Two markets or more named: "perpetual vs forex vs cfd", "crypto o forex".
bool Reading::markets_compared() const {
  std::size_t named = 0;
  std::string_view first;
  // Words of one account's name said together ("Crypto Futures") name that
  // account, not two markets.
  const auto shares_account = [&](std::size_t a, std::size_t b) {
    return b < account_mentions.size() && std::ranges::any_of(account_mentions[a], [&](std::size_t x) {
             return std::ranges::find(account_mentions[b], x) != account_mentions[b].end();
           });
  };
  each_place(in_words, phrases::kMarketWords, [&](std::string_view p, std::size_t pos) {
    const std::size_t k = word_at(pos);
    if (k < account_mentions.size() && ((k > 0 && shares_account(k, k - 1)) || shares_account(k, k + 1))) return;
    if (named == 0 || p != first) ++named;
    if (named == 1) first = p;
  });
  return named >= 2;
}

// The first word of each hit of a row's phrases, by word index.
std::vector<std::size_t> Reading::row_hits(Row r) const {
  std::vector<std::size_t> at;
  each_place(in_words, row(r).forms, [&](std::string_view, std::size_t pos) {
    const auto k = word_at(pos);
    if (k < w.size()) at.push_back(k);
  });
  return at;
}

// "avrei", "would have" beside a result before the costs ask that result:
// "prima delle commissioni quanto avrei fatto" is the gross result. Where no
// context decides, they stay unread and the question is refused naming them.
void Reading::read_conditionals() {
  each_place(in_words, row(Row::Conditional).forms, [&](std::string_view p, std::size_t pos) {
    const auto k = word_at(pos);
    if (k >= w.size()) return;
    const auto sense = decide(Row::Conditional, k);
    if (sense == Sense::GrossFigure && metric_row == kGrossRow) use_span({pos, pos + form_of(p).body.size()});
  });
}

// "bene", "well" after a verb of going say how it went, the result asked.
void Reading::read_how_it_went() {
  for (const std::size_t k : row_hits(Row::Going)) {
    if (decide(Row::Going, k) == Sense::HowItWent) use_words(k - 1, 2);
  }
}

// "più grande", "biggest" beside a single trade's result ask for that trade.
bool Reading::one_trade_by_size() const {
  return std::ranges::any_of(row_hits(Row::Size), [&](std::size_t k) { return decide(Row::Size, k) == Sense::OneTrade; });
}

// "tre su dieci", "3 out of 10", "one in four" at word `k`: the share in percent.
std::optional<Reading::OutOf> Reading::out_of_at(std::size_t k) const {
  const auto value = [&](std::size_t j) -> std::optional<std::uint32_t> {
    const std::string_view t = word(j);
    if (t == "un" || t == "uno" || t == "una" || t == "one") return 1;
    if (all_digits(t)) return read_number(t);
    return number_word(t);
  };
  const auto n = value(k);
  if (!n || k + 2 >= w.size()) return std::nullopt;
  std::size_t j = k + 1;
  // "un trade su quattro": the trades between the two numbers.
  if (word_in(word(j), kTradeNouns) && j + 2 < w.size()) ++j;
  if (word(j) == "out" && j + 2 < w.size() && word(j + 1) == "of") ++j;
  if (word(j) != "su" && word(j) != "of" && word(j) != "in") return std::nullopt;
  const auto m = value(j + 1);
  if (!m || *m == 0 || *n >= *m) return std::nullopt;
  return OutOf{(*n * 100 + *m / 2) / *m, j + 1};
}

// The share of a fee saving said in words, by the table: a fraction or a
// count out of a number; its words are read.
std::optional<std::uint32_t> Reading::share_in_words() {
  namespace ph = phrases;
  // The saving leaves out the trades nearest zero: trades picked by their
  // result ("evitando i trade in perdita", "skipping my losers", "le
  // perdite") are another what-if, no share it holds, refused by name.
  static constexpr auto kPickedByResult = std::to_array<std::string_view>({
      "perdite", "vincite", "losses", "wins", "losers", "winners", "perdenti", "vincenti"});
  for (const ph::Phrases list : {ph::Phrases(ph::kCountOutcomes), ph::Phrases(kPickedByResult)}) {
    each_first_hit(in_words, list, [&](std::string_view p, std::size_t) {
      unusable.emplace_back(form_of(p).body);
      return true;
    });
  }
  for (std::size_t k = 0; k < w.size(); ++k) {
    const std::string_view t = word(k);
    const auto fraction = std::ranges::find(kFractions, t, &std::pair<std::string_view, std::uint32_t>::first);
    if (fraction != kFractions.end()) {
      if (decide(Row::Fraction, k) != Sense::Share) continue;
      use_words(k, 1);
      std::erase(unusable, std::string(t));
      return fraction->second;
    }
    if (const auto share = out_of_at(k); share && decide(Row::Cardinal, k) == Sense::Share) {
      use_words(k, share->last + 1 - k);
      return share->percent;
    }
  }
  return std::nullopt;
}

// A fraction no fee saving reads is a calendar's word or an ordinal
// ("il quarto trimestre", "my third best trade"): refused by name.
Step Reading::read_fractions() {
  if (!contains_any(in_words, kFractionForms)) return std::nullopt;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (std::ranges::find(kFractions, word(k), &std::pair<std::string_view, std::uint32_t>::first) == kFractions.end()) continue;
    if (decide(Row::Fraction, k) == Sense::Share) continue;
    // "half a dozen" is a count, read with the list's counts.
    if (std::size_t n = 0; counted_list_at(k, n)) continue;
    const std::size_t to = k + 1 < w.size() && word(k + 1).starts_with("trimestr") ? k + 1 : k;
    unusable.push_back(std::string(span_text(words, {w[k].begin, w[to].end})));
  }
  return std::nullopt;
}

namespace {
// Skipped between a list's count and what the list holds: "un paio dei miei trade".
constexpr auto kCountedOf = std::to_array<std::string_view>({
    "di", "dei", "delle", "degli", "of", "my", "miei", "mie", "the", "i", "le", "gli", "mio", "mia"});
}  // namespace

// A counted-list word ("un paio", "a dozen", "a handful") at word `k`, of
// `n` words: its count (0 for none said) when it counts a list: what a
// list holds follows it, or a list's order word comes before it. In a
// fee saving a count of trades is no share, and counts nothing.
std::optional<std::uint32_t> Reading::counted_list_at(std::size_t k, std::size_t& n) const {
  namespace ph = phrases;
  for (const ph::ListCount& c : ph::kListCounts) {
    const std::string_view rest = std::string_view(words).substr(w[k].begin);
    if (!rest.starts_with(c.phrase) || (rest.size() > c.phrase.size() && rest[c.phrase.size()] != ' ')) continue;
    n = static_cast<std::size_t>(std::ranges::count(c.phrase, ' ')) + 1;
    std::size_t j = k + n;
    while (j < w.size() && word_in(word(j), kCountedOf)) ++j;
    // "a couple of days" is a time, no count of a list.
    if (j < w.size() && (word_in(word(j), ph::kDayNouns) || word_in(word(j), ph::kPeriodNouns))) return std::nullopt;
    const bool holds_list = j < w.size() && (word_in(word(j), kTradeNouns) || word_in(word(j), kListedWords) ||
                                             word_in(word(j), kTradeOutcomes) || word_in(word(j), ph::kBestWords) ||
                                             word_in(word(j), ph::kWorstWords));
    // "una coppia" alone is a pair: only trades or groups after it count.
    if (c.phrase == "coppia" && !(j > k + n && holds_list)) return std::nullopt;
    std::size_t b = k;
    while (b > 0 && word_in(word(b - 1), kCountedOf)) --b;
    const bool after_order = b > 0 && (word_in(word(b - 1), kCountOpeners) || word_in(word(b - 1), ph::kBestWords) ||
                                       word_in(word(b - 1), ph::kWorstWords));
    if (!holds_list && !after_order) return std::nullopt;
    if (fee_saving_asked()) return std::nullopt;
    return c.value;
  }
  return std::nullopt;
}

// A number said in words before what a list holds ("i tre trade
// migliori", "top ten symbols", "un paio di trade", "a dozen symbols") is
// the count asked; "a handful" asks the list with no count.
void Reading::read_count_words() {
  if (contains_any(in_words, phrases::kListCountWords)) {
    for (std::size_t k = 0; k < w.size() && !count; ++k) {
      std::size_t n = 0;
      const auto c = counted_list_at(k, n);
      if (!c) continue;
      use_words(k, n);
      if (*c == 0) continue;
      asked_number = *c;
      count = *c;
    }
  }
  if (!contains_any(in_words, kCardinalForms)) return;
  for (std::size_t k = 0; k < w.size() && !count; ++k) {
    if (!word_in(word(k), kCardinalForms)) continue;
    const auto n = number_word(word(k));
    if (!n || std::ranges::any_of(placed, [&](Span sp) { return sp.overlaps(w[k]); })) continue;
    if (decide(Row::Cardinal, k) != Sense::Count) continue;
    asked_number = *n;
    if (*n <= 100) count = *n;
    use_words(k, 1);
  }
}

namespace {
// The weekday a word names (1 Monday ... 7 Sunday; "mondays" too), or 0.
std::uint8_t day_number(std::string_view t) {
  for (const std::string_view u : {t, t.size() > 3 && t.back() == 's' ? t.substr(0, t.size() - 1) : std::string_view()}) {
    const auto it = std::ranges::find(kDayForms, u);
    if (!u.empty() && it != kDayForms.end()) return static_cast<std::uint8_t>((it - kDayForms.begin()) % 7 + 1);
  }
  return 0;
}
}  // namespace

// The span a weekday at word `k` closes or opens, read in the words as said
// (the words that only say "to now" are blanked from the words read): a
// span word before it ("da", "dal", "from", "since"), and what follows.
std::optional<Reading::DaySpan> Reading::day_span(std::size_t k) const {
  const auto before = word_before_span(said(), w[k].begin);
  if (!before) return std::nullopt;
  std::string_view lead = span_text(said(), *before);
  Span from = *before;
  bool past = false;
  if (word_in(lead, kPastDayWords)) {
    past = true;
    const auto earlier = word_before_span(said(), before->begin);
    if (!earlier) return std::nullopt;
    lead = span_text(said(), *earlier);
    from = *earlier;
  }
  if (!word_in(lead, phrases::kFromWords)) return std::nullopt;
  DaySpan d;
  d.begin = from.begin;
  d.end = w[k].end;
  d.monday = word(k).starts_with("luned") || word(k).starts_with("monday");
  d.to_now = !past;
  auto next = word_after_span(said(), w[k].end);
  if (next && word_in(span_text(said(), *next), kPastDayWords)) {
    d.to_now = false;
    d.end = next->end;
    next = word_after_span(said(), next->end);
  }
  if (next && word_in(span_text(said(), *next), kToWords)) {
    auto end = word_after_span(said(), next->end);
    // "fino a oggi", "up to today", "fino ad adesso".
    if (end && (span_text(said(), *end) == "a" || span_text(said(), *end) == "ad" || span_text(said(), *end) == "to")) {
      end = word_after_span(said(), end->end);
    }
    if (!end) return d;
    d.end = end->end;
    d.to_now = d.to_now && word_in(span_text(said(), *end), kNowWords);
  }
  return d;
}

// A weekday after a span word is a span: from Monday to now is this week,
// any other is refused naming it as written; a weekday with none is a
// weekday ranking's row, read with the weekday ranking.
void Reading::read_day_spans() {
  if (named_days.empty()) return;
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (day_number(word(k)) == 0) continue;
    const auto sense = decide(Row::Day, k);
    if (sense == Sense::WeekdayRow) continue;
    const auto sp = day_span(k);
    if (!sp) continue;
    const Span whole{sp->begin, sp->end};
    if (sense == Sense::ThisWeek) {
      if (plan.period && plan.period->kind != PlanPeriodKind::ThisWeek) {
        unusable.push_back(trimmed(span_text(said(), whole)));
      } else {
        plan.period = PlanPeriod{PlanPeriodKind::ThisWeek, 0};
      }
    } else {
      unusable.push_back(trimmed(span_text(said(), whole)));
    }
    placed.push_back(whole);
    for (std::size_t j = 0; j < w.size(); ++j) {
      if (whole.holds(w[j])) use_words(j, 1);
    }
    // The day is the span's, no weekday ranking's row.
    const std::uint8_t day = day_number(word(k));
    for (std::size_t i = 0; i < named_days.size(); ++i) {
      if (named_days[i]->day != day) continue;
      named_days.erase(named_days.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < named_day_words.size()) named_day_words.erase(named_day_words.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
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
    const auto before = word_before_span(said(), at);
    if (!before) break;
    const std::string_view t = span_text(said(), *before);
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
  if (!contains_any(in_words, kLessForms)) return std::nullopt;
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
  if (!contains_any(in_words, kLengthForms)) return std::nullopt;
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
    const SortOrder order = longer != inverted ? SortOrder::Desc : SortOrder::Asc;
    // "dalla più breve alla più lunga", "from shortest to longest": a span's
    // order is its first end's; two lengths not so linked are two rankings.
    if (length_order && duration_order != order) {
      const std::size_t from = compared_by ? k - 1 : k;
      if (from == 0 || !word_in(word(from - 1), kSpanLinks)) {
        return refusal("chiedi una classifica alla volta: " + quoted(span_text(words, {w[from].begin, w[k].end})));
      }
    } else {
      duration_order = order;
    }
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

// A span's far end: an order end after a link, with another order end at most
// four words before the link. The span's order is its first end's.
bool Reading::far_end_of_span(std::size_t pos) const {
  std::size_t k = 0;
  while (k < w.size() && w[k].begin != pos) ++k;
  if (k == 0 || k == w.size()) return false;
  std::size_t j = k - 1;
  if (!word_in(word(j), kSpanLinks)) return false;
  while (j > 0 && word_in(word(j - 1), kSpanLinks)) --j;  // "down to", "fino alla"
  for (std::size_t n = 1; n <= 4 && n <= j; ++n) {
    if (word_in(word(j - n), kOrderEnds)) return true;
  }
  return false;
}

// Either end of a span of order: "least to most", "dal meno al più".
bool Reading::order_span_at(std::size_t k) const {
  if (far_end_of_span(w[k].begin)) return true;
  std::size_t j = k + 1;
  if (j >= w.size() || !word_in(word(j), kSpanLinks)) return false;
  while (j < w.size() && word_in(word(j), kSpanLinks)) ++j;
  for (std::size_t n = 0; n < 4 && j + n < w.size(); ++n) {
    if (word_in(word(j + n), kOrderEnds)) return true;
  }
  return false;
}

// The far ends of the spans of order are read: "top to bottom".
void Reading::use_order_spans() {
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (!word_in(word(k), kOrderEnds) || !far_end_of_span(w[k].begin)) continue;
    use_words(k, 1);
    for (std::size_t j = k - 1; j > 0 && word_in(word(j), kSpanLinks); --j) use_words(j, 1);
  }
}

bool Reading::order_word(phrases::Phrases list) const {
  bool free = false;
  each_place(in_words, list, [&](std::string_view p, std::size_t pos) {
    const Span sp{pos, pos + form_of(p).body.size()};
    if (std::ranges::none_of(no_order, [&](Span n) { return n.overlaps(sp); }) && !far_end_of_span(pos)) free = true;
  });
  return free;
}

}  // namespace kavro::intel::reading
