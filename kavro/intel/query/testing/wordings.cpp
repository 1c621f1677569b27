/*
 * Builds test questions from interchangeable parts, pairs each with the reading expected of it in
 * a short text form, and scores the question parser against them. compose enumerates the
 * combinations and has merged fold the parts' expectations into one; with_slips then derives
 * misspelt variants. measure sends each distinct text through parse_question, and mismatch
 * compares the result with the expectation, both sides brought to the same key and value form by
 * parse_want and fields_of. A seeded hash of the text alone picks a wording's half and its slip,
 * so results repeat between runs. The only state kept between calls is the dump file handle.
 */
#include "kavro/intel/query/testing/wordings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::intel::testing {
namespace {

// The intents an expectation may name. mismatch rejects others as a bad expectation, so a misspelt
// one shows up as such and not as a reader error. The spellings must match those summary prints.
constexpr auto kIntents = std::to_array<std::string_view>({"metric", "ranking", "top", "fee", "trend", "insights"});

// Splits on runs of spaces and yields no empty token. The views point into `s`, so the text must
// outlive them.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && s[at] == ' ') ++at;
    const std::size_t end = std::min(s.find(' ', at), s.size());
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

// An expectation read from its short form.
struct Want {
  std::string intent;            // one of kIntents, or "refuse"
  std::string refused_words;     // for "refuse WORDS"
  std::map<std::string, std::string> fields;
};

// A bare token sets the intent, and the last one wins. A token with '=' is cut at the first one,
// so "p=last_days:30" gives key p and value "last_days:30". Once "refuse" is met, the rest of the
// text is taken as the refused words, joined by single spaces, and parsing stops.
Want parse_want(std::string_view text) {
  Want w;
  const auto t = tokens(text);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == "refuse") {
      w.intent = "refuse";
      for (std::size_t j = i + 1; j < t.size(); ++j) {
        w.refused_words += (w.refused_words.empty() ? "" : " ") + std::string(t[j]);
      }
      return w;
    }
    const std::size_t eq = t[i].find('=');
    if (eq == std::string_view::npos) {
      w.intent = std::string(t[i]);
    } else {
      w.fields[std::string(t[i].substr(0, eq))] = std::string(t[i].substr(eq + 1));
    }
  }
  return w;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// FNV-1a with the seed mixed into the start value and the high bits folded down at the end.
// Unsigned overflow wraps by definition, so the value is the same on each platform, which
// std::hash does not promise. Changing a constant here moves wordings between halves and draws
// other slips.
std::uint64_t fnv(std::string_view s, std::uint64_t seed) {
  std::uint64_t h = 14695981039346656037ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h ^ (h >> 31);
}

// The plan's fields in the short form, by key.
std::map<std::string, std::string> fields_of(const QueryPlan& p) {
  // These three tables are indexed by the enum's numeric value without a bounds check, so their
  // order must follow the enum declarations, and a new enumerator needs its name added at the same
  // position.
  static constexpr std::array<std::string_view, 11> kMetric{"net_pnl", "gross_pnl", "fees", "win_rate",
                                                            "profit_factor", "expectancy", "trade_count",
                                                            "avg_duration", "max_drawdown", "avg_win", "avg_loss"};
  static constexpr std::array<std::string_view, 8> kGroup{"account", "symbol", "strategy", "session",
                                                          "hour", "weekday", "direction", "market"};
  static constexpr std::array<std::string_view, 10> kPeriod{"today", "yesterday", "this_week", "last_week",
                                                            "this_month", "last_month", "this_year", "last_year",
                                                            "all", "last_days"};
  std::map<std::string, std::string> f;
  if (p.metric) f["m"] = kMetric[static_cast<std::size_t>(*p.metric)];
  if (p.group_by) f["g"] = kGroup[static_cast<std::size_t>(*p.group_by)];
  // Order and limit are written only for the two intents that list rows. A plan without a limit
  // shows "l=0", which mismatch looks at only when the expectation gives a limit.
  if (p.intent == QueryIntent::Ranking || p.intent == QueryIntent::TopTrades) {
    f["o"] = p.order == SortOrder::Asc ? "asc" : "desc";
    f["l"] = std::to_string(p.limit.value_or(0));
  }
  if (p.period) {
    f["p"] = std::string(kPeriod[static_cast<std::size_t>(p.period->kind)]);
    if (p.period->kind == PlanPeriodKind::LastDays) f["p"] += ":" + std::to_string(p.period->value);
  }
  // Joins in the plan's own order, and mismatch compares the result as text, so an expected symbol
  // list must be written in the order the reader produces.
  const auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
    return out;
  };
  if (!p.symbols.empty()) f["s"] = list(p.symbols);
  if (!p.accounts.empty()) f["a"] = list(p.accounts);
  // Only the number of sessions is recorded, so an expectation can't tell which ones were read.
  if (!p.sessions.empty()) f["sessions"] = std::to_string(p.sessions.size());
  if (!p.weekdays.empty()) {
    std::string days;
    for (const std::uint8_t d : p.weekdays) days += (days.empty() ? "" : ",") + std::to_string(d);
    f["w"] = days;
  }
  if (p.direction) f["d"] = p.direction == core::Direction::Long ? "long" : "short";
  if (p.reduction_pct) f["r"] = std::to_string(*p.reduction_pct);
  return f;
}

