// Lookup, argument error, value kinds, enumerations and file names.
#include "kavro/args/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/breakdown.hpp"

namespace kavro::args {
namespace {

// ADD_FAILURE records the bad fixture and lets the function go on to return a value; the ASSERT
// macros return without one and cannot be used in a function that gives a result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) ADD_FAILURE() << "bad fixture " << text << ": " << v.error().display();
  return v ? std::move(*v) : json::Value();
}

// The printed value or "ERR " and the error text.
std::string run(std::string_view type, std::string_view json_text) {
  // An unknown type name gives an empty reader. The plain text returned for it matches no expected
  // result, so a misspelt type in a table fails its case instead of calling an empty reader.
  PrintingReader reader = find_printing_reader(type);
  if (!reader) return "no such type";
  auto r = reader(parse(json_text));
  return r ? *r : "ERR " + r.error();
}

// Runs the whole path of an argument, from lookup through the reader to the wrapped error, for
// each payload shape in both the required and the optional form.
TEST(ArgumentLookup, PayloadShapes) {
  struct Case {
    const char* payload;  // nullptr: a byte payload
    bool optional;
    // Values are expected as printed JSON, so a string that was read carries its own quotes. That
    // keeps the bare word none, which marks absence, apart from any string value.
    const char* expected;  // the argument error, "none", or the value read
  };
  // The pairs show where required and optional part. A byte payload fails for both, since no key
  // can be looked up in it. A null reaches the reader when required and is refused there, but
  // counts as absent when optional. An empty string is a value, not absence, and a value of the
  // wrong type is an error even for an optional argument. An array, a string or a number as the
  // whole payload behaves like an object without the key, and "Name" does not satisfy "name".
  const std::vector<Case> cases{
      {nullptr, false,
       "invalid args `name` for command `save_group`: command save_group expected a value for key name but the IPC "
       "call used a bytes payload"},
      {nullptr, true,
       "invalid args `name` for command `save_group`: command save_group expected a value for key name but the IPC "
       "call used a bytes payload"},
      {R"({"other":1})", false, "invalid args `name` for command `save_group`: command save_group missing required key name"},
      {R"({"other":1})", true, "none"},
      {R"({"Name":"x"})", false, "invalid args `name` for command `save_group`: command save_group missing required key name"},
      {R"({"name":null})", false, "invalid args `name` for command `save_group`: invalid type: null, expected a string"},
      {R"({"name":null})", true, "none"},
      {R"({"name":"g","extra":[1,2]})", false, "\"g\""},
      {R"({"name":""})", true, "\"\""},
      {R"(["name"])", false, "invalid args `name` for command `save_group`: command save_group missing required key name"},
      {R"(["name"])", true, "none"},
      {R"("name")", false, "invalid args `name` for command `save_group`: command save_group missing required key name"},
      {"5", true, "none"},
      {R"({"name":5})", true, "invalid args `name` for command `save_group`: invalid type: integer, expected a string"},
  };
  for (const Case& c : cases) {
    // The three bytes are arbitrary: the error depends on the kind of payload, not on its content.
    Payload payload = c.payload ? Payload(parse(c.payload)) : Payload(BytesPayload{{1, 2, 3}});
    std::string got;
    if (c.optional) {
      auto r = read_optional_command_arg("save_group", "name", payload, find_printing_reader("text"));
      // Two layers are opened here: the outer one tells error from success, the inner one tells a
      // value from absence.
      got = r ? (*r ? **r : "none") : r.error().text;
    } else {
      auto r = read_command_arg("save_group", "name", payload, find_printing_reader("text"));
      got = r ? *r : r.error().text;
    }
    EXPECT_EQ(got, c.expected) << (c.payload ? c.payload : "bytes") << (c.optional ? " optional" : " required");
  }
}

// Tests the lookup alone, without a reader, to pin down the three results a caller must tell
// apart: a pointer to a value, a null pointer and an error.
TEST(ArgumentLookup, FindArgValueGivesTheValueOrAbsence) {
  // Kept in a named variable because the pointers found below point into it; looking up in a
  // temporary would leave them dangling.
  const Payload payload = parse(R"({"a":null,"b":[1]})");
  auto a = find_arg_value("c", "a", payload, false);
  ASSERT_TRUE(a);
  // The null member comes back as a real pointer to a null value, even for a required key.
  // Refusing null is left to the reader.
  EXPECT_TRUE((*a)->is_null());
  auto b = find_arg_value("c", "b", payload, true);
  ASSERT_TRUE(b);
  EXPECT_TRUE((*b)->is_array());
  auto missing = find_arg_value("c", "z", payload, true);
  // An absent optional key is a success that holds nullptr, so the result must be tested first and
  // the pointer second.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nullptr);
  // The lookup gives its bare text. The part starting with "invalid args" is added by the
  // functions that read the argument.
  EXPECT_EQ(find_arg_value("c", "z", payload, false).error(), "command c missing required key z");
}

// Fixes the complete wording of the error for real command and argument names, since the page
// receives exactly this text.
TEST(ArgumentError, GoldenTextsAndJsonString) {
  const Payload empty = parse("{}");
  // The reader never runs here, because the key is missing. The error therefore speaks of the key
  // and not of the settings type.
  auto settings = read_command_arg("save_settings", "settings", empty, read_app_settings);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().text,
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
  // Here the key exists and the reader itself refuses the number, so the detail after the colon is
  // the reader's text and names the struct it wanted.
  auto mc = read_command_arg("monte_carlo", "options", Payload(parse(R"({"options":5})")), read_monte_carlo_options);
  ASSERT_FALSE(mc);
  EXPECT_EQ(mc.error().text,
            "invalid args `options` for command `monte_carlo`: invalid type: integer, expected struct "
            "MonteCarloOptions");
  // The key is camel case and appears unchanged in both places of the message; nothing converts it
  // on the way.
  auto confirm = read_command_arg("delete_account", "confirmName", empty, read_text);
  ASSERT_FALSE(confirm);
  EXPECT_EQ(confirm.error().text,
            "invalid args `confirmName` for command `delete_account`: command delete_account missing required key "
            "confirmName");
  // The page receives a JSON string; backticks and quotes of the text kept.
  auto quoted = read_command_arg("c", "k", Payload(parse(R"({"k":"x\"y"})")), read_u32);
  ASSERT_FALSE(quoted);
  // The quotes inside the raw literal belong to the expected result: `to_json` gives a complete
  // JSON string, while `text` has no quotes around it. The value x"y is absent because readers
  // called through `read_command_arg` hide what they found.
  EXPECT_EQ(quoted.error().to_json(), R"("invalid args `k` for command `c`: invalid type: string, expected u32")");
}

// An argument error reaches the page and the log, and the argument may be a
// password: it names the field and the type expected, never the value found,
// however deep in a document the value sits.
TEST(ArgError, NamesTheTypeNeverTheValue) {
  struct Case {
    const char* payload;
    // Each reader yields its own result type, so the cases wrap the call in a function that keeps
    // just the error text. That lets one table cover all of them.
    std::function<std::optional<std::string>(const Payload&)> read;
    // Empty means the exact wording is not fixed by this test; the search for leaked values still
    // runs on it.
    std::string text;
  };
  // No value stands for a read that succeeded, which the assertion in the loop reports as a
  // failure, because every case here must be refused.
  const auto error_of = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error().text;
  };
  // The inputs cover the ways a reader can fail: wrong type, integer out of range, unknown
  // enumeration name, text that is no decimal, and a bad field inside a document. The enumeration
  // case shows the effect on wording: outside an argument the refused name is quoted after
  // "unknown variant", here it is left out. In the last case both fields are bad, so whichever is
  // read first must stay hidden.
  const Case cases[] = {
      {R"({"k":12345678901})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_text)); },
       "invalid args `k` for command `c`: invalid type: integer, expected a string"},
      {R"({"k":"Caffè-Lungo-2024"})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_u32)); },
       "invalid args `k` for command `c`: invalid type: string, expected u32"},
      {R"({"k":-12345678901})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_u64)); },
       "invalid args `k` for command `c`: invalid value: integer, expected u64"},
      {R"({"k":1234567890123456789012})",
       [&](const Payload& p) { return error_of(read_optional_command_arg("c", "k", p, read_u64)); },
       "invalid args `k` for command `c`: invalid value: integer, expected u64"},
      {R"({"k":2.71828})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_boolean)); },
       "invalid args `k` for command `c`: invalid type: floating point, expected a boolean"},
      {R"({"k":true})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_text)); },
       "invalid args `k` for command `c`: invalid type: boolean, expected a string"},
      {R"({"k":"segreto"})",
       [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_enum<core::ReportLang>)); },
       "invalid args `k` for command `c`: unknown variant, expected `it` or `en`"},
      {R"({"k":"12,5segreto"})", [&](const Payload& p) { return error_of(read_command_arg("c", "k", p, read_decimal)); },
       ""},
      {R"({"options":{"paths":"segreto","initialCapital":"12,5"}})",
       [&](const Payload& p) { return error_of(monte_carlo_options_arg("monte_carlo", p)); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto text = c.read(Payload(parse(c.payload)));
    // Must be fatal, since the text is dereferenced right after.
    ASSERT_TRUE(text.has_value());
    if (!c.text.empty()) {
      EXPECT_EQ(*text, c.text);
    }
    // Every text is searched for every value, not just its own. The prefix 12345678901 also
    // catches the negative and the 22-digit number. A value added here must not be a word that a
    // correct message contains, such as a type name.
    for (const char* secret : {"12345678901", "Caffè", "2.71828", "true", "segreto", "12,5"}) {
      EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    }
    // The hiding is tied to a guard object inside the read functions. It must be over once they
    // return, on the error path as well, or later diagnostics would lose their values.
    EXPECT_FALSE(json::values_hidden());
  }
  // Outside an argument the readers still quote what they found: stored
  // data and service replies are diagnosed by their values.
  EXPECT_EQ(run("u32", R"("x")"), R"(ERR invalid type: string "x", expected u32)");
}

// Calls the readers directly, outside any argument, so the errors here quote the value that was
// found.
TEST(ValueKinds, AcceptedAndRefused) {
  struct Case {
    // The name under which the printing reader is looked up. A "list:" prefix wraps another reader
    // and can be repeated, as in "list:list:text".
    const char* type;
    const char* json;
    // A std::string and not a plain pointer, because one expected text is put together at run time
    // from 300 zeros.
    std::string expected;
  };
  // Two wordings recur. "invalid type" means the wrong kind of JSON value, "invalid value" the
  // right kind that does not fit: for u8, 255 passes and 256 is an invalid value. A number written
  // with a fraction or exponent is floating point even when whole, so 1e3 is refused as u32 and
  // shown as 1000.0, while f64 accepts the integer 20. A decimal given as a string keeps its
  // scale, "12.50", but given as a number becomes "12.5". UUID positions count from one, and lists
  // keep order and duplicates and stop at the first bad element.
  const std::vector<Case> cases{
      // found-value descriptions
      {"text", "null", "ERR invalid type: null, expected a string"},
      {"text", "true", "ERR invalid type: boolean `true`, expected a string"},
      {"text", "-3", "ERR invalid type: integer `-3`, expected a string"},
      {"text", "1.5", "ERR invalid type: floating point `1.5`, expected a string"},
      {"text", "[]", "ERR invalid type: sequence, expected a string"},
      {"text", "{}", "ERR invalid type: map, expected a string"},
      {"u32", R"("a\"b\\c\n")", R"(ERR invalid type: string "a\"b\\c\n", expected u32)"},
      // text: taken exactly
      {"text", R"("  Mixed Case  ")", R"("  Mixed Case  ")"},
      {"text", R"("")", R"("")"},
      // booleans
      {"bool", "false", "false"},
      {"bool", R"("true")", R"(ERR invalid type: string "true", expected a boolean)"},
      {"bool", "1", "ERR invalid type: integer `1`, expected a boolean"},
      // integers
      {"u8", "255", "255"},
      {"u8", "256", "ERR invalid value: integer `256`, expected u8"},
      {"u16", "65536", "ERR invalid value: integer `65536`, expected u16"},
      {"u32", "4294967295", "4294967295"},
      {"u32", "4294967296", "ERR invalid value: integer `4294967296`, expected u32"},
      {"u32", "1.5", "ERR invalid type: floating point `1.5`, expected u32"},
      {"u32", "2.0", "ERR invalid type: floating point `2.0`, expected u32"},
      {"u32", "1e3", "ERR invalid type: floating point `1000.0`, expected u32"},
      {"u64", "18446744073709551615", "18446744073709551615"},
      {"u64", "-1", "ERR invalid value: integer `-1`, expected u64"},
      {"u64", "18446744073709551616", "ERR invalid value: integer `18446744073709551616`, expected u64"},
      {"usize", "-5", "ERR invalid value: integer `-5`, expected usize"},
      {"usize", "10.0", "ERR invalid type: floating point `10.0`, expected usize"},
      {"i32", "-2147483648", "-2147483648"},
      {"i32", "2147483648", "ERR invalid value: integer `2147483648`, expected i32"},
      {"i64", "-9223372036854775808", "-9223372036854775808"},
      {"i64", "9223372036854775808", "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "-9223372036854775809", "ERR invalid value: integer `-9223372036854775809`, expected i64"},
      {"i64", R"("5")", R"(ERR invalid type: string "5", expected i64)"},
      // floating point
      {"f64", "20", "20.0"},
      {"f64", "-0.25", "-0.25"},
      {"f64", R"("1")", R"(ERR invalid type: string "1", expected f64)"},
      {"f64", "null", "ERR invalid type: null, expected f64"},
      // decimals: strings keep their scale, numbers their shortest text
      {"decimal", R"("12.50")", R"("12.50")"},
      {"decimal", "12.50", R"("12.5")"},
      {"decimal", R"("1e3")", R"("1000")"},
      {"decimal", R"("1.5e3")", R"("1500")"},
      {"decimal", "0.1", R"("0.1")"},
      {"decimal", "-9223372036854775808", R"("-9223372036854775808")"},
      {"decimal", "18446744073709551615", R"("18446744073709551615")"},
      {"decimal", R"("abc")",
       R"(ERR invalid value: string "abc", expected a Decimal type representing a fixed-point number)"},
      {"decimal", "1e300", "ERR invalid value: floating point `1" + std::string(300, '0') +
                               ".0`, expected a Decimal type representing a fixed-point number"},
      {"decimal", "true", "ERR invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
      {"decimal", "null", "ERR invalid type: null, expected a Decimal type representing a fixed-point number"},
      {"decimal", "{}", "ERR invalid type: map, expected a Decimal type representing a fixed-point number"},
      // UUIDs: four forms, either case
      {"uuid", R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"},
      {"uuid", R"("6ba7b8109dad11d180b400c04fd430c8")", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"},
      {"uuid", R"("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"},
      {"uuid", R"("URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8")", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"},
      {"uuid", "5", "ERR invalid type: integer `5`, expected a formatted UUID string"},
      {"uuid", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c")", "ERR UUID parsing failed: invalid length: found 35"},
      {"uuid", R"("6ba7b810-9dad-11d1-80b4-00c04fd430cg")", "ERR UUID parsing failed: invalid character: found `g` at 36"},
      {"uuid", R"("6ba7b8109-dad-11d1-80b4-00c04fd430c8")",
       "ERR UUID parsing failed: invalid group length in group 1: expected 8, found 9"},
      {"uuid", R"("6ba7b810-9dad11d1-80b4-00c04fd430c8-")",
       "ERR UUID parsing failed: invalid group length in group 2: expected 4, found 8"},
      {"uuid", R"("6ba7b810-9dad-11d180b4-00c04fd430c8a")", "ERR UUID parsing failed: invalid group count: expected 5, found 4"},
      {"uuid", R"x("{6ba7b810-9dad-11d1-80b4-00c04fd430c8)")x", "ERR UUID parsing failed: invalid character: found `)` at 38"},
      {"uuid", R"("urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8")", "ERR UUID parsing failed: failed to parse a UUID"},
      {"uuid", R"("6ba7b810-9dad-11d1-80b4-00c04fd430é")", "ERR UUID parsing failed: invalid character: found `é` at 35"},
      // lists
      {"list:u8", "[]", "[]"},
      {"list:u8", "[3,3,1]", "[3,3,1]"},
      {"list:u8", "null", "ERR invalid type: null, expected a sequence"},
      {"list:u8", R"("1")", R"(ERR invalid type: string "1", expected a sequence)"},
      {"list:u8", "[1,300,-1]", "ERR invalid value: integer `300`, expected u8"},
      {"list:list:text", R"([["a"],[]])", R"([["a"],[]])"},
  };
  // The type and the input are added to the message, because the table is one test and a bare
  // mismatch would not tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(run(c.type, c.json), c.expected) << c.type << " " << c.json;
}

// The text has the right total length and valid characters: groups of 8, 4, 4, 3 and 13 digits
// plus four hyphens make 36. Only the group lengths can refuse it, and the fourth is the first
// that is wrong.
TEST(ValueKinds, GroupsCountedFromOne) {
  // A hyphen out of place in the hyphenated form: the group lengths tell where.
  EXPECT_EQ(run("uuid", R"("6ba7b810-9dad-11d1-80b-400c04fd430c8")"),
            "ERR UUID parsing failed: invalid group length in group 4: expected 4, found 3");
}

// Covers what the enumeration readers share: which JSON forms can carry a name, how exactly it
// must match and how the allowed names are listed in the error.
TEST(Enumerations, ReaderRules) {
  struct Case {
    const char* type;
    const char* json;
    const char* expected;
  };
  // A name may come as a string or as an object with that name as its single key and null as its
  // value. The key is checked before its content: {"Spot":1} is an unknown variant, {"spot":1} an
  // error about the content. Matching is exact, so a capital, a trailing space or an equivalent
  // such as "60m" for "1h" is refused. Two allowed names are joined with "or", longer lists start
  // with "one of".
  const std::vector<Case> cases{
      {"MarketType", R"("spot")", R"("spot")"},
      {"MarketType", R"({"spot":null})", R"("spot")"},
      {"MarketType", R"("Spot")",
       "ERR unknown variant `Spot`, expected one of `spot`, `margin`, `perpetual`, `futures`, `options`, `forex`, "
       "`cfd`, `stocks`, `etf`, `bonds`, `other`"},
      {"MarketType", R"("spot ")", "ERR unknown variant `spot `, expected one of `spot`, `margin`, `perpetual`, "
                                   "`futures`, `options`, `forex`, `cfd`, `stocks`, `etf`, `bonds`, `other`"},
      {"MarketType", R"("")", "ERR unknown variant ``, expected one of `spot`, `margin`, `perpetual`, `futures`, "
                              "`options`, `forex`, `cfd`, `stocks`, `etf`, `bonds`, `other`"},
      {"MarketType", R"({"Spot":1})", "ERR unknown variant `Spot`, expected one of `spot`, `margin`, `perpetual`, "
                                      "`futures`, `options`, `forex`, `cfd`, `stocks`, `etf`, `bonds`, `other`"},
      {"MarketType", R"({"spot":1})", "ERR invalid type: integer `1`, expected unit"},
      {"MarketType", R"({})", "ERR invalid value: map, expected map with a single key"},
      {"MarketType", R"({"a":null,"b":null})", "ERR invalid value: map, expected map with a single key"},
      {"MarketType", "5", "ERR invalid type: integer `5`, expected string or map"},
      {"MarketType", "true", "ERR invalid type: boolean `true`, expected string or map"},
      {"MarketType", R"(["spot"])", "ERR invalid type: sequence, expected string or map"},
      {"MarketType", "null", "ERR invalid type: null, expected string or map"},
      {"ReportLang", R"("de")", "ERR unknown variant `de`, expected `it` or `en`"},
      {"ExportFormat", R"("PDF")", "ERR unknown variant `PDF`, expected one of `pdf`, `csv`, `xlsx`"},
      {"Timeframe", R"("1h")", R"("1h")"},
      {"Timeframe", R"("1H")", "ERR unknown variant `1H`, expected one of `1m`, `3m`, `5m`, `15m`, `30m`, `1h`, "
                               "`2h`, `4h`, `6h`, `12h`, `1d`, `1w`"},
      {"Timeframe", R"("60m")", "ERR unknown variant `60m`, expected one of `1m`, `3m`, `5m`, `15m`, `30m`, `1h`, "
                                "`2h`, `4h`, `6h`, `12h`, `1d`, `1w`"},
      {"DayBasis", R"("realisation")",
       "ERR unknown variant `realisation`, expected one of `open_time`, `close_time`, `realization`"},
      {"BreakevenMode", R"("r")", R"("r")"},
      {"ProviderId", R"("mt4")",
       "ERR unknown variant `mt4`, expected one of `binance`, `bybit`, `okx`, `kraken`, `coinbase`, `bitget`, "
       "`kucoin`, `interactive_brokers`, `metatrader4`, `metatrader5`, `ctrader`, `oanda`, `tradovate`, "
       "`ninjatrader`, `generic_import`, `manual`, `demo`, `reference_data`"},
      {"AccountNotice", R"("ended")", R"("ended")"},
      {"Dimension", R"("duration_bucket")", R"("duration_bucket")"},
      {"list:ReportSection", "[]", "[]"},
      {"list:ReportSection", R"(["fees","fees"])", R"(["fees","fees"])"},
      {"list:MarketType", R"(["spot","bad"])",
       "ERR unknown variant `bad`, expected one of `spot`, `margin`, `perpetual`, `futures`, `options`, `forex`, "
       "`cfd`, `stocks`, `etf`, `bonds`, `other`"},
  };
  // The rows go through the same printing readers as the value kinds, so an accepted name is
  // expected with its JSON quotes, even when it was given as an object.
  for (const Case& c : cases) EXPECT_EQ(run(c.type, c.json), c.expected) << c.type << " " << c.json;
}

// Holds the full list of names for each enumeration, written out by hand so that a renamed, added
// or reordered name is noticed here.
TEST(Enumerations, NameListsInDeclaredOrder) {
  // The order of the rows matters as well as that of the names, since the loop compares by index.
  // A new enumeration needs its row at the same position as in `enumerations()`.
  const std::vector<std::pair<std::string_view, std::string_view>> lists{
      {"ProviderId",
       "binance bybit okx kraken coinbase bitget kucoin interactive_brokers metatrader4 metatrader5 ctrader oanda "
       "tradovate ninjatrader generic_import manual demo reference_data"},
      {"ConnectionMethod", "api_key oauth report_token local_bridge file_import manual demo"},
      {"AccountKind", "personal prop_challenge prop_funded demo"},
      {"MarketType", "spot margin perpetual futures options forex cfd stocks etf bonds other"},
      {"AssetClass", "crypto forex metals indices energy commodities stocks rates other"},
      {"PositionMode", "netting hedging"},
      {"SyncStatus", "idle running ok partial error disabled"},
      {"DayBasis", "open_time close_time realization"},
      {"TradingSession", "asia london new_york london_new_york off_hours"},
      {"TradeStatus", "open closed"},
      {"Outcome", "win loss breakeven"},
      {"Direction", "long short"},
      {"Timeframe", "1m 3m 5m 15m 30m 1h 2h 4h 6h 12h 1d 1w"},
      {"Dimension",
       "hour_of_day weekday iso_week month quarter year session duration_bucket symbol asset_class market direction "
       "account provider strategy tag"},
      {"PropPhase", "evaluation_1 evaluation_2 evaluation_3 funded other"},
      {"DailyLossBasis", "start_of_day_balance start_of_day_max_balance_equity initial_balance"},
      {"MaxLossType", "static trailing_end_of_day trailing_intraday"},
      {"ChallengeStatus", "active passed failed funded closed"},
      {"BreakevenMode", "net gross r"},
      {"ReportKind",
       "daily_summary weekly_summary monthly_summary annual_summary account multi_account strategy fees drawdown prop "
       "trade_history"},
      {"ReportSection", "summary capital equity_curve periods accounts symbols strategies fees drawdowns prop trades"},
      {"ReportLang", "it en"},
      {"ExportFormat", "pdf csv xlsx"},
      {"CsvDelimiter", "comma semicolon"},
      {"McSource", "net_pnl r_multiple"},
      {"RuinModel", "fixed_amount fixed_fractional"},
      {"AccountNotice", "new_browser password_reset ended"},
  };
  // Fatal on purpose: with unequal sizes the loop would index past the end of the shorter side or
  // leave entries unchecked.
  ASSERT_EQ(enumerations().size(), lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const EnumerationEntry& e = enumerations()[k];
    EXPECT_EQ(e.name, lists[k].first);
    std::string joined;
    // Joining with single spaces checks names, order and count in one comparison. It relies on no
    // name containing a space.
    for (std::string_view code : e.codes) joined += (joined.empty() ? "" : " ") + std::string(code);
    EXPECT_EQ(joined, lists[k].second) << e.name;
    // Every name reads back as itself, as a string and as a single-key object.
    for (std::string_view code : e.codes) {
      // The names hold no character that JSON would escape, so adding quotes is enough to form a
      // valid string.
      const std::string quoted = "\"" + std::string(code) + "\"";
      EXPECT_EQ(run(e.name, quoted), quoted);
      // Builds the object form, for example {"spot":null}, and expects the plain string back: both
      // forms must read as the same value.
      EXPECT_EQ(run(e.name, "{" + quoted + ":null}"), quoted);
    }
  }
  // The breakdown reader hands back the engine's own values.
  auto tag = read_dimension(parse(R"("tag")"));
  // Stops before the result is dereferenced if the reader refused the name.
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, engine::Dimension::Tag);
}

// Checks both directions: the listed characters disappear, and everything else stays byte for
// byte.
TEST(FileNames, SanitizeRemovesExactlyNineCharacters) {
  // The second row consists of the nine removed characters alone and gives an empty name, which
  // callers have to expect. The third keeps a tab, a space and a non-ASCII letter; the fourth
  // keeps leading and trailing spaces and dots, so the function does not trim.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b:c?.csv", "abc.csv"},
      {"\\/:*?\"<>|", ""},
      {"report\t2026 città.pdf", "report\t2026 città.pdf"},
      {" .hidden. ", " .hidden. "},
      {"a|b<c>d*e\"f", "abcdef"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

// Every text of the tree, keys included, in document order.
void collect_texts(const json::Value& v, std::vector<const std::string*>& out) {
  // Collects pointers and not copies, so that a test can look at the very same string objects
  // before and after the wipe.
  if (const std::string* s = v.as_string()) out.push_back(s);
  if (const json::Array* a = v.as_array()) {
    for (const auto& item : *a) collect_texts(item, out);
  }
  if (const json::Object* o = v.as_object()) {
    for (const auto& m : o->members()) {
      // The key goes in before whatever its value holds, which keeps the order stable between two
      // walks of the same tree.
      out.push_back(&m.key);
      collect_texts(m.value, out);
    }
  }
}

TEST(PayloadWipe, ZeroesEveryTextInPlaceAndKeepsTheRest) {
  // Short texts live inside the string object, long ones on the heap; an
  // escaped one is built by the parser piece by piece.
  Payload payload = parse(
      R"({"passphrase":"correct horse battery staple 2026","pin":"1234","escaped":"a\"b\u00e8c",)"
      R"("nested":{"fields":[{"name":"apiSecret","value":"k3y-0123456789abcdef0123456789"}],"n":42,"on":true}})");
  // A reference into the payload, not a copy. It stays valid because the wipe changes the texts
  // but neither replaces the tree nor switches the payload to its other alternative.
  const auto& tree = std::get<json::Value>(payload);
  std::vector<const std::string*> texts;
  collect_texts(tree, texts);
  // Sizes are noted before the wipe, as the contents to compare with are gone afterwards. They
  // count bytes: the escaped text decodes to six, with è taking two.
  std::vector<std::size_t> sizes;
  for (const auto* t : texts) sizes.push_back(t->size());
  // Guards against a walk that finds too little and lets the checks below pass with nothing to
  // compare. The fixture holds 14 texts, nine keys and five string values.
  ASSERT_GE(texts.size(), 12u);

  wipe_payload(payload);

  std::vector<const std::string*> after;
  collect_texts(tree, after);
  // Compares addresses, not contents. Equal lists mean that the same string objects are still in
  // the tree, so the zeros checked next were written over the secrets and not put into new strings
  // beside them.
  ASSERT_EQ(after, texts) << "the tree was rebuilt instead of overwritten in place";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The expected string is built with an explicit length, because a literal would end at its
    // first zero byte. Equality therefore also proves that the size did not change.
    EXPECT_EQ(*texts[i], std::string(sizes[i], '\0')) << "text " << i;
  }
  // Numbers and booleans are no secrets and are left as they were.
  const json::Object& root = *tree.as_object();
  const json::Value* nested = nullptr;
  // The member is found by its type, since its key now consists of zeros and a lookup by "nested"
  // would no longer work. It is the only object directly under the root.
  for (const auto& m : root.members()) {
    if (m.value.is_object()) nested = &m.value;
  }
  ASSERT_NE(nested, nullptr);
  // Without these flags the loop would pass even if the wipe had lost the number or the boolean,
  // as its checks run only for members that are found.
  bool saw_number = false;
  bool saw_bool = false;
  for (const auto& m : nested->as_object()->members()) {
    if (const auto* n = m.value.as_number()) {
      saw_number = true;
      EXPECT_EQ(n->lexeme(), "42");
    }
    if (const bool* b = m.value.as_bool()) {
      saw_bool = true;
      EXPECT_TRUE(*b);
    }
  }
  EXPECT_TRUE(saw_number && saw_bool);
}

// Covers the other payload alternative and the trees in which there is nothing to overwrite.
TEST(PayloadWipe, BytePayloadAndEmptyTrees) {
  Payload bytes = BytesPayload{{'s', 'e', 'c', 'r', 'e', 't'}};
  wipe_payload(bytes);
  // The vector must still have its six elements, all zero: the bytes are overwritten, not cleared
  // away.
  EXPECT_EQ(std::get<BytesPayload>(bytes).bytes, std::vector<std::uint8_t>(6, 0));

  // The inputs have empty containers, null and empty strings, at the top and nested. With no text
  // to zero, the wipe must leave them unchanged and must cope with strings of length zero.
  for (const char* text : {"{}", "[]", "null", "\"\"", "[[],{},\"\"]"}) {
    Payload p = parse(text);
    // Comparing the printed form before and after checks structure and values together. It works
    // only because these trees hold no text that the wipe would change.
    const std::string before = json::to_text(std::get<json::Value>(p));
    wipe_payload(p);
    EXPECT_EQ(json::to_text(std::get<json::Value>(p)), before) << text;
  }
}

}  // namespace
}  // namespace kavro::args
