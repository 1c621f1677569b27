// The measure, the grouping and the order: the questions read whole (fee
// savings, a strategy's trend, insights), the figure asked, then whether it
// is a ranking, a list of trades or the figure alone, and in what order.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/intel/query/numbers.hpp"

namespace kavro::intel::reading {

namespace {

// The journal's strategies as the vocabulary reads them, padded. The view's
// names change rarely between questions: they are kept per thread for the
// names last seen.
const std::vector<std::string>& strategy_texts(const std::vector<std::string>& strategies) {
  thread_local std::vector<std::string> texts_of;
  thread_local std::vector<std::string> texts;
  if (texts_of != strategies) {
    texts.clear();
    for (const std::string& strategy : strategies) texts.push_back(vocabulary_text(" " + normalize_question(strategy) + " "));
    texts_of = strategies;
  }
  return texts;
}

// The one outcome a count of trades is said of ("chiusi in perdita"), unless
// a word of a figure held beside it is what names the outcome.
template <class Words>
std::optional<std::string_view> counted_outcome(const Words& words) {
  std::optional<std::string_view> outcome = first_hit_body(words, phrases::kCountOutcomes);
  if (outcome && contains_any(words, phrases::kOutcomeWords)) return std::nullopt;
  return outcome;
}

NotUnderstood outcome_count_refusal(std::string_view word) {
  return refusal("non so ancora contare i soli trade " + quoted(word));
}

// "how much cash is in my account", "quanti soldi ho sul conto": money said
// with no word of making, losing or spending it, nor of another figure, asks
// what the account holds, a balance no plan holds. The money word as the
// vocabulary reads it, for the refusal; none when it is the result's. So is
// what is left with nothing made or spent said ("quanto mi resta sul conto"),
// named by its verb; left in one's pocket or after the costs it is the result.
std::optional<std::string_view> money_held(const Reading& r) {
  namespace ph = phrases;
  static constexpr auto kMoney = std::to_array<std::string_view>({"cash", "money", "soldi", "mi resta", "mi rimane"});
  if (!contains_any(r.in_words, kMoney)) return std::nullopt;
  std::vector<Span> money;
  std::optional<std::string_view> said;
  each_place(r.in_words, kMoney, [&](std::string_view p, std::size_t pos) {
    // A name of the view that holds the word ("Cash Account") is that name.
    const auto k = r.word_at(pos);
    if (k < r.w.size() && (r.symbol_mentions[k] || !r.account_mentions[k].empty())) return;
    money.push_back({pos, pos + p.size()});
    if (!said) said = p;
  });
  if (!said) return std::nullopt;
  bool result = false;
  const auto other = [&](std::string_view p, std::size_t pos) {
    const Span sp{pos, pos + form_of(p).body.size()};
    // "the cash in my account" is the money in it, not money cashed in.
    if (p == "cash in") {
      std::size_t k = 0;
      while (k < r.w.size() && r.w[k].end < sp.end) ++k;
      if (k + 1 < r.w.size() && word_in(r.word(k + 1), std::to_array<std::string_view>({"my", "the", "this", "your"}))) ++k;
      if (k + 1 < r.w.size() && word_in(r.word(k + 1), ph::kAccountNouns)) return;
    }
    result = result || std::ranges::none_of(money, [&](Span m) { return m.begin == sp.begin && m.end == sp.end; });
  };
  for (const auto& row : ph::kMetrics) {
    each_place(r.in_words, row.phrases, other);
    if (result) return std::nullopt;
  }
  for (const ph::Phrases list : {ph::Phrases(ph::kLosingWords), ph::Phrases(ph::kAverageWords),
                                 ph::Phrases(ph::kCostWords), ph::Phrases(ph::kFeeContext), ph::Phrases(ph::kSavingWords),
                                 ph::Phrases(ph::kInsightWords)}) {
    each_place(r.in_words, list, other);
    if (result) return std::nullopt;
  }
  if (said->starts_with("mi ")) said->remove_prefix(3);
  return said;
}

// Whether a word of losing is said outside the result spelt out.
bool losing_said(const Reading& r) {
  namespace ph = phrases;
  if (!contains_any(r.in_words, ph::kLosingWords)) return false;
  bool outside = false;
  each_place(r.in_words, ph::kLosingWords, [&](std::string_view, std::size_t pos) {
    const auto k = r.word_at(pos);
    outside = outside || k >= r.w.size() || !r.spelt_result_loss(k);
  });
  return outside;
}

// Said of a loss, these ask for the smallest one first: low, small, least.
// High, big, large, most and worst ask for the largest, the order a loss
// takes unless one of these is said.
constexpr auto kSmallLossWords = std::to_array<std::string_view>({
    "piu basso", "piu bassa", "piu bassi", "piu basse", "minor*", "minimo", "minima", "lowest", "smallest",
    "meno", "least"});
// The best of a loss is its smallest too, the worst its largest; of the
// two, the first said is the order ("dalla peggiore alla migliore"), a slip
// in either end included.
constexpr auto kBestOfLoss = std::to_array<std::string_view>({
    "miglior*", "meglio", "best", "better"});
constexpr auto kWorstOfLoss = std::to_array<std::string_view>({
    "peggior*", "peggio", "worst", "worse"});

}  // namespace

bool Reading::spelt_result_loss(std::size_t k) const {
  static constexpr auto kGain = std::to_array<std::string_view>({
      "profit", "profits", "profitto", "profitti", "utile", "utili"});
  static constexpr auto kLoss = std::to_array<std::string_view>({"loss", "losses", "perdita", "perdite"});
  static constexpr auto kJoin = std::to_array<std::string_view>({"and", "&", "e"});
  if (k == 0 || k >= w.size() || !word_in(word(k), kLoss)) return false;
  const std::size_t g = k >= 2 && word_in(word(k - 1), kJoin) ? k - 2 : k - 1;
  return word_in(word(g), kGain);
}

// A share said in words: "10 percent", "10 per cento", "10 percento".
std::optional<std::uint32_t> Reading::percent_in_words() const {
  for (std::size_t k = 0; k + 1 < w.size(); ++k) {
    const std::string_view next = word(k + 1);
    const bool said = next == "percent" || next == "percento" ||
                      (next == "per" && k + 2 < w.size() && word(k + 2) == "cento");
    if (said && all_digits(word(k)) && word(k).size() <= 2) return read_number(word(k));
  }
  return std::nullopt;
}

// A word of winning read by the table as the win rate, beside its word of
// a rate: the spans of both, or none.
std::optional<std::array<Span, 2>> Reading::rate_of_wins() const {
  namespace ph = phrases;
  if (!contains_any(in_words, ph::kRateWords) || !contains_any(in_words, ph::kWinningWords)) return std::nullopt;
  std::optional<std::array<Span, 2>> found;
  each_place(in_words, ph::kWinningWords, [&](std::string_view p, std::size_t pos) {
    if (found) return;
    const auto k = word_at(pos);
    if (k >= w.size() || decide(Row::Win, k) != Sense::WinRate) return;
    found = std::array<Span, 2>{*rate_near(k), Span{pos, pos + form_of(p).body.size()}};
  });
  return found;
}

void Reading::read_count() {
  namespace ph = phrases;
  // The number a ranking or a list reads, even one out of range ("top 150"
  // lists the default ten).
  if (const auto n = match_number(count_text); n && *n) {
    asked_number = **n;
    if (**n >= 1 && **n <= 100) count = **n;
  }
  if (!asked_number) read_count_words();
}

bool Reading::share_said() const {
  if (const auto p = match_percentage(padded); p && *p) return true;
  return percent_in_words().has_value() || contains_any(in_words, kFractionForms);
}

Step Reading::read_whole_questions() {
  namespace ph = phrases;
  // "il conto prop vs il conto crypto", "the london session vs the new york
  // session": a "vs" that joins two items sets them against each other, not
  // a period against another.
  if (std::ranges::any_of(unusable, [](const std::string& u) { return u.starts_with("vs "); })) {
    if (const auto alt = alternatives()) {
      const bool every_vs_joins = std::ranges::all_of(std::views::iota(std::size_t{0}, w.size()), [&](std::size_t k) {
        return word(k) != "vs" || std::ranges::find(alt->joiners, k) != alt->joiners.end();
      });
      if (every_vs_joins) {
        std::erase_if(unusable, [](const std::string& u) { return u.starts_with("vs ") && word_in(u, ph::kCompared); });
      }
    }
  }
  if (const auto held = money_held(*this)) unusable.emplace_back(*held);
  if (Step s = read_cost_parts()) return s;
  if (contains_any(in_words, ph::kCostWords) &&
      (contains_any(in_words, ph::kSavingWords) || (contains_any(in_words, ph::kWhatIfVerbs) && share_said()))) {
    const auto said_share = share_in_words();
    if (!unusable.empty() || !named_days.empty()) return refuse();
    plan.intent = QueryIntent::FeeSavings;
    plan.metric = PlanMetric::Fees;
    std::uint32_t pct = 20;
    if (const auto p = match_percentage(padded); p && *p) {
      pct = std::clamp<std::uint32_t>(**p, 1, 90);
    } else if (const auto words_pct = percent_in_words(); words_pct) {
      pct = std::clamp<std::uint32_t>(*words_pct, 1, 90);
    } else if (said_share) {
      pct = std::clamp<std::uint32_t>(*said_share, 1, 90);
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
  // A verb of worsening or improving, a slip in it included ("peggiorrate",
  // "migliorte"): a word of the stem that is not its adjective ("peggiore").
  const auto verb_of = [&](std::string_view stem) -> std::optional<std::string_view> {
    for (std::size_t k = 0; k < w.size(); ++k) {
      const std::string_view t = word(k);
      if (t.size() > stem.size() + 1 && t.starts_with(stem)) return t;
    }
    return std::nullopt;
  };
  const bool declining = contains_any(in_words, ph::kDeclineWords) || verb_of("peggior");
  // The journal's strategies named two or more, beside a decline, are the
  // strategies the trend sets side by side.
  std::vector<Span> strategies_named;
  if (declining) {
    for (const std::string& sn : strategy_texts(names.strategies)) {
      const std::string_view body = std::string_view(sn).substr(1, sn.size() >= 2 ? sn.size() - 2 : 0);
      if (body.size() < 3) continue;
      if (const std::size_t pos = in_words.find(body); pos != std::string_view::npos) {
        strategies_named.push_back({pos, pos + body.size()});
      }
    }
  }
  // The trend tests the strategies for a decline only: improving alone
  // ("getting better", "stanno migliorando") asks what it cannot tell.
  // Their course over time asked ("andamento delle strategie nel tempo,
  // quali migliorano?") is the trend: only an improving word said so refuses it.
  const bool course = contains_any(in_words, ph::kStrategyWords) && contains_any(in_words, ph::kCourseWords);
  if (contains_any(in_words, ph::kStrategyWords) && !declining) {
    std::optional<std::string_view> better = first_hit_body(in_words, ph::kImprovingWords);
    if (!better && !course) better = verb_of("miglior");
    if (better) {
      return refusal("so dire quali strategie stanno peggiorando, non quali migliorano: " + quoted(*better));
    }
  }
  if (((contains_any(in_words, ph::kStrategyWords) || strategies_named.size() >= 2) && declining) || course) {
    for (const Span sp : strategies_named) use_span(sp);
    // The trend sets recent trades against earlier ones: "lately" is what it asks.
    for (const auto& [text, sp] : vague) {
      if (const auto it = std::ranges::find(unusable, text); it != unusable.end()) unusable.erase(it);
      use_span(sp);
    }
    // It sets them against each other on its own: "rispetto a prima", "vs earlier ones".
    std::erase_if(unusable, [](const std::string& u) {
      return word_in(u, ph::kCompared) || word_in(u, ph::kTrendContext) || word_in(u, ph::kCourseWords);
    });
    use(ph::kCompared);
    if (!unusable.empty() || !named_days.empty()) return refuse();
    plan.intent = QueryIntent::StrategyTrend;
    for (const ph::Phrases list : std::initializer_list<ph::Phrases>{ph::kStrategyWords, ph::kDeclineWords, ph::kStrategyNouns, ph::kTrendContext, ph::kImprovingWords, ph::kCourseWords}) use(list);
    return finish(std::move(plan));
  }
  if (contains_any(in_words, ph::kInsightWords)) {
    // "errori ricorrenti", "recurring mistakes": a figure no plan holds,
    // inside the words of an open question, is that question's.
    each_place(in_words, ph::kInsightWords, [&](std::string_view p, std::size_t) {
      const std::string_view body = form_of(p).body;
      if (body.find(' ') == std::string_view::npos) return;
      std::erase_if(unusable, [&](const std::string& u) { return body.find(u) != std::string_view::npos; });
    });
    if (!unusable.empty() || !named_days.empty()) return refuse();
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
  if (Step s = read_fractions()) return s;
  if (!unusable.empty()) return refuse();
  // Two named weekdays, unless offered as a choice ("il lunedì o il
  // venerdì", "tuesdays vs thursdays"): no plan holds the pair.
  if (named_days.size() > 1) {
    const auto alt = alternatives();
    if (!alt || alt->kind != PlanGroupBy::Weekday || contains_any(in_words, ph::kTogetherWords)) return refuse();
  }
  return std::nullopt;
}

// "commissioni e pnl lordo", "win rate and profit factor": two figures
// with a conjunction between them ask for two answers, even where one would
// otherwise be read as the other's context (the costs beside a gross
// result). Figures of one value ("fees and costs") are one figure.
std::optional<NotUnderstood> Reading::joined_figures() const {
  namespace ph = phrases;
  // A conjunction: its first word, then the words that complete it.
  struct Join {
    std::string_view first;
    std::array<std::string_view, 2> rest;
  };
  static constexpr auto kJoins = std::to_array<Join>({
      {"e", {}}, {"ed", {}}, {"and", {}}, {"&", {}}, {"plus", {}}, {"piu", {}}, {"oltre", {}},
      {"insieme", {}}, {"as", {"well", "as"}}, {"along", {"with"}}, {"together", {"with"}}});
  // Read beside a conjunction: "oltre al", "e anche", "and my".
  static constexpr auto kBeside = std::to_array<std::string_view>({
      "a", "ad", "al", "allo", "alla", "ai", "agli", "alle", "all", "anche", "also", "il", "lo", "la", "l", "i",
      "gli", "le", "the", "my", "mio", "mia", "miei", "mie", "di", "del", "della", "dei", "delle", "of"});
  std::vector<std::pair<std::size_t, std::size_t>> joins;  // first word, the word after
  for (std::size_t k = 1; k + 1 < w.size(); ++k) {
    for (const Join& j : kJoins) {
      if (word(k) != j.first) continue;
      std::size_t e = k + 1;
      bool whole = true;
      for (const std::string_view r : j.rest) {
        if (r.empty()) break;
        if (e >= w.size() || word(e) != r) {
          whole = false;
          break;
        }
        ++e;
      }
      if (whole) joins.emplace_back(k, e);
      break;
    }
  }
  if (joins.empty()) return std::nullopt;
  // The figures each word is part of, one bit per figure (a stem's word whole).
  std::vector<std::uint32_t> figures(w.size(), 0);
  for (std::size_t r = 0; r + 1 < ph::kMetrics.size(); ++r) {
    each_place(in_words, ph::kMetrics[r].phrases, [&](std::string_view p, std::size_t pos) {
      const Span at{pos, pos + form_of(p).body.size()};
      for (std::size_t k = 0; k < w.size(); ++k) {
        if (at.overlaps(w[k])) figures[k] |= 1u << static_cast<unsigned>(ph::kMetrics[r].value);
      }
    });
  }
  // "guadagno medio" is the average of a result: another figure than the result.
  each_place(in_words, ph::kAverageWords, [&](std::string_view p, std::size_t pos) {
    const Span at{pos, pos + form_of(p).body.size()};
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (at.overlaps(w[k])) figures[k] |= 1u << 31;
    }
  });
  for (const auto& [k, after] : joins) {
    // A conjunction inside a figure's own words ("profit and loss") joins nothing.
    if (figures[k] != 0) continue;
    std::size_t r = after;
    while (r < w.size() && word_in(word(r), kBeside) && figures[r] == 0) ++r;
    if (r >= w.size() || figures[k - 1] == 0 || figures[r] == 0) continue;
    // Each side's figure: the run of figure words beside the conjunction.
    std::uint32_t left = 0, right = 0;
    for (std::size_t i = k; i > 0 && figures[i - 1] != 0; --i) left |= figures[i - 1];
    std::size_t end = r;
    for (; end < w.size() && figures[end] != 0; ++end) right |= figures[end];
    // An average alone ("e in media") is said of the figure beside it.
    constexpr std::uint32_t kAverage = 1u << 31;
    if (left == right || (left & ~kAverage) == 0 || (right & ~kAverage) == 0) continue;
    // The refusal names the figure other than the one read.
    const std::uint32_t read = 1u << static_cast<unsigned>(ph::kMetrics[*metric_row].value);
    std::size_t from = r, to = end;
    if ((right & read) != 0 && (left & read) == 0) {
      to = k;
      for (from = k; from > 0 && figures[from - 1] != 0; --from) {
      }
    }
    return refusal("chiedi una misura alla volta: anche " +
                   quoted(std::string_view(words).substr(w[from].begin, w[to - 1].end - w[from].begin)) + " è una misura");
  }
  return std::nullopt;
}

// "did last week end green", "did i close last month in the red", "has
// this month ended up negative": a period said right before a verb of
// ending, or right after it, then a colour of the result. The span from the
// verb to the colour's end.
std::optional<Span> Reading::period_ended() const {
  static constexpr auto kEnding = std::to_array<std::string_view>({
      "end", "ended", "ends", "close", "closed", "closes", "finish", "finished", "finishes"});
  static constexpr auto kColours = std::to_array<std::string_view>({
      "in the green", "in the red", "green", "red", "positive", "negative"});
  if (!plan.period) return std::nullopt;
  const std::size_t n = w.size();
  const auto said_in_period = [&](std::size_t k) {
    return std::ranges::any_of(placed, [&](Span sp) { return sp.overlaps(w[k]); });
  };
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!word_in(word(k), kEnding)) continue;
    std::size_t c = k + 1;
    bool of_period = k > 0 && said_in_period(k - 1);
    if (!of_period) {
      while (c < n && said_in_period(c)) ++c;
      of_period = c > k + 1;
    }
    if (!of_period || c >= n) continue;
    // "did last week end up green".
    if (word(c) == "up" && c + 1 < n) ++c;
    for (const std::string_view colour : kColours) {
      const std::size_t end = w[c].begin + colour.size();
      const bool said = std::string_view(words).substr(w[c].begin).starts_with(colour);
      if (said && (end >= words.size() || words[end] == ' ')) {
        return Span{w[k].begin, end};
      }
    }
  }
  return std::nullopt;
}

Step Reading::read_measure() {
  namespace ph = phrases;
  // A count of the winners or of the losers alone, however the count is
  // said ("how many did i close at a loss", "quanti trade ho chiuso in
  // profitto"): no plan holds it. A rate said as a count is the win rate.
  // The rate's own count ("quante volte vinco", "quanti ne vinco") holds the count word.
  bool rate_count = false;
  each_place(in_words, ph::kWinRate, [&](std::string_view p, std::size_t pos) {
    const Span rate{pos, pos + form_of(p).body.size()};
    each_place(in_words, ph::kCountWords, [&](std::string_view c, std::size_t at) {
      rate_count = rate_count || rate.holds({at, at + form_of(c).body.size()});
    });
  });
  if (contains_any(in_words, ph::kCountWords) && !rate_count && !contains_any(in_words, ph::kOutOfWords) &&
      (contains_any(in_words, ph::kTradeWords) || contains_any(in_words, ph::kClosedWords) || in_words.contains("close") ||
       in_words.contains("ne"))) {
    if (const auto outcome = counted_outcome(in_words)) return outcome_count_refusal(*outcome);
  }

  // The first metric row read. "il pnl di ieri pf?": a closing "pf" beside
  // another figure is "per favore", not the profit factor.
  for (std::size_t r = 0; r < ph::kMetrics.size() && !metric_row; ++r) {
    if (contains_any(in_words, ph::kMetrics[r].phrases)) metric_row = r;
  }
  // A result with the costs left out is the gross result; the costs alone
  // left out of nothing stay unread.
  if (costs_left_out && metric_row == kFeesRow) {
    for (const std::size_t r : {kCatchAllRow, kWeakRow}) {
      bool outside = false;
      each_first_hit(in_words, ph::kMetrics[r].phrases, [&](std::string_view p, std::size_t pos) {
        outside = !costs_left_out->overlaps({pos, pos + form_of(p).body.size()});
        return outside;
      });
      if (!outside) continue;
      metric_row = kGrossRow;
      use_span(*costs_left_out);
      metric_spans.push_back(*costs_left_out);
      use(ph::kMetrics[r].phrases);
      break;
    }
  }
  // "ciao, come va?": a greeting and a "how is it going" with no scope ask
  // after the one asked, not for the result.
  if (metric_row == kWeakRow) {
    bool small_talk = false;
    each_place(in_words, ph::kSmallTalk, [&](std::string_view, std::size_t pos) {
      const auto k = word_at(pos);
      small_talk = small_talk || (k < w.size() && !decide(Row::SmallTalk, k));
    });
    if (small_talk) return refusal("non trovo quale misura chiedi in " + quoted(norm));
  }
  if (metric_row && ph::kMetrics[*metric_row].value == PlanMetric::ProfitFactor && !w.empty() &&
      word(w.size() - 1) == "pf") {
    const Haystack without(std::string_view(words).substr(0, w.back().begin));
    std::optional<std::size_t> other;
    for (std::size_t r = 0; r < ph::kMetrics.size() && !other; ++r) {
      if (contains_any(without, ph::kMetrics[r].phrases)) other = r;
    }
    // "going long", "going short" take a side: no word of how it went.
    if (other == kWeakRow) {
      bool went = false;
      each_place(without, ph::kMetrics[kWeakRow].phrases, [&](std::string_view p, std::size_t pos) {
        const std::size_t k = word_at(pos);
        const std::string_view next = k + 1 < w.size() ? word(k + 1) : std::string_view();
        went = went || form_of(p).body != "going" || (next != "long" && next != "short");
      });
      if (!went) other.reset();
    }
    if (other && ph::kMetrics[*other].value != PlanMetric::ProfitFactor) {
      metric_row = other;
      use_words(w.size() - 1, 1);
    }
  }
  // "pnl meno commissioni": the result less the costs is the net result.
  if (net_of_costs) metric_row = kCatchAllRow;
  // "quanto mi e costato l oro in perdite", "what did eth cost me in losses":
  // a verb of cost with a word of losing and no cost named by its noun says
  // what was lost, which the costs are not; refused rather than answered
  // with the costs.
  if (metric_row == kFeesRow && contains_any(in_words, ph::kLosingWords)) {
    static constexpr auto kCostNouns = std::to_array<std::string_view>({
        "commis*", "fee", "fees", "costi", "spese", "spesa", "funding", "swap", "swaps", "broker"});
    if (!contains_any(in_words, kCostNouns)) {
      std::optional<std::string_view> lost = first_hit_body(in_words, ph::kLosingWords);
      return refusal("non so dire se chiedi i costi o quanto hai perso: " + quoted(*lost));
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
      // Each phrase by its first two bytes (a one-byte phrase by its byte),
      // so that a later row's phrase is tried at each of its bytes only
      // against the few phrases starting there, not against every phrase
      // of the table.
      struct Inner {
        std::size_t row;
        std::string_view phrase, body;
        std::size_t seen;  // the last outer phrase found to hold it, plus one
      };
      constexpr std::size_t kBuckets = 4096;
      const auto bucket = [](char a, char b) {
        return (static_cast<std::size_t>(static_cast<unsigned char>(a)) * 257 + static_cast<unsigned char>(b)) %
               kBuckets;
      };
      std::vector<std::vector<Inner>> by_pair(kBuckets);
      std::array<std::vector<Inner>, 256> one_byte;
      std::vector<Inner> empty;
      for (std::size_t r = 0; r < ph::kMetrics.size(); ++r) {
        for (const std::string_view p : ph::kMetrics[r].phrases) {
          const std::string_view body = form_of(p).body;
          const Inner in{r, p, body, 0};
          if (body.empty()) {
            empty.push_back(in);
          } else if (body.size() == 1) {
            one_byte[static_cast<unsigned char>(body[0])].push_back(in);
          } else {
            by_pair[bucket(body[0], body[1])].push_back(in);
          }
        }
      }
      std::size_t outer_id = 0;
      for (std::size_t later = 0; later < ph::kMetrics.size(); ++later) {
        for (const std::string_view q : ph::kMetrics[later].phrases) {
          const std::string_view outer = form_of(q).body;
          ++outer_id;
          const auto held = [&](Inner& in) {
            if (in.row >= later || in.body.size() >= outer.size() || in.seen == outer_id) return;
            in.seen = outer_id;
            by_phrase[in.phrase].push_back({later, q});
          };
          for (Inner& in : empty) held(in);
          for (std::size_t j = 0; j < outer.size(); ++j) {
            for (Inner& in : one_byte[static_cast<unsigned char>(outer[j])]) held(in);
            if (j + 1 == outer.size()) break;
            for (Inner& in : by_pair[bucket(outer[j], outer[j + 1])]) {
              if (in.row < later && outer.substr(j).starts_with(in.body)) held(in);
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
  constexpr std::size_t kWinRateRow = 1;
  static_assert(ph::kMetrics[kWinRateRow].value == PlanMetric::WinRate);
  // "did last week end green", "did i close last month in the red": a
  // period that ended green or red asks its result, not how often trades
  // end green.
  if (!metric_row || metric_row == kWinRateRow || metric_row == kCatchAllRow || metric_row == kWeakRow) {
    if (const auto ended = period_ended()) {
      bool rate_of_ending = true;
      if (metric_row == kWinRateRow) {
        each_place(in_words, ph::kWinRate, [&](std::string_view p, std::size_t pos) {
          rate_of_ending = rate_of_ending && ended->holds({pos, pos + form_of(p).body.size()});
        });
      }
      if (rate_of_ending) {
        metric_row = kCatchAllRow;
        use_span(*ended);
      }
    }
  }
  // A rate of the wins is the win rate, whatever the words of winning would
  // read as alone ("vinco" is how things went, "profit" the result).
  if (!metric_row || metric_row == kWinRateRow || metric_row == kCatchAllRow || metric_row == kWeakRow) {
    if (const auto spans = rate_of_wins()) {
      metric_row = kWinRateRow;
      wins_rate = true;
      for (const Span sp : *spans) {
        use_span(sp);
        rate_spans.push_back(sp);
      }
    }
  }
  // "what % of my trades are long", "percentuale dei trade su btc": a share
  // of the trades with no wins said is no win rate.
  if (metric_row == kWinRateRow && !wins_rate && !contains_any(in_words, ph::kWinningWords) &&
      !contains_any(in_words, ph::kWinsBesideShare)) {
    bool bare = true;
    std::string_view share;
    each_first_hit(in_words, ph::kWinRate, [&](std::string_view p, std::size_t) {
      const std::string_view body = form_of(p).body;
      if (!word_in(body, ph::kBareTradeShares)) {
        bare = false;
        return true;
      }
      if (share.empty()) share = body;
      return false;
    });
    if (bare && !share.empty()) return refusal("non so ancora rispondere per " + quoted(share));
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
    std::optional<std::string_view> done = first_hit_body(in_words, ph::kWhatDone);
    if (done) return refusal("non trovo quale misura chiedi in " + quoted(*done));
  }
  if (metric_row) {
    each_first_hit(in_words, ph::kMetrics[*metric_row].phrases, [&](std::string_view p, std::size_t pos) {
      metric_spans.push_back({pos, pos + form_of(p).body.size()});
      return false;
    });
    metric_spans.insert(metric_spans.end(), rate_spans.begin(), rate_spans.end());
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
    if (auto two = joined_figures()) return std::move(*two);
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
    if (net_of_costs) {
      use(ph::kMetrics[kFeesRow].phrases);
      use(ph::kMetrics[kGrossRow].phrases);
    }
    if (*metric_row == kGrossRow || *metric_row == kNetWordsRow) {
      // The costs say what the result is net or gross of only when tied to
      // it ("al netto delle commissioni", "lordo prima dei costi"); a cost
      // beside it with nothing between ("lordo: costi") is a second figure.
      if (const auto cost = untied_cost()) return refusal("chiedi una misura alla volta: anche " + quoted(*cost) + " è una misura");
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
    read_conditionals();
    read_how_it_went();
  }
  // A length read as an order asks the holding time; beside another figure,
  // two rankings.
  if (length_order) {
    if (!metric || metric_row == kWeakRow || metric == PlanMetric::AvgDuration) {
      metric = PlanMetric::AvgDuration;
      use(ph::kDurationContext);
    } else {
      return refusal("chiedi una classifica alla volta: per la durata e per un'altra misura");
    }
  }
  // "quante operazioni ho perso": the losers or the winners counted, which
  // no plan holds, not every trade.
  if (metric == PlanMetric::TradeCount) {
    if (const auto outcome = counted_outcome(in_words)) return outcome_count_refusal(*outcome);
    for (const std::string_view o : {std::string_view("perso"), std::string_view("persi"), std::string_view("perse"),
                                     std::string_view("lost"), std::string_view("vinto"), std::string_view("vinti"),
                                     std::string_view("vinte"), std::string_view("won"), std::string_view("lose"),
                                     std::string_view("win")}) {
      if (in_words.contains(o)) return outcome_count_refusal(o);
    }
    // "how many trades did i get rekt on", "quanti trade ci ho rimesso": a
    // verb of losing picks the losers out.
    std::optional<std::string_view> lost = first_hit_body(in_words, ph::kLosingWords);
    if (lost) return outcome_count_refusal(*lost);
    if (const auto ended = ended_beside_count()) return outcome_count_refusal(*ended);
  }
  // "how many losing shorts on eth", "quanti short in perdita": a count of
  // the trades, said of them however a side or an instrument stands
  // between, whose only figure is a word of how they ended, counts those
  // trades, which no count holds.
  if ((metric_row == kWeakRow || metric_row == kCatchAllRow || metric == PlanMetric::TradeCount) &&
      contains_any(in_words, ph::kCountWords) && trades_in_view()) {
    if (const auto outcome = first_hit_body(in_words, ph::kCountOutcomes)) return outcome_count_refusal(*outcome);
    if (const auto ended = ended_beside_count()) return outcome_count_refusal(*ended);
    // The result word the count holds is how its trades ended ("how many
    // profitable positions", "count my trades that lost money").
    if (metric != PlanMetric::TradeCount && !metric_spans.empty()) {
      const Span m = metric_spans.front();
      const std::size_t end = std::min(words.find(' ', m.end), words.size());
      return outcome_count_refusal(std::string_view(words).substr(m.begin, end - m.begin));
    }
  }
  // "quanti trade e che win rate": a count beside another figure is a
  // second figure.
  // A count out of a number of trades asks the rate ("su 10 trade quanti ne
  // chiudo in positivo"); a count word before the figure's own noun asks
  // that figure ("quante fee pago").
  if (metric == PlanMetric::WinRate && contains_any(in_words, ph::kOutOfWords)) {
    use(ph::kOutOfWords);
    use(ph::kCountWords);
  }
  bool names_figure = false;
  if (metric && *metric != PlanMetric::TradeCount && contains_any(in_words, ph::kCountWords)) {
    each_place(in_words, ph::kCountWords, [&](std::string_view p, std::size_t pos) {
      const auto next = word_after_span(words, pos + form_of(p).body.size());
      if (next && std::ranges::any_of(metric_spans, [&](Span m) { return m.begin == next->begin; })) {
        names_figure = true;
        use_span({pos, pos + form_of(p).body.size()});
      }
    });
    if (names_figure) use(ph::kCountWords);
  }
  if (metric && *metric != PlanMetric::TradeCount && contains_any(in_words, ph::kCountWords) &&
      contains_any(in_words, ph::kTradeWords) && !(metric == PlanMetric::WinRate && contains_any(in_words, ph::kOutOfWords)) &&
      !names_figure && !wins_rate) {
    return refusal("chiedi una misura alla volta: anche il numero di operazioni è una misura");
  }
  // "quanti short ho fatto", "number of btc trades", "how many did i
  // close": a count of the trades.
  if (!metric && contains_any(in_words, ph::kCountWords) &&
      (contains_any(in_words, ph::kTradeWords) || short_word || long_word || contains_any(in_words, ph::kClosedWords) ||
       in_words.contains("close"))) {
    metric = PlanMetric::TradeCount;
    use(ph::kCountWords);
    if (const auto ended = ended_beside_count()) return outcome_count_refusal(*ended);
  }
  // An average of a money figure per trade is the expectancy; of the costs,
  // the gross result or the count, no plan holds it.
  each_first_hit(in_words, ph::kAverageWords, [&](std::string_view p, std::size_t pos) {
    if (average_phrase.empty()) average_phrase = form_of(p).body;
    average_spans.push_back({pos, pos + form_of(p).body.size()});
    return false;
  });
  if (metric && !average_spans.empty()) {
    if (*metric == PlanMetric::NetPnl) {
      metric = PlanMetric::Expectancy;
      // The average of the winners or of the losers alone.
      // Said of the trades with a side or an instrument between ("un trade
      // short in profitto") they are the same winners or losers.
      const bool winners = contains_any(in_words, ph::kWinnerWords) || said_in_view(ph::kWinnerWords);
      const bool losers = contains_any(in_words, ph::kLoserWords) || said_in_view(ph::kLoserWords);
      if (winners != losers) {
        metric = winners ? PlanMetric::AvgWin : PlanMetric::AvgLoss;
        use(winners ? ph::Phrases(ph::kWinnerWords) : ph::Phrases(ph::kLoserWords));
        use_in_view(winners ? ph::Phrases(ph::kWinnerWords) : ph::Phrases(ph::kLoserWords));
      } else if (const auto ended = how_trade_ended()) {
        // "un trade vinto mediamente quanto mi frutta": how the trade ended,
        // said of it in words no winner or loser table holds, picks trades
        // out; the average of every trade would drop it.
        return refusal("non so ancora rispondere per i soli trade " + quoted(*ended));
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
  return std::nullopt;
}

// "quanti ne ho chiusi in utile", "quanti trade sono andati bene": how the
// trades ended, said beside a count, picks some out, which the count of
// every trade would drop. Its words, or none.
std::optional<std::string_view> Reading::ended_beside_count() const {
  namespace ph = phrases;
  if (const auto ended = first_hit_body(in_words, ph::kWinnerWords)) return ended;
  if (const auto ended = first_hit_body(in_words, ph::kLoserWords)) return ended;
  if (const auto ended = first_hit_body(in_words, ph::kWinningWords)) return ended;
  if (const auto ended = first_hit_body(in_words, ph::kLosingWords)) return ended;
  // A trade named by its result ("as winner", "una perdita") is one that ended so.
  std::optional<std::string_view> by_result;
  each_place(in_words, ph::kTradeWords, [&](std::string_view q, std::size_t) {
    if (!by_result && !is_trade_noun(form_of(q).body)) by_result = form_of(q).body;
  });
  if (by_result) return by_result;
  return how_trade_ended();
}

// A cost named beside a net or gross result with no word tying it to the
// result: its words, or none.
std::optional<std::string_view> Reading::untied_cost() const {
  namespace ph = phrases;
  static constexpr auto kTies = std::to_array<std::string_view>({
      "di", "del", "dello", "della", "dell", "dei", "degli", "delle", "da", "dai", "dalle", "of", "from", "prima",
      "dopo", "before", "after", "senza", "without", "meno", "less", "minus", "excluding", "escluse", "esclusi",
      "escluso", "esclusa", "incluse", "inclusi", "including", "con", "with", "tolte", "tolti", "sottratte"});
  static constexpr auto kArticles = std::to_array<std::string_view>({
      "il", "lo", "la", "l", "i", "gli", "le", "the", "my", "mie", "miei", "mio", "mia", "any", "all", "tutte", "tutti"});
  std::optional<std::string_view> untied;
  // The ends of the costs tied so far: a list goes on from one ("al netto
  // di commissioni e swap").
  std::vector<std::size_t> tied;
  std::vector<std::pair<std::size_t, std::string_view>> costs;  // in the order said
  each_place(in_words, ph::kMetrics[kFeesRow].phrases, [&](std::string_view q, std::size_t pos) { costs.emplace_back(pos, q); });
  std::ranges::sort(costs);
  for (const auto& [pos, q] : costs) {
    // To its word's end: a stem ("commis*") ends inside it.
    const Span sp{pos, std::min(words.find(' ', pos + form_of(q).body.size()), words.size())};
    if (untied) break;
    if (std::ranges::any_of(metric_spans, [&](Span m) { return m.overlaps(sp); })) {
      tied.push_back(sp.end);
      continue;
    }
    std::optional<Span> before = word_before_span(words, pos);
    while (before && word_in(span_text(words, *before), kArticles)) before = word_before_span(words, before->begin);
    if (before && word_in(span_text(words, *before), ph::kListWords)) {
      const auto item = word_before_span(words, before->begin);
      if (item && std::ranges::find(tied, item->end) != tied.end()) {
        tied.push_back(sp.end);
        continue;
      }
    }
    if (before && word_in(span_text(words, *before), kTies)) {
      tied.push_back(sp.end);
      continue;
    }
    untied = span_text(words, sp);
  }
  return untied;
}

// A word of a result said of a trade right after its noun or its verb of
// closing ("un trade vinto", "chiusi in utile"): how it ended. The verbs of
// trading ("trade fatti") say nothing of it. Read in the view of the trades,
// so that an instrument or a side between changes nothing ("un trade su eth
// vinto") and a side said as the noun is the trade ("uno short andato male").
std::optional<std::string_view> Reading::how_trade_ended() const {
  namespace ph = phrases;
  // Between the trade and how it ended: "un trade in utile", "a short that lost",
  // "i trade che sono andati bene".
  static constexpr auto kLinks = std::to_array<std::string_view>({
      "in", "at", "a", "that", "which", "who", "che", "i", "did", "have", "has", "were", "was", "are", "is",
      "sono", "ci", "e", "stati", "state", "stato", "stata", "ha", "hanno", "ended", "ending", "finiti", "finite"});
  const TradesView& v = trades_view();
  for (std::size_t k = 0; k + 1 < v.at.size(); ++k) {
    if (!is_trade_noun(v.word(k)) && !word_in(v.word(k), ph::kClosedWords)) continue;
    // The first word past the noun that is no link, or a phrase of a
    // result starting on a link ("in utile", "in attivo").
    std::optional<std::string_view> ended;
    for (std::size_t j = k + 1; j < v.at.size() && !ended; ++j) {
      // The verbs of trading say nothing of how it ended ("trades did i make").
      static constexpr auto kTrading = std::to_array<std::string_view>({"faccio", "make", "making"});
      if (word_in(v.word(j), ph::kClosedWords)) continue;
      const auto at_j = [&](std::string_view q, std::size_t pos) {
        if (!ended && pos == v.at[j].begin) ended = form_of(q).body;
      };
      // Unless a result follows the verb: "a long that made money".
      if (word_in(v.word(j), ph::kCountContext) || word_in(v.word(j), kTrading)) {
        if (j + 1 < v.at.size()) {
          const auto after = [&](std::string_view q, std::size_t pos) {
            if (!ended && pos == v.at[j + 1].begin) ended = form_of(q).body;
          };
          each_place(*v.hay, ph::kMetrics[kCatchAllRow].phrases, after);
        }
        break;
      }
      for (const std::size_t r : {kCatchAllRow, kWeakRow}) each_place(*v.hay, ph::kMetrics[r].phrases, at_j);
      each_place(*v.hay, ph::kLosingWords, at_j);
      each_place(*v.hay, ph::kWinningWords, at_j);
      if (!word_in(v.word(j), kLinks)) break;
    }
    if (ended) return ended;
  }
  // A result said right before the trades' noun: "profitable positions".
  for (std::size_t k = 1; k < v.at.size(); ++k) {
    if (!is_trade_noun(v.word(k))) continue;
    std::optional<std::string_view> ended;
    const auto ends_at = [&](std::string_view q, std::size_t pos) {
      const std::size_t len = form_of(q).body.size();
      const std::size_t end = form_of(q).stem ? std::min(v.text.find(' ', pos + len), v.text.size()) : pos + len;
      if (!ended && end == v.at[k - 1].end) ended = std::string_view(v.text).substr(pos, end - pos);
    };
    for (const std::size_t r : {kCatchAllRow, kWeakRow}) each_place(*v.hay, ph::kMetrics[r].phrases, ends_at);
    each_place(*v.hay, ph::kLosingWords, ends_at);
    each_place(*v.hay, ph::kWinningWords, ends_at);
    if (ended) return ended;
  }
  return std::nullopt;
}

namespace {

// Before an instrument: the words that lead to it, set aside with it.
constexpr auto kInstrumentLeadWords = std::to_array<std::string_view>({
    "su", "sul", "sull", "sullo", "sulla", "sui", "sugli", "sulle", "on", "in", "of", "di", "del", "dell", "dello",
    "della", "dei", "degli", "delle", "for", "per", "con", "col", "with", "il", "lo", "la", "l", "i", "gli", "le",
    "the", "my", "mio", "mia", "miei", "mie"});

bool plain_side(std::string_view t) { return t == "short" || t == "shorts" || t == "long" || t == "longs"; }

}  // namespace

const Reading::TradesView& Reading::trades_view() const {
  namespace ph = phrases;
  if (trades_view_) return *trades_view_;
  TradesView& v = trades_view_.emplace();
  const std::size_t n = w.size();
  std::vector<bool> item(n, false), drop(n, false), side(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    if (symbol_mentions[k]) {
      for (std::size_t j = k; j < std::min(n, k + std::max<std::size_t>(symbol_mentions[k]->words, 1)); ++j) item[j] = true;
    }
    side[k] = plain_side(word(k)) && !negated[k] && !in_duration(w[k]);
  }
  // An instrument is set aside where it is said of the trades: after their
  // noun or side with the words that lead to it ("shorts on eth", "trade
  // short su eth"), or right beside them without ("losing eth shorts");
  // said of a verb ("lost on gold shorts") it stays, and so does what it parts.
  const auto of_trades = [&](std::size_t j) { return is_trade_noun(word(j)) || side[j]; };
  for (std::size_t k = 0; k < n; ++k) {
    if (!item[k] || (k > 0 && item[k - 1])) continue;
    std::size_t end = k;
    while (end < n && item[end] && (end == k || !symbol_mentions[end])) ++end;
    std::size_t lead = k;
    while (lead > 0 && !item[lead - 1] && word_in(word(lead - 1), kInstrumentLeadWords)) --lead;
    bool said_of = false;
    if (lead > 0) {
      const std::size_t before = lead - 1;
      // "trades on btc or eth": the next of a list goes with the first.
      const bool listed = word_in(word(before), ph::kListWords) && before > 0 && drop[before - 1];
      said_of = of_trades(before) || listed;
      if (listed) drop[before] = true;
    }
    if (lead == k && end < n && of_trades(end)) said_of = true;
    if (!said_of) continue;
    for (std::size_t j = lead; j < end; ++j) drop[j] = true;
  }
  // A side beside a noun of the trades says which; alone it is that noun.
  const auto kept_noun = [&](std::size_t k, int step) {
    for (std::size_t j = k; step < 0 ? j-- > 0 : ++j < n;) {
      if (drop[j] || side[j]) continue;
      return is_trade_noun(word(j));
    }
    return false;
  };
  std::vector<std::string_view> said;
  for (std::size_t k = 0; k < n; ++k) {
    if (drop[k]) continue;
    if (side[k]) {
      if (kept_noun(k, -1) || kept_noun(k, 1)) continue;
      said.push_back(word(k).ends_with('s') ? std::string_view("trades") : std::string_view("trade"));
    } else {
      said.push_back(word(k));
    }
    v.from.push_back(k);
  }
  v.text = " ";
  for (const std::string_view t : said) {
    v.at.push_back({v.text.size(), v.text.size() + t.size()});
    v.text += t;
    v.text += ' ';
  }
  v.hay.emplace(v.text);
  return v;
}

std::optional<std::string> Reading::said_in_view(phrases::Phrases list) const {
  const TradesView& v = trades_view();
  std::optional<std::string> found;
  std::size_t first_at = std::string::npos;
  each_place(*v.hay, list, [&](std::string_view p, std::size_t pos) {
    if (pos >= first_at) return;
    const Span hit{pos, pos + form_of(p).body.size()};
    std::optional<std::size_t> a, b;
    for (std::size_t i = 0; i < v.at.size(); ++i) {
      if (!hit.overlaps(v.at[i])) continue;
      if (!a) a = v.from[i];
      b = v.from[i];
    }
    if (!a) return;
    first_at = pos;
    // To the word's end: a stem ends inside it.
    found = std::string(std::string_view(words).substr(w[*a].begin, w[*b].end - w[*a].begin));
  });
  return found;
}

void Reading::use_in_view(phrases::Phrases list) {
  const TradesView& v = trades_view();
  std::vector<std::size_t> taken;
  each_place(*v.hay, list, [&](std::string_view p, std::size_t pos) {
    const Span hit{pos, pos + form_of(p).body.size()};
    for (std::size_t i = 0; i < v.at.size(); ++i) {
      if (hit.overlaps(v.at[i])) taken.push_back(v.from[i]);
    }
  });
  for (const std::size_t k : taken) use_words(k, 1);
}

bool Reading::trades_in_view() const {
  const TradesView& v = trades_view();
  for (std::size_t i = 0; i < v.at.size(); ++i) {
    if (is_trade_noun(v.word(i))) return true;
  }
  return false;
}

std::optional<Reading::Alternatives> Reading::alternatives() const {
  namespace ph = phrases;
  // The words that offer a choice between two items or set them against
  // each other.
  static constexpr auto kJoiners = std::to_array<std::string_view>({"o", "od", "oppure", "or", "vs", "contro"});
  // Said between an item and the joiner, or the joiner and the next item:
  // articles, prepositions and the items' own nouns ("il conto crypto o il
  // conto prop", "the london session or the new york one", "going long or
  // going short").
  static constexpr auto kBetween = std::to_array<std::string_view>({
      "a", "ad", "al", "alla", "allo", "ai", "agli", "alle", "all", "in", "nel", "nella", "nei", "nelle", "su", "sul",
      "sull", "sulla", "sui", "sugli", "sulle", "di", "del", "della", "dei", "degli", "delle", "dell", "il", "lo", "la",
      "l", "i", "gli", "le", "the", "my", "mio", "mia", "miei", "mie", "on", "of", "for", "per", "during", "durante",
      "conto", "account", "sessione", "session", "quella", "quello", "one", "trade", "trades", "posizioni",
      "positions", "lato", "side", "going"});
  struct Item {
    PlanGroupBy kind;
    std::size_t begin, end;  // word indices, end past the last
  };
  const std::size_t n = w.size();
  std::vector<Item> items;
  const auto end_of = [&](std::size_t pos, std::size_t len) {
    std::size_t e = word_at(pos);
    while (e < n && w[e].end <= pos + len) ++e;
    return e;
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (negated[k]) continue;
    if (symbol_mentions[k]) {
      items.push_back({PlanGroupBy::Symbol, k, std::min(n, k + std::max<std::size_t>(symbol_mentions[k]->words, 1))});
    }
    if (plain_side(word(k)) && !in_duration(w[k])) items.push_back({PlanGroupBy::Direction, k, k + 1});
  }
  // An account said in several of its words ("Crypto Futures", "Prop 100K")
  // is one item.
  for (std::size_t k = 0; k < n; ++k) {
    if (negated[k] || account_mentions[k].empty()) continue;
    std::size_t e = std::min(n, k + std::max<std::size_t>(account_words[k], 1));
    while (e < n && !negated[e] && std::ranges::any_of(account_mentions[e], [&](std::size_t a) {
             return std::ranges::find(account_mentions[k], a) != account_mentions[k].end();
           })) {
      e = std::min(n, e + std::max<std::size_t>(account_words[e], 1));
    }
    items.push_back({PlanGroupBy::Account, k, e});
    k = e - 1;
  }
  for (const auto& row : ph::kSessions) {
    each_place(in_words, row.phrases, [&](std::string_view p, std::size_t pos) {
      const std::size_t k = word_at(pos);
      if (k < n && !negated[k]) items.push_back({PlanGroupBy::Session, k, end_of(pos, form_of(p).body.size())});
    });
  }
  for (const ph::NamedDay* d : named_days) {
    each_place(in_words, d->phrases, [&](std::string_view, std::size_t pos) {
      const std::size_t k = word_at(pos);
      if (k < n) items.push_back({PlanGroupBy::Weekday, k, k + 1});
    });
  }
  // The longest reading of the words at each place: "new york hours", not "new york".
  std::ranges::sort(items, [](const Item& a, const Item& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::optional<Alternatives> found;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const Item& a = items[i];
    std::size_t b = i + 1;
    while (b < items.size() && items[b].begin < a.end) ++b;
    if (b >= items.size() || items[b].kind != a.kind) continue;
    std::optional<std::size_t> joiner;
    bool linked = true;
    for (std::size_t k = a.end; k < items[b].begin && linked; ++k) {
      if (!joiner && word_in(word(k), kJoiners)) {
        joiner = k;
      } else {
        linked = word_in(word(k), kBetween);
      }
    }
    if (!linked || !joiner) continue;
    const std::string pair(
        std::string_view(words).substr(w[a.begin].begin, w[items[b].end - 1].end - w[a.begin].begin));
    if (!found) found = Alternatives{a.kind, {}, pair, {}};
    // Two kinds each offered as a choice ("long o short su btc o eth").
    if (found->kind != a.kind) {
      if (found->second.empty()) found->second = pair;
      continue;
    }
    found->joiners.push_back(*joiner);
  }
  return found;
}

// The word that opens a clause said of the trades named just before it:
// "trades where", "operazioni dove", "trade in cui", "trades i", "trades
// that", "trade che". Its index (of the where word, or of the clause's
// first word), or none.
std::optional<std::size_t> Reading::trade_clause() const {
  static constexpr auto kOpeners = std::to_array<std::string_view>({"dove", "where", "che", "that", "which", "i"});
  static constexpr auto kLinks = std::to_array<std::string_view>({"in", "con", "su", "on"});
  static constexpr auto kRelatives = std::to_array<std::string_view>({"cui", "which", "quali"});
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (!is_trade_noun(word(k - 1))) continue;
    if (word_in(word(k), kOpeners)) return k;
    if (k + 1 < w.size() && word_in(word(k), kLinks) && word_in(word(k + 1), kRelatives)) return k;
  }
  return std::nullopt;
}

// A single best or worst trade said ("my best trade", "il trade
// migliore", "la peggiore operazione"): its words, as typed. The Italian
// "trade" is one trade only beside a singular adjective.
std::optional<std::string> Reading::one_best_trade() const {
  static constexpr auto kEnglish = std::to_array<std::string_view>({"best", "worst", "biggest", "largest", "top"});
  // A slip keeps the stem ("peggiorre"); the plural ends in i.
  const auto singular = [](std::string_view a) {
    return (a.starts_with("miglior") || a.starts_with("peggior")) && !a.ends_with('i');
  };
  for (std::size_t k = 0; k < w.size(); ++k) {
    const std::string_view t = word(k);
    const bool english = t == "trade" || t == "position";
    const bool italian = t == "trade" || t == "operazione" || t == "posizione";
    if (!english && !italian) continue;
    if (english && k > 0 && word_in(word(k - 1), kEnglish)) return std::string(word(k - 1)) + " " + std::string(t);
    if (!italian) continue;
    if (k + 1 < w.size() && singular(word(k + 1))) return std::string(t) + " " + std::string(word(k + 1));
    if (k > 0 && singular(word(k - 1))) return std::string(word(k - 1)) + " " + std::string(t);
  }
  return std::nullopt;
}

Step Reading::read_grouping() {
  namespace ph = phrases;
  auto group = first_row(in_words, ph::kGroups);
  // "long e short insieme": both sides summed are every trade, no ranking
  // by side unless asked in words of its own ("per direzione").
  const bool together = contains_any(in_words, ph::kTogetherWords);
  if (group == PlanGroupBy::Direction && both && together) {
    bool by_side = false;
    each_place(in_words, ph::kByDirection, [&](std::string_view p, std::size_t) {
      by_side = by_side || form_of(p).body.find("long") == std::string_view::npos;
    });
    if (!by_side) group.reset();
  }
  // Journal strategies, markets and winners or losers can only be the
  // groups of a ranking (or the strategies' trend): named as a restriction,
  // no plan holds them.
  const std::vector<std::string>& strategy_forms = strategy_texts(names.strategies);
  for (std::size_t i = 0; i < strategy_forms.size(); ++i) {
    const std::string& sn = strategy_forms[i];
    const std::string_view body = std::string_view(sn).substr(1, sn.size() >= 2 ? sn.size() - 2 : 0);
    if (body.size() >= 3 && in_words.contains(body) && group != PlanGroupBy::Strategy) {
      return refusal("non so ancora rispondere per la sola strategia " + quoted(names.strategies[i]));
    }
  }
  // Markets set against each other ("perpetual vs forex vs cfd, which has
  // the best expectancy") are ranked by market; the markets a ranking by
  // market compares are its rows.
  if (!group && markets_compared() && compared_in_words()) group = PlanGroupBy::Market;
  if (group == PlanGroupBy::Market) use(ph::kMarketWords);
  for (const std::string_view m : ph::kMarketWords) {
    const std::size_t pos = in_words.find(m);
    if (pos == std::string_view::npos || group == PlanGroupBy::Market) continue;
    const auto k = word_at(pos);
    if (k < w.size() && !account_mentions[k].empty()) continue;
    return refusal("non so ancora rispondere per il solo mercato " + quoted(m));
  }
  const bool by_size = !group && one_trade_by_size();
  const bool higher = (contains_any(in_words, ph::kHigherWords) && !metric_spans.empty() &&
                       (metric == PlanMetric::NetPnl || metric == PlanMetric::GrossPnl)) ||
                      by_size;
  if (higher) use(ph::kHigherWords);
  if (by_size) use(row(Row::Size).forms);
  const bool best = contains_any(in_words, ph::kBestWords) || higher;
  const bool worst = contains_any(in_words, ph::kWorstWords);
  // "best and worst trades", "il simbolo migliore e il peggiore": two lists
  // or two rankings. A span from one end to the other is one order, and
  // "top" beside a worst word is how many of the worst.
  if (worst && order_word(ph::kWorstWords)) {
    static constexpr auto kBestOnly = [] {
      std::array<std::string_view, ph::kBestWords.size() - 1> out{};
      std::size_t n = 0;
      for (const std::string_view b : ph::kBestWords) {
        if (b != "top") out[n++] = b;
      }
      return out;
    }();
    if (order_word(kBestOnly)) {
      const auto b = first_hit_body(in_words, kBestOnly);
      const auto v = first_hit_body(in_words, ph::kWorstWords);
      return refusal("chiedi una classifica alla volta: " + quoted(*b) + " e " + quoted(*v));
    }
  }
  // "the three worst shorts", "my two best longs": the sides' trades.
  // With groups named, the sides are the trades the groups are ranked on.
  // "i 5 peggiori", "best 5 on the crypto account": a count beside a best
  // or worst word, no figure and no group named, counts trades.
  const bool counted_list = count.has_value() && !metric && (contains_any(in_words, ph::kBestWords) || worst) &&
                            std::ranges::none_of(ph::kGroupNouns, [&](const auto& row) {
                              // One account named: "account" is its noun.
                              if (row.value == PlanGroupBy::Account && plan.accounts.size() == 1) return false;
                              return contains_any(in_words, row.phrases);
                            }) &&
                            std::ranges::none_of(ph::kGroups, [&](const auto& row) { return contains_any(in_words, row.phrases); });
  // The loss of "la perdita media peggiore" is the figure's own word, no
  // trade: the worst average loss ranks the groups.
  // So is the loss of the result spelt out ("profit and loss").
  bool trade_word = contains_any(in_words, ph::kTradeWords);
  if (trade_word) {
    trade_word = false;
    each_place(in_words, ph::kTradeWords, [&](std::string_view p, std::size_t pos) {
      const Span sp{pos, pos + form_of(p).body.size()};
      const auto k = word_at(pos);
      // Inside the figure's own phrase ("percentuale di vincita", "perdita
      // media") it names no trade.
      trade_word = trade_word || (std::ranges::none_of(metric_spans, [&](Span m) { return m.holds(sp); }) &&
                                  !spelt_result_loss(k));
    });
  }
  const bool trade = counted_list || trade_word ||
                     ((short_word || long_word) && (in_words.contains("shorts") || in_words.contains("longs")) &&
                      !grouping_asked());
  // "per ogni trade" asks for an average, not for each trade in turn.
  bool superlative = false;
  each_place(in_words, ph::kSuperlativeWords, [&](std::string_view p, std::size_t pos) {
    const Span sp{pos, pos + form_of(p).body.size()};
    superlative = superlative || (std::ranges::none_of(average_spans, [&](Span a) { return a.overlaps(sp); }) &&
                                  std::ranges::none_of(no_order, [&](Span n) { return n.overlaps(sp); }));
  });
  superlative = superlative || length_order;
  const bool money = !metric || *metric == PlanMetric::NetPnl || *metric == PlanMetric::GrossPnl ||
                     *metric == PlanMetric::Expectancy;
  const bool losing = money && losing_said(*this);
  // "the trades where i lost the most", "le operazioni dove ho guadagnato di
  // piu": a clause said of the trades, its where no place to rank.
  constexpr std::size_t kNoClause = std::string_view::npos;
  const std::size_t clause_at = money && superlative ? trade_clause().value_or(kNoClause) : kNoClause;
  const bool clause = clause_at != kNoClause;
  // A length read as the order ranks groups by the holding time of their trades.
  // A loss said with its size is one trade's, whatever slip its noun holds
  // ("la mia perdit piu grande").
  const bool trades_asked = (trade || (higher && losing)) && (best || worst || (superlative && (losing || clause))) &&
                            !length_order;
  const bool outcome_metric = metric && (*metric == PlanMetric::WinRate || *metric == PlanMetric::AvgWin ||
                                         *metric == PlanMetric::AvgLoss || *metric == PlanMetric::ProfitFactor);
  if (!trades_asked && !outcome_metric) {
    for (const std::string_view o : ph::kOutcomeWords) {
      if (in_words.contains(o)) return refusal("non so ancora rispondere per i soli trade " + quoted(o));
    }
    // With a side or an instrument between ("pnl dei trade short in perdita").
    if (const auto said = said_in_view(ph::kOutcomeWords)) {
      return refusal("non so ancora rispondere per i soli trade " + quoted(*said));
    }
  }
  if (outcome_metric) {
    use(ph::kOutcomeWords);
    use_in_view(ph::kOutcomeWords);
  }
  if (!group && !trades_asked && !named_days.empty()) group = PlanGroupBy::Weekday;
  if (!group && !trades_asked && superlative) {
    // With one account named, "conto" is that account's noun ("il dd più
    // profondo del conto crypto"), not accounts to compare; so is "session"
    // beside the one session named ("biggest drawdown in the london session").
    const bool one_account = plan.accounts.size() == 1 && excluded_accounts.empty();
    for (const auto& row : ph::kGroupNouns) {
      if (one_account && row.value == PlanGroupBy::Account) continue;
      if (plan.sessions.size() == 1 && row.value == PlanGroupBy::Session) continue;
      if (contains_any(in_words, row.phrases)) {
        group = row.value;
        break;
      }
    }
  }
  if (!group && both && !together) group = PlanGroupBy::Direction;
  // Two sessions, instruments or accounts set against each other ("di più a
  // New York o a Londra?") are ranked among themselves, not summed.
  // Two of anything a ranking groups by offered as the alternatives of a
  // choice ("btc or eth for profit factor", "asia o new york per win rate",
  // "il lunedì o il venerdì", "expectancy: long oppure short", "crypto o
  // prop") are set against each other over exactly those two, as "btc vs
  // eth" is; summed only when said so ("btc o eth insieme").
  const auto alt = !trades_asked && !together ? alternatives() : std::nullopt;
  // Two comparisons at once: no one ranking holds both.
  if (alt && !alt->second.empty()) {
    return refusal("chiedi un confronto alla volta: " + quoted(alt->said) + " e " + quoted(alt->second));
  }
  if (alt && (!group || group == alt->kind)) {
    bool two = false;
    switch (alt->kind) {
      case PlanGroupBy::Symbol: two = plan.symbols.size() > 1 && excluded_symbols.empty(); break;
      case PlanGroupBy::Session: two = plan.sessions.size() > 1; break;
      case PlanGroupBy::Account: two = plan.accounts.size() > 1 && excluded_accounts.empty(); break;
      case PlanGroupBy::Weekday: two = named_days.size() > 1; break;
      case PlanGroupBy::Direction: two = short_word && long_word; break;
      default: break;
    }
    if (two) {
      group = alt->kind;
      for (const std::size_t k : alt->joiners) use_words(k, 1);
    }
  }
  if (!group && superlative && !trades_asked) {
    if (plan.sessions.size() > 1) {
      group = PlanGroupBy::Session;
    } else if (plan.symbols.size() > 1 && excluded_symbols.empty()) {
      group = PlanGroupBy::Symbol;
    } else if (plan.accounts.size() > 1 && excluded_accounts.empty()) {
      group = PlanGroupBy::Account;
    }
  }
  // "dove lascio piu soldi", "where do i bleed the most": where the most
  // is made or lost, with no groups named, is among the instruments. A where
  // with no most says no groups to compare, and is refused by its word.
  // By the table: inside "where am i at" how it is going, else the groups
  // named, else with a most the instruments; refused by its word otherwise.
  if (!group) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (!word_in(word(k), ph::kWhereWords)) continue;
      if (clause_at == k) continue;
      const auto sense = decide(Row::Where, k);
      if (sense == Sense::HowItWent) continue;
      if (sense == Sense::RankInstruments && !trades_asked) {
        group = PlanGroupBy::Symbol;
        break;
      }
      return refusal("non so dire " + quoted(word(k)) + " senza sapere se per strumento, conto, sessione od orario");
    }
  }
  // The longest held is a ranking by the average holding time; alone ("my
  // longest trade") it asks for one trade's length, which no plan holds.
  if (metric == PlanMetric::AvgDuration) {
    std::optional<std::string_view> longest = first_hit_body(in_words, ph::kHeldLongest);
    if (longest && !length_order && (!group || !contains_any(in_words, ph::kDurationContext))) {
      return refusal("non so ancora rispondere per " + quoted(*longest));
    }
  }
  // "which symbol do I trade the most" (or "the least"): ranked by the
  // count of trades. Where it pays better to trade is the result, not the count.
  const bool pays = in_words.contains("conviene") || in_words.contains("convengono") || in_words.contains("meglio") ||
                    in_words.contains("better");
  bool fewest_trades = false;
  if (group && !metric && !pays) {
    const auto first_of = [&](ph::Phrases list) { return first_hit_body(in_words, list); };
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
    // "trades per session", "operazioni per simbolo": how many each holds.
    for (std::size_t k = 0; k < w.size() && !metric; ++k) {
      if (decide(Row::TradeHead, k) == Sense::TradesCounted) {
        metric = PlanMetric::TradeCount;
      }
    }
  }
  // "best trade per symbol", "which session had my worst trade", "il trade
  // migliore per simbolo": one trade of each group, or the group of one
  // trade, which no ranking of the groups' results answers.
  if (group && trade) {
    if (const auto one = one_best_trade()) {
      return refusal("non so ancora rispondere per " + quoted(*one) + " di ogni gruppo");
    }
  }
  if (group) {
    // A named weekday can only be a weekday ranking's row.
    if (!named_days.empty() && *group != PlanGroupBy::Weekday) return refuse();
    // Only strategies have a course over time: symbols or accounts that got
    // worse ("quale simbolo è peggiorato") ask what no ranking holds.
    static constexpr auto kWorseningStems = std::to_array<std::string_view>({
        "peggiora", "worsen", "deterior", "declin", "degrad"});
    if (*group != PlanGroupBy::Strategy) {
      for (std::size_t k = 0; k < w.size(); ++k) {
        const std::string_view t = word(k);
        if (std::ranges::any_of(kWorseningStems, [&](std::string_view stem) { return t.starts_with(stem); })) {
          return refusal("non so ancora rispondere per " + quoted(t));
        }
      }
    }
    plan.intent = QueryIntent::Ranking;
    plan.metric = metric.value_or(PlanMetric::NetPnl);
    plan.group_by = group;
    // "quale ha fatto di più, il crypto o il prop?": every account of the
    // view named is the accounts compared, no restriction.
    const auto named = [&](const std::string& a) { return std::ranges::find(plan.accounts, a) != plan.accounts.end(); };
    if (*group == PlanGroupBy::Account && excluded_accounts.empty() && !names.accounts.empty() &&
        plan.accounts.size() == names.accounts.size() && std::ranges::all_of(names.accounts, named)) {
      plan.accounts.clear();
    }
    // A loss ranks by its size, its largest first unless the smallest is
    // asked: the average loss and the drawdown are ranked by their size, so
    // the largest is the first of desc; a result said as a loss keeps its
    // sign, so the largest loss is its lowest value.
    const bool loss_size = plan.metric == PlanMetric::AvgLoss || plan.metric == PlanMetric::MaxDrawdown;
    const auto first_at = [&](ph::Phrases list) {
      std::size_t at = std::string_view::npos;
      each_place(in_words, list, [&](std::string_view, std::size_t pos) { at = std::min(at, pos); });
      return at;
    };
    const bool smallest_loss = (loss_size || losing) &&
                               (order_word(kSmallLossWords) || order_word(ph::kLeastWords) ||
                                (loss_size && first_at(kBestOfLoss) < first_at(kWorstOfLoss)));
    // A slip in "peggiore" keeps its stem ("peggiorre") and its order; the
    // verb of worsening ("peggiorato") orders nothing.
    static constexpr auto kWorstStem = std::to_array<std::string_view>({"peggior*"});
    static constexpr auto kWorseningVerb = std::to_array<std::string_view>({"peggiora*", "peggioramento"});
    const bool worst_slip = order_word(kWorstStem) && !contains_any(in_words, kWorseningVerb);
    const bool asc = fewest_trades || (loss_size ? smallest_loss
                                       : losing  ? !smallest_loss
                                                 : order_word(ph::kAscendingWords) || worst_slip);
    plan.order = asc ? SortOrder::Asc : SortOrder::Desc;
    use_order_spans();
    if (plan.metric == PlanMetric::AvgDuration && duration_order) plan.order = *duration_order;
    plan.limit = count ? *count : contains_any(in_words, ph::kSingularWords) ? 1u : 10u;
    // "di solito quanto faccio il giovedi": the usual Thursday, a day's
    // average no figure holds; "in media a trade" is the expectancy.
    static constexpr auto kUsual = std::to_array<std::string_view>({
        "di solito", "solitamente", "normalmente", "in genere", "tipicamente", "usually", "typically", "normally"});
    if (named_days.size() == 1 && plan.metric == PlanMetric::Expectancy && word_in(average_phrase, kUsual) &&
        !contains_any(in_words, ph::kTradeWords)) {
      return refusal("non so ancora rispondere per " + quoted(average_phrase));
    }
    if (named_days.size() == 1) {
      // Every day listed, the named one in the sentence.
      plan.named_weekday = named_days.front()->day;
      plan.order = SortOrder::Desc;
      plan.limit = 7;
    }
    // Days set against each other are those days' rows alone (the days in
    // the table's order, Monday first).
    if (named_days.size() > 1) {
      for (const ph::NamedDay* d : named_days) plan.weekdays.push_back(d->day);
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
  if (!named_days.empty()) return refuse();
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
    // "from best to worst": a span's order is its first end's.
    plan.order = (worst && order_word(ph::kWorstWords)) || losing ? SortOrder::Asc : SortOrder::Desc;
    // "my smallest loss", "i trade dove ho perso di meno": the losing trades
    // nearest zero, which no list holds (listed from the top, the trades are
    // the winners): refused by the word, never answered with the largest.
    if (plan.order == SortOrder::Asc && (order_word(kSmallLossWords) || order_word(ph::kLeastWords))) {
      // Named as said: a stem's whole word ("minori").
      std::size_t at = std::string_view::npos, len = 0;
      for (const ph::Phrases list : {ph::Phrases(kSmallLossWords), ph::Phrases(ph::kLeastWords)}) {
        each_first_hit(in_words, list, [&](std::string_view p, std::size_t pos) {
          if (pos < at) at = pos, len = form_of(p).body.size();
          return false;
        });
      }
      const std::size_t end = std::min(words.find(' ', at + len), words.size());
      return refusal("non so ancora rispondere per " + quoted(std::string_view(words).substr(at, end - at)));
    }
    use_order_spans();
    // One trade asked for ("la peggiore operazione", "my best trade").
    const bool one = !contains_any(in_words, ph::kManyTradeWords) &&
                     (contains_any(in_words, ph::kOneTradeWords) ||
                      (in_words.contains("trade") &&
                       (contains_any(in_words, ph::kEnglishBestWorst) || contains_any(in_words, ph::kSingularWords))));
    // A loss with a singular size and no noun of trades read is one loss.
    static constexpr auto kOneSize = std::to_array<std::string_view>({
        "piu alto", "piu alta", "piu grande", "piu grosso", "piu grossa", "highest"});
    const bool one_loss = higher && losing && !trade && contains_any(in_words, kOneSize);
    plan.limit = count.value_or(one || one_loss ? 1u : 10u);
    if (clause) use_words(clause_at, 1);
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
  return std::nullopt;
}

}  // namespace kavro::intel::reading
