// Generated wordings of two items of one kind offered as a choice: two
// instruments, sessions, weekdays, sides or accounts joined by "o", "od",
// "oppure", "or", "vs" or "contro", before or after the figure. Each must
// be compared over exactly those two (a ranking by their kind restricted to
// them), or refused naming a word; never one figure over both, nor a
// ranking over more or other groups. Said together ("insieme", "together")
// they are one figure over both, or refused naming a word; never ranked. A
// period said to have ended green or red ("did last week end green", "il
// mese scorso è finito in rosso") asks its net result, or is refused naming
// a word; never the win rate. The plain questions beside them keep their
// reading, and the questions a trader asked that started this are read as
// asked, with no refusal.
//
// The parts (item names as a trader says them, joiners, figure words,
// frames with the figure before or after the items, periods and colours)
// were written for this test, apart from the reader's tables. Each set runs
// on the demo's names and on an imported MetaTrader statement's: an item
// the view does not hold makes the wording a refusal.
//
// KAVRO_WORDINGS_SHOW=1 prints every wording refused though it has a
// reading; KAVRO_EITHER_SET=PREFIX writes each view's wordings as a JSON
// array of [question, expectation] pairs (PREFIX-demo.json,
// PREFIX-statement.json) for the everyday questions run through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/core/enums.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/testing/wordings.hpp"

