// One question being read: what each step of the reader has found so far.
//
// `read_question` (reader.cpp) runs the steps in their order, each a member
// defined in the file of its kind:
//   normalise                         the question's texts and phrase index (reader.cpp)
//   periods and spans                 periods.cpp
//   scope: symbols, accounts          names.cpp
//          sides, sessions, exclusions scope.cpp
//   measure, grouping and order       measure.cpp
//   what is left unplaced             reader.cpp
// A step that settles the question returns its answer (a plan or a
// refusal); one that does not returns none and the next step reads on.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/intel/query/ambiguity.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/phrase_index.hpp"
#include "kavro/intel/query/text.hpp"

namespace kavro::intel::reading {

// A refusal that says why before the fixed examples.
[[nodiscard]] NotUnderstood refusal(std::string_view why);
// The refusal of a question that leans on the one before it.
[[nodiscard]] NotUnderstood follow_up_refusal();
// The question read from its normalised form; `unread` gets the words no
// table holds when it is not understood for them.
[[nodiscard]] ParsedQuestion read_question(std::string_view question, std::string_view norm, const KnownNames& names,
                                           std::optional<core::NaiveDate> today, std::vector<std::string>& unread);
// The text (words between single spaces, a space at each end) with the few
// slips of short words that can be no other word read as the word they
// stand for: "hw much" is "how much".
[[nodiscard]] std::string with_short_slips_read(std::string text);
// The one word of the vocabulary, or of `names` (the view's instruments as
// words), a word unknown to it is one slip from.
[[nodiscard]] std::optional<std::string_view> slip_correction(std::string_view w,
                                                              std::span<const std::string> names = {});
// The words that name an instrument whatever the view holds.
[[nodiscard]] std::vector<std::string_view> instrument_words();
// A word no table holds read as the one known word it is a slip of, by the
// ambiguity table's row of unknown words; none when no word or several are.
[[nodiscard]] std::optional<std::string_view> read_as_slip(std::string_view w, std::span<const std::string> names);
// The words of the costs, before or after which a figure is net or gross.
[[nodiscard]] bool is_cost_word(std::string_view w);
// A part of the costs (funding, swap) that no figure holds alone.
[[nodiscard]] bool is_cost_part(std::string_view w);
// A noun of trades or positions, in either language, singular or plural.
[[nodiscard]] bool is_trade_noun(std::string_view w);

// An instrument of the view as its words are matched.
struct SymbolParts {
  std::string core;  // base and quote together, lower case
  std::string base;
  std::string quote;  // empty when the symbol has none
};
// One reading of words of the question as instruments.
struct SymbolMention {
  std::vector<std::size_t> symbols;  // indices into the view's symbols
  std::size_t words = 0;             // question words taken
  std::string text;                  // as asked, for a refusal
};
// The view's instruments that hold the currency a word names.
[[nodiscard]] std::vector<std::size_t> pairs_holding(std::string_view word, const std::vector<SymbolParts>& known);

// Rows of the metric table the reading of two figures tells apart.
inline constexpr std::size_t kGrossRow = 6, kNetWordsRow = 7, kFeesRow = 8, kCatchAllRow = 11, kWeakRow = 12;
static_assert(phrases::kMetrics[kGrossRow].value == PlanMetric::GrossPnl);
static_assert(phrases::kMetrics[kNetWordsRow].value == PlanMetric::NetPnl);
static_assert(phrases::kMetrics[kFeesRow].value == PlanMetric::Fees);
static_assert(phrases::kMetrics[kCatchAllRow].value == PlanMetric::NetPnl);
static_assert(phrases::kMetrics[kWeakRow].value == PlanMetric::NetPnl && kWeakRow + 1 == phrases::kMetrics.size());
static_assert(std::ranges::is_sorted(phrases::kMeaningless));

using Step = std::optional<ParsedQuestion>;

// What a scope noun before "meno" covers.
enum class ScopeNoun : std::uint8_t { Symbols, Accounts, Whole };

struct Reading {
  Reading(std::string_view question, std::string_view norm, const KnownNames& names,
          std::optional<core::NaiveDate> today, std::vector<std::string>& unread);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // --- the steps, in their order ---
  void normalise();
  [[nodiscard]] bool figure_ends_at(std::size_t end) const;
  [[nodiscard]] bool inside_metric_words(Span u) const;
  void read_periods();
  void read_first_days(std::vector<std::pair<PlanPeriodKind, Span>>& hits);
  [[nodiscard]] bool may_hold_first_day() const {
    return period_text.find(" 1") != std::string::npos || period_text.find("first") != std::string::npos ||
           period_text.find("primo") != std::string::npos || period_text.find("inizio") != std::string::npos ||
           period_text.find("beginning") != std::string::npos || period_text.find("start") != std::string::npos;
  }
  void read_unusable_words();
  void read_sessions();
  void read_names();
  void take_scope_words();
  [[nodiscard]] Step read_exclusions();
  [[nodiscard]] Step choose_names();
  [[nodiscard]] Step read_sides();
  void read_count();
  [[nodiscard]] Step read_whole_questions();
  [[nodiscard]] Step read_measure();
  [[nodiscard]] Step read_grouping();
  [[nodiscard]] bool sempre_is_always(Span sp) const;
  [[nodiscard]] std::optional<std::string> one_best_trade() const;
  [[nodiscard]] ParsedQuestion read_unplaced();

