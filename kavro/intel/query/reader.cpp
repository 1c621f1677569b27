// The reader's plan of work: the question read step by step (the steps
// are listed in reading.hpp), a follow-up told apart before any step, and
// the accounting of the words each step read, by which a question with a
// word no step placed is refused rather than answered for another one.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/intel/query/numbers.hpp"

namespace kavro::intel {
namespace reading {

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

// "previous calendar month", "il mese solare scorso": the calendar's word
// beside a period's noun says what the period already is, and is dropped
// before anything is read.
std::string without_calendar_words(std::string text) {
  namespace ph = phrases;
  if (text.find("calendar") == std::string::npos && text.find("solar") == std::string::npos) return text;
  for (const std::string_view q : ph::kCalendarWords) {
    for (std::size_t pos = find_phrase(text, form_of(q)); pos != std::string::npos;
         pos = find_phrase(text, form_of(q), pos + 1)) {
      const std::size_t end = pos + q.size();
      const auto before = word_before_span(text, pos);
      const auto after = word_after_span(text, end);
      const bool beside = (before && word_in(span_text(text, *before), ph::kCalendarNouns)) ||
                          (after && word_in(span_text(text, *after), ph::kCalendarNouns));
      if (!beside) continue;
      text.erase(pos, end - pos + 1);
      pos = pos > 0 ? pos - 1 : 0;
    }
  }
  return text;
}

}  // namespace

// A refusal that says why before the fixed examples.
NotUnderstood refusal(std::string_view why) {
  NotUnderstood n = not_understood();
  n.message_it = "Non ho capito la domanda: " + std::string(why) +
                 std::string(phrases::kNotUnderstoodIt.substr(phrases::kNotUnderstoodIt.find('.')));
  return n;
}

NotUnderstood follow_up_refusal() { return refusal(kContinuationIt); }

bool is_cost_word(std::string_view w) {
  return w.starts_with("commis") || w == "fee" || w == "fees" || w == "costi" || w == "costo" || w == "costs" ||
         w == "cost" || w == "spese" || w == "spesa" || w == "funding" || w == "swap" || w == "swaps" || w == "oneri";
}

bool is_cost_part(std::string_view w) { return w == "funding" || w == "swap" || w == "swaps"; }

// A slip keeps the stem ("posizionii", "positionss").
bool is_trade_noun(std::string_view w) {
  return w == "trade" || w == "trades" || w.starts_with("position") || w.starts_with("operazion") ||
         w.starts_with("posizion");
}

namespace {

// Whether a filler at `pos` in `text` carries nothing there (its row in
// the filler table says where).
bool filler_idle(std::string_view text, std::size_t pos, const Filler& f) {
  namespace ph = phrases;
  const auto next = word_after_span(text, pos + form_of(f.form).body.size());
  const std::string_view after = next ? span_text(text, *next) : std::string_view{};
  switch (f.where) {
    case FillerWhere::Anywhere:
      return true;
    case FillerWhere::BeforeExclusion:
      return !after.empty() && word_in(after, ph::kNegationWords) && !word_in(after, ph::kWeakNegationWords);
    case FillerWhere::NotBeforeOf:
      return !word_in(after, std::to_array<std::string_view>({"di", "del", "della", "dello", "dell", "dei",
                                                             "degli", "delle", "of"}));
    case FillerWhere::AfterWord:
      return word_before_span(text, pos).has_value();
    case FillerWhere::AfterHow: {
      const std::string_view before = text.substr(0, pos);
      return contains(before, "how") || contains(before, "hows");
    }
    case FillerWhere::CostsNamedWhole:
      return std::ranges::any_of(kCostForms, [&](std::string_view c) {
        return !is_cost_part(c) && contains(text, c);
      });
  }
  return false;
}

// A filler that is a form of a row of the ambiguity table is that row's to read.
bool row_form(std::string_view w) {
  return std::ranges::any_of(kAmbiguous, [&](const AmbiguousWord& r) {
    return std::ranges::find(r.forms, w) != r.forms.end();
  });
}

}  // namespace

Reading::Reading(std::string_view q, std::string_view n, const KnownNames& ns, std::optional<core::NaiveDate> t,
                 std::vector<std::string>& u)
    : question(q), norm(n), names(ns), today(t), unread(u), padded(" " + std::string(n) + " "),
      words(without_calendar_words(with_short_slips_read(vocabulary_text(padded)))), in_words(words) {
  // Room for what a question commonly accounts for, grown at once rather
  // than doubling from one.
  used.reserve(32);
  pending.reserve(48);
}

void Reading::normalise() {
  namespace ph = phrases;
  only_start = word_in(norm.substr(0, norm.find(' ')), ph::kOnlyStarts);
  // The longest first: "fino ad oggi" whole, not its "ad oggi".
  static const std::vector<std::string_view> neutral_longest = [] {
    std::vector<std::string_view> v(ph::kNeutral.begin(), ph::kNeutral.end());
    std::ranges::stable_sort(v, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return v;
  }();
  for (const std::string_view p : neutral_longest) {
    if (!in_words.may_start(p.front()) || !in_words.contains(p)) continue;
    // "per ora del giorno" is the hour of the day, not "for now".
    if (p == "per ora" && in_words.contains("per ora del giorno")) continue;
    // "numero di trade per ora", "operazioni per ora": right after the
    // trades it is by the hour, so also past the instrument they are on
    // ("le operazioni sull oro per ora"); after a verb ("quanti ne ho fatti
    // per ora") so far. Right after a figure ("pnl per ora") it is either:
    // refused by name, however the figure is spelt ("pnl", "P&L", "p l").
    if (p == "per ora") {
      static constexpr auto kTrades = std::to_array<std::string_view>({"trade", "trades", "operazioni", "posizioni"});
      static constexpr auto kOn = std::to_array<std::string_view>({"su", "sul", "sull", "sullo", "sulla", "on", "in"});
      std::array<std::string_view, 3> back{};
      const std::size_t first = in_words.find(p);
      std::size_t at = first;
      for (std::string_view& b : back) {
        const auto sp = word_before_span(words, at);
        if (!sp) break;
        b = span_text(words, *sp);
        at = sp->begin;
      }
      if (word_in(back[0], kTrades) || (word_in(back[1], kOn) && word_in(back[2], kTrades))) continue;
      if (const auto before = word_before_span(words, first); before && figure_ends_at(before->end)) undecided = p;
    }
    // "long o in short" names the short side, not "in short" (in brief).
    if (p == "in short") {
      const std::size_t at = in_words.find(p);
      const auto before = word_before_span(words, at);
      if (before && word_in(span_text(words, *before), ph::kListWords)) continue;
    }
    blank_phrase(words, p);
  }
  // Two accounts in the view: "both accounts" are all of them, which is no
  // restriction; with another number they name no set and stay unread.
  // Beside a where, a which, a superlative or a word of comparing they may
  // be the accounts compared ("where do i lose most across both accounts",
  // "both accounts side by side"): unread too.
  // Looked for only when a word of "both" is there, before the phrases are read.
  const bool both_said = in_words.contains("both") || in_words.contains("entrambi") ||
                         in_words.contains("due") || in_words.contains("ambedue");
  if (both_said && names.accounts.size() == 2 && names.accounts[0] != names.accounts[1] &&
      !contains_any(in_words, ph::kWhereWords) && !contains_any(in_words, ph::kSingularWords) &&
      !contains_any(in_words, ph::kSuperlativeWords) && !contains_any(in_words, ph::kBestWords) &&
      !contains_any(in_words, ph::kWorstWords) && !contains_any(in_words, ph::kAccountsCompared)) {
    for (const std::string_view p : ph::kBothAccounts) {
      if (in_words.may_start(p.front()) && in_words.contains(p)) blank_phrase(words, p);
    }
  }
  for (const Filler& f : kFillers) {
    if (!in_words.may_start(f.form.front()) || !in_words.contains(f.form) || row_form(f.form)) continue;
    const PhraseForm pf = form_of(f.form);
    for (std::size_t pos = find_phrase(words, pf); pos != std::string::npos; pos = find_phrase(words, pf, pos + 1)) {
      if (filler_idle(words, pos, f)) std::fill_n(words.begin() + static_cast<std::ptrdiff_t>(pos), pf.body.size(), ' ');
    }
  }
  for (const std::string_view p : ph::kGreetings) {
    if (!in_words.may_start(p.front()) || !in_words.contains(p)) continue;
    greeted = true;
    blank_phrase(words, p);
  }
  in_words.read_phrases();
  period_text = words;
  bool weekday_phrase = false;
  for (const std::string_view p : ph::kWeekdayPhrases) {
    if (in_words.contains(p)) {
      blank_phrase(period_text, p);
      weekday_phrase = true;
    }
  }
  if (weekday_phrase) own_period.emplace(period_text);
  if (own_period) own_period->read_phrases();
  in_period = own_period ? &*own_period : &in_words;
  count_text = period_text;
  // The words stay as they are from here on: split once, for every step.
  w = words_of(words);
}

// Whether a phrase of a figure (any of its spellings, the words of how
// things went aside) ends where the word ending at `end` does.
bool Reading::figure_ends_at(std::size_t end) const {
  namespace ph = phrases;
  for (std::size_t r = 0; r < kWeakRow; ++r) {
    for (const std::string_view q : ph::kMetrics[r].phrases) {
      const PhraseForm f = form_of(q);
      if (f.body.size() > end) continue;
      for (std::size_t pos = find_phrase(words, f); pos != std::string::npos && pos < end; pos = find_phrase(words, f, pos + 1)) {
        const std::size_t hit_end = f.stem ? std::min(words.find(' ', pos + f.body.size()), words.size()) : pos + f.body.size();
        if (hit_end == end) return true;
      }
    }
  }
  return false;
}

void Reading::blank_count(Span sp) {
  std::fill(count_text.begin() + static_cast<std::ptrdiff_t>(sp.begin),
            count_text.begin() + static_cast<std::ptrdiff_t>(sp.end), ' ');
}

void Reading::cover(phrases::Phrases list) {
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
}

void Reading::take_scope_words() {
  namespace ph = phrases;
  for (const Span sp : placed) use_span(sp);
  if (!plan.sessions.empty()) {
    for (const auto& row : ph::kSessions) use(row.phrases);
  }
  for (const ph::NamedDay* d : named_days) use(d->phrases);
  // "anche", "invece" opening a whole question add nothing to it.
  if (!w.empty() && (word(0) == "anche" || word(0) == "invece")) use_words(0, 1);
}

// The words left once everything read is set aside; the question is
// answered only when none is left that could mean something.
std::vector<std::size_t> Reading::unaccounted_at(std::optional<std::uint32_t> number, bool percent) {
  namespace ph = phrases;
  const auto open = [&](std::size_t k) {
    if (std::ranges::any_of(used, [&](Span sp) { return sp.overlaps(w[k]); })) return false;
    const std::string_view t = word(k);
    if (std::ranges::binary_search(ph::kMeaningless, t)) return false;
    const auto all_digits = [](std::string_view d) {
      return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (number && all_digits(t) && read_number(t) == number) return false;
    if (percent && (t == "%" || (t.size() > 1 && t.back() == '%' && all_digits(t.substr(0, t.size() - 1))) ||
                    (all_digits(t) && k + 1 < w.size() &&
                     (word(k + 1) == "%" || word(k + 1) == "percent" || word(k + 1) == "percento" ||
                      (word(k + 1) == "per" && k + 2 < w.size() && word(k + 2) == "cento"))))) {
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
}

std::vector<std::string> Reading::word_texts(const std::vector<std::size_t>& left) const {
  namespace ph = phrases;
  std::vector<std::string> named;
  for (const std::size_t k : left) {
    if (std::ranges::find(named, word(k)) == named.end()) named.emplace_back(word(k));
  }
  return named;
}

// A word of another figure left over: two figures asked at once are
// refused, not answered for the first.
std::optional<NotUnderstood> Reading::second_metric(const std::vector<std::size_t>& left) const {
  namespace ph = phrases;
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
}

ParsedQuestion Reading::finish(QueryPlan&& done, std::optional<std::uint32_t> number, bool percent) {
  namespace ph = phrases;
  // "quanto ho fatto su sol e qual e il mio trade migliore", "pnl on eth and
  // what's my best trade": a question word after a conjunction opens a
  // second question, which one plan never answers with the first. The
  // trend asked both ways ("quali migliorano e quali peggiorano") is one
  // question, as "better or worse" is.
  if (done.intent != QueryIntent::StrategyTrend) {
    static constexpr auto kJoins = std::to_array<std::string_view>({"and", "e", "ed", "poi", "then"});
    static constexpr auto kAsking = std::to_array<std::string_view>(
        {"come", "dove", "how", "hows", "perche", "qual", "quale", "quali", "quand", "quando", "quanta", "quante",
         "quanti", "quanto", "what", "whats", "when", "where", "which", "who", "why"});
    for (std::size_t k = 1; k + 1 < w.size(); ++k) {
      if (std::ranges::binary_search(kJoins, word(k)) && std::ranges::binary_search(kAsking, word(k + 1))) {
        return refusal("chiedi una cosa alla volta: " + quoted(std::string(word(k)) + " " + std::string(word(k + 1))) +
                       " apre un'altra domanda");
      }
    }
  }
  // "how is my usdjpy position", "la mia posizione su eurusd", "how's my eth
  // long trade": one trade of the trader's own, a possessive before it with
  // only instruments, a side or "open" between, most often one still open,
  // which no figure of the closed trades answers. Not when the noun is part
  // of a measure ("my trade count"), nor "my trades" (the trades), "il mio
  // trade migliore" (a list of one) or a trade on average (the trades).
  if (done.intent == QueryIntent::Metric && !contains_any(in_words, ph::kAverageWords)) {
    static constexpr auto kOneTradeNouns =
        std::to_array<std::string_view>({"deal", "operazione", "position", "posizione", "trade"});
    static constexpr auto kBetween = std::to_array<std::string_view>({"aperta", "aperto", "long", "open", "short"});
    for (std::size_t k = 1; k < w.size(); ++k) {
      // A slip keeps the Italian stem ("operazion", "posizionee"); the
      // plural is the trades.
      const std::string_view n = word(k);
      const bool stem = (n.starts_with("operazion") || n.starts_with("posizion")) && !n.ends_with('i');
      if (!stem && !std::ranges::binary_search(kOneTradeNouns, n)) continue;
      if (std::ranges::any_of(metric_spans, [&](Span m) { return m.overlaps(w[k]); })) continue;
      std::size_t j = k - 1;
      while (j > 0 && (symbol_mentions[j] || std::ranges::binary_search(kBetween, word(j)))) --j;
      if (word(j) == "my" || word(j) == "mia" || word(j) == "mio") {
        unread = {std::string(word(k))};
        return not_understood(unread);
      }
    }
  }
  use(ph::kTradeWords);
  use(ph::kClosedWords);
  if (done.metric) {
    switch (*done.metric) {
      case PlanMetric::Fees: use(ph::kFeeContext); break;
      case PlanMetric::MaxDrawdown: use(ph::kDrawdownContext); break;
      // "how often do i close green": the rate's own words.
      case PlanMetric::WinRate: use(ph::kRateWords); break;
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
  use(ph::kApologies);
  use(ph::kWholeStatement);
  if (!done.symbols.empty()) use(ph::kSymbolNouns);
  // Several named and summed, not compared; both sides summed ("long e
  // short insieme") are every trade.
  if (done.intent == QueryIntent::Metric &&
      (done.symbols.size() > 1 || done.accounts.size() > 1 || done.sessions.size() > 1 || both)) {
    use(ph::kTogetherWords);
  }
  if (!done.sessions.empty()) use(ph::kSessionNouns);
  if (done.direction) use(ph::kDirectionNouns);
  const std::vector<std::size_t> left = unaccounted_at(number, percent);
  if (left.empty()) return std::move(done);
  if (auto two = second_metric(left)) return std::move(*two);
  unread = word_texts(left);
  return not_understood(unread);
}

// A refusal for words no plan holds names the unread words as well.
// Every word the vocabulary knows counts as read: a refusal names only
// the words no table holds beside the ones it gives as its reason.
std::vector<std::string> Reading::unknown_words() {
  namespace ph = phrases;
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
}

// "quella settimana", "that month": a period the question before named.
bool Reading::leans_on_period_before() const {
  namespace ph = phrases;
  for (std::size_t k = 0; k + 1 < w.size(); ++k) {
    if (word_in(word(k), ph::kThatWords) && word_in(word(k + 1), ph::kThatPeriods)) {
      return true;
    }
  }
  return false;
}

// "perche?", "why is that": a why with nothing it is about.
bool Reading::only_why() const {
  namespace ph = phrases;
  // Without a why there is nothing to lean on.
  if (!in_words.contains("perche") && !in_words.contains("why") && !in_words.contains("mai")) return false;
  bool why = false;
  for (const Span sp : w) {
    const std::string_view t = span_text(words, sp);
    if (t == "perche" || t == "why" || t == "mai") {
      why = true;
    } else if (!word_in(t, ph::kWhyWords) && !std::ranges::binary_search(ph::kMeaningless, t)) {
      return false;
    }
  }
  return why;
}

NotUnderstood Reading::refuse() {
  namespace ph = phrases;
  unread = unknown_words();
  for (std::string left_word : unread) {
    if (std::ranges::find(unusable, left_word) == unusable.end()) unusable.push_back(std::move(left_word));
  }
  return refuse_named();
}

ParsedQuestion Reading::read_unplaced() {
  namespace ph = phrases;
  if (only_start) return follow_up_refusal();
  const std::vector<std::string> unknown = unknown_words();
  unread = unknown;
  if (!unknown.empty()) return not_understood(unknown);
  // Only scope, in a few words ("anche su btc?", "invece questo mese?"):
  // the question leans on the one before it.
  const bool leans = !w.empty() && (word_in(word(0), ph::kContinuationEnds) || word_in(word(w.size() - 1), ph::kContinuationEnds));
  if (leans && w.size() <= 5 && (plan.period || !plan.symbols.empty() || !plan.accounts.empty() || !plan.sessions.empty() ||
                                 plan.direction)) {
    return follow_up_refusal();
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
  // Only words that carry nothing alone beside the scope ("how was november",
  // "a dicembre come sto"): those words are named, the scope read is not.
  if (content.empty()) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (word_in(word(k), ph::kFillerWords) || symbol_mentions[k] || !account_mentions[k].empty() || negated[k] ||
          std::ranges::any_of(placed, [&](Span sp) { return sp.overlaps(w[k]); })) {
        continue;
      }
      content += (content.empty() ? "" : " ") + std::string(word(k));
    }
    if (content.empty() || !std::ranges::any_of(placed, [](Span) { return true; })) return not_understood();
  }
  return refusal("non trovo quale misura chiedi in " + quoted(content));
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
    return follow_up_refusal();
  }
  Reading r(question, norm, names, today, unread);
  // Normalise.
  r.normalise();
  if (!r.undecided.empty()) return refusal("non so ancora rispondere per " + quoted(r.undecided));
  if (r.leans_on_period_before() || r.only_why()) return follow_up_refusal();
  // Periods and spans.
  r.read_periods();
  r.read_unusable_words();
  // Scope: sessions, symbols and accounts, exclusions, sides.
  r.read_sessions();
  r.read_names();
  r.read_day_spans();
  r.take_scope_words();
  if (Step s = r.read_exclusions()) return std::move(*s);
  if (Step s = r.choose_names()) return std::move(*s);
  if (Step s = r.read_sides()) return std::move(*s);
  // Measure, grouping and order.
  r.read_count();
  if (Step s = r.read_whole_questions()) return std::move(*s);
  if (Step s = r.read_measure()) return std::move(*s);
  if (Step s = r.read_grouping()) return std::move(*s);
  // What is left unplaced.
  return r.read_unplaced();
}

}  // namespace reading

NotUnderstood asked_as_follow_up() { return reading::follow_up_refusal(); }

}  // namespace kavro::intel