// Empty items are dropped: "a,,b" gives two items and an empty text none. Moving to `end + 1`
// after the last item passes the size, which ends the loop.
std::vector<std::string> split_list(std::string_view v) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= v.size()) {
    const std::size_t end = std::min(v.find(',', at), v.size());
    if (end > at) out.emplace_back(v.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The words a refusal names between « and ».
std::vector<std::string> named_words(const NotUnderstood& n) {
  std::vector<std::string> out;
  const std::string& m = n.message_it;
  // Each guillemet takes two bytes in UTF-8, hence the 2 in the offsets. For "«piu corti»" the
  // opening is at 0 and the closing at 11, so 9 bytes are taken from position 2. An opening mark
  // with no closing one ends the search.
  for (std::size_t at = m.find("\u00ab"); at != std::string::npos; at = m.find("\u00ab", at + 1)) {
    const std::size_t end = m.find("\u00bb", at);
    if (end == std::string::npos) break;
    out.push_back(m.substr(at + 2, end - at - 2));
  }
  return out;
}

}  // namespace

// Fields sit in a vector to keep the order of first appearance, and a later value replaces the
// earlier one in place: "ranking m=net_pnl", "o=asc" and "m=fees" give "ranking m=fees o=asc". A
// refusing fragment contributes neither intent nor fields.
std::string merged(const std::vector<std::string_view>& fragments) {
  std::string intent;
  std::string refusal;
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string_view frag : fragments) {
    const Want w = parse_want(frag);
    if (w.intent == "refuse") {
      if (refusal.empty()) refusal = "refuse" + (w.refused_words.empty() ? "" : " " + w.refused_words);
      continue;
    }
    if (!w.intent.empty()) intent = w.intent;
    for (const auto& [k, v] : w.fields) {
      const auto it = std::ranges::find(fields, k, &std::pair<std::string, std::string>::first);
      if (it != fields.end()) {
        it->second = v;
      } else {
        fields.emplace_back(k, v);
      }
    }
  }
  if (!refusal.empty()) return refusal;
  std::string out = intent;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : " ") + k + "=" + v;
  return out;
}