  // --- the words each step accounts for ---
  [[nodiscard]] std::string_view word(std::size_t k) const {
    return std::string_view(words).substr(w[k].begin, w[k].end - w[k].begin);
  }
  // The index of the word that starts at `pos`, or w.size() for none.
  [[nodiscard]] std::size_t word_at(std::size_t pos) const {
    return static_cast<std::size_t>(std::ranges::find_if(w, [&](Span sp) { return sp.begin == pos; }) - w.begin());
  }
  void use_span(Span sp) { used.push_back(sp); }
  void use_words(std::size_t k, std::size_t n) {
    if (n > 0 && k < w.size()) used.push_back({w[k].begin, w[std::min(k + n, w.size()) - 1].end});
  }
  // Phrase lists whose words the plan reads, searched only while some word
  // is still unaccounted for: most questions are accounted for by the first.
  void use(phrases::Phrases list) { pending.push_back(list); }
  void cover(phrases::Phrases list);
  void blank_count(Span sp);
  [[nodiscard]] bool item_at(std::size_t k) const;
  [[nodiscard]] bool item_just_before(std::size_t pos) const;
  [[nodiscard]] bool own_suffix(const SymbolMention& m, std::string_view word) const;
  [[nodiscard]] std::vector<std::size_t> unaccounted_at(std::optional<std::uint32_t> number, bool percent);
  [[nodiscard]] std::vector<std::string> word_texts(const std::vector<std::size_t>& left) const;
  [[nodiscard]] std::optional<NotUnderstood> second_metric(const std::vector<std::size_t>& left) const;
  [[nodiscard]] std::optional<NotUnderstood> joined_figures() const;
  [[nodiscard]] ParsedQuestion finish(QueryPlan&& done, std::optional<std::uint32_t> number = std::nullopt,
                                      bool percent = false);
  [[nodiscard]] std::vector<std::string> unknown_words();
  [[nodiscard]] NotUnderstood refuse_named();
  [[nodiscard]] NotUnderstood refuse();
  [[nodiscard]] bool in_duration(Span sp) const;
  void read_duration_order();
  [[nodiscard]] Step read_lengths();

