#include "kavro/intel/query/interpreter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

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

// A question with the set of its byte pairs, so that a phrase holding a pair
// the question lacks is ruled out without a search: most phrases of the
// tables are absent from any one question.
class Haystack {
 public:
  explicit Haystack(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) set(pair_of(text[i], text[i + 1]));
  }
  [[nodiscard]] bool contains(std::string_view phrase) const {
    for (std::size_t i = 0; i + 1 < phrase.size(); ++i) {
      if (!has(pair_of(phrase[i], phrase[i + 1]))) return false;
    }
    return intel::contains(text_, phrase);
  }

 private:
  static std::uint32_t pair_of(char a, char b) {
    return ((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 5) ^
            static_cast<unsigned char>(b)) & 4095U;
  }
  void set(std::uint32_t h) { bits_[h >> 6] |= std::uint64_t{1} << (h & 63U); }
  [[nodiscard]] bool has(std::uint32_t h) const { return (bits_[h >> 6] >> (h & 63U)) & 1U; }
  std::string_view text_;
  std::array<std::uint64_t, 64> bits_{};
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

// The digits as an unsigned number; none when one is not ASCII 0-9.
std::optional<std::uint32_t> read_number(std::string_view digits) {
  std::uint64_t v = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

constexpr auto kLastWords = std::to_array<std::string_view>({"ultimi", "ultime", "last", "past", "negli ultimi",
                                                             "degli ultimi"});

// The unit alternatives in pattern order, each with its multiplier.
struct Unit {
  std::string_view stem;
  std::string_view tail;  // one of these characters must follow; "" for none
  std::uint32_t multiplier;
};
constexpr std::array<Unit, 8> kUnits{{
    {"giorn", "io", 1},
    {"day", "", 1},
    {"settiman", "ae", 7},
    {"week", "", 7},
    {"mes", "ie", 30},
    {"month", "", 30},
    {"ann", "io", 365},
    {"year", "", 365},
}};

std::optional<LastDaysMatch> last_days_at(std::string_view text, std::size_t start) {
  for (const std::string_view word : kLastWords) {
    Cursor c{text, start};
    if (!c.literal(word)) continue;
    if (c.skip_spaces() == 0) continue;
    const std::size_t digits_start = c.pos;
    const auto ends = digit_ends(text, c.pos, 4);
    // The digits are followed by white space, so only the longest run can
    // match: a shorter one would be followed by a digit.
    if (ends.empty()) continue;
    c.pos = ends.back();
    if (!c.at_end() && core::is_decimal_digit(c.peek())) continue;
    const std::string_view digits = text.substr(digits_start, ends.back() - digits_start);
    if (c.skip_spaces() == 0) continue;
    for (const Unit& u : kUnits) {
      Cursor uc = c;
      if (!uc.literal(u.stem)) continue;
      if (!u.tail.empty() && !uc.one_of(u.tail)) continue;
      return LastDaysMatch{read_number(digits), u.multiplier};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<LastDaysMatch> match_last_days(std::string_view period_text) {
  if (!may_hold_digit(period_text)) return std::nullopt;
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
  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t cp = strip_accent(core::next_code_point(lower, pos));
    const bool keep = cp == U'%' || cp == U'&' || cp == U'-' || cp == U'.' || cp == U'/' ||
                      (cp != U'\'' && cp != U'\u2019' && core::is_alphanumeric(cp));
    if (!keep) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      core::append_utf8(out, cp);
    }
  }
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

NotUnderstood not_understood() {
  NotUnderstood n;
  n.message_it = std::string(phrases::kNotUnderstoodIt);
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

ParsedQuestion parse_question(std::string_view question, const KnownNames& names) {
  namespace ph = phrases;
  const std::string norm = normalize_question(question);
  if (norm.empty()) return not_understood();
  const std::string padded = " " + norm + " ";
  std::string period_text = padded;
  for (const std::string_view w : ph::kWeekdayPhrases) period_text = replace_all(std::move(period_text), w, " ");

  const Haystack in_period(period_text);
  const Haystack in_padded(padded);

  QueryPlan plan;
  if (const auto m = match_last_days(period_text)) {
    if (m->count) {
      const std::uint64_t days = std::uint64_t{*m->count} * m->multiplier;
      plan.period = PlanPeriod{PlanPeriodKind::LastDays,
                               static_cast<std::uint32_t>(std::clamp<std::uint64_t>(days, 1, 36500))};
    }
  } else if (const auto kind = first_row(in_period, ph::kPeriods)) {
    plan.period = PlanPeriod{*kind, 0};
  }

  for (const auto& row : ph::kSessions) {
    if (contains_any(in_padded, row.phrases)) plan.sessions.push_back(row.value);
  }

  const bool both = contains_any(in_padded, ph::kBothDirections);
  if (!both && contains_any(in_padded, ph::kShortWords)) {
    plan.direction = core::Direction::Short;
  } else if (!both && contains_any(in_padded, ph::kLongWords)) {
    plan.direction = core::Direction::Long;
  }

  std::optional<std::uint32_t> count;
  if (const auto n = match_number(padded); n && *n && **n >= 1 && **n <= 100) count = **n;

  plan.accounts = sorted_unique(mentioned_names(names.accounts, padded));
  plan.symbols = sorted_unique(mentioned_names(names.symbols, padded));

  if (contains_any(in_padded, ph::kSavingWords) && contains_any(in_padded, ph::kCostWords)) {
    plan.intent = QueryIntent::FeeSavings;
    plan.metric = PlanMetric::Fees;
    std::uint32_t pct = 20;
    if (const auto p = match_percentage(padded); p && *p) pct = std::clamp<std::uint32_t>(**p, 1, 90);
    plan.reduction_pct = pct;
    return plan;
  }
  if (contains_any(in_padded, ph::kStrategyWords) && contains_any(in_padded, ph::kDeclineWords)) {
    plan.intent = QueryIntent::StrategyTrend;
    return plan;
  }
  if (contains_any(in_padded, ph::kInsightWords)) {
    plan.intent = QueryIntent::Insights;
    return plan;
  }
  const auto metric = first_row(in_padded, ph::kMetrics);
  const auto group = first_row(in_padded, ph::kGroups);
  const bool best = contains_any(in_padded, ph::kBestWords);
  const bool worst = contains_any(in_padded, ph::kWorstWords);
  const bool trade = contains_any(in_padded, ph::kTradeWords);
  if (group) {
    plan.intent = QueryIntent::Ranking;
    plan.metric = metric.value_or(PlanMetric::NetPnl);
    plan.group_by = group;
    plan.order = contains_any(in_padded, ph::kAscendingWords) ? SortOrder::Asc : SortOrder::Desc;
    plan.limit = count ? *count : contains_any(in_padded, ph::kSingularWords) ? 1u : 10u;
    return plan;
  }
  if ((best || worst) && trade) {
    plan.intent = QueryIntent::TopTrades;
    plan.metric = PlanMetric::NetPnl;
    plan.order = worst ? SortOrder::Asc : SortOrder::Desc;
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
