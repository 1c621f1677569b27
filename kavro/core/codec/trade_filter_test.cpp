/*
 * Pins the JSON form of trade filters and view contexts down to the byte, the wording of refusals
 * and the matching of a trade's opening time. Filter texts take two paths, one straight from text
 * to filter and one through a parsed JSON document, and most cases run both so that the readers
 * cannot drift apart. Results are written back to text and compared as strings, which makes key
 * order, number spelling and default values part of the contract. Table-driven cases fix the known
 * edges, and generated filters with fixed seeds cover combinations of values. The last test leaves
 * JSON output aside and checks the hour, weekday and session rules against one known instant.
 */
#include "kavro/core/codec/trade_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/codec/testing/generators.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"

namespace kavro::core {
namespace {

using ::testing::HasSubstr;

// The writer leaves no key out: an empty list is written as [], an unset value as null and the two
// include flags as false. The order of the 33 keys matters too, because the positional array form
// assigns its values in this same order.
constexpr std::string_view kDefaultText =
    R"({"accountIds":[],"groupIds":[],"providers":[],"accountKinds":[],"markets":[],"assetClasses":[],)"
    R"("symbols":[],"strategies":[],"tags":[],"mistakes":[],"hasJournal":null,"minRating":null,)"
    R"("direction":null,"outcome":null,"outcomeManual":null,"beStop":null,"status":null,"from":null,)"
    R"("to":null,"timeBasis":null,"minDurationMs":null,"maxDurationMs":null,"minPnl":null,"maxPnl":null,)"
    R"("minFees":null,"maxFees":null,"hourFrom":null,"hourTo":null,"weekdays":[],"sessions":[],"text":null,)"
    R"("includeArchived":false,"includeDemo":false})";

// Folds success and refusal into one string, so that a single EXPECT_EQ can cover either. The "ERR
// " prefix keeps an error message from passing for written JSON.
std::string rewrite(std::string_view in) {
  auto f = trade_filter_from_json(in);
  if (!f) return "ERR " + f.error().display();
  return trade_filter_to_json(*f);
}

// Takes the same input through json::parse first. A syntax failure gets its own "PARSE " prefix,
// so a case that expects a refusal by the filter reader cannot pass because the parser stopped
// earlier.
std::string rewrite_tree(std::string_view in) {
  auto doc = json::parse(in);
  if (!doc) return "PARSE " + doc.error().display();
  auto f = read_trade_filter(*doc);
  if (!f) return "ERR " + f.error().display();
  return trade_filter_to_json(*f);
}

TEST(TradeFilterJson, DefaultTextIsFixed) {
  EXPECT_EQ(trade_filter_to_json(TradeFilter{}), kDefaultText);
  EXPECT_EQ(rewrite("{}"), kDefaultText);
  // An empty array is the positional form with no values given, so every key falls back to its
  // default, just as with an empty object.
  EXPECT_EQ(rewrite(" [ ] "), kDefaultText);
  EXPECT_EQ(rewrite(kDefaultText), kDefaultText);
  EXPECT_EQ(rewrite_tree("{}"), kDefaultText);
}

// Each expected text is only the fragment that the case is about, which keeps the table
// independent of the other keys.
TEST(TradeFilterJson, ValuesReadAndWriteBack) {
  struct Case {
    std::string_view in, written;
  };
  // Quoted decimals keep their scale, so "12.50" stays "12.50", while the bare number 12.50 comes
  // back as "12.5"; an exponent is expanded, 1e2 to 100. Four spellings of one UUID all become the
  // lower-case hyphenated form. Keys are case-sensitive and unknown ones are ignored, so "Tags":5
  // is no type error. Hour 30 and weekday 200 are accepted because the reader checks only that
  // they fit u8. The last case gives five positional values and leaves the rest at their defaults.
  const std::vector<Case> cases = {
      {R"({"misspelt":[1,{"a":[]}],"minRating":null,"Tags":5})", kDefaultText},
      {R"({"minPnl":12.50})", R"("minPnl":"12.5")"},
      {R"({"minPnl":"12.50"})", R"("minPnl":"12.50")"},
      {R"({"minPnl":"1e2"})", R"("minPnl":"100")"},
      {R"({"maxPnl":"-0.010"})", R"("maxPnl":"-0.010")"},
      {R"({"maxFees":0.1})", R"("maxFees":"0.1")"},
      {R"({"minFees":-7})", R"("minFees":"-7")"},
      {R"({"accountIds":["6BA7B810-9DAD-11D1-80B4-00C04FD430C8","{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",)"
       R"("urn:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8","6ba7b8109dad11d180b400c04fd430c8"]})",
       R"("accountIds":["6ba7b810-9dad-11d1-80b4-00c04fd430c8","6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
       R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8","6ba7b810-9dad-11d1-80b4-00c04fd430c8"])"},
      {R"({"from":5,"to":-9223372036854775808})", R"("from":5,"to":-9223372036854775808,)"},
      {R"({"hourFrom":30,"hourTo":0})", R"("hourFrom":30,"hourTo":0)"},
      {R"({"outcome":{"win":null},"direction":"short","status":"open","timeBasis":"realization"})",
       R"("direction":"short","outcome":"win","outcomeManual":null,"beStop":null,"status":"open",)"},
      {R"({"timeBasis":"realization"})", R"("timeBasis":"realization")"},
      {R"({"sessions":["london_new_york","asia"],"weekdays":[1,7,200]})",
       R"("weekdays":[1,7,200],"sessions":["london_new_york","asia"])"},
      {R"({"providers":["interactive_brokers"],"accountKinds":["prop_funded"],"markets":["etf"],)"
       R"("assetClasses":["rates"],"groupIds":[3,-4]})",
       R"("groupIds":[3,-4],"providers":["interactive_brokers"],"accountKinds":["prop_funded"],)"
       R"("markets":["etf"],"assetClasses":["rates"])"},
      {R"({"text":"  "})", R"("text":"  ")"},
      {R"({"symbols":["a\u0001\"b\/\u00e9"]})", R"("symbols":["a\u0001\"b/é"])"},
      {R"({"includeArchived":true,"includeDemo":true})", R"("includeArchived":true,"includeDemo":true})"},
      {R"([[],[3],[],[],["spot"]])", R"("groupIds":[3],"providers":[],"accountKinds":[],"markets":["spot"])"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(rewrite(c.in), HasSubstr(std::string(c.written))) << c.in;
    // Compares the whole output of both readers, so a difference outside the expected fragment is
    // caught as well.
    EXPECT_EQ(rewrite_tree(c.in), rewrite(c.in)) << c.in;
  }
}

TEST(TradeFilterJson, PositionalFormTakesAllThirtyThreeValues) {
  // One value for each key, in key order. Numbered neighbours differ (from 1, to 2, durations 3
  // and 4), so values that are swapped or shifted by one show up in the written text.
  std::string full = R"([["6ba7b810-9dad-11d1-80b4-00c04fd430c8"],[1],["demo"],["demo"],["other"],["other"],)"
                     R"(["x"],["s"],["t"],["m"],true,5,"long","loss",false,true,"closed",1,2,"open_time",3,4,)"
                     R"("1","2","3","4",22,2,[6],["off_hours"],"q",true,false])";
  std::string written = rewrite(full);
  EXPECT_EQ(written,
            R"({"accountIds":["6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"groupIds":[1],"providers":["demo"],)"
            R"("accountKinds":["demo"],"markets":["other"],"assetClasses":["other"],"symbols":["x"],)"
            R"("strategies":["s"],"tags":["t"],"mistakes":["m"],"hasJournal":true,"minRating":5,)"
            R"("direction":"long","outcome":"loss","outcomeManual":false,"beStop":true,"status":"closed",)"
            R"("from":1,"to":2,"timeBasis":"open_time","minDurationMs":3,"maxDurationMs":4,"minPnl":"1",)"
            R"("maxPnl":"2","minFees":"3","maxFees":"4","hourFrom":22,"hourTo":2,"weekdays":[6],)"
            R"("sessions":["off_hours"],"text":"q","includeArchived":true,"includeDemo":false})");
  EXPECT_EQ(rewrite_tree(full), written);
  // Replaces the closing bracket with a 34th value. Even a null is refused there, since the length
  // is what counts and not the content.
  std::string too_long = full.substr(0, full.size() - 1) + ",null]";
  // The text ends in ",null]", so size - 4 is the column of the n: the text reader stops at the
  // first character of the extra value. The tree reader has the whole array at hand and reports
  // its length instead.
  EXPECT_EQ(rewrite(too_long), "ERR trailing characters at line 1 column " + std::to_string(too_long.size() - 4));
  EXPECT_EQ(rewrite_tree(too_long), "ERR invalid length 34, expected fewer elements in array");
}

// A refusal as the text reader reports it and, where it differs, as the
// reader of a parsed document does (no position; the document's own forms).
struct Refusal {
  // The members own their strings because some expected messages are concatenated at run time; a
  // view would be left pointing into a destroyed temporary.
  std::string in;
  std::string text_error;
  // A single "-" skips the tree check, for input that has no matching refusal on that path.
  std::string tree_error = {};  // empty: the text error without its position
};

std::string strip_position(std::string_view s) {
  auto at = s.rfind(" at line ");
  return std::string(at == std::string_view::npos ? s : s.substr(0, at));
}

TEST(TradeFilterJson, Refusals) {
  const std::string markets =
      "one of `spot`, `margin`, `perpetual`, `futures`, `options`, `forex`, `cfd`, `stocks`, `etf`, `bonds`, `other`";
  const std::vector<Refusal> cases = {
      {R"({"accountIds":[],"accountIds":[]})", "duplicate field `accountIds` at line 1 column 29",
       "-"},  // a parsed document keeps the last value
      {R"({"symbols":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"includeDemo":null})", "invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"from":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 11"},
      {R"({"from":5.0})", "invalid type: floating point `5.0`, expected i64 at line 1 column 11"},
      {R"({"from":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 11"},
      {R"({"from":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"hourFrom":300})", "invalid value: integer `300`, expected u8 at line 1 column 15"},
      {R"({"minRating":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 15"},
      {R"({"weekdays":[1.5]})", "invalid type: floating point `1.5`, expected u8 at line 1 column 16"},
      {R"({"minPnl":"abc"})",
       "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number at line 1 column 15"},
      {R"({"minPnl":true})",
       "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number at line 1 column 14"},
      {R"({"minPnl":[]})",
       "invalid type: sequence, expected a Decimal type representing a fixed-point number at line 1 column 10"},
      {R"({"accountIds":["xyz"]})",
       "UUID parsing failed: invalid length: found 3 at line 1 column 20"},
      {R"({"accountIds":["6ba7b810-9dad-11d1-80b4-00c04fd430cg"]})",
       "UUID parsing failed: invalid character: found `g` at 36 at line 1 column 53"},
      {R"({"accountIds":[5]})", "invalid type: integer `5`, expected a formatted UUID string at line 1 column 16"},
      {R"({"markets":["Spot"]})", "unknown variant `Spot`, expected " + markets + " at line 1 column 18"},
      {R"({"markets":[" spot"]})", "unknown variant ` spot`, expected " + markets + " at line 1 column 19"},
      {R"({"markets":["SPOT"]})", "unknown variant `SPOT`, expected " + markets + " at line 1 column 18"},
      {R"({"markets":["sp\u006ft"],"status":"closedx"})",
       "unknown variant `closedx`, expected `open` or `closed` at line 1 column 43"},
      {R"({"outcome":0})", "expected value at line 1 column 12", "invalid type: integer `0`, expected string or map"},
      {R"({"outcome":{"win":1}})", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"outcome":{"win":null,"loss":null}})", "expected value at line 1 column 22",
       "invalid value: map, expected map with a single key"},
      {R"({"outcome":{}})", "expected value at line 1 column 13", "invalid value: map, expected map with a single key"},
      {R"({"providers":["binance","nope"]})",
       "unknown variant `nope`, expected one of `binance`, `bybit`, `okx`, `kraken`, `coinbase`, `bitget`, "
       "`kucoin`, `interactive_brokers`, `metatrader4`, `metatrader5`, `ctrader`, `oanda`, `tradovate`, "
       "`ninjatrader`, `generic_import`, `manual`, `demo`, `reference_data` at line 1 column 30"},
      {"null", "invalid type: null, expected struct TradeFilter at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct TradeFilter at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4", "-"},
      {"{\n  \"to\": 1,\n  \"hourTo\": \"2\"\n}", "invalid type: string \"2\", expected u8 at line 3 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite(c.in), "ERR " + std::string(c.text_error)) << c.in;
    if (c.tree_error == "-") continue;
    std::string tree = c.tree_error.empty() ? strip_position(c.text_error) : std::string(c.tree_error);
    EXPECT_EQ(rewrite_tree(c.in), "ERR " + tree) << c.in;
  }
}

