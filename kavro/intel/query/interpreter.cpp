#include "kavro/intel/query/interpreter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "kavro/core/unicode_props.hpp"
#include "kavro/core/utf8.hpp"
#include "kavro/intel/query/phrases.hpp"

namespace kavro::intel {
namespace {

bool contains(std::string_view text, std::string_view phrase) {
  // A phrase that opens with a space is searched from its first letter: a
  // search for the space stops at every word of the question.
  if (phrase.size() > 1 && phrase.front() == ' ') {
    const std::string_view rest = phrase.substr(1);
    for (std::size_t pos = text.find(rest, 1); pos != std::string_view::npos; pos = text.find(rest, pos + 1)) {
      if (text[pos - 1] == ' ') return true;
    }
    return false;
  }
  return text.find(phrase) != std::string_view::npos;
}

// A question with the set of its byte triples, so that a phrase holding a
// triple the question lacks is ruled out without a search: most phrases of
// the tables are absent from any one question, and nearly all of them fail
// at their first or second triple.
class Haystack {
 public:
  explicit Haystack(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) set(triple_of(text[i], text[i + 1], text[i + 2]));
  }
  [[nodiscard]] bool contains(std::string_view phrase) const {
    for (std::size_t i = 0; i + 2 < phrase.size(); ++i) {
      if (!has(triple_of(phrase[i], phrase[i + 1], phrase[i + 2]))) return false;
    }
    return intel::contains(text_, phrase);
  }