namespace kavro::intel {
namespace {

const core::NaiveDate kToday{2026, 12, 15};

enum class Kind { Instrument, Session, Weekday, Side, Account };
constexpr const char* kKindNames[] = {"instrument", "session", "weekday", "side", "account"};

// One item as said, with what it names: a symbol, a session code, a
// weekday's digit, a side, or a word of an account's name.
struct Item {
  const char* said;
  Kind kind;
  const char* value;
  char lang;  // 'i', 'e' or '*'
};

constexpr Item kItems[] = {
    // Instruments.
    {"btc", Kind::Instrument, "BTCUSDT", '*'},          {"bitcoin", Kind::Instrument, "BTCUSDT", '*'},
    {"eth", Kind::Instrument, "ETHUSDT", '*'},          {"ethereum", Kind::Instrument, "ETHUSDT", 'i'},
    {"sol", Kind::Instrument, "SOLUSDT", '*'},          {"oro", Kind::Instrument, "XAUUSD", 'i'},
    {"l'oro", Kind::Instrument, "XAUUSD", 'i'},         {"gold", Kind::Instrument, "XAUUSD", 'e'},
    {"XAUUSD", Kind::Instrument, "XAUUSD", '*'},        {"eurusd", Kind::Instrument, "EURUSD", '*'},
    {"EUR/USD", Kind::Instrument, "EURUSD", '*'},       {"gbpusd", Kind::Instrument, "GBPUSD", '*'},
    {"USDJPY", Kind::Instrument, "USDJPY", '*'},        {"su btc", Kind::Instrument, "BTCUSDT", 'i'},
    {"sull'oro", Kind::Instrument, "XAUUSD", 'i'},      {"su eurusd", Kind::Instrument, "EURUSD", 'i'},
    {"on eth", Kind::Instrument, "ETHUSDT", 'e'},       {"on gold", Kind::Instrument, "XAUUSD", 'e'},
    {"on gbpusd", Kind::Instrument, "GBPUSD", 'e'},
    // Sessions.
    {"asia", Kind::Session, "asia", '*'},               {"tokyo", Kind::Session, "asia", '*'},
    {"londra", Kind::Session, "london", 'i'},           {"london", Kind::Session, "london", 'e'},
    {"new york", Kind::Session, "new_york", '*'},       {"ny", Kind::Session, "new_york", '*'},
    {"la sessione asiatica", Kind::Session, "asia", 'i'},
    {"la sessione di londra", Kind::Session, "london", 'i'},
    {"la sessione di new york", Kind::Session, "new_york", 'i'},
    {"la sessione americana", Kind::Session, "new_york", 'i'},
    {"a londra", Kind::Session, "london", 'i'},         {"a new york", Kind::Session, "new_york", 'i'},
    {"a tokyo", Kind::Session, "asia", 'i'},            {"in asia", Kind::Session, "asia", '*'},
    {"the asian session", Kind::Session, "asia", 'e'},  {"the london session", Kind::Session, "london", 'e'},
    {"the new york session", Kind::Session, "new_york", 'e'},
    {"the us session", Kind::Session, "new_york", 'e'}, {"in london", Kind::Session, "london", 'e'},
    {"in new york", Kind::Session, "new_york", 'e'},    {"ny session", Kind::Session, "new_york", 'e'},
    // Weekdays.
    {"lunedì", Kind::Weekday, "1", 'i'},                {"il lunedì", Kind::Weekday, "1", 'i'},
    {"di lunedi", Kind::Weekday, "1", 'i'},             {"martedì", Kind::Weekday, "2", 'i'},
    {"il martedi", Kind::Weekday, "2", 'i'},            {"mercoledì", Kind::Weekday, "3", 'i'},
    {"giovedì", Kind::Weekday, "4", 'i'},               {"il giovedì", Kind::Weekday, "4", 'i'},
    {"venerdì", Kind::Weekday, "5", 'i'},               {"il venerdi", Kind::Weekday, "5", 'i'},
    {"di venerdì", Kind::Weekday, "5", 'i'},            {"la domenica", Kind::Weekday, "7", 'i'},
    {"monday", Kind::Weekday, "1", 'e'},                {"mondays", Kind::Weekday, "1", 'e'},
    {"on mondays", Kind::Weekday, "1", 'e'},            {"tuesday", Kind::Weekday, "2", 'e'},
    {"tuesdays", Kind::Weekday, "2", 'e'},              {"wednesdays", Kind::Weekday, "3", 'e'},
    {"thursday", Kind::Weekday, "4", 'e'},              {"thursdays", Kind::Weekday, "4", 'e'},
    {"friday", Kind::Weekday, "5", 'e'},                {"on fridays", Kind::Weekday, "5", 'e'},
    {"sundays", Kind::Weekday, "7", 'e'},
    // Sides.
    {"long", Kind::Side, "long", '*'},                  {"short", Kind::Side, "short", '*'},
    {"i long", Kind::Side, "long", 'i'},                {"gli short", Kind::Side, "short", 'i'},
    {"i miei long", Kind::Side, "long", 'i'},           {"i miei short", Kind::Side, "short", 'i'},
    {"sui long", Kind::Side, "long", 'i'},              {"sugli short", Kind::Side, "short", 'i'},
    {"le posizioni long", Kind::Side, "long", 'i'},     {"le posizioni short", Kind::Side, "short", 'i'},
    {"longs", Kind::Side, "long", 'e'},                 {"shorts", Kind::Side, "short", 'e'},
    {"the longs", Kind::Side, "long", 'e'},             {"my shorts", Kind::Side, "short", 'e'},
    {"long trades", Kind::Side, "long", 'e'},           {"short trades", Kind::Side, "short", 'e'},
    {"going long", Kind::Side, "long", 'e'},            {"going short", Kind::Side, "short", 'e'},
    // Accounts (the demo's two; an imported statement holds neither).
    {"crypto", Kind::Account, "crypto", '*'},           {"prop", Kind::Account, "prop", '*'},
    {"il conto crypto", Kind::Account, "crypto", 'i'},  {"il conto prop", Kind::Account, "prop", 'i'},
    {"il crypto", Kind::Account, "crypto", 'i'},        {"il prop", Kind::Account, "prop", 'i'},
    {"sul conto crypto", Kind::Account, "crypto", 'i'}, {"sul conto prop", Kind::Account, "prop", 'i'},
    {"Crypto Futures", Kind::Account, "crypto", '*'},   {"Prop 100K", Kind::Account, "prop", '*'},
    {"the crypto account", Kind::Account, "crypto", 'e'},
    {"the prop account", Kind::Account, "prop", 'e'},   {"my crypto account", Kind::Account, "crypto", 'e'},
    {"on the prop account", Kind::Account, "prop", 'e'},
};

struct Joiner {
  const char* said;
  char lang;
};
constexpr Joiner kJoiners[] = {{"o", 'i'},  {"od", 'i'}, {"oppure", 'i'}, {"vs", 'i'}, {"contro", 'i'},
                               {"or", 'e'}, {"vs", 'e'}};

struct Figure {
  const char* said;
  PlanMetric metric;
  char lang;
};
constexpr Figure kFigures[] = {
    {"win rate", PlanMetric::WinRate, '*'},             {"percentuale di vincita", PlanMetric::WinRate, 'i'},
    {"hit rate", PlanMetric::WinRate, 'e'},             {"pnl", PlanMetric::NetPnl, '*'},
    {"P&L netto", PlanMetric::NetPnl, 'i'},             {"net P&L", PlanMetric::NetPnl, 'e'},
    {"profitto", PlanMetric::NetPnl, 'i'},              {"profit", PlanMetric::NetPnl, 'e'},
    {"profit factor", PlanMetric::ProfitFactor, '*'},   {"fattore di profitto", PlanMetric::ProfitFactor, 'i'},
    {"PF", PlanMetric::ProfitFactor, 'e'},              {"expectancy", PlanMetric::Expectancy, '*'},
    {"aspettativa", PlanMetric::Expectancy, 'i'},       {"avg trade", PlanMetric::Expectancy, 'e'},
    {"commissioni", PlanMetric::Fees, 'i'},             {"costi", PlanMetric::Fees, 'i'},
    {"fees", PlanMetric::Fees, 'e'},                    {"drawdown massimo", PlanMetric::MaxDrawdown, 'i'},
    {"max drawdown", PlanMetric::MaxDrawdown, 'e'},     {"numero di trade", PlanMetric::TradeCount, 'i'},
    {"trade count", PlanMetric::TradeCount, 'e'},       {"durata media", PlanMetric::AvgDuration, 'i'},
    {"average hold time", PlanMetric::AvgDuration, 'e'}, {"vincita media", PlanMetric::AvgWin, 'i'},
    {"average win", PlanMetric::AvgWin, 'e'},           {"perdita media", PlanMetric::AvgLoss, 'i'},
    {"average loss", PlanMetric::AvgLoss, 'e'},         {"P&L lordo", PlanMetric::GrossPnl, 'i'},
    {"gross P&L", PlanMetric::GrossPnl, 'e'},
};

// {A} and {B} the items, {J} the joiner, {F} the figure.
struct Frame {
  const char* text;
  char lang;
  bool figure_first;
};
constexpr Frame kChoiceFrames[] = {
    {"{A} {J} {B} per {F}", 'i', false},
    {"{A} {J} {B}: {F}?", 'i', false},
    {"{A} {J} {B}, quale ha {F} migliore?", 'i', false},
    {"meglio {A} {J} {B} come {F}?", 'i', false},
    {"{F} {A} {J} {B}", 'i', true},
    {"{F}: {A} {J} {B}?", 'i', true},
    {"confronta {F}: {A} {J} {B}", 'i', true},
    {"qual è {F} migliore, {A} {J} {B}?", 'i', true},
    {"{A} {J} {B} for {F}", 'e', false},
    {"{A} {J} {B}: which has the better {F}?", 'e', false},
    {"{A} {J} {B} - {F}", 'e', false},
    {"{F} {A} {J} {B}", 'e', true},
    {"{F}: {A} {J} {B}?", 'e', true},
    {"is my {F} better {A} {J} {B}?", 'e', true},
    {"which is better for {F}, {A} {J} {B}?", 'e', true},
};
constexpr Frame kTogetherFrames[] = {
    {"{A} e {B} insieme: {F}", 'i', false},
    {"{F} di {A} e {B} insieme", 'i', true},
    {"{F} {A} e {B} messi insieme", 'i', true},
    {"{A} and {B} together: {F}", 'e', false},
    {"{F} for {A} and {B} combined", 'e', true},
    {"{F} of {A} and {B} together", 'e', true},
};

bool fits(char part, char lang) { return part == '*' || part == lang; }

std::string fill(std::string t, std::string_view key, std::string_view by) {
  for (std::size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + by.size())) {
    t.replace(at, key.size(), by);
  }
  return t;
}

// What a wording must read to.
enum class Ask {
  Compared,  // a ranking by the items' kind over exactly the two
  Summed,    // one figure over both
  Net,       // the period's net result
  Exact,     // the reading given, with no refusal
  Refused,   // a refusal (an item the view does not hold)
};
struct Want {
  Ask ask = Ask::Refused;
  Kind kind = Kind::Instrument;
  PlanMetric metric = PlanMetric::NetPnl;
  std::vector<std::string> values;  // the two items' values, ascending
  std::optional<PlanPeriodKind> period;
  std::string exact;               // for Exact: the short form of the wordings' tests
  bool refusal_ok = true;
};
struct Case {
  std::string text;
  Want want;
  bool figure_first = false;
  std::string kind_joiner;  // for the figures by kind and joiner
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool held(const KnownNames& names, const Item& i) {
  if (i.kind == Kind::Instrument) return std::ranges::find(names.symbols, i.value) != names.symbols.end();
  if (i.kind != Kind::Account) return true;
  return std::ranges::any_of(names.accounts,
                             [&](const std::string& a) { return lower(a).find(i.value) != std::string::npos; });
}

// Empty when the plan restricts the items' kind to exactly `values` and
// nothing else, else what differs.
std::string restriction(const QueryPlan& p, Kind kind, const std::vector<std::string>& values,
                        const KnownNames& names) {
  std::vector<std::string> got;
  std::string out;
  const auto other = [&](bool set, std::string_view what) {
    if (set) out += std::string(out.empty() ? "" : "; ") + "restricted by " + std::string(what);
  };
  switch (kind) {
    case Kind::Instrument: got = p.symbols; break;
    case Kind::Session:
      for (const auto s : p.sessions) got.emplace_back(core::as_str(s));
      break;
    case Kind::Weekday:
      for (const auto d : p.weekdays) got.push_back(std::to_string(d));
      break;
    case Kind::Side: break;
    case Kind::Account:
      for (const std::string& a : p.accounts) {
        for (const std::string& v : values) {
          if (lower(a).find(v) != std::string::npos) got.push_back(v);
        }
      }
      if (got.size() != p.accounts.size()) return "accounts read: " + std::to_string(p.accounts.size());
      // Every account of the view named is no restriction: the ranking's rows are the view's accounts.
      if (got.empty() && names.accounts.size() == values.size()) got = values;
      break;
  }
  std::ranges::sort(got);
  got.erase(std::ranges::unique(got).begin(), got.end());
  if (kind != Kind::Side && got != values) {
    std::string g;
    for (const std::string& v : got) g += (g.empty() ? "" : ",") + v;
    out = "restricted to [" + g + "]";
  }
  other(kind != Kind::Instrument && !p.symbols.empty(), "symbols");
  other(kind != Kind::Session && !p.sessions.empty(), "sessions");
  other(kind != Kind::Weekday && !p.weekdays.empty(), "weekdays");
  other(kind != Kind::Account && !p.accounts.empty(), "accounts");
  other(p.direction.has_value(), "a side");
  other(p.period.has_value(), "a period");
  return out;
}

PlanGroupBy group_of(Kind k) {
  switch (k) {
    case Kind::Instrument: return PlanGroupBy::Symbol;
    case Kind::Session: return PlanGroupBy::Session;
    case Kind::Weekday: return PlanGroupBy::Weekday;
    case Kind::Side: return PlanGroupBy::Direction;
    case Kind::Account: return PlanGroupBy::Account;
  }
  return PlanGroupBy::Symbol;
}

enum class Verdict { Right, RefusedNaming, RefusedNamingNone, Wrong };
struct Judged {
  Verdict verdict;
  std::string why;
};

Judged judge(const ParsedQuestion& got, const Want& want, const KnownNames& names) {
  const std::string said = testing::summary(got);
  if (std::holds_alternative<NotUnderstood>(got)) {
    const bool named = said != "refuse";
    if (want.ask == Ask::Refused) return {named ? Verdict::Right : Verdict::RefusedNamingNone, said};
    if (want.ask == Ask::Exact) {
      const std::string bad = testing::mismatch(got, want.exact);
      return {bad.empty() ? Verdict::Right : Verdict::Wrong, bad};
    }
    if (!want.refusal_ok) return {Verdict::Wrong, "refused: " + said};
    return {named ? Verdict::RefusedNaming : Verdict::RefusedNamingNone, said};
  }
  const QueryPlan& p = std::get<QueryPlan>(got);
  switch (want.ask) {
    case Ask::Refused: return {Verdict::Wrong, "answered: " + said};
    case Ask::Exact: {
      const std::string bad = testing::mismatch(got, want.exact);
      return {bad.empty() ? Verdict::Right : Verdict::Wrong, bad.empty() ? "" : said + " (" + bad + ")"};
    }
    case Ask::Compared: {
      // A day named alone lists every day: no comparison of two.
      if (p.intent != QueryIntent::Ranking || p.group_by != group_of(want.kind) || p.metric != want.metric ||
          p.named_weekday) {
        return {Verdict::Wrong, "read as " + said};
      }
      const std::string r = restriction(p, want.kind, want.values, names);
      return {r.empty() ? Verdict::Right : Verdict::Wrong, r.empty() ? "" : said + ": " + r};
    }
    case Ask::Summed: {
      if (p.intent != QueryIntent::Metric || p.metric != want.metric) return {Verdict::Wrong, "read as " + said};
      const std::string r = restriction(p, want.kind, want.values, names);
      return {r.empty() ? Verdict::Right : Verdict::Wrong, r.empty() ? "" : said + ": " + r};
    }
    case Ask::Net: {
      const bool right = p.intent == QueryIntent::Metric && p.metric == PlanMetric::NetPnl && p.period &&
                         p.period->kind == want.period && p.symbols.empty() && p.accounts.empty() &&
                         p.sessions.empty() && p.weekdays.empty() && !p.direction;
      return {right ? Verdict::Right : Verdict::Wrong, right ? "" : "read as " + said};
    }
  }
  return {Verdict::Wrong, "no expectation"};
}

// A seeded draw, the same on every run.
struct Draw {
  std::uint64_t n;
  bool one_in(std::uint64_t k) {
    n = n * 6364136223846793005ULL + 1442695040888963407ULL;
    return (n >> 33) % k == 0;
  }
};

// Two different items of one kind, each frame with each joiner and figure,
// drawn one in `keep`.
std::vector<Case> pairs(const KnownNames& names, std::span<const Frame> frames, bool joined, Ask ask,
                        std::uint64_t keep, std::uint64_t seed) {
  std::vector<Case> out;
  Draw draw{seed};
  for (const Frame& fr : frames) {
    for (const Figure& f : kFigures) {
      if (!fits(f.lang, fr.lang)) continue;
      // Frames of items said together hold no joiner: one pass.
      static constexpr Joiner kNone[] = {{"", '*'}};
      for (const Joiner& j : joined ? std::span<const Joiner>(kJoiners) : std::span<const Joiner>(kNone)) {
        if (!fits(j.lang, fr.lang)) continue;
        for (const Item& a : kItems) {
          for (const Item& b : kItems) {
            if (a.kind != b.kind || std::string_view(a.value) == b.value) continue;
            if (!fits(a.lang, fr.lang) || !fits(b.lang, fr.lang) || !draw.one_in(keep)) continue;
            Case c;
            c.text = fill(fill(fill(fill(fr.text, "{J}", j.said), "{F}", f.said), "{A}", a.said), "{B}", b.said);
            c.want.kind = a.kind;
            c.want.metric = f.metric;
            c.want.values = {a.value, b.value};
            std::ranges::sort(c.want.values);
            c.want.ask = held(names, a) && held(names, b) ? ask : Ask::Refused;
            c.figure_first = fr.figure_first;
            c.kind_joiner = std::string(kKindNames[static_cast<int>(a.kind)]) + (joined ? " " + std::string(j.said) : "");
            out.push_back(std::move(c));
          }
        }
      }
    }
  }
  return out;
}

// ===================== a period that ended green or red =====================
std::vector<Case> periods() {
  struct Period {
    const char* said;
    PlanPeriodKind kind;
    char gender;  // 'm', 'f', or 'n' for a day said with no article
    char lang;
  };
  static constexpr Period kPeriods[] = {
      {"last week", PlanPeriodKind::LastWeek, 'n', 'e'},   {"last month", PlanPeriodKind::LastMonth, 'n', 'e'},
      {"this week", PlanPeriodKind::ThisWeek, 'n', 'e'},   {"this month", PlanPeriodKind::ThisMonth, 'n', 'e'},
      {"yesterday", PlanPeriodKind::Yesterday, 'n', 'e'},  {"today", PlanPeriodKind::Today, 'n', 'e'},
      {"last year", PlanPeriodKind::LastYear, 'n', 'e'},   {"this year", PlanPeriodKind::ThisYear, 'n', 'e'},
      {"la settimana scorsa", PlanPeriodKind::LastWeek, 'f', 'i'},
      {"questa settimana", PlanPeriodKind::ThisWeek, 'f', 'i'},
      {"il mese scorso", PlanPeriodKind::LastMonth, 'm', 'i'},
      {"questo mese", PlanPeriodKind::ThisMonth, 'm', 'i'},
      {"l'anno scorso", PlanPeriodKind::LastYear, 'm', 'i'},
      {"quest'anno", PlanPeriodKind::ThisYear, 'm', 'i'},
      {"ieri", PlanPeriodKind::Yesterday, 'n', 'i'},       {"oggi", PlanPeriodKind::Today, 'n', 'i'}};
  struct Said {
    const char* text;  // {P} the period, {C} the colour, {o} the ending of its gender
    char lang;
    bool gendered;
  };
  static constexpr Said kFrames[] = {
      {"did {P} end {C}", 'e', false},         {"did {P} close {C}?", 'e', false},
      {"did {P} finish {C}", 'e', false},      {"has {P} ended {C}?", 'e', false},
      {"{P} ended {C}?", 'e', false},          {"did I end {P} {C}?", 'e', false},
      {"did I close {P} {C}", 'e', false},     {"did I finish {P} {C}?", 'e', false},
      {"did {P} end up {C}?", 'e', false},     {"did I end {P} up {C}", 'e', false},
      {"{P} è finit{o} {C}?", 'i', true},      {"{P} si è chius{o} {C}?", 'i', true},
      {"{P} è andat{o} {C}?", 'i', true},      {"{P} si è conclus{o} {C}", 'i', true},
      {"ho chiuso {P} {C}?", 'i', false},      {"ho finito {P} {C}?", 'i', false},
      {"{P} ho chiuso {C}?", 'i', false},      {"{P} sono {C}?", 'i', false},
      {"sono {C} {P}?", 'i', false},           {"{P} ho finito {C}", 'i', false}};
  static constexpr std::pair<const char*, char> kColours[] = {
      {"green", 'e'},       {"red", 'e'},         {"in the green", 'e'}, {"in the red", 'e'},
      {"positive", 'e'},    {"negative", 'e'},    {"in verde", 'i'},     {"in rosso", 'i'},
      {"in positivo", 'i'}, {"in negativo", 'i'}};
  std::vector<Case> out;
  for (const Said& fr : kFrames) {
    for (const Period& p : kPeriods) {
      if (p.lang != fr.lang || (fr.gendered && p.gender == 'n')) continue;
      for (const auto& [colour, cl] : kColours) {
        if (cl != fr.lang) continue;
        Case c;
        c.text = fill(fill(fill(fr.text, "{P}", p.said), "{C}", colour), "{o}", p.gender == 'f' ? "a" : "o");
        c.want.ask = Ask::Net;
        c.want.period = p.kind;
        out.push_back(std::move(c));
      }
    }
  }
  return out;
}

Case exact(std::string text, std::string want) {
  Case c;
  c.text = std::move(text);
  c.want.ask = Ask::Exact;
  c.want.exact = std::move(want);
  c.want.refusal_ok = false;
  return c;
}

// The questions a trader asked that started this, read as asked: no
// refusal. On a view without the instrument or the accounts, refused.
std::vector<Case> asked(const KnownNames& names) {
  const bool sol = std::ranges::find(names.symbols, "SOLUSDT") != names.symbols.end();
  std::vector<Case> out = {
      exact("asia o new york per win rate", "ranking m=win_rate g=session sessions=2"),
      exact("asia or new york for win rate", "ranking m=win_rate g=session sessions=2"),
      exact("londra o asia per pnl", "ranking m=net_pnl g=session sessions=2"),
      exact("expectancy: long oppure short", "ranking m=expectancy g=direction"),
      exact("il lunedi o il venerdi", "ranking m=net_pnl g=weekday w=1,5"),
      exact("tuesdays vs thursdays", "ranking m=net_pnl g=weekday w=2,4"),
      exact("did last week end green", "metric m=net_pnl p=last_week"),
  };
  out.push_back(sol ? exact("btc oppure sol: chi ha il win rate migliore",
                            "ranking m=win_rate g=symbol s=BTCUSDT,SOLUSDT")
                    : exact("btc oppure sol: chi ha il win rate migliore", "refuse"));
  return out;
}

// The plain questions beside them, read as they were before.
std::vector<Case> controls(const KnownNames& names) {
  const bool demo = std::ranges::find(names.symbols, "BTCUSDT") != names.symbols.end();
  std::vector<Case> out = {
      exact("asia vs new york per win rate", "ranking m=win_rate g=session sessions=2"),
      exact("asia e new york insieme per win rate", "metric m=win_rate sessions=2"),
      exact("long vs short", "ranking m=net_pnl g=direction"),
      exact("long o short per expectancy", "ranking m=expectancy g=direction"),
      exact("win rate: longs or shorts?", "ranking m=win_rate g=direction"),
      exact("pnl del lunedì", "ranking m=net_pnl g=weekday l=7"),
      exact("quanto guadagno il lunedì", "ranking m=net_pnl g=weekday l=7"),
      exact("pnl per giorno della settimana", "ranking m=net_pnl g=weekday"),
      exact("profit factor oro vs eurusd", "ranking m=profit_factor g=symbol s=EURUSD,XAUUSD"),
      exact("pnl on gold and eurusd together", "metric m=net_pnl s=EURUSD,XAUUSD"),
      exact("quanto ho guadagnato o perso sull'oro", "metric m=net_pnl s=XAUUSD"),
      exact("la settimana scorsa è finita in verde?", "metric m=net_pnl p=last_week"),
      exact("il mese scorso si è chiuso in rosso?", "metric m=net_pnl p=last_month"),
      exact("questo mese sono in positivo", "metric m=net_pnl p=this_month"),
      exact("am i green this month", "metric m=net_pnl p=this_month"),
      exact("am i in the red this year", "metric m=net_pnl p=this_year"),
      exact("win rate last week", "metric m=win_rate p=last_week"),
      exact("how often do i close green", "metric m=win_rate"),
      exact("quante volte chiudo in verde questo mese", "metric m=win_rate p=this_month"),
      exact("how many trades closed in the red last week", "refuse"),
  };
  if (demo) {
    out.push_back(exact("btc vs eth per win rate", "ranking m=win_rate g=symbol s=BTCUSDT,ETHUSDT"));
    out.push_back(exact("btc o eth insieme pnl", "metric m=net_pnl s=BTCUSDT,ETHUSDT"));
    out.push_back(exact("crypto vs prop per pnl", "ranking m=net_pnl g=account"));
    out.push_back(exact("quale conto ha fatto di piu, il crypto o il prop?", "ranking m=net_pnl g=account l=1"));
    out.push_back(exact("pnl sul conto crypto", "metric m=net_pnl a=crypto"));
    // Two comparisons at once: one at a time, never one compared and the other summed.
    out.push_back(exact("win rate long o short su btc o eth", "refuse long o short"));
    out.push_back(exact("btc or eth, asia or london: which has the better pnl?", "refuse btc or eth"));
  }
  return out;
}

struct Tally {
  // right: read as asked; absent: refused as asked, an item not in the view.
  int total = 0, right = 0, absent = 0, refused = 0, unnamed = 0, wrong = 0;
};

void run_set(std::string_view name, const std::vector<Case>& set, const KnownNames& names,
             std::vector<Case>& written) {
  const char* env = std::getenv("KAVRO_WORDINGS_SHOW");
  const bool show = env != nullptr && std::string_view(env) == "1";
  std::set<std::string> seen;
  Tally t;
  std::map<std::string, Tally> by_kind;
  for (const Case& c : set) {
    if (!seen.insert(c.text).second) continue;
    testing::dump_wording(c.text);
    written.push_back(c);
    const Judged j = judge(parse_question(c.text, names, kToday), c.want, names);
    ++t.total;
    const bool absent = j.verdict == Verdict::Right && c.want.ask == Ask::Refused;
    Tally& k = by_kind[c.kind_joiner];
    ++k.total;
    (absent                             ? k.absent
     : j.verdict == Verdict::Right      ? k.right
     : j.verdict == Verdict::Wrong      ? k.wrong
                                        : k.refused) += 1;
    switch (j.verdict) {
      case Verdict::Right: ++(absent ? t.absent : t.right); break;
      case Verdict::RefusedNaming:
        ++t.refused;
        if (show) std::printf("  refused | %s | %s\n", c.text.c_str(), j.why.c_str());
        break;
      // A refusal that names no word tells the trader nothing to change.
      case Verdict::RefusedNamingNone:
        ++t.unnamed;
        ADD_FAILURE() << name << ": " << c.text << "\n refused naming no word";
        break;
      case Verdict::Wrong:
        ++t.wrong;
        ADD_FAILURE() << name << ": " << c.text << "\n " << j.why;
        break;
    }
  }
  EXPECT_GT(t.total, 0) << name;
  std::printf(
      "%s: %d wordings, %d read as asked, %d refused as asked (not in the view), %d refused naming a word, %d refused "
      "naming none, %d read wrong\n",
      std::string(name).c_str(), t.total, t.right, t.absent, t.refused, t.unnamed, t.wrong);
  if (by_kind.size() > 1) {
    for (const auto& [kind, k] : by_kind) {
      std::printf("  %-17s %5d wordings, %5d as asked, %4d not in the view, %4d refused naming a word, %d wrong\n",
                  kind.c_str(), k.total, k.right, k.absent, k.refused, k.wrong);
    }
  }
}

// The wordings in the grammar of the everyday questions: [question, expectation].
std::string everyday_form(const Want& w) {
  static constexpr const char* kMetric[] = {"net_pnl",    "gross_pnl",   "fees",         "win_rate",
                                            "profit_factor", "expectancy", "trade_count", "avg_duration",
                                            "max_drawdown", "avg_win",    "avg_loss"};
  static constexpr const char* kPeriod[] = {"today",      "yesterday",  "this_week", "last_week", "this_month",
                                            "last_month", "this_year",  "last_year", "all"};
  const auto list = [&](char sep_key) {
    std::string out;
    for (const std::string& v : w.values) {
      std::string x = v;
      if (sep_key == 'a') x = v == "crypto" ? "C" : "P";
      out += (out.empty() ? "" : ",") + x;
    }
    return out;
  };
  const std::string m = std::string("m=") + kMetric[static_cast<int>(w.metric)];
  switch (w.ask) {
    case Ask::Refused: return "refuse";
    case Ask::Exact: {
      // The everyday grammar checks sessions by name, and names the demo's accounts by a letter.
      std::string e = w.exact;
      for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{" sessions=2", ""},
                                     {" a=crypto", " a=C"}}) {
        if (const std::size_t at = e.find(from); at != std::string::npos) e.replace(at, from.size(), to);
      }
      return e;
    }
    case Ask::Net: return std::string("metric m=net_pnl p=") + kPeriod[static_cast<int>(*w.period)];
    case Ask::Compared:
    case Ask::Summed: {
      std::string out = w.ask == Ask::Compared ? "ranking " + m : "metric " + m;
      switch (w.kind) {
        case Kind::Instrument: out += " s=" + list('s'); break;
        case Kind::Session: out += " n=" + list('n'); break;
        case Kind::Weekday: out += " w=" + list('w'); break;
        case Kind::Side: break;
        // Every account of the view compared is no restriction.
        case Kind::Account: out += w.ask == Ask::Compared ? "" : " a=" + list('a'); break;
      }
      if (w.ask == Ask::Compared) {
        static constexpr const char* kGroup[] = {"symbol", "session", "weekday", "direction", "account"};
        out += std::string(" g=") + kGroup[static_cast<int>(w.kind)] + " t=2";
      }
      return out;
    }
  }
  return "refuse";
}