TEST(TradeFilterJson, UnknownValuesAreCheckedForWellFormedness) {
  // The value of an unknown key is skipped but still has to be valid JSON; the brace at column 9
  // stands where the array needs another value.
  EXPECT_EQ(rewrite(R"({"x":[1,}})"), "ERR expected value at line 1 column 9");
  // The prefix takes five columns, so the 128 opening brackets fill columns 6 to 133. The refusal
  // comes at the last of them, which together with the enclosing object would be level 129.
  std::string deep = R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_EQ(rewrite(deep), "ERR recursion limit exceeded at line 1 column 133");
  // 0xC3 opens a two-byte UTF-8 sequence, but the closing quote follows it, so the string is not
  // valid UTF-8.
  EXPECT_EQ(rewrite("{\"x\":\"\xC3\"}"), "ERR invalid unicode code point at line 1 column 7");
}

TEST(TradeFilterJson, GeneratedFiltersRoundTrip) {
  // The fixed seed yields the same filters on each run, so a failure can be repeated.
  codec::testing::Gen gen(20261216);
  for (int k = 0; k < 2000; ++k) {
    TradeFilter f = gen.filter();
    std::string text = trade_filter_to_json(f);
    auto back = trade_filter_from_json(text);
    // Has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(back) << text << "\n" << back.error().display();
    EXPECT_EQ(*back, f);
    // Text is compared as well as value because 12.5 and 12.50 are the same amount but are written
    // differently.
    EXPECT_EQ(trade_filter_to_json(*back), text);
    auto doc = json::parse(text);
    ASSERT_TRUE(doc) << text;
    auto from_tree = read_trade_filter(*doc);
    ASSERT_TRUE(from_tree) << text;
    EXPECT_EQ(trade_filter_to_json(*from_tree), text);
  }
}