std::vector<Wording> compose(const std::vector<Slot>& slots, std::size_t max, std::uint64_t seed) {
  std::vector<Wording> out;
  // An empty slot leaves no combination to form, and indexing it below would read out of range.
  if (slots.empty() || std::ranges::any_of(slots, [](const Slot& s) { return s.empty(); })) return out;
  std::vector<std::size_t> at(slots.size(), 0);
  while (true) {
    // '*' means no language is fixed yet. The first part marked with a language sets it, and a
    // later part with a different one rules the combination out.
    char lang = '*';
    bool one_language = true;
    for (std::size_t i = 0; i < slots.size() && one_language; ++i) {
      const char l = slots[i][at[i]].lang;
      if (l == '*') continue;
      if (lang != '*' && lang != l) one_language = false;
      lang = l;
    }
    if (one_language) {
      Wording w;
      std::vector<std::string_view> wants;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        const Part& p = slots[i][at[i]];
        // An empty text adds no space, but its expectation still counts, so a part can stand for
        // leaving something out.
        if (!p.text.empty()) w.text += (w.text.empty() ? "" : " ") + p.text;
        wants.push_back(p.want);
      }
      w.want = merged(wants);
      out.push_back(std::move(w));
    }
    // The next combination, the last slot turning fastest.
    std::size_t i = slots.size();
    bool more = false;
    // Counts like an odometer: a slot that runs past its end returns to 0 and carries to the one
    // on its left. With slots of 2 and 3 parts the indexes go 0-0, 0-1, 0-2, 1-0, 1-1, 1-2. When
    // the first slot wraps too, `more` stays false and the outer loop ends.
    while (i > 0 && !more) {
      --i;
      more = ++at[i] < slots[i].size();
      if (!more) at[i] = 0;
    }
    if (!more) break;
  }
  // The cut comes after the full enumeration, so time and memory grow with the product of the slot
  // sizes whatever `max` is. A set that already fits keeps its enumeration order.
  if (max > 0 && out.size() > max) {
    std::mt19937_64 rng(seed);
    std::shuffle(out.begin(), out.end(), rng);
    out.resize(max);
  }
  return out;
}

// Edits bytes, so it suits words of plain ASCII letters. The order of the list is fixed, which
// lets callers draw a slip by index and get the same one again. "hello" gives 8: hllo, helo, hell,
// heello, helllo, helloo, hlelo, helol.
std::vector<std::string> slips_of(std::string_view word) {
  std::vector<std::string> out;
  if (word.size() < 5) return out;
  // Double letters make repeats: dropping either l of "hello" gives "helo", and swapping the two
  // gives the word itself, which would be no slip at all.
  const auto add = [&](std::string s) {
    if (s != word && std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
  };
  for (std::size_t i = 1; i < word.size(); ++i) {
    std::string dropped(word);
    dropped.erase(i, 1);
    add(dropped);
  }
  for (std::size_t i = 1; i < word.size(); ++i) {
    std::string doubled(word);
    doubled.insert(i, 1, word[i]);
    add(doubled);
  }
  for (std::size_t i = 1; i + 1 < word.size(); ++i) {
    std::string swapped(word);
    std::swap(swapped[i], swapped[i + 1]);
    add(swapped);
  }
  return out;
}

// A match counts only when no ASCII letter or digit touches it on either side. Looking for "fee"
// in "fees or fee", the match at 0 is passed over because an s follows, and the one at 8 is
// replaced.
std::string replace_word(std::string_view text, std::string_view word, std::string_view by) {
  const auto boundary = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || boundary(text[at - 1])) && (end == text.size() || boundary(text[end]))) {
      return std::string(text.substr(0, at)) + std::string(by) + std::string(text.substr(end));
    }
  }
  return std::string(text);
}

std::vector<Wording> with_slips(const std::vector<Wording>& wordings, std::uint64_t seed) {
  std::vector<Wording> out;
  for (const Wording& w : wordings) {
    std::string_view longest;
    for (const std::string_view t : tokens(w.text)) {
      const bool letters = std::ranges::all_of(t, [](char c) { return c >= 'a' && c <= 'z'; });
      // The strict comparison keeps the first of equally long words. Tokens holding capitals,
      // digits, punctuation or accented letters are passed over, so the byte edits of slips_of
      // never split a character.
      if (letters && t.size() >= 5 && t.size() > longest.size()) longest = t;
    }
    if (longest.empty()) continue;
    const std::vector<std::string> slips = slips_of(longest);
    // The modulus can't be zero: dropping a letter from a word of five or more always gives at
    // least one slip. The draw hashes the wording's own text, so adding wordings to the set leaves
    // the slips of the others as they were.
    const std::string& slip = slips[fnv(w.text, seed) % slips.size()];
    out.push_back({replace_word(w.text, longest, slip), w.want});
  }
  return out;
}

// One bit of the hash decides, so a wording stays in its half however the set grows or is
// reordered. A different seed gives a different split.
bool held_out(std::string_view text, std::uint64_t seed) { return ((fnv(text, seed) >> 17) & 1U) != 0; }