  // --- the ambiguity table's readings (ambiguity.cpp) ---
  [[nodiscard]] std::optional<Sense> decide(Row r, std::size_t k) const;
  [[nodiscard]] bool holds(Context c, std::size_t k) const;
  // The contexts of the rows of where, exclusions said either side, a
  // currency's name, recent times, unknown words, small talk and wins.
  [[nodiscard]] bool holds_more(Context c, std::size_t k) const;
  [[nodiscard]] bool in_item(std::size_t k) const;
  [[nodiscard]] std::optional<Span> rate_near(std::size_t k) const;
  [[nodiscard]] bool grouping_asked() const;
  [[nodiscard]] bool near_word(std::size_t k, std::size_t before, std::size_t after, phrases::Phrases list) const;
  [[nodiscard]] bool duration_said() const;
  [[nodiscard]] std::size_t past_fillers(std::size_t k) const;
  [[nodiscard]] bool figure_at(std::size_t k) const;
  [[nodiscard]] std::optional<ScopeNoun> scope_noun_before(std::size_t k) const;
  [[nodiscard]] bool result_before(std::size_t k) const;
  [[nodiscard]] Step read_less_words();
  struct DaySpan {
    std::size_t begin = 0, end = 0;  // in the words as said
    bool monday = false;
    bool to_now = true;
  };
  [[nodiscard]] std::optional<DaySpan> day_span(std::size_t k) const;
  void read_day_spans();
  struct OutOf {
    std::uint32_t percent;
    std::size_t last;  // the word of the whole
  };
  [[nodiscard]] std::optional<OutOf> out_of_at(std::size_t k) const;
  [[nodiscard]] std::optional<std::uint32_t> share_in_words();
  [[nodiscard]] Step read_fractions();
  void read_count_words();
  [[nodiscard]] std::optional<std::uint32_t> counted_list_at(std::size_t k, std::size_t& n) const;
  [[nodiscard]] bool listed_with_costs(std::size_t k) const;
  [[nodiscard]] Step read_cost_parts();
  [[nodiscard]] std::vector<std::size_t> row_hits(Row r) const;
  void read_conditionals();
  void read_how_it_went();
  [[nodiscard]] bool one_trade_by_size() const;
  // The loss at word `k` ends the result spelt out ("profit and loss",
  // "profitti e perdite"): the figure's own word, no loss of its own.
  [[nodiscard]] bool spelt_result_loss(std::size_t k) const;
  [[nodiscard]] bool fewer_trades_before(std::size_t k) const;
  [[nodiscard]] bool fee_saving_asked() const;
  [[nodiscard]] std::optional<std::size_t> trade_clause() const;
  [[nodiscard]] std::optional<std::string_view> how_trade_ended() const;
  [[nodiscard]] std::optional<std::string_view> ended_beside_count() const;
  // The trades said without the instruments and sides said of them: the
  // question's words with each instrument (and the words that lead to it)
  // and each side word set aside, a side said as the noun of the trades
  // ("losing shorts", "uno short andato male") read as that noun. How the
  // trades ended is read there, whatever scope stands between its words
  // ("un trade short in profitto", "trades on eth in the red").
  struct TradesView {
    std::string text;               // single spaces, a space at each end
    std::vector<Span> at;           // each word's span in `text`
    std::vector<std::size_t> from;  // each word's index in the question
    std::optional<Haystack> hay;
    [[nodiscard]] std::string_view word(std::size_t i) const { return span_text(text, at[i]); }
  };
  [[nodiscard]] const TradesView& trades_view() const;
  // The first hit of the list in the view, as the question says it (from
  // its first word to its last), or none.
  [[nodiscard]] std::optional<std::string> said_in_view(phrases::Phrases list) const;
  // Every word of the question a hit of the list in the view takes, read.
  void use_in_view(phrases::Phrases list);
  // Whether the view names trades: a noun of them, or a side said as one.
  [[nodiscard]] bool trades_in_view() const;
  // Two items of one kind said as the alternatives of a choice, or set
  // against each other: "btc or eth", "asia o new york", "il lunedì o il
  // venerdì", "long oppure short", "crypto vs prop". The kind, as the
  // grouping that compares them, the words that join them, the first pair
  // as said, and a pair of another kind offered as well, as said.
  struct Alternatives {
    PlanGroupBy kind;
    std::vector<std::size_t> joiners;
    std::string said;
    std::string second;
  };
  [[nodiscard]] std::optional<Alternatives> alternatives() const;
  // A period said to have ended green or red: the words from the verb of
  // ending to the colour ("end green", "close last month in the red").
  [[nodiscard]] std::optional<Span> period_ended() const;
  [[nodiscard]] std::optional<std::string_view> untied_cost() const;
  [[nodiscard]] bool markets_compared() const;
  [[nodiscard]] bool compared_in_words() const;
  [[nodiscard]] bool list_count_at(std::size_t begin, std::size_t end) const;
  // Whether a hit of the list is a word no other reading took.
  [[nodiscard]] bool order_word(phrases::Phrases list) const;
  [[nodiscard]] bool far_end_of_span(std::size_t pos) const;
  [[nodiscard]] bool order_span_at(std::size_t k) const;
  void use_order_spans();
  [[nodiscard]] std::optional<std::uint32_t> percent_in_words() const;
  // A share of the trades said: a percentage, in words or as a fraction.
  [[nodiscard]] bool share_said() const;
  [[nodiscard]] std::optional<std::array<Span, 2>> rate_of_wins() const;
  [[nodiscard]] bool leans_on_period_before() const;
  [[nodiscard]] bool only_why() const;
  bool side_named(std::initializer_list<std::string_view> plain, phrases::Phrases forms);