TEST(ViewContextJson, WritesFilterTextInside) {
  ViewContext v;
  v.currency = "EUR";
  v.timezone = "Europe/Rome";
  v.day_basis = DayBasis::Realization;
  // The filter is embedded as an object with exactly the text it has on its own, not as a quoted
  // string.
  EXPECT_EQ(serialize_view_context(v), R"({"filter":)" + std::string(kDefaultText) +
                                           R"(,"currency":"EUR","timezone":"Europe/Rome","dayBasis":"realization"})");
  codec::testing::Gen gen(7);
  for (int k = 0; k < 200; ++k) {
    // Only the filter and the currency vary; the time zone and day basis set above stay in place
    // for all rounds.
    v.filter = gen.filter();
    v.currency = gen.text();
    auto doc = json::parse(serialize_view_context(v));
    ASSERT_TRUE(doc);
    auto back = read_view_context(*doc);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(serialize_view_context(*back), serialize_view_context(v));
  }
}

TEST(ViewContextJson, Refusals) {
  struct Case {
    std::string_view in, error;
  };
  // Unlike a filter, a view context has no defaults: all four keys are required, and the first
  // missing one in declaration order is named. The positional form needs exactly four values, so
  // three and five are both refused. A null filter is refused too, although an empty object is
  // accepted.
  const std::vector<Case> cases = {
      {R"({"filter":{},"currency":"EUR","timezone":"UTC"})", "missing field `dayBasis`"},
      {R"({"currency":"EUR"})", "missing field `filter`"},
      {R"([{},"EUR","UTC"])", "invalid length 3, expected struct ViewContext with 4 elements"},
      {R"([{},"EUR","UTC","open_time",1])", "invalid length 5, expected fewer elements in array"},
      {R"({"filter":{},"currency":"EUR","timezone":"UTC","dayBasis":"closeTime"})",
       "unknown variant `closeTime`, expected one of `open_time`, `close_time`, `realization`"},
      {R"({"filter":{},"currency":5,"timezone":"UTC","dayBasis":"open_time"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"filter":null,"currency":"EUR","timezone":"UTC","dayBasis":"open_time"})",
       "invalid type: null, expected struct TradeFilter"},
      {R"("view")", "invalid type: string \"view\", expected struct ViewContext"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.in);
    ASSERT_TRUE(doc) << c.in;
    auto v = read_view_context(*doc);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().display(), c.error) << c.in;
  }
  // Keys may come in any order, the nested filter may use its positional form, and an unknown key
  // is ignored here as well.
  auto doc = json::parse(R"({"dayBasis":"open_time","timezone":"UTC","currency":"USD","filter":[],"x":{}})");
  ASSERT_TRUE(doc);
  auto v = read_view_context(*doc);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->currency, "USD");
  EXPECT_EQ(v->day_basis, DayBasis::OpenTime);
}