void run_all(std::string_view view, const KnownNames& names) {
  const std::string v(view);
  std::vector<Case> written;
  const std::vector<Case> choices = pairs(names, kChoiceFrames, true, Ask::Compared, 25, 1351);
  for (const bool first : {false, true}) {
    std::vector<Case> placed;
    for (const Case& c : choices) {
      if (c.figure_first == first) placed.push_back(c);
    }
    run_set(std::string("two items offered as a choice, the figure ") + (first ? "before, " : "after, ") + v, placed,
            names, written);
  }
  run_set("two items said together, " + v, pairs(names, kTogetherFrames, false, Ask::Summed, 8, 1352), names, written);
  run_set("a period that ended green or red, " + v, periods(), names, written);
  run_set("the questions asked, " + v, asked(names), names, written);
  run_set("the plain questions beside them, " + v, controls(names), names, written);
  std::vector<testing::Wording> everyday;
  for (const Case& c : written) everyday.push_back({c.text, everyday_form(c.want)});
  testing::write_everyday_set(everyday, "KAVRO_EITHER_SET", view);
}

}  // namespace

TEST(GeneratedEither, OnTheDemo) { run_all("demo", testing::demo_names()); }
TEST(GeneratedEither, OnAnImportedStatement) { run_all("statement", testing::statement_names()); }

}  // namespace kavro::intel
