// Periods and spans: the day count, the named periods (and, with the date
// of today, the current or previous month or year named), spans from a
// period to now, and the words of a time no plan can hold.
#include "kavro/intel/query/reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/intel/query/numbers.hpp"

namespace kavro::intel::reading {
namespace {

// A count said in figures or in a word ("7", "sette", "five").
bool is_count_word(std::string_view t) {
  return (!t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; })) || number_word(t).has_value();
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

// The month a word names (1 to 12), from the names no plan holds alone.
std::optional<int> month_named(std::string_view word) {
  namespace ph = phrases;
  if (word == "may") return std::nullopt;  // mostly the verb
  for (std::size_t m = 0; m < 12; ++m) {
    if (word_in(word, ph::kUnusable[m])) return static_cast<int>(m) + 1;
  }
  return std::nullopt;
}

// The trade nouns before which "lifetime" is a trade's length.
constexpr auto kLifetimeOf = std::to_array<std::string_view>({
    "trade", "trades", "operazione", "operazioni", "position", "positions", "average", "avg", "mean"});

// Whether the start ending at `end` is the start of what follows it ("dal
// primo giorno del mese", "since the start of the year", "da inizio dicembre").
bool start_of_what_follows(std::string_view text, std::size_t end) {
  namespace ph = phrases;
  const auto next = word_after_span(text, end);
  if (!next) return false;
  const std::string_view w = span_text(text, *next);
  return word_in(w, ph::kStartOf) || word_in(w, ph::kPeriodNouns) || word_in(w, ph::kCalendarNouns) ||
         month_named(w).has_value();
}

// "since I started", "dall inizio", "fin dal primo giorno", "from day one",
// "lifetime pnl": the whole history, said as a span from its start to now.
// A start with no lead before it, or the start of what follows, is none.
std::vector<Span> history_spans(std::string_view text, const Haystack& in) {
  namespace ph = phrases;
  std::vector<Span> out;
  // Most questions hold no lead: the starts are then not sought.
  const bool led = std::ranges::any_of(ph::kHistoryLeads, [&](std::string_view l) { return in.contains(l); });
  for (const std::string_view p : led ? ph::Phrases(ph::kHistoryStarts) : ph::Phrases()) {
    for (std::size_t pos = in.find(p); pos != std::string_view::npos; pos = in.find(p, pos + 1)) {
      Span sp{pos, pos + p.size()};
      const auto lead = word_before_span(text, sp.begin);
      if (!lead || !word_in(span_text(text, *lead), ph::kHistoryLeads)) continue;
      sp.begin = lead->begin;
      if (const auto stress = word_before_span(text, sp.begin);
          stress && word_in(span_text(text, *stress), ph::kHistoryLeadStress)) {
        sp.begin = stress->begin;
      }
      for (const std::string_view o : ph::kHistoryObjects) {
        const std::string_view rest = text.substr(std::min(sp.end + 1, text.size()));
        if (rest.starts_with(o) && (rest.size() == o.size() || rest[o.size()] == ' ')) {
          sp.end += 1 + o.size();
          break;
        }
      }
      if (start_of_what_follows(text, sp.end)) continue;
      out.push_back(sp);
    }
  }
  for (const std::string_view p : ph::kHistoryAlone) {
    for (std::size_t pos = in.find(p); pos != std::string_view::npos; pos = in.find(p, pos + 1)) {
      const Span sp{pos, pos + p.size()};
      const auto before = word_before_span(text, sp.begin);
      if (before && word_in(span_text(text, *before), kLifetimeOf)) continue;
      if (start_of_what_follows(text, sp.end)) continue;
      out.push_back(sp);
    }
  }
  return out;
}

}  // namespace