TEST(TradeFilterTime, HoursWeekdaysAndSessionsAtOpening) {
  auto rome = TimeZone::from_name("Europe/Rome");
  ASSERT_TRUE(rome);
  // 2026-01-05 is a Monday. 14:30 UTC = 15:30 in Rome: London and New York overlap.
  const std::int64_t monday_1430_utc = 1767623400000;
  const std::int64_t hour = 3'600'000;
  struct Case {
    std::string_view filter;
    std::int64_t at;
    bool matches;
  };
  // Hours are compared as whole local hours with both ends included, so 15:30 passes hourTo 15.
  // With from 22 above to 2 the window wraps past midnight: hour 0 passes, 3 and 15 do not.
  // Out-of-range hours are not rejected: hourTo 30 lets every hour through and hourFrom 30 none.
  // Session matching works one way: the overlap satisfies london or new_york, but at 10:30 UTC,
  // with London alone open, london_new_york does not match.
  const std::vector<Case> cases = {
      {"{}", monday_1430_utc, true},
      {R"({"hourFrom":15})", monday_1430_utc, true},
      {R"({"hourFrom":16})", monday_1430_utc, false},
      {R"({"hourTo":15})", monday_1430_utc, true},
      {R"({"hourTo":14})", monday_1430_utc, false},
      {R"({"hourFrom":22,"hourTo":2})", monday_1430_utc, false},
      {R"({"hourFrom":22,"hourTo":2})", monday_1430_utc + 9 * hour, true},    // 00:30 local
      {R"({"hourFrom":22,"hourTo":2})", monday_1430_utc + 12 * hour, false},  // 03:30 local
      {R"({"hourTo":30})", monday_1430_utc, true},
      {R"({"hourFrom":30})", monday_1430_utc, false},
      {R"({"weekdays":[1]})", monday_1430_utc, true},
      {R"({"weekdays":[2,7]})", monday_1430_utc, false},
      {R"({"weekdays":[2]})", monday_1430_utc + 10 * hour, true},  // Tuesday 01:30 in Rome
      {R"({"sessions":["london"]})", monday_1430_utc, true},
      {R"({"sessions":["new_york"]})", monday_1430_utc, true},
      {R"({"sessions":["asia"]})", monday_1430_utc, false},
      {R"({"sessions":["london_new_york"]})", monday_1430_utc - 4 * hour, false},  // London only
      {R"({"sessions":["london"]})", monday_1430_utc - 4 * hour, true},
  };
  for (const auto& c : cases) {
    auto f = trade_filter_from_json(c.filter);
    ASSERT_TRUE(f);
    // The zone affects only the hour and weekday checks; the session is derived from the instant
    // itself.
    EXPECT_EQ(f->matches_time(*rome, c.at), c.matches) << c.filter << " at " << c.at;
  }
}

}  // namespace
}  // namespace kavro::core