std::string summary(const ParsedQuestion& r) {
  if (const auto* n = std::get_if<NotUnderstood>(&r)) {
    std::string out = "refuse";
    const std::vector<std::string> named = named_words(*n);
    for (std::size_t i = 0; i < named.size(); ++i) out += (i ? "," : " ") + named[i];
    return out;
  }
  const auto& p = std::get<QueryPlan>(r);
  // Indexed by the plan's intent, so the order must follow QueryIntent.
  static constexpr std::array<std::string_view, 6> kIntentNames{"metric", "ranking", "top", "fee", "trend", "insights"};
  std::string out(kIntentNames[static_cast<std::size_t>(p.intent)]);
  const auto f = fields_of(p);
  for (const std::string_view k : {"m", "g", "o", "l", "p", "s", "a", "sessions", "w", "d", "r"}) {
    if (const auto it = f.find(std::string(k)); it != f.end()) out += " " + it->first + "=" + it->second;
  }
  return out;
}

// An expected refusal is settled first and its fields are not looked at. For an expected plan,
// differences are gathered and reported together, followed by the full reading.
std::string mismatch(const ParsedQuestion& r, std::string_view want_text) {
  const Want want = parse_want(want_text);
  const std::string got = summary(r);
  if (want.intent == "refuse") {
    const auto* n = std::get_if<NotUnderstood>(&r);
    if (n == nullptr) return "answered: " + got;
    if (want.refused_words.empty()) return {};
    const std::vector<std::string> named = named_words(*n);
    const std::string asked = lower(want.refused_words);
    // The refused words are sought as one phrase inside a single named item, so "refuse piu corti"
    // is met by «piu corti» but not by «piu» and «corti» named apart.
    if (std::ranges::any_of(named, [&](const std::string& w) { return lower(w).find(asked) != std::string::npos; })) {
      return {};
    }
    return "refused without naming \u00ab" + want.refused_words + "\u00bb: " + got;
  }
  const auto* p = std::get_if<QueryPlan>(&r);
  if (p == nullptr) return "refused: " + got;
  if (std::ranges::find(kIntents, want.intent) == kIntents.end()) return "bad expectation: " + std::string(want_text);
  std::string out;
  const auto differ = [&](std::string_view what) { out += (out.empty() ? "" : "; ") + std::string(what); };
  if (got.substr(0, got.find(' ')) != want.intent) differ("intent");
  std::map<std::string, std::string> f = fields_of(*p);
  std::map<std::string, std::string> w = want.fields;
  // Filled in on a copy of the expected fields, so that a ranking read as ascending fails unless
  // "o=asc" was written.
  if ((want.intent == "ranking" || want.intent == "top") && !w.contains("o")) w["o"] = "desc";
  for (const std::string_view key : {"m", "g", "o", "l", "p", "s", "a", "sessions", "w", "d", "r"}) {
    const std::string k(key);
    const bool wanted = w.contains(k);
    // Only these two keys may go unwritten without being checked. Other keys fail when the reader
    // adds something unasked: "metric m=fees" read with a period reports "p=this_month (got metric
    // m=fees p=this_month)".
    if ((k == "l" || k == "r") && !wanted) continue;
    if (k == "a" && wanted) {
      // Each expected account is a word of exactly one account read.
      const std::vector<std::string> expected = split_list(w[k]);
      // Compares with the plan's list and not the joined text, since full account names are
      // matched by a part of them. With both demo accounts read, "a=crypto,prop" passes, while
      // "a=demo,prop" fails because "demo" is found in two names.
      const std::vector<std::string> read = f.contains(k) ? p->accounts : std::vector<std::string>{};
      bool same = expected.size() == read.size();
      for (const std::string& e : expected) {
        const auto matches = std::ranges::count_if(read, [&](const std::string& a) {
          return lower(a).find(lower(e)) != std::string::npos;
        });
        same = same && matches == 1;
      }
      if (!same) differ("a");
      continue;
    }
    const std::string have = f.contains(k) ? f[k] : "";
    const std::string expected = wanted ? w[k] : "";
    if (have != expected) differ(k + "=" + (have.empty() ? "none" : have));
  }
  return out.empty() ? std::string() : out + " (got " + got + ")";
}