// "dal 1 del mese", "since the 1st", "dal primo dicembre a oggi", "since
// december 1st", "dall inizio di dicembre": from the first day of a month to now. Of the current
// month it is this month, of January this year; from another month's
// first day it is no period a plan holds, and is refused by its words.
void Reading::read_first_days(std::vector<std::pair<PlanPeriodKind, Span>>& hits) {
  namespace ph = phrases;
  const std::string_view pt = period_text;
  const std::vector<Span> pw = words_of(pt);
  const auto text = [&](std::size_t k) { return span_text(pt, pw[k]); };
  const auto first_day = [&](std::size_t k) {
    return k < pw.size() && word_in(text(k), ph::kFirstDayWords);
  };
  const auto article = [&](std::size_t k) { return k < pw.size() && word_in(text(k), ph::kFirstDayArticles); };
  for (std::size_t k = 0; k < pw.size(); ++k) {
    if (!word_in(text(k), ph::kFromWords)) continue;
    std::size_t j = k + 1;
    if (article(j)) ++j;
    std::optional<int> month;
    std::size_t end = j;
    if (first_day(j)) {
      end = j + 1;
      std::size_t m = end;
      if (m < pw.size() && word_in(text(m), ph::kFirstDayOf)) ++m;
      if (m < pw.size()) {
        if (const auto named = month_named(text(m))) {
          month = named;
          end = m + 1;
        } else if (m > end) {
          // "of the month": the current month's words read it; "of last
          // month" is a span from a past period, read as spans are.
          continue;
        }
      }
      // Alone, only an ordinal says a day ("since the 1st"): "from the
      // first trade", "dal 1" say no day of a month.
      if (!month && !word_in(text(j), ph::kFirstDayOrdinals)) continue;
    } else if (j < pw.size() && word_in(text(j), ph::kMonthStarts)) {
      // "dall inizio di dicembre", "since the beginning of december": the
      // start of a month is its first day.
      std::size_t m = j + 1;
      while (m < pw.size() && (word_in(text(m), ph::kFirstDayOf) || article(m))) ++m;
      if (m >= pw.size()) continue;
      month = month_named(text(m));
      if (!month) continue;
      end = m + 1;
    } else if (j < pw.size()) {
      month = month_named(text(j));
      if (!month || !first_day(j + 1)) continue;
      end = j + 2;
    } else {
      continue;
    }
    Span sp{pw[k].begin, pw[end - 1].end};
    bool this_year_named = true;
    if (month && end < pw.size() && all_digits(text(end)) && text(end).size() == 4) {
      this_year_named = today && text(end) == std::to_string(today->year);
      sp.end = pw[end].end;
    }
    if (!month || (today && this_year_named && *month == today->month)) {
      hits.emplace_back(PlanPeriodKind::ThisMonth, sp);
    } else if (today && this_year_named && *month == 1) {
      hits.emplace_back(PlanPeriodKind::ThisYear, sp);
    } else {
      unusable.push_back(trimmed(span_text(pt, sp)));
      placed.push_back(sp);
      blank_count(sp);
    }
  }
}

// "top 3 hours", "the worst 5 days": a bare count (no "ultimi", "last")
// right after the word of a list's order counts what the list holds; so
// does one between an article and the groups' noun that the order word
// follows ("le 2 ore peggiori"), where a length would take no article.
bool Reading::list_count_at(std::size_t begin, std::size_t end) const {
  static constexpr auto kOrderWords = std::to_array<std::string_view>({
      "top", "best", "worst", "biggest", "largest", "migliori", "peggiori"});
  static constexpr auto kArticles = std::to_array<std::string_view>({"le", "i", "gli", "the", "my", "miei", "mie"});
  if (begin >= period_text.size() || period_text[begin] < '0' || period_text[begin] > '9') return false;
  const auto before = word_before_span(period_text, begin);
  if (!before) return false;
  if (word_in(span_text(period_text, *before), kOrderWords)) return true;
  const auto after = word_after_span(period_text, end);
  return word_in(span_text(period_text, *before), kArticles) && after &&
         word_in(span_text(period_text, *after), kOrderWords);
}

