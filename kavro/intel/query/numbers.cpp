#include "kavro/intel/query/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/unicode_props.hpp"
#include "kavro/core/utf8.hpp"
#include "kavro/intel/query/interpreter.hpp"

namespace kavro::intel {
namespace reading {

// False when the text cannot hold a decimal digit: all ASCII and no 0-9.
// Every pattern needs one, and most questions have none.
bool may_hold_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    return (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  });
}

}  // namespace reading

namespace {
using namespace reading;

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


// The value of a decimal digit of any script: Unicode puts each script's
// digits in runs of ten from zero, some runs back to back, so the offset from
// the start of the run, modulo ten, is the value.
std::uint32_t digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<std::uint32_t>(cp - U'0');
  std::uint32_t back = 0;
  while (back < 100 && core::is_decimal_digit(cp - back - 1)) ++back;
  return back % 10;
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

// The unit alternatives in pattern order, each with its multiplier. A
// multiplier of 0 marks a count no plan holds (hours, a number of trades):
// the question is then not understood rather than read as days. The trade
// units count only after "ultimi"/"last": "i 5 trade migliori" lists five.
struct Unit {
  std::string_view stem;
  std::string_view tail;  // one of these characters must follow; "" for none
  std::uint32_t multiplier;
  bool whole = false;       // the unit must end a word
  bool after_last = false;  // only after "ultimi", "last"...
};
constexpr std::array<Unit, 25> kUnits{{
    {"fortnight", "", 14},
    {"giorn", "io", 1},
    {"gg", "", 1},
    {"day", "", 1},
    {"settiman", "ae", 7},
    {"sett", "", 7, true},
    {"week", "", 7},
    {"wks", "", 7, true},
    {"wk", "", 7, true},
    {"mes", "ie", 30},
    {"month", "", 30},
    {"ann", "io", 365},
    {"year", "", 365},
    {"d", "", 1, true},
    {"ore", "", 0, true},
    {"ora", "", 0, true},
    {"hours", "", 0, true},
    {"hour", "", 0, true},
    {"h", "", 0, true},
    {"minuti", "", 0, true},
    {"minutes", "", 0, true},
    {"trade", "s", 0, false, true},
    {"trade", "", 0, true, true},
    {"operazion", "ie", 0, false, true},
    {"posizion", "ie", 0, false, true},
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
    if (u.after_last && !words) continue;
    Cursor uc = c;
    if (!uc.literal(u.stem)) continue;
    if (!u.tail.empty() && !uc.one_of(u.tail)) continue;
    if (u.whole && !uc.at_end() && uc.text[uc.pos] != ' ') continue;
    // The match ends with the unit's word ("months", "weeks").
    while (!uc.at_end() && uc.text[uc.pos] >= 'a' && uc.text[uc.pos] <= 'z') ++uc.pos;
    // "2 giorni fa", "3 days ago" name one day, not a count of days.
    for (const std::string_view ago : {std::string_view(" fa"), std::string_view(" ago")}) {
      const std::string_view rest = uc.text.substr(uc.pos);
      if (rest.starts_with(ago) && (rest.size() == ago.size() || rest[ago.size()] == ' ')) {
        return LastDaysMatch{count, 0, start, uc.pos + ago.size()};
      }
    }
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
    // "past fortnight", "last fortnight": one of them, fourteen days.
    constexpr std::string_view kFortnight = "fortnight";
    const std::string_view rest = text.substr(c.pos);
    if (rest.starts_with(kFortnight) && (rest.size() == kFortnight.size() || rest[kFortnight.size()] == ' ')) {
      return LastDaysMatch{1, 14, start, c.pos + kFortnight.size()};
    }
  }
  // "30 gg", "P&L 3 mesi": a count of days with no "last" before it, from
  // the start of a word.
  if (start > 0 && text[start - 1] == ' ') return amount_and_unit(Cursor{text, start}, start, false);
  return std::nullopt;
}

}  // namespace

namespace reading {

std::optional<std::uint32_t> number_word(std::string_view w) {
  const std::string padded = std::string(w) + " ";
  const auto n = word_number_at(padded, 0);
  if (!n || n->end != w.size() || n->value < 2) return std::nullopt;
  return n->value;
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

}  // namespace reading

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

}  // namespace kavro::intel