 private:
  static std::uint32_t byte(char c) { return static_cast<unsigned char>(c); }
  static std::uint32_t triple_of(char a, char b, char c) {
    return ((byte(a) << 8) ^ (byte(b) << 4) ^ byte(c)) & 16383U;
  }
  void set(std::uint32_t h) { bits_[h >> 6] |= std::uint64_t{1} << (h & 63U); }
  [[nodiscard]] bool has(std::uint32_t h) const { return (bits_[h >> 6] >> (h & 63U)) & 1U; }
  std::string_view text_;
  std::array<std::uint64_t, 256> bits_{};
};

bool contains_any(const Haystack& text, phrases::Phrases list) {
  return std::ranges::any_of(list, [&](std::string_view p) { return text.contains(p); });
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

// The unit alternatives in pattern order, each with its multiplier.
struct Unit {
  std::string_view stem;
  std::string_view tail;  // one of these characters must follow; "" for none
  std::uint32_t multiplier;
};
constexpr std::array<Unit, 9> kUnits{{
    {"giorn", "io", 1},
    {"gg", "", 1},
    {"day", "", 1},
    {"settiman", "ae", 7},
    {"week", "", 7},
    {"mes", "ie", 30},
    {"month", "", 30},
    {"ann", "io", 365},
    {"year", "", 365},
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
    Cursor uc = c;
    if (!uc.literal(u.stem)) continue;
    if (!u.tail.empty() && !uc.one_of(u.tail)) continue;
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

std::string normalize_question(std::string_view text) {
  const std::string lower = core::to_lower_full(text);
  // Never longer than the lower-case text: an accent stripped shortens a
  // letter, a space stands for at least one dropped character.
  std::string out(lower.size(), '\0');
  std::size_t n = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const auto b = static_cast<unsigned char>(lower[pos]);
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

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  std::size_t pos = text.find(what);
  if (pos == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; pos != std::string::npos; pos = text.find(what, from)) {
    out.append(text, from, pos - from);
    out.append(with);
    from = pos + what.size();
  }
  out.append(text, from);
  return out;
}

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

ParsedQuestion parse_question(std::string_view question, const KnownNames& names) {
  namespace ph = phrases;
  const std::string norm = normalize_question(question);
  if (norm.empty()) return not_understood();
  const std::string padded = " " + norm + " ";
  const std::string words = vocabulary_text(padded);
  std::string period_text = words;
  for (const std::string_view w : ph::kWeekdayPhrases) period_text = replace_all(std::move(period_text), w, " ");

  // The two texts differ only when the question names the weekday grouping.
  const Haystack in_words(words);
  const std::optional<Haystack> own_period =
      period_text == words ? std::nullopt : std::optional<Haystack>(std::in_place, period_text);
  const Haystack& in_period = own_period ? *own_period : in_words;

  QueryPlan plan;
  // The numbers of the period are no requested count: "i migliori trade
  // degli ultimi 30 giorni" lists ten trades, not thirty.
  std::string count_text = period_text;
  if (const auto m = match_last_days(period_text)) {
    if (m->count) {
      const std::uint64_t days = std::uint64_t{*m->count} * m->multiplier;
      plan.period = PlanPeriod{PlanPeriodKind::LastDays,
                               static_cast<std::uint32_t>(std::clamp<std::uint64_t>(days, 1, 36500))};
    }
    std::fill(count_text.begin() + static_cast<std::ptrdiff_t>(m->begin),
              count_text.begin() + static_cast<std::ptrdiff_t>(m->end), ' ');
  } else if (const auto kind = first_row(in_period, ph::kPeriods)) {
    plan.period = PlanPeriod{*kind, 0};
  }

  std::vector<std::string> unusable;
  for (const ph::Phrases list : ph::kUnusable) {
    for (const std::string_view p : list) {
      if (in_period.contains(p)) {
        unusable.push_back(trimmed(p));
        break;
      }
    }
  }
  if (may_hold_digit(padded)) unusable_numbers(count_text, padded, unusable);
  std::vector<const ph::NamedDay*> days;
  for (const ph::NamedDay& d : ph::kNamedDays) {
    if (contains_any(in_words, d.phrases)) days.push_back(&d);
  }
  const auto refuse = [&] {
    for (const ph::NamedDay* d : days) unusable.emplace_back(d->display);
    return not_understood(unusable);
  };

  for (const auto& row : ph::kSessions) {
    if (contains_any(in_words, row.phrases)) plan.sessions.push_back(row.value);
  }

  // Both directions named ("long or short", "long e short") compare them;
  // neither restricts the trades.
  const bool short_word = contains_any(in_words, ph::kShortWords);
  const bool long_word = contains_any(in_words, ph::kLongWords);
  const bool both = contains_any(in_words, ph::kBothDirections) || (short_word && long_word);
  if (!both && short_word) {
    plan.direction = core::Direction::Short;
  } else if (!both && long_word) {
    plan.direction = core::Direction::Long;
  }

  std::optional<std::uint32_t> count;
  if (const auto n = match_number(count_text); n && *n && **n >= 1 && **n <= 100) count = **n;

  plan.accounts = sorted_unique(mentioned_names(names.accounts, padded));
  plan.symbols = sorted_unique(mentioned_names(names.symbols, padded));

  if (contains_any(in_words, ph::kSavingWords) && contains_any(in_words, ph::kCostWords)) {
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::FeeSavings;
    plan.metric = PlanMetric::Fees;
    std::uint32_t pct = 20;
    if (const auto p = match_percentage(padded); p && *p) pct = std::clamp<std::uint32_t>(**p, 1, 90);
    plan.reduction_pct = pct;
    return plan;
  }
  if (contains_any(in_words, ph::kStrategyWords) && contains_any(in_words, ph::kDeclineWords)) {
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::StrategyTrend;
    return plan;
  }
  if (contains_any(in_words, ph::kInsightWords)) {
    if (!unusable.empty() || !days.empty()) return refuse();
    plan.intent = QueryIntent::Insights;
    return plan;
  }
  if (!unusable.empty()) return refuse();
  const auto metric = first_row(in_words, ph::kMetrics);
  auto group = first_row(in_words, ph::kGroups);
  const bool best = contains_any(in_words, ph::kBestWords);
  const bool worst = contains_any(in_words, ph::kWorstWords);
  const bool trade = contains_any(in_words, ph::kTradeWords);
  const bool superlative = contains_any(in_words, ph::kSuperlativeWords);
  const bool money = !metric || *metric == PlanMetric::NetPnl || *metric == PlanMetric::GrossPnl ||
                     *metric == PlanMetric::Expectancy;
  const bool losing = money && contains_any(in_words, ph::kLosingWords);
  const bool trades_asked = trade && (best || worst || (losing && superlative));
  if (!group && !trades_asked && !days.empty()) group = PlanGroupBy::Weekday;
  if (!group && !trades_asked && superlative) group = first_row(in_words, ph::kGroupNouns);
  if (!group && both) group = PlanGroupBy::Direction;
  if (group) {
    // A named weekday can only be a weekday ranking's row.
    if (!days.empty() && *group != PlanGroupBy::Weekday) return refuse();
    plan.intent = QueryIntent::Ranking;
    plan.metric = metric.value_or(PlanMetric::NetPnl);
    plan.group_by = group;
    const bool asc = losing ? !contains_any(in_words, ph::kLeastWords) : contains_any(in_words, ph::kAscendingWords);
    plan.order = asc ? SortOrder::Asc : SortOrder::Desc;
    plan.limit = count ? *count : contains_any(in_words, ph::kSingularWords) ? 1u : 10u;
    if (days.size() == 1) {
      // Every day listed, the named one in the sentence.
      plan.named_weekday = days.front()->day;
      plan.order = SortOrder::Desc;
      plan.limit = 7;
    }
    return plan;
  }
  if (!days.empty()) return refuse();
  if (trades_asked) {
    plan.intent = QueryIntent::TopTrades;
    plan.metric = PlanMetric::NetPnl;
    plan.order = worst || losing ? SortOrder::Asc : SortOrder::Desc;
    plan.limit = count.value_or(10);
    return plan;
  }
  if (metric) {
    plan.intent = QueryIntent::Metric;
    plan.metric = metric;
    return plan;
  }
  return not_understood();
}

}  // namespace kavro::intel