// "sempre" after a verb of how trades end ("perdo sempre", "chiudo sempre")
// or before how they end ("sempre in perdita") is "always", not the whole history.
bool Reading::sempre_is_always(Span sp) const {
  static constexpr auto kVerbs = std::to_array<std::string_view>({
      "perdo", "perdi", "perde", "perdono", "vinco", "vinci", "vince", "vincono", "guadagno", "chiudo", "chiude",
      "chiudono", "sbaglio", "faccio", "finisco", "finisce", "finiscono", "entro", "esco", "vado", "va", "vanno",
      "sono", "sto", "resto", "opero", "trado", "prendo", "lascio", "brucio", "rimango", "stanno"});
  static constexpr auto kEnds = std::to_array<std::string_view>({
      "perdita", "profitto", "rosso", "verde", "gain", "loss", "positivo", "negativo", "attivo", "passivo"});
  // A slip keeps the stem ("guadagnoo", "perditaa").
  const auto stem_of = [](std::string_view word, std::initializer_list<std::string_view> stems) {
    return std::ranges::any_of(stems, [&](std::string_view s) { return word.size() > s.size() && word.starts_with(s); });
  };
  const std::string_view pt = period_text;
  const auto before = word_before_span(pt, sp.begin);
  if (before) {
    const std::string_view b = span_text(pt, *before);
    if (word_in(b, kVerbs) || stem_of(b, {"perd", "vinc", "guadagn", "chiud"})) return true;
  }
  const auto after = word_after_span(pt, sp.end);
  if (!after || span_text(pt, *after) != "in") return false;
  const auto end = word_after_span(pt, after->end);
  if (!end) return false;
  const std::string_view e = span_text(pt, *end);
  return word_in(e, kEnds) || stem_of(e, {"perdit", "profitt", "ross", "verd"});
}