// When a text occurs twice, the first expectation is the one tested. Failures of the held-out half
// are still counted through `right` and `total`, but their wordings are stored only when
// KAVRO_SHOW_HELD_OUT is exactly "1".
Figures measure(std::string_view name, const std::vector<Wording>& wordings, const KnownNames& names,
                std::optional<core::NaiveDate> today, std::uint64_t seed) {
  Figures f;
  f.name = std::string(name);
  const char* show = std::getenv("KAVRO_SHOW_HELD_OUT");
  const bool show_held = show != nullptr && std::string_view(show) == "1";
  std::set<std::string> seen;
  for (const Wording& w : wordings) {
    if (!seen.insert(w.text).second) continue;
    // Written before parsing, so a wording that crashes the reader is already the last line of the
    // dump.
    dump_wording(w.text);
    const bool held = held_out(w.text, seed);
    Half& h = held ? f.held_out : f.written;
    ++h.total;
    const std::string bad = mismatch(parse_question(w.text, names, today), w.want);
    if (bad.empty()) {
      ++h.right;
    } else if (!held || show_held) {
      h.failures.push_back(w.text + " | " + w.want + " | " + bad);
    }
  }
  return f;
}

std::string report(const Figures& f) {
  const auto pct = [](const Half& h) {
    // An empty half prints "-", which avoids dividing by zero. Otherwise 7 right of 8 prints "87.5
    // %".
    if (h.total == 0) return std::string("-");
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "%.1f %%", 100.0 * static_cast<double>(h.right) / static_cast<double>(h.total));
    return std::string(buf.data());
  };
  std::string out = f.name + ": written half " + std::to_string(f.written.right) + "/" +
                    std::to_string(f.written.total) + " (" + pct(f.written) + "), held-out half " +
                    std::to_string(f.held_out.right) + "/" + std::to_string(f.held_out.total) + " (" +
                    pct(f.held_out) + ")\n";
  for (const std::string& s : f.written.failures) out += "  written: " + s + "\n";
  for (const std::string& s : f.held_out.failures) out += "  held out: " + s + "\n";
  return out;
}

void dump_wording(std::string_view text) {
  // The environment is read and the file opened once, at the first call, and later changes to the
  // variable have no effect. Append mode keeps what earlier runs wrote, so a fresh corpus needs a
  // new or emptied file. If the file can't be opened, dumping stays off without a message.
  static std::FILE* const dump = [] {
    const char* path = std::getenv("KAVRO_WORDINGS_DUMP");
    return path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
  }();
  if (dump == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), dump);
  std::fputc('\n', dump);
  // Flushed after each line so that nothing written is lost if the test process aborts.
  std::fflush(dump);
}

KnownNames demo_names() {
  KnownNames n;
  // The names share "DEMO" but differ in the rest, so an expectation must use a word such as
  // "crypto" or "prop" to point at one account.
  n.accounts = {"DEMO \u2014 Crypto Futures", "DEMO \u2014 Prop 100K Challenge"};
  n.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD", "SOLUSDT", "XAUUSD"};
  n.strategies = {"Breakout", "Pullback", "Range", "Trend"};
  return n;
}

// Sets no strategies, unlike demo_names, and holds a single account.
KnownNames statement_names() {
  KnownNames n;
  n.accounts = {"MT4 importato"};
  n.symbols = {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD"};
  return n;
}

void write_everyday_set(const std::vector<Wording>& set, const char* env, std::string_view view) {
  const char* prefix = std::getenv(env);
  if (prefix == nullptr) return;
  // Replaces an existing file of that name. Binary mode keeps line ends as "\n" on Windows too, so
  // the output is the same bytes on each platform.
  std::ofstream out(std::string(prefix) + "-" + std::string(view) + ".json", std::ios::binary);
  // Puts a backslash before quotes and backslashes and copies other bytes as they are, so UTF-8
  // text stays readable in the file.
  const auto json = [](std::string_view s) {
    std::string o = "\"";
    for (const char c : s) {
      if (c == '"' || c == '\\') o += '\\';
      o += c;
    }
    return o + "\"";
  };
  out << "[\n";
  for (std::size_t i = 0; i < set.size(); ++i) {
    // The last pair gets no comma, as JSON allows none before the closing bracket.
    out << "  [" << json(set[i].text) << ", " << json(set[i].want) << "]" << (i + 1 < set.size() ? ",\n" : "\n");
  }
  out << "]\n";
}

}  // namespace kavro::intel::testing