  // --- the question ---
  std::string_view question;
  std::string_view norm;
  const KnownNames& names;
  std::optional<core::NaiveDate> today;
  std::vector<std::string>& unread;

  // --- normalise ---
  bool only_start = false;
  // A greeting was set aside ("ciao!", "hi kavro,").
  bool greeted = false;
  // A phrase normalising found with two readings and nothing to decide them.
  std::string_view undecided;
  std::string padded;
  std::string words;
  // The words before the phrases that name nothing were blanked, made
  // when a reading first needs them.
  mutable std::optional<std::string> as_said;
  [[nodiscard]] const std::string& said() const;
  // The set of triples is taken before the blanking, which only removes
  // words: it still rules phrases out soundly.
  Haystack in_words;
  std::string period_text;
  std::optional<Haystack> own_period;
  const Haystack* in_period = nullptr;

  // --- periods and spans ---
  QueryPlan plan;
  std::vector<std::string> unusable;
  // Spans of the period text read as a period.
  std::vector<Span> placed;
  // Spans of the question read as anything.
  std::vector<Span> used;
  // The numbers of the period are no requested count: "i migliori trade
  // degli ultimi 30 giorni" lists ten trades, not thirty.
  std::string count_text;
  bool unreadable_count = false;
  std::optional<Span> days_span;
  std::vector<std::pair<std::string, Span>> vague;
  std::vector<const phrases::NamedDay*> named_days;
  std::vector<std::string> named_day_words;  // each as the question says it

  // --- scope ---
  std::vector<Span> w;
  const std::vector<SymbolParts>* known = nullptr;
  std::vector<std::optional<SymbolMention>> symbol_mentions;
  std::vector<std::vector<std::size_t>> account_mentions;
  std::vector<std::size_t> account_words;
  std::vector<phrases::Phrases> pending;
  std::vector<bool> negated;
  std::vector<std::size_t> excluded_symbols;
  std::vector<std::size_t> excluded_accounts;
  bool exclude_short = false, exclude_long = false;
  // "without counting fees": the costs left out, from the exclusion word to the cost.
  std::optional<Span> costs_left_out;
  std::vector<Span> duration_spans;
  bool short_word = false, long_word = false, both = false;
  // The words of a length beside a duration, and the order they ask for.
  std::vector<Span> length_spans;
  std::optional<SortOrder> duration_order;
  // A length read as the order of a ranking by the holding time.
  bool length_order = false;
  // "meno", "less" read as anything but a ranking's order, and a result
  // less the costs.
  std::vector<Span> no_order;
  std::vector<Span> not_leaving;
  bool net_of_costs = false;
  mutable std::optional<bool> grouping_;
  mutable std::optional<TradesView> trades_view_;

  // --- measure, grouping and order ---
  std::optional<std::uint32_t> count;
  // The number a ranking or a list reads, even one out of range ("top 150"
  // lists the default ten).
  std::optional<std::uint32_t> asked_number;
  std::optional<std::size_t> metric_row;
  // Where the figure read was named: a phrase of another figure sharing its
  // words ("average win rate", "percentuale di vincita media") names no second one.
  std::vector<Span> metric_spans;
  std::optional<PlanMetric> metric;
  std::vector<Span> average_spans;
  // The words of a rate of the wins read as the win rate.
  std::vector<Span> rate_spans;
  bool wins_rate = false;
  std::string_view average_phrase;
};

}  // namespace kavro::intel::reading