void Reading::read_periods() {
  namespace ph = phrases;
  std::optional<LastDaysMatch> found = match_last_days(period_text);
  if (found && list_count_at(found->begin, found->end)) {
    std::string rest = period_text;
    std::fill(rest.begin() + static_cast<std::ptrdiff_t>(found->begin), rest.begin() + static_cast<std::ptrdiff_t>(found->end), ' ');
    found = match_last_days(rest);
  }
  if (const auto m = found) {
    const Span sp{m->begin, m->end};
    if (m->multiplier == 0) {
      unusable.push_back(trimmed(period_text.substr(sp.begin, sp.end - sp.begin)));
    } else if (m->count) {
      const std::uint64_t day_count = std::uint64_t{*m->count} * m->multiplier;
      plan.period = PlanPeriod{PlanPeriodKind::LastDays,
                               static_cast<std::uint32_t>(std::clamp<std::uint64_t>(day_count, 1, 36500))};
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
    if (may_hold_first_day()) {
      std::vector<std::pair<PlanPeriodKind, Span>> firsts;
      read_first_days(firsts);
      for (const auto& [kind, sp] : firsts) hits.push_back({kind, sp, span_text(period_text, sp)});
    }
    for (const auto& row : ph::kPeriods) {
      each_first_hit((*in_period), row.phrases, [&](std::string_view p, std::size_t pos) {
        const Span sp{pos, pos + form_of(p).body.size()};
        // "perche perdo sempre su eth", "sempre in perdita": always, no period.
        if (p == "sempre" && sempre_is_always(sp)) {
          placed.push_back(sp);
          return false;
        }
        hits.push_back({row.value, sp, p});
        return false;
      });
    }
    for (const Span sp : history_spans(period_text, *in_period)) {
      hits.push_back({PlanPeriodKind::All, sp, span_text(period_text, sp)});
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
        each_first_hit((*in_period), ph::kUnusable[m], [&](std::string_view p, std::size_t pos) {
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
      // "dal 1 del mese": the day said in the span is no count.
      blank_count({lead->begin, sp.begin});
    }
  }
}

// Whether the span lies inside a longer phrase of a figure the plan holds.
bool Reading::inside_metric_words(Span u) const {
  for (const auto& row : phrases::kMetrics) {
    for (const std::string_view p : row.phrases) {
      if (p.size() <= u.end - u.begin || !in_period->contains(p)) continue;
      const std::size_t at = in_period->find(p);
      const Span sp{at, at + form_of(p).body.size()};
      if (sp.holds(u)) return true;
    }
  }
  return false;
}

void Reading::read_unusable_words() {
  namespace ph = phrases;
  // Words no plan can hold, unless they are part of a period read ("al
  // mese" in "rispetto al mese scorso", "gennaio" in "dal 1 gennaio"); one
  // that holds the period ("l altro ieri") wins over it.
  for (std::size_t li = 0; li < ph::kUnusable.size(); ++li) {
    each_first_hit((*in_period), ph::kUnusable[li], [&](std::string_view p, std::size_t pos) {
      const Span u{pos, pos + form_of(p).body.size()};
      if (std::ranges::any_of(placed, [&](Span sp) {
            return u.overlaps(sp) && !(u.holds(sp) && (u.begin != sp.begin || u.end != sp.end));
          })) {
        return false;
      }
      // "calo dell equity": a figure no plan holds, inside a figure's own words, is that figure.
      if (li == ph::kOtherFiguresList && inside_metric_words(u)) return false;
      // "worst first", "best first": the order of a ranking, not the first trades.
      if (p == "first") {
        const auto before = word_before_span(period_text, u.begin);
        if (before && word_in(span_text(period_text, *before), ph::kOrderBeforeFirst)) return false;
        // "biggest profit first": the order word before the figure it orders.
        if (before && word_in(span_text(period_text, *before), ph::kOrderedFigures)) {
          const auto order = word_before_span(period_text, before->begin);
          if (order && word_in(span_text(period_text, *order), ph::kOrderBeforeFirst)) return false;
        }
      }
      // "i primi 7", "the first 5": the count of a list, not the first days.
      if (p == "first" || p == "primi" || p == "prime") {
        const auto after = word_after_span(period_text, u.end);
        if (after && is_count_word(span_text(period_text, *after))) return false;
      }
      unusable.push_back(trimmed(form_of(p).body));
      if (li == ph::kVagueList) vague.emplace_back(unusable.back(), u);
      return true;
    });
  }
  // "lately... say past 21 days": a word of recent times that a period
  // named beside it makes precise is that period.
  if (!vague.empty() && vague.size() == unusable.size()) {
    if (w.empty()) w = words_of(words);
    const auto refined = [&](const std::pair<std::string, Span>& v) {
      if (!word_in(v.first, ph::kLatelyWords)) return false;
      const auto k = static_cast<std::size_t>(std::ranges::find_if(w, [&](Span x) { return x.begin == v.second.begin; }) - w.begin());
      return k < w.size() && decide(Row::Lately, k) == Sense::PeriodNamed;
    };
    if (std::ranges::all_of(vague, refined)) {
      for (const auto& [text, sp] : vague) use_span(sp);
      unusable.clear();
    }
  }
  if (unusable.empty()) {
    for (const std::string_view noun : ph::kPeriodNouns) {
      for (std::size_t pos = (*in_period).find(noun); pos != std::string_view::npos; pos = (*in_period).find(noun, pos + 1)) {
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
      for (std::size_t pos = (*in_period).find(p); pos != std::string_view::npos; pos = (*in_period).find(p, pos + 1)) {
        const std::size_t after = pos + f.body.size() + 1;
        if (after < count_text.size() && count_text[after] >= '0' && count_text[after] <= '9') {
          const std::size_t stop = count_text.find(' ', after);
          unusable.push_back(std::string(f.body) + " " + count_text.substr(after, stop - after));
          break;
        }
      }
    }
  }
  for (const ph::NamedDay& d : ph::kNamedDays) {
    if (!contains_any(in_words, d.phrases)) continue;
    named_days.push_back(&d);
    // The day as the user wrote it: the Italian name with its accent, any
    // other as typed ("monday", "sabati").
    std::string said(d.display);
    each_first_hit(in_words, d.phrases, [&](std::string_view, std::size_t pos) {
      const auto sp = word_after_span(words, pos);
      if (sp && normalize_question(d.display) != span_text(words, *sp)) said = std::string(span_text(words, *sp));
      return true;
    });
    named_day_words.push_back(std::move(said));
  }
}

NotUnderstood Reading::refuse_named() {
  namespace ph = phrases;
  for (const std::string& d : named_day_words) unusable.push_back(d);
  std::vector<std::string> once;
  for (std::string& u : unusable) {
    if (std::ranges::find(once, u) == once.end()) once.push_back(std::move(u));
  }
  return not_understood(once);
}

}  // namespace kavro::intel::reading
