// Every argument document: defaults, required fields and their order,
// precedence of bad values, null rules, positional lengths, round trips and
// random input.
#include "kavro/args/documents.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kavro/args/document.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::args {
namespace {

// A fixture that fails to parse is recorded with ADD_FAILURE rather than ASSERT, because the
// ASSERT macros return from the function without a value and so don't compile in one that returns
// json::Value. The caller goes on with a default value, so a typing slip in a fixture shows up as
// its own message beside the row that used it.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) ADD_FAILURE() << "bad fixture " << text << ": " << v.error().display();
  return v ? std::move(*v) : json::Value();
}

// Folds both outcomes of a reader into one string, so that a table row can expect either a printed
// record or an error. The "ERR " prefix is added here and isn't part of the reader's text. An
// unknown document name gives a string without that prefix, so it can't pass for an expected
// error.
std::string run(std::string_view doc, std::string_view json_text) {
  const DocumentEntry* d = find_document(doc);
  if (d == nullptr) return "no such document";
  auto r = d->read_print(parse(json_text));
  return r ? *r : "ERR " + r.error();
}

// One table row: the document's catalogue name, the JSON text handed to its reader, and what run()
// must return for it.
struct Case {
  std::string doc;
  std::string json;
  std::string expected;  // the printed record or "ERR " and the reader's text
};

// Uses EXPECT, so a failing row doesn't stop the rows after it. The document name and the input
// are printed with the failure, since rows have no names of their own.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.doc, c.json), c.expected) << c.doc << " " << c.json;
}

// JSON array of `n` copies of `element`, or the first n of `items`.
std::string array_of(const std::vector<std::string>& items, std::size_t n) {
  // With n = 0 the loop adds nothing and the result is "[]", which the tests for empty positional
  // forms rely on.
  std::string out = "[";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) out += ',';
    // The index wraps, so n may exceed the list: {"null"} with n = 19 gives nineteen nulls, and
    // ten values with n = 11 give the first one again at the end. For n above 0 the list must not
    // be empty, or the modulo divides by zero.
    out += items[k % items.size()];
  }
  return out + "]";
}

// `item` n times, comma-separated, no brackets.
std::string repeat(const std::string& item, std::size_t n) {
  // Builds the bracketed array and cuts off its first and last character, so the pieces can be
  // joined into a longer array of mixed elements. For n = 0 the array is "[]" and the result is
  // empty.
  const std::string a = array_of({item}, n);
  return a.substr(1, a.size() - 2);
}

// The smallest complete view as an object. Its four keys are all required, while the empty filter
// is filled from the filter reader's defaults.
const std::string kView = R"({"filter":{},"currency":"EUR","timezone":"Europe/Rome","dayBasis":"close_time"})";
// The six keys a draft can't do without. The closing brace is left off on purpose: a row appends
// further keys, starting with a comma, and then the brace. Used without that brace, the text
// doesn't parse.
const std::string kDraftMin =
    R"({"name":" A ","provider":"binance","connectorId":"binance","connection":"api_key","kind":"personal","baseCurrency":"usdt")";

TEST(AccountDocuments, Draft) {
  // Fifteen elements for fourteen fields: the first fourteen make a complete positional draft, and
  // the last exists only for the row that is one too long. The connector differs from the provider
  // here ("bn" against "binance"), so a reader that swapped the two positions would be caught.
  const std::vector<std::string> values{R"(" A ")",   R"("binance")", R"("bn")",     R"("api_key")", R"("personal")",
                                        R"("USD")",   R"(["spot"])",  R"("netting")", R"("1000")",   R"(["t"])",
                                        R"("#aabbcc")", R"({"k":1})", R"("n")",      R"("ref")",     "null"};
  // Serves as input and as expected output. The printer writes compact JSON with the keys in field
  // order, so this text must keep that order and spacing to match itself and the positional form
  // of the same values.
  const std::string full =
      R"({"name":" A ","provider":"binance","connectorId":"bn","connection":"api_key","kind":"personal",)"
      R"("baseCurrency":"USD","markets":["spot"],"positionMode":"netting","nominalCapital":"1000","tags":["t"],)"
      R"("color":"#aabbcc","settings":{"k":1},"notes":"n","externalRef":"ref"})";
  // A short array reports the index of the first position that has no value and may not be left
  // out. With 6 elements, markets (index 6) falls back to its default and positionMode (index 7)
  // fails, hence 7; with 9, tags is filled in and color at index 10 fails; with 11, settings is
  // filled in and notes at index 12 fails. In object form the nullable fields take null or absence
  // alike, while the lists take absence but refuse null.
  check({
      {"AccountDraft", kDraftMin + "}",
       R"({"name":" A ","provider":"binance","connectorId":"binance","connection":"api_key","kind":"personal",)"
       R"("baseCurrency":"usdt","markets":[],"positionMode":null,"nominalCapital":null,"tags":[],"color":null,)"
       R"("settings":null,"notes":null,"externalRef":null})"},
      {"AccountDraft", full, full},
      {"AccountDraft", array_of(values, 14), full},
      // Missing fields in table order, only after every value read cleanly.
      {"AccountDraft", "{}", "ERR missing field `name`"},
      {"AccountDraft", R"({"name":"A","status":5})", "ERR missing field `provider`"},
      {"AccountDraft",
       R"({"name":"A","provider":"okx","connection":"api_key","kind":"personal","baseCurrency":"USD"})",
       "ERR missing field `connectorId`"},
      {"AccountDraft", R"({"Name":"A"})", "ERR missing field `name`"},
      {"AccountDraft", R"({"kind":"k","provider":"p"})",
       "ERR unknown variant `k`, expected one of `personal`, `prop_challenge`, `prop_funded`, `demo`"},
      {"AccountDraft", R"({"name":"A","tags":[1]})", "ERR invalid type: integer `1`, expected a string"},
      // null rules
      {"AccountDraft", kDraftMin + R"(,"markets":null})", "ERR invalid type: null, expected a sequence"},
      {"AccountDraft", kDraftMin + R"(,"tags":null})", "ERR invalid type: null, expected a sequence"},
      {"AccountDraft", kDraftMin + R"(,"connectorId":null})", "ERR invalid type: null, expected a string"},
      {"AccountDraft", kDraftMin + R"(,"positionMode":null,"color":null,"notes":null,"externalRef":null,"nominalCapital":null})",
       run("AccountDraft", kDraftMin + "}")},
      {"AccountDraft", kDraftMin + R"(,"nominalCapital":true})",
       "ERR invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
      {"AccountDraft", kDraftMin + R"(,"nominalCapital":"abc"})",
       R"(ERR invalid value: string "abc", expected a Decimal type representing a fixed-point number)"},
      // Positional form: markets, tags and settings may be cut off.
      {"AccountDraft", array_of(values, 6), "ERR invalid length 7, expected struct AccountDraft with 14 elements"},
      {"AccountDraft", array_of(values, 7), "ERR invalid length 7, expected struct AccountDraft with 14 elements"},
      {"AccountDraft", array_of(values, 9), "ERR invalid length 10, expected struct AccountDraft with 14 elements"},
      {"AccountDraft", array_of(values, 11), "ERR invalid length 12, expected struct AccountDraft with 14 elements"},
      {"AccountDraft", array_of(values, 13), "ERR invalid length 13, expected struct AccountDraft with 14 elements"},
      {"AccountDraft", array_of(values, 15), "ERR invalid length 15, expected fewer elements in array"},
      {"AccountDraft", R"("x")", R"(ERR invalid type: string "x", expected struct AccountDraft)"},
  });
  // Decimals from strings, exponents and numbers.
  for (const char* capital : {R"("500")", "500", R"("5e2")"}) {
    // The same amount as a quoted number, a bare number and an exponent. All three must end as the
    // text 500, so the exponent form is expanded and not kept as written.
    auto d = read_account_draft(parse(kDraftMin + R"(,"nominalCapital":)" + capital + "}"));
    ASSERT_TRUE(d) << capital;
    // The field is optional, so it has to be checked for a value before the next line dereferences
    // it.
    ASSERT_TRUE(d->nominal_capital);
    EXPECT_EQ(d->nominal_capital->to_string(), "500") << capital;
  }
}

TEST(AccountDocuments, AccountAndGroup) {
  // Holds all twenty keys in field order, so it is its own expected output. The capital 100000.00
  // checks that trailing zeros survive, and the creation time of -5 that negative times are
  // accepted.
  const std::string account =
      R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Main","provider":"bybit","connection":"api_key",)"
      R"("kind":"prop_funded","baseCurrency":"USDT","markets":["perpetual","spot"],"positionMode":"hedging",)"
      R"("externalRef":null,"tags":[],"color":null,"nominalCapital":"100000.00","status":"ok","lastSyncAt":17,)"
      R"("lastSyncError":null,"archived":false,"hasCredentials":true,"createdAt":-5,"settings":{"connectorId":"bybit"},)"
      R"("notes":null})";
  std::string without_settings = account;
  // Removes the key together with its trailing comma so that the rest is still valid JSON. The
  // searched text must match the fixture to the character: if find() fails it returns npos, and
  // replace() throws out_of_range.
  without_settings.replace(without_settings.find(R"("settings":{"connectorId":"bybit"},)"),
                           std::string(R"("settings":{"connectorId":"bybit"},)").size(), "");
  std::string null_settings = account;
  // Changes only the value and keeps the key. Together with the text above this separates two
  // cases that other nullable fields treat alike: settings may be null, but it may not be absent.
  null_settings.replace(null_settings.find(R"({"connectorId":"bybit"})"),
                        std::string(R"({"connectorId":"bybit"})").size(), "null");
  // The connectorId of 5 is skipped because an account has no such key, so the error is the one
  // for id. In the array of nineteen nulls the first element already fails as a UUID, before the
  // length can matter, so the length error needs the valid values built below. In the group rows,
  // a UUID in capitals without dashes prints in lower case with dashes, and a repeated id is kept
  // twice. A group's color may be absent in an object but still needs its place in an array, which
  // is why three elements fail.
  check({
      {"Account", account, account},
      {"Account", without_settings, "ERR missing field `settings`"},
      {"Account", null_settings, null_settings},
      {"Account", R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"x","provider":"okx","connection":"oauth","kind":"personal","baseCurrency":"EUR"})",
       "ERR missing field `markets`"},
      {"Account", R"({"id":"nope"})", "ERR UUID parsing failed: invalid length: found 4"},
      {"Account", R"({"createdAt":1.5})", "ERR invalid type: floating point `1.5`, expected i64"},
      {"Account", R"({"lastSyncAt":9223372036854775808})",
       "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {"Account", R"({"archived":"false"})", R"(ERR invalid type: string "false", expected a boolean)"},
      {"Account", R"({"connectorId":5,"id":5})", "ERR invalid type: integer `5`, expected a formatted UUID string"},
      {"Account", array_of({"null"}, 19), "ERR invalid type: null, expected a formatted UUID string"},
      {"AccountGroup", R"({"id":0,"name":"g","accountIds":[],"x":[{}]})",
       R"({"id":0,"name":"g","accountIds":[],"color":null})"},
      {"AccountGroup",
       R"({"id":-3,"name":"g","accountIds":["6BA7B8109DAD11D180B400C04FD430C8","6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"color":"#fff"})",
       R"({"id":-3,"name":"g","accountIds":["6ba7b810-9dad-11d1-80b4-00c04fd430c8","6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"color":"#fff"})"},
      {"AccountGroup", R"({"id":1.5})", "ERR invalid type: floating point `1.5`, expected i64"},
      {"AccountGroup", R"({"id":"1"})", R"(ERR invalid type: string "1", expected i64)"},
      {"AccountGroup", R"({"id":1,"name":"g","accountIds":["x"]})", "ERR UUID parsing failed: invalid length: found 1"},
      {"AccountGroup", R"([1,"g",[]])", "ERR invalid length 3, expected struct AccountGroup with 4 elements"},
      {"AccountGroup", R"([1,"g",[],null])", R"({"id":1,"name":"g","accountIds":[],"color":null})"},
  });
  // An account positional array of 19 valid values reports 19.
  const std::vector<std::string> ordered{
      R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")", R"("Main")", R"("bybit")", R"("api_key")", R"("personal")",
      R"("USDT")", "[]", "null", "null", "[]", "null", "null", R"("ok")", "null", "null", "false", "false", "0",
      "null", "null"};
  // Index 19 is the first position without a value. Each of the nineteen elements has to be
  // readable in its place, or that element's error would be reported instead.
  EXPECT_EQ(run("Account", array_of(ordered, 19)), "ERR invalid length 19, expected struct Account with 20 elements");
  // Compares just the first seven characters, {"id":", which is enough to tell a printed record
  // from a text that begins with ERR.
  EXPECT_EQ(run("Account", array_of(ordered, 20)).substr(0, 7), R"({"id":")");
}

TEST(SettingsDocuments, DefaultsAndKinds) {
  // This baseline comes from the reader itself, so comparing rows with it proves only that they
  // agree with the empty object. The comparison with a default-constructed AppSettings further
  // down ties it to the real defaults.
  const std::string defaults = run("AppSettings", "{}");
  // A nested document reports its own length: a breakeven array of four gives "invalid length 4"
  // for the rule's three fields, whereas the eighteen-element array is measured against the
  // seventeen settings. A wrong type for an enumeration reads "expected string or map", unlike a
  // plain string field. The intelligence mode is free text to this reader, so "anything at all" is
  // accepted, while the breakeven mode must be one of its three names.
  check({
      {"AppSettings", "[]", defaults},
      {"AppSettings", R"({"breakevenTolerance":"x","other":[1,2]})", defaults},
      {"AppSettings", R"({"autoSyncMinutes":"30"})", R"(ERR invalid type: string "30", expected u32)"},
      {"AppSettings", R"({"timezone":null})", "ERR invalid type: null, expected a string"},
      {"AppSettings", R"({"breakeven":{"mode":"cumulative"}})",
       "ERR unknown variant `cumulative`, expected one of `net`, `gross`, `r`"},
      {"AppSettings", R"({"demoMode":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {"AppSettings", R"({"breakeven":["gross",1,"0.2",5]})", "ERR invalid length 4, expected fewer elements in array"},
      {"AppSettings", R"({"riskFreeRate":"abc"})",
       R"(ERR invalid value: string "abc", expected a Decimal type representing a fixed-point number)"},
      {"AppSettings", R"({"annualizationDays":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"AppSettings", R"({"intelligence":5})", "ERR invalid type: integer `5`, expected struct IntelligenceSettings"},
      {"AppSettings", R"({"intelligence":null})", "ERR invalid type: null, expected struct IntelligenceSettings"},
      {"AppSettings", R"({"dayBasis":5})", "ERR invalid type: integer `5`, expected string or map"},
      {"AppSettings", R"([false,"it","dark",false,"USD","Europe/Rome","close_time",{},true,30,true,true,true,false,365,"0",{},1])",
       "ERR invalid length 18, expected fewer elements in array"},
      {"AppSettings", "true", "ERR invalid type: boolean `true`, expected struct AppSettings"},
      {"IntelligenceSettings", R"(["off"])", run("IntelligenceSettings", R"({"mode":"off"})")},
      {"IntelligenceSettings", R"({"mode":"anything at all"})",
       run("IntelligenceSettings", R"(["anything at all"])")},
      {"BreakevenRule", R"(["gross"])", R"({"mode":"gross","amount":"0","r":"0.1"})"},
      {"BreakevenRule", R"({"amount":"2.5"})", R"({"mode":"net","amount":"2.5","r":"0.1"})"},
      {"BreakevenRule", "7", "ERR invalid type: integer `7`, expected struct BreakevenRule"},
  });
  auto d = read_app_settings(parse("{}"));
  ASSERT_TRUE(d);
  // Compares whole records, so a default that is changed in the reader but not in the struct, or
  // the other way round, fails here.
  EXPECT_EQ(*d, core::AppSettings{});
  EXPECT_EQ(d->breakeven.mode, core::BreakevenMode::Gross);  // the document's own default
  auto only_sync = read_app_settings(parse(R"({"autoSyncMinutes":15})"));
  ASSERT_TRUE(only_sync);
  core::AppSettings expected;
  // Sets one field on a default record and compares the whole, which also shows that the fourteen
  // other top-level scalars and the two nested records are untouched by reading a single key.
  expected.auto_sync_minutes = 15;
  EXPECT_EQ(*only_sync, expected);
  // A present but empty rule takes the rule reader's defaults (net).
  for (const char* rule : {"{}", "[]"}) {
    auto s = read_app_settings(parse(std::string(R"({"breakeven":)") + rule + "}"));
    ASSERT_TRUE(s) << rule;
    EXPECT_EQ(s->breakeven, core::BreakevenRule{}) << rule;
  }
  auto api = read_app_settings(parse(R"({"intelligence":{"mode":"api"}})"));
  ASSERT_TRUE(api);
  // The expected value starts from the nested record's own defaults: an intelligence object with
  // only a mode leaves its other fields at those defaults.
  core::IntelligenceSettings intel;
  intel.mode = "api";
  EXPECT_EQ(api->intelligence, intel);
  // This reader takes the bare name and not a JSON value. Names are matched with case, so "r" is
  // accepted and "R" is an unknown variant.
  auto mode = read_breakeven_mode("r");
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, core::BreakevenMode::R);
  EXPECT_EQ(read_breakeven_mode("R").error(), "unknown variant `R`, expected one of `net`, `gross`, `r`");
}

TEST(ViewDocuments, FilterAndViewTextsInTheTreeDialect) {
  // The printed form of the object view. The positional row below must give the same text, which
  // ties the two input forms together.
  const std::string empty_view = run("ViewContext", kView);
  // Where several values are bad, the key that sorts first is reported. For currency and filter
  // that isn't the declared order, and for "to" and "from" it isn't the order in the text. Integer
  // fields refuse any number written as a float, even 1.0, and 1e3 is reported as 1000.0. A
  // negative or too large integer is an "invalid value" and not an "invalid type". AccountIds with
  // a capital is an unknown key and is ignored. The longest array has 10 + 18 + 6 = 34 elements,
  // one more than the filter's fields.
  check({
      {"ViewContext", R"([{},"EUR","Europe/Rome","close_time"])", empty_view},
      {"ViewContext", R"({"filter":{},"currency":"EUR","timezone":"Europe/Rome"})", "ERR missing field `dayBasis`"},
      {"ViewContext", R"({"timezone":"Europe/Rome","dayBasis":"close_time"})", "ERR missing field `filter`"},
      {"ViewContext", R"({"currency":5,"filter":5})", "ERR invalid type: integer `5`, expected a string"},
      {"ViewContext", R"({"currency":null})", "ERR invalid type: null, expected a string"},
      {"ViewContext", R"({"filter":null})", "ERR invalid type: null, expected struct TradeFilter"},
      {"ViewContext", R"({"dayBasis":"realisation"})",
       "ERR unknown variant `realisation`, expected one of `open_time`, `close_time`, `realization`"},
      {"ViewContext", R"([{},"EUR"])", "ERR invalid length 2, expected struct ViewContext with 4 elements"},
      {"ViewContext", R"([{},"EUR","Europe/Rome"])", "ERR invalid length 3, expected struct ViewContext with 4 elements"},
      {"ViewContext", R"([{},"EUR","Europe/Rome","close_time",1])",
       "ERR invalid length 5, expected fewer elements in array"},
      {"ViewContext", "5", "ERR invalid type: integer `5`, expected struct ViewContext"},
      {"TradeFilter", R"({"accountIds":null})", "ERR invalid type: null, expected a sequence"},
      {"TradeFilter", R"({"includeArchived":null})", "ERR invalid type: null, expected a boolean"},
      {"TradeFilter", R"({"from":1.0})", "ERR invalid type: floating point `1.0`, expected i64"},
      {"TradeFilter", R"({"from":1e3})", "ERR invalid type: floating point `1000.0`, expected i64"},
      {"TradeFilter", R"({"to":"x","from":"y"})", R"(ERR invalid type: string "y", expected i64)"},
      {"TradeFilter", R"({"hourFrom":256})", "ERR invalid value: integer `256`, expected u8"},
      {"TradeFilter", R"({"hourFrom":-1})", "ERR invalid value: integer `-1`, expected u8"},
      {"TradeFilter", R"({"markets":[5]})", "ERR invalid type: integer `5`, expected string or map"},
      {"TradeFilter", R"({"outcome":null,"minPnl":null,"AccountIds":5})", run("TradeFilter", "{}")},
      {"TradeFilter", R"({"minPnl":"abc"})",
       R"(ERR invalid value: string "abc", expected a Decimal type representing a fixed-point number)"},
      {"TradeFilter", "[" + repeat("[]", 10) + "," + repeat("null", 18) + R"(,[],[],null,false,false,1])",
       "ERR invalid length 34, expected fewer elements in array"},
      {"TradeFilter", R"("x")", R"(ERR invalid type: string "x", expected struct TradeFilter)"},
  });
  // Three elements fill the first three fields, account ids, group ids and providers; the thirty
  // behind them take their defaults. The comparison with a whole record would also notice a value
  // that landed in a neighbouring list.
  auto f = read_trade_filter(parse(R"([[],[7],["okx"]])"));
  ASSERT_TRUE(f);
  core::TradeFilter expected;
  expected.group_ids = {7};
  expected.providers = {core::ProviderId::Okx};
  EXPECT_EQ(*f, expected);
  auto a = read_trade_filter(parse(R"({"minPnl":"-150.5","hourFrom":24})"));
  // The same limits with the amount as a bare number. Quoted and bare decimals must give equal
  // records.
  auto b = read_trade_filter(parse(R"({"minPnl":-150.5,"hourFrom":24})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The reader holds an hour only to the range of a u8, so 24 passes through unchanged. Code that
  // uses the field can't take a value below 24 for granted from this reader.
  EXPECT_EQ(a->hour_from, 24);
}

TEST(PageAndStats, RequiredEverywhere) {
  // Neither document has defaults, so a left-out key is an error, and the first one missing in
  // field order is named: without sort and limit, it is sort. Unknown keys are dropped from the
  // printed record. Number kinds convert in one direction only: a confidence written as the
  // integer 1 is read as a float and printed as 1.0, but a limit of 10.0 is refused.
  check({
      {"PageRequest", R"({"sort":"openTime","desc":true,"offset":0,"limit":50,"x":1})",
       R"({"sort":"openTime","desc":true,"offset":0,"limit":50})"},
      {"PageRequest", R"(["openTime",true,0,50])", R"({"sort":"openTime","desc":true,"offset":0,"limit":50})"},
      {"PageRequest", R"({"sort":"openTime","desc":true,"offset":0})", "ERR missing field `limit`"},
      {"PageRequest", R"({"desc":true,"offset":0})", "ERR missing field `sort`"},
      {"PageRequest", R"({"desc":null})", "ERR invalid type: null, expected a boolean"},
      {"PageRequest", R"({"desc":"true"})", R"(ERR invalid type: string "true", expected a boolean)"},
      {"PageRequest", R"({"offset":-1})", "ERR invalid value: integer `-1`, expected usize"},
      {"PageRequest", R"({"limit":10.0})", "ERR invalid type: floating point `10.0`, expected usize"},
      {"PageRequest", R"(["openTime",true,0])", "ERR invalid length 3, expected struct PageRequest with 4 elements"},
      {"StatsOptions", R"({"windowTrades":20,"windowDays":30,"confidence":1,"resamples":1000,"seed":7,"z":[]})",
       R"({"windowTrades":20,"windowDays":30,"confidence":1.0,"resamples":1000,"seed":7})"},
      {"StatsOptions", R"([20,30,0.95,1000,7])",
       R"({"windowTrades":20,"windowDays":30,"confidence":0.95,"resamples":1000,"seed":7})"},
      {"StatsOptions", R"({"windowTrades":20,"windowDays":30,"confidence":1,"resamples":1000})",
       "ERR missing field `seed`"},
      {"StatsOptions", R"({"windowDays":30,"confidence":1,"resamples":1000})", "ERR missing field `windowTrades`"},
      {"StatsOptions", R"({"seed":-1})", "ERR invalid value: integer `-1`, expected u64"},
      {"StatsOptions", R"({"windowDays":7.5})", "ERR invalid type: floating point `7.5`, expected u32"},
      {"StatsOptions", R"([20,30,0.95,1000])", "ERR invalid length 4, expected struct StatsOptions with 5 elements"},
      {"StatsOptions", R"([20,30,0.95,1000,7,8])", "ERR invalid length 6, expected fewer elements in array"},
  });
}

TEST(ReportAndSimulationOptions, DefaultsAndPositionalForms) {
  // What a report's options look like when nothing is given: each of the four is null.
  const std::string no_options = R"({"sections":null,"accountId":null,"lang":null,"title":null})";
  // The complete record printed for an empty object. The rows that change paths or seed repeat it
  // in full, so a changed default has to be updated in those rows too.
  const std::string mc_defaults =
      R"({"source":"net_pnl","paths":5000,"tradesPerPath":null,"seed":20260301,"initialCapital":null,)"
      R"("drawdownThreshold":null,"drawdownThresholdPct":null})";
  // The threshold is a floating-point field and prints as 50.0, while paths and seed are integers
  // and print without a fraction. The row with 500 repeats this text with that one value changed.
  const std::string ruin_defaults =
      R"({"capital":null,"ruinThresholdPct":50.0,"model":"fixed_amount","riskPerTradePct":null,)"
      R"("horizonTrades":null,"paths":5000,"seed":20260301})";
  // For sections, null and an empty list stay apart in the record, and repeated entries are kept.
  // A report's options may be left out, in the object and at the end of the array, but may not be
  // null; that null is reported even though view is missing too, since missing fields are looked
  // at last. The readers check only the range of the type: paths of 0 and of 4294967295 pass,
  // 4294967296 doesn't, and a ruin threshold of 500 is accepted. Decimal fields take quoted
  // numbers, floating-point fields such as drawdownThresholdPct don't.
  check({
      {"ReportSpec", R"({"view":)" + kView + "}", "ERR missing field `kind`"},
      {"ReportSpec", "{}", "ERR missing field `kind`"},
      {"ReportSpec", R"({"kind":"account"})", "ERR missing field `view`"},
      {"ReportSpec", R"({"kind":"account","view":)" + kView + "}",
       R"({"kind":"account","view":)" + run("ViewContext", kView) + R"(,"options":)" + no_options + "}"},
      {"ReportSpec", R"(["account",)" + kView + "]", run("ReportSpec", R"({"kind":"account","view":)" + kView + "}")},
      {"ReportSpec", R"({"kind":"account","options":null})", "ERR invalid type: null, expected struct ReportOptions"},
      {"ReportSpec", R"(["account"])", "ERR invalid length 1, expected struct ReportSpec with 3 elements"},
      {"ReportSpec", R"(["account",)" + kView + ",{},1]", "ERR invalid length 4, expected fewer elements in array"},
      {"ReportSpec", R"({"kind":"Account"})",
       "ERR unknown variant `Account`, expected one of `daily_summary`, `weekly_summary`, `monthly_summary`, "
       "`annual_summary`, `account`, `multi_account`, `strategy`, `fees`, `drawdown`, `prop`, `trade_history`"},
      {"ReportOptions", "[]", no_options},
      {"ReportOptions", R"({"sections":["fees","fees"],"title":""})",
       R"({"sections":["fees","fees"],"accountId":null,"lang":null,"title":""})"},
      {"ReportOptions", R"({"sections":[]})", R"({"sections":[],"accountId":null,"lang":null,"title":null})"},
      {"ReportOptions", R"({"sections":null})", no_options},
      {"ReportOptions", R"({"sections":"fees"})", R"(ERR invalid type: string "fees", expected a sequence)"},
      {"ReportOptions", R"({"title":5})", "ERR invalid type: integer `5`, expected a string"},
      {"ReportOptions", R"({"lang":"de"})", "ERR unknown variant `de`, expected `it` or `en`"},
      {"ReportOptions", R"([null,null,"en"])", R"({"sections":null,"accountId":null,"lang":"en","title":null})"},
      {"ReportOptions", "[null,null,null,null,null]", "ERR invalid length 5, expected fewer elements in array"},
      {"CsvOptions", "{}", R"({"delimiter":"comma","decimalComma":false})"},
      {"CsvOptions", R"(["semicolon"])", R"({"delimiter":"semicolon","decimalComma":false})"},
      {"CsvOptions", R"({"decimalComma":null})", "ERR invalid type: null, expected a boolean"},
      {"CsvOptions", R"(["comma",true,1])", "ERR invalid length 3, expected fewer elements in array"},
      {"MonteCarloOptions", "{}", mc_defaults},
      {"MonteCarloOptions", "[]", mc_defaults},
      {"MonteCarloOptions", R"({"paths":0})", R"({"source":"net_pnl","paths":0,"tradesPerPath":null,"seed":20260301,"initialCapital":null,"drawdownThreshold":null,"drawdownThresholdPct":null})"},
      {"MonteCarloOptions", R"({"paths":4294967295})", R"({"source":"net_pnl","paths":4294967295,"tradesPerPath":null,"seed":20260301,"initialCapital":null,"drawdownThreshold":null,"drawdownThresholdPct":null})"},
      {"MonteCarloOptions", R"({"paths":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"MonteCarloOptions", R"({"paths":4294967296})", "ERR invalid value: integer `4294967296`, expected u32"},
      {"MonteCarloOptions", R"({"paths":100.0})", "ERR invalid type: floating point `100.0`, expected u32"},
      {"MonteCarloOptions", R"({"paths":null})", "ERR invalid type: null, expected u32"},
      {"MonteCarloOptions", R"({"seed":18446744073709551615})", R"({"source":"net_pnl","paths":5000,"tradesPerPath":null,"seed":18446744073709551615,"initialCapital":null,"drawdownThreshold":null,"drawdownThresholdPct":null})"},
      {"MonteCarloOptions", R"({"seed":-5})", "ERR invalid value: integer `-5`, expected u64"},
      {"MonteCarloOptions", R"({"seed":"x","paths":"y"})", R"(ERR invalid type: string "y", expected u32)"},
      {"MonteCarloOptions", R"({"initialCapital":true})",
       "ERR invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
      {"MonteCarloOptions", R"({"drawdownThresholdPct":"20"})", R"(ERR invalid type: string "20", expected f64)"},
      {"MonteCarloOptions", R"(["net_pnl",5000,null,1,null,null,null,null])",
       "ERR invalid length 8, expected fewer elements in array"},
      {"RiskOfRuinOptions", "{}", ruin_defaults},
      {"RiskOfRuinOptions", "[]", ruin_defaults},
      {"RiskOfRuinOptions", R"({"ruinThresholdPct":null})", "ERR invalid type: null, expected f64"},
      {"RiskOfRuinOptions", R"({"ruinThresholdPct":500})", R"({"capital":null,"ruinThresholdPct":500.0,"model":"fixed_amount","riskPerTradePct":null,"horizonTrades":null,"paths":5000,"seed":20260301})"},
      {"RiskOfRuinOptions", R"("x")", R"(ERR invalid type: string "x", expected struct RiskOfRuinOptions)"},
  });
  for (const char* capital : {R"("10000")", R"("1e4")", "10000"}) {
    auto mc = read_monte_carlo_options(parse(std::string(R"({"initialCapital":)") + capital + "}"));
    ASSERT_TRUE(mc) << capital;
    // As with the draft's capital, the exponent form 1e4 is expanded to 10000.
    EXPECT_EQ(mc->initial_capital->to_string(), "10000") << capital;
  }
  auto pct = read_monte_carlo_options(parse(R"({"drawdownThresholdPct":20})"));
  ASSERT_TRUE(pct);
  // The integer 20 is accepted for a floating-point field and compares equal to 20.0.
  EXPECT_EQ(pct->drawdown_threshold_pct, 20.0);
  // The optional arguments: absent or null is no options; a value is read.
  for (const char* payload : {"{}", R"({"ruin":null,"csv":null})"}) {
    // The first payload lacks the two keys, the second holds them as null; both must lead to the
    // same result.
    const Payload p = parse(payload);
    auto ruin = ruin_options_arg("risk_report", p);
    // Two layers are checked: the outer result says whether the argument could be read, the inner
    // optional whether one was given. An absent argument is a success with an empty optional.
    ASSERT_TRUE(ruin);
    EXPECT_FALSE(*ruin);
    auto csv = csv_options_arg("export_trades_csv", p);
    ASSERT_TRUE(csv);
    EXPECT_FALSE(*csv);
  }
  auto bad = ruin_options_arg("risk_report", Payload(parse(R"({"ruin":"x"})")));
  ASSERT_FALSE(bad);
  // The command's error leaves out the offending value: here it says "string", where the document
  // reader on its own says string "x". Text taken from the reader's own error therefore doesn't
  // match this one.
  EXPECT_EQ(bad.error().text,
            R"(invalid args `ruin` for command `risk_report`: invalid type: string, expected struct RiskOfRuinOptions)");
  auto csv = csv_options_arg("export_report", Payload(parse(R"({"csv":{}})")));
  // An empty object counts as given, unlike null, so the optional is filled with the default
  // options. Both layers have to be checked before the double dereference below.
  ASSERT_TRUE(csv && *csv);
  EXPECT_EQ(**csv, core::CsvOptions{});
}

TEST(ImportDocuments, OptionsAndMapping) {
  // The three required keys of the seven; the other four are optional and print as null.
  const std::string minimal = R"({"timezone":"Europe/Rome","dayFirst":true,"rowsAreRoundTrips":false})";
  const std::string no_mapping =
      R"({"timezone":"Europe/Rome","dayFirst":true,"mapping":null,"defaultMarket":null,"defaultAssetClass":null,)"
      R"("accountCurrency":null,"rowsAreRoundTrips":false})";
  // A mapping in which nothing is assigned. The column names are null, the two value lists are
  // empty and not null, and feesNegative is false.
  const std::string empty_mapping =
      R"({"time":null,"timeOfDay":null,"symbol":null,"side":null,"qty":null,"price":null,"fee":null,)"
      R"("feeAsset":null,"realizedPnl":null,"swap":null,"externalId":null,"orderId":null,"positionId":null,)"
      R"("entry":null,"sl":null,"tp":null,"closeTime":null,"closePrice":null,"buyValues":[],"sellValues":[],)"
      R"("feesNegative":false})";
  std::string with_mapping = no_mapping;
  // 14 is the length of "mapping":null, counted with its quotes and the colon, so the key and its
  // value are replaced as a whole. If the searched text changes, this count has to change with it.
  with_mapping.replace(with_mapping.find(R"("mapping":null)"), 14, R"("mapping":)" + empty_mapping);
  // A missing mapping prints as null, but an empty object prints as a full mapping without
  // assignments, so the two aren't interchangeable. Column names are kept as given, including the
  // spaces around " Symbol ". The array of six import options fails although its last missing
  // value is the only one absent, because no position of that document may be cut off. The longest
  // mapping has 18 + 2 + 1 + 1 = 22 elements against 21 fields.
  check({
      {"ImportOptions", minimal, no_mapping},
      {"ImportOptions", R"({"rowsAreRoundTrips":false})", "ERR missing field `timezone`"},
      {"ImportOptions", R"({"timezone":"UTC","dayFirst":true})", "ERR missing field `rowsAreRoundTrips`"},
      {"ImportOptions", R"({"timezone":null})", "ERR invalid type: null, expected a string"},
      {"ImportOptions", R"({"dayFirst":"true"})", R"(ERR invalid type: string "true", expected a boolean)"},
      {"ImportOptions", R"({"timezone":"Europe/Rome","dayFirst":true,"rowsAreRoundTrips":false,"mapping":{}})",
       with_mapping},
      {"ImportOptions", R"({"mapping":"x"})", R"(ERR invalid type: string "x", expected struct ColumnMapping)"},
      {"ImportOptions", R"({"mapping":{"buyValues":null}})", "ERR invalid type: null, expected a sequence"},
      {"ImportOptions", R"({"mapping":{"buyValues":["B",1]}})", "ERR invalid type: integer `1`, expected a string"},
      {"ImportOptions", R"({"defaultMarket":"Spot"})",
       "ERR unknown variant `Spot`, expected one of `spot`, `margin`, `perpetual`, `futures`, `options`, `forex`, "
       "`cfd`, `stocks`, `etf`, `bonds`, `other`"},
      {"ImportOptions", R"(["UTC",false,null,null,null,null])",
       "ERR invalid length 6, expected struct ImportOptions with 7 elements"},
      {"ImportOptions", R"(["UTC",false,null,"spot",null,"EUR",true,1])",
       "ERR invalid length 8, expected fewer elements in array"},
      {"ImportOptions", R"(["UTC",false,null,"spot",null,"EUR",true])",
       R"({"timezone":"UTC","dayFirst":false,"mapping":null,"defaultMarket":"spot","defaultAssetClass":null,"accountCurrency":"EUR","rowsAreRoundTrips":true})"},
      {"ColumnMapping", "{}", empty_mapping},
      {"ColumnMapping", R"({"symbol":" Symbol ","time":null})",
       R"({"time":null,"timeOfDay":null,"symbol":" Symbol ","side":null,"qty":null,"price":null,"fee":null,)"
       R"("feeAsset":null,"realizedPnl":null,"swap":null,"externalId":null,"orderId":null,"positionId":null,)"
       R"("entry":null,"sl":null,"tp":null,"closeTime":null,"closePrice":null,"buyValues":[],"sellValues":[],)"
       R"("feesNegative":false})"},
      {"ColumnMapping", "[" + repeat("null", 18) + R"(,[],[],false,null])",
       "ERR invalid length 22, expected fewer elements in array"},
  });
  // Three elements are enough for a mapping, as its positional form may stop anywhere. They go to
  // time, time of day and symbol in that order.
  auto mapped = read_column_mapping(parse(R"(["Date","Hour","Ticker"])"));
  ASSERT_TRUE(mapped && *mapped);
  EXPECT_EQ((*mapped)->get("time"), "Date");
  // Lookups use names with underscores, whereas the JSON key of the same column is timeOfDay. A
  // field that was given no column answers false to has().
  EXPECT_EQ((*mapped)->get("time_of_day"), "Hour");
  EXPECT_EQ((*mapped)->get("symbol"), "Ticker");
  EXPECT_FALSE((*mapped)->has("side"));
  auto none = read_column_mapping(parse("null"));
  ASSERT_TRUE(none);
  // Null reads without an error and gives an empty optional, which is why the test above checks
  // both the result and the optional before using the mapping.
  EXPECT_FALSE(*none);
}

TEST(PropDocuments, RuleSetAndLimits) {
  // Twenty-four values in field order, with nullable fields given as null because none may be left
  // out. Limits appear in both of their forms: an object with only a percent, and the array
  // [null,"10"], in which the null keeps the amount's place.
  const std::vector<std::string> values{
      "1",        R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")", "2",        "0",    R"("FTMO")", "null",
      R"("funded")", R"("100000")", R"("USD")", "null", R"({"percent":"5"})", R"("initial_balance")",
      R"("Europe/Prague")", R"("00:00")", "[null,\"10\"]", R"("trailing_end_of_day")", "true", "4",
      "null", "null", R"("80")", R"("active")", "[]", "null"};
  const std::string full = array_of(values, 24);
  auto set = read_prop_rules_args(parse(full));
  // The streamed text is evaluated only when the check fails, so error() isn't called on a result
  // that holds a value.
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->firm_name, "FTMO");
  ASSERT_TRUE(set->daily_loss_limit);
  // A limit may hold just one of its two parts. The percent was given alone, so the amount must
  // stay empty and not become zero.
  EXPECT_FALSE(set->daily_loss_limit->amount);
  EXPECT_EQ(set->daily_loss_limit->percent->to_string(), "5");
  // The array that is one too long is made by cutting the final bracket and adding a 25th element.
  // A bad limit inside the rules reports its own two-element shape and not that of the rule set. A
  // limit's parts are optional in an object, where {} gives two nulls, yet both are required in an
  // array: [1] fails at index 1.
  check({
      {"PropRuleSet", array_of(values, 23), "ERR invalid length 23, expected struct PropRuleSet with 24 elements"},
      {"PropRuleSet", full.substr(0, full.size() - 1) + ",5]", "ERR invalid length 25, expected fewer elements in array"},
      {"PropRuleSet", R"("x")", R"(ERR invalid type: string "x", expected struct PropRuleSet)"},
      {"PropRuleSet", "null", "ERR invalid type: null, expected struct PropRuleSet"},
      {"PropRuleSet",
       R"({"id":1,"accountId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","version":1,"validFrom":0,"firmName":"F","nominalCapital":"1","dailyLossBasis":"initial_balance","dailyResetTimezone":"UTC","dailyResetTime":"00:00","maxLossType":"static","trailingLocksAtInitial":false,"challengeStatus":"active","customRules":[]})",
       "ERR missing field `phase`"},
      {"PropRuleSet", R"({"version":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"PropRuleSet", R"({"version":4294967296})", "ERR invalid value: integer `4294967296`, expected u32"},
      {"PropRuleSet", R"({"version":2.0})", "ERR invalid type: floating point `2.0`, expected u32"},
      {"PropRuleSet", R"({"customRules":null})", "ERR invalid type: null, expected a sequence"},
      {"PropRuleSet", R"({"firmName":null})", "ERR invalid type: null, expected a string"},
      {"PropRuleSet", R"({"profitTarget":[1]})", "ERR invalid length 1, expected struct LimitValue with 2 elements"},
      {"PropRuleSet", R"({"profitTarget":[1,2,3]})", "ERR invalid length 3, expected fewer elements in array"},
      {"PropRuleSet", R"({"profitTarget":"x"})", R"(ERR invalid type: string "x", expected struct LimitValue)"},
      {"LimitValue", R"({"percent":"10"})", R"({"amount":null,"percent":"10"})"},
      {"LimitValue", "{}", R"({"amount":null,"percent":null})"},
      {"LimitValue", "[1]", "ERR invalid length 1, expected struct LimitValue with 2 elements"},
  });
}

TEST(JournalDocuments, EntryNoteAttachments) {
  // Left without its closing brace, like the draft above, so rows can add keys. It holds the six
  // required keys; emotions isn't among them, although mistakes, tags and attachments are.
  const std::string entry_min =
      R"({"tradeKey":"k","mistakes":[],"tags":[],"attachments":[],"createdAt":1,"updatedAt":2)";
  // Sixteen values in field order. emotions sits at index 10, which decides the length reported
  // for the ten-element array.
  const std::vector<std::string> entry_values{R"("k")", "null", "null", "null", "3",    "null", "null", "[]",
                                              "null",   "[]",   "[]",   "null", "null", "[]",   "1",    "2"};
  const std::string note_min = R"({"day":"2026-03-01","tags":[],"createdAt":1,"updatedAt":2)";
  // Ten values in field order, equal in content to the minimal note. Asking array_of for eleven
  // wraps round and appends the day again, which makes the array one too long.
  const std::vector<std::string> note_values{R"("2026-03-01")", "null", "null", "null", "null",
                                             "null",            "[]",   "[]",   "1",    "2"};
  // Ten entry values report 11: emotions at index 10 falls back to its default, and manualSl at
  // index 11 has nothing to read. Seven note values report 8 in the same way, past attachments.
  // That list may be absent in a day note but not in a journal entry. With notes of 5 and
  // createdAt of "x", the error is the one for createdAt: its key sorts first, though notes comes
  // earlier in the text and in the record. A rating is held only to the range of a u8.
  check({
      {"JournalEntry", entry_min + "}",
       R"({"tradeKey":"k","notes":null,"strategy":null,"setup":null,"rating":null,"entryReason":null,)"
       R"("exitReason":null,"mistakes":[],"lessons":null,"tags":[],"emotions":[],"manualSl":null,"manualTp":null,)"
       R"("attachments":[],"createdAt":1,"updatedAt":2})"},
      {"JournalEntry", R"({"tradeKey":"k","mistakes":[],"tags":[],"createdAt":1,"updatedAt":2})",
       "ERR missing field `attachments`"},
      {"JournalEntry", R"({"tradeKey":"k","attachments":[],"createdAt":1,"updatedAt":2})", "ERR missing field `mistakes`"},
      {"JournalEntry", R"({"rating":"5","tradeKey":"k"})", R"(ERR invalid type: string "5", expected u8)"},
      {"JournalEntry", R"({"notes":5,"createdAt":"x"})", R"(ERR invalid type: string "x", expected i64)"},
      {"JournalEntry", entry_min + R"(,"emotions":null})", "ERR invalid type: null, expected a sequence"},
      {"JournalEntry", entry_min + R"(,"notes":null,"hasJournal":{"x":1}})", run("JournalEntry", entry_min + "}")},
      {"JournalEntry", entry_min + R"(,"rating":256})", "ERR invalid value: integer `256`, expected u8"},
      {"JournalEntry", entry_min + R"(,"rating":-1})", "ERR invalid value: integer `-1`, expected u8"},
      {"JournalEntry", entry_min + R"(,"rating":4.0})", "ERR invalid type: floating point `4.0`, expected u8"},
      {"JournalEntry", entry_min + R"(,"manualSl":"abc"})",
       R"(ERR invalid value: string "abc", expected a Decimal type representing a fixed-point number)"},
      {"JournalEntry", R"({"createdAt":1.5})", "ERR invalid type: floating point `1.5`, expected i64"},
      {"JournalEntry", array_of(entry_values, 10), "ERR invalid length 11, expected struct JournalEntry with 16 elements"},
      {"JournalEntry", array_of(entry_values, 15), "ERR invalid length 15, expected struct JournalEntry with 16 elements"},
      {"JournalEntry", entry_min + R"(,"attachments":[[1,"a.png","image/png",10]]})",
       "ERR invalid length 4, expected struct JournalAttachment with 5 elements"},
      {"JournalEntry", entry_min + R"(,"attachments":[{"id":1,"fileName":"a","mime":"m","size":2}]})",
       "ERR missing field `createdAt`"},
      {"JournalEntry", entry_min + R"(,"attachments":["a"]})", R"(ERR invalid type: string "a", expected struct JournalAttachment)"},
      {"JournalAttachment", R"([1,"a.png","image/png",10,5])",
       R"({"id":1,"fileName":"a.png","mime":"image/png","size":10,"createdAt":5})"},
      {"DayNote", note_min + "}",
       R"({"day":"2026-03-01","plan":null,"review":null,"lessons":null,"mood":null,"rulesFollowed":null,"tags":[],)"
       R"("attachments":[],"createdAt":1,"updatedAt":2})"},
      {"DayNote", note_min + R"(,"mood":true})", "ERR invalid type: boolean `true`, expected u8"},
      {"DayNote", note_min + R"(,"rulesFollowed":"yes"})", R"(ERR invalid type: string "yes", expected a boolean)"},
      {"DayNote", note_min + R"(,"rulesFollowed":null,"attachments":[]})", run("DayNote", note_min + "}")},
      {"DayNote", note_min + R"(,"attachments":null})", "ERR invalid type: null, expected a sequence"},
      {"DayNote", R"({"day":"d","createdAt":1,"updatedAt":2})", "ERR missing field `tags`"},
      {"DayNote", array_of(note_values, 7), "ERR invalid length 8, expected struct DayNote with 10 elements"},
      {"DayNote", array_of(note_values, 10), run("DayNote", note_min + "}")},
      {"DayNote", array_of(note_values, 11), "ERR invalid length 11, expected fewer elements in array"},
  });
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"("1.5e2")", "150"}, {"98.5", "98.5"}, {R"("98.50")", "98.50"}}) {
    auto e = read_journal_save_args(parse(entry_min + R"(,"manualSl":)" + text + "}"));
    ASSERT_TRUE(e) << text;
    // The text of a decimal keeps its scale: "98.50" doesn't shrink to 98.5, and "1.5e2" becomes
    // 150.
    EXPECT_EQ(e->manual_sl->to_string(), expected);
  }
  // Times are signed, so a value before the epoch is accepted and must come back as -5.
  auto negative = read_journal_save_args(parse(R"({"tradeKey":"k","mistakes":[],"tags":[],"attachments":[],"createdAt":-5,"updatedAt":2})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->created_at, -5);
  // Elements of one list may mix the two forms. The second is an object with its keys out of order
  // and an empty file name, and both are accepted.
  auto list = read_attachment_list(parse(R"([[2,"b","m",1,0],{"createdAt":9,"size":3,"mime":"x","fileName":"","id":1}])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2U);
  EXPECT_EQ((*list)[1].created_at, 9);
  // Null isn't an empty list. The text has no "ERR " here because the reader is called directly
  // and not through run().
  EXPECT_EQ(read_attachment_list(parse("null")).error(), "invalid type: null, expected a sequence");
  // The command's whole argument error.
  auto no_tags = read_command_arg("journal_save", "entry",
                                  Payload(parse(R"({"entry":{"tradeKey":"k","mistakes":[],"attachments":[],"createdAt":1,"updatedAt":2}})")),
                                  read_journal_save_args);
  ASSERT_FALSE(no_tags);
  EXPECT_EQ(no_tags.error().text, "invalid args `entry` for command `journal_save`: missing field `tags`");
  auto mood = read_command_arg("day_note_save", "note", Payload(parse(R"({"note":{"mood":true}})")),
                               read_day_note_save_args);
  ASSERT_FALSE(mood);
  // The note also lacks its required day, but a bad value is reported before missing fields. As
  // with the ruin argument, the error names the type and leaves out the value true.
  EXPECT_EQ(mood.error().text, "invalid args `note` for command `day_note_save`: invalid type: boolean, expected u8");
}

TEST(ToolArgsDocument, ListsAndPositionalCounts) {
  // This document's keys are written with underscores, group_by and last_days, where the other
  // documents in these tests use forms like groupIds. The three lists are empty by default and the
  // rest is null.
  const std::string empty =
      R"({"intent":null,"metric":null,"group_by":null,"order":null,"limit":null,"period":null,"last_days":null,)"
      R"("accounts":[],"symbols":[],"sessions":[],"direction":null,"reduction_pct":null})";
  // Thirteen values for twelve fields; the last is there only for the array that is too long.
  const std::vector<std::string> values{"null", "null", "null", "null", "null", "null", "null",
                                        "[]",   "[]",   "[]",   "null", "null", "null"};
  // Collected in a vector first, since the loop below adds the twelve short arrays before one call
  // checks them all.
  std::vector<Case> cases{
      {"ToolArgs", "{}", empty},
      {"ToolArgs", array_of(values, 12), empty},
      {"ToolArgs", R"({"intent":"ranking","metric":"net_pnl","group_by":"symbol","limit":5})",
       R"({"intent":"ranking","metric":"net_pnl","group_by":"symbol","order":null,"limit":5,"period":null,)"
       R"("last_days":null,"accounts":[],"symbols":[],"sessions":[],"direction":null,"reduction_pct":null})"},
      {"ToolArgs", R"({"limit":"5"})", R"(ERR invalid type: string "5", expected u32)"},
      {"ToolArgs", R"({"limit":5.0})", "ERR invalid type: floating point `5.0`, expected u32"},
      {"ToolArgs", R"({"limit":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {"ToolArgs", R"({"accounts":null})", "ERR invalid type: null, expected a sequence"},
      {"ToolArgs", R"({"accounts":["a",1]})", "ERR invalid type: integer `1`, expected a string"},
      {"ToolArgs", R"({"period":null,"unknown":[{}]})", empty},
      {"ToolArgs", R"({"period":5})", "ERR invalid type: integer `5`, expected a string"},
      {"ToolArgs", array_of(values, 13), "ERR invalid length 13, expected fewer elements in array"},
      {"ToolArgs", "null", "ERR invalid type: null, expected struct ToolArgs"},
      {"ToolArgs", R"("plan")", R"(ERR invalid type: string "plan", expected struct ToolArgs)"},
  };
  // L <= 6 reports L, 7..10 report 10, 11 reports 11.
  for (std::size_t n = 0; n <= 11; ++n) {
    // The lists sit at indexes 7 to 9 and may be left out, so the first position after them that
    // needs a value is 10. With 8 elements, accounts is present, symbols and sessions take their
    // defaults and direction at index 10 fails. Up to 6 elements, the next index itself fails;
    // with 11, direction is present and reduction_pct at index 11 fails.
    const std::size_t reported = n <= 6 ? n : (n <= 10 ? 10 : 11);
    cases.push_back({"ToolArgs", array_of(values, n),
                     "ERR invalid length " + std::to_string(reported) + ", expected struct ToolArgs with 12 elements"});
  }
  check(cases);
  auto limit = read_tool_args(parse(R"({"limit":1000})"));
  ASSERT_TRUE(limit);
  // The reader puts no ceiling of its own on the limit, so a caller that needs one has to apply it
  // after reading.
  EXPECT_EQ(limit->limit, 1000U);
}

TEST(AllDocuments, CatalogueNamesEveryDocument) {
  // The list is in the catalogue's order, so a new document has to be entered here at the same
  // position as in documents().
  const std::vector<std::string_view> names{
      "AccountDraft", "Account",         "AccountGroup",      "AppSettings",       "IntelligenceSettings",
      "BreakevenRule", "TradeFilter",    "ViewContext",       "PageRequest",       "StatsOptions",
      "ReportSpec",   "ReportOptions",   "CsvOptions",        "MonteCarloOptions", "RiskOfRuinOptions",
      "ImportOptions", "ColumnMapping",  "PropRuleSet",       "LimitValue",        "JournalEntry",
      "DayNote",      "JournalAttachment", "ToolArgs"};
  // Must stop the test on a mismatch, since the loop below indexes the catalogue by the length of
  // this list.
  ASSERT_EQ(documents().size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(documents()[k].name, names[k]);
  // Anything that is neither object nor array names the document.
  for (const DocumentEntry& d : documents()) {
    // A boolean is neither of the two accepted forms, so the reader's opening type check has to
    // answer with the document's name. run() looks each entry up again by name, which also
    // exercises find_document.
    EXPECT_EQ(run(d.name, "true"), "ERR invalid type: boolean `true`, expected struct " + std::string(d.name));
  }
}

// A sampled record printed, parsed and read again prints the same text:
// every field survives its reader, decimals keep their scale.
TEST(AllDocuments, PrintedRecordsReadBackUnchanged) {
  for (const DocumentEntry& d : documents()) {
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      // The seed alone selects the sample, so a failing record can be produced again from its
      // document and seed.
      const std::string printed = d.sample_print(seed);
      auto tree = json::parse(printed);
      ASSERT_TRUE(tree) << d.name << " " << printed;
      auto again = d.read_print(*tree);
      ASSERT_TRUE(again) << d.name << " " << printed << ": " << again.error();
      // Compares texts and not records, so a decimal that returned with the same value but another
      // scale would fail too.
      ASSERT_EQ(*again, printed) << d.name;
    }
  }
}

// Replaces, drops or truncates parts of a valid document's tree.
void mutate(json::Value& v, Sampler& s, int depth) {
  // Replaces the whole node when the draw is 0, at the root as well, so a document may become a
  // tree of a quite different shape. Past depth 6 the node is replaced in any case, which ends the
  // recursion.
  if (s.below(4) == 0 || depth > 6) {
    v = s.value(2);
    return;
  }
  if (json::Array* a = v.as_array()) {
    // The check for an empty array comes before below(), which is given the size as its bound and
    // needs at least one element to pick.
    if (!a->empty() && s.coin()) {
      mutate((*a)[s.below(a->size())], s, depth + 1);
    } else if (!a->empty()) {
      // The new length is drawn from 0 to one more than the old: a list of three ends with 0 to 4
      // elements. Growing adds a default value at the end, so lists are damaged at both limits.
      a->resize(s.below(a->size() + 2));
    }
    return;
  }
  // A node that is neither array nor object passes both branches and stays as it is, so a damaged
  // tree may also turn out equal to the original.
  if (json::Object* o = v.as_object()) {
    if (o->empty()) return;
    // The key is copied out, because erase() below removes the member that holds it and a
    // reference would then point at a destroyed string.
    const std::string key = o->members()[s.below(o->size())].key;
    // Drops the member, damages its value in place, or adds one under a random name. The three
    // lead to missing keys, bad values and, for most names, unknown keys. The lookup in the second
    // case can be dereferenced because the key was just taken from this object.
    switch (s.below(3)) {
      case 0: o->erase(key); break;
      case 1: mutate(*o->find(key), s, depth + 1); break;
      default: o->insert(s.text(), s.value(1)); break;
    }
  }
}

// Random and damaged trees through every reader: each either fails with a
// text or gives a record whose printed form reads back to itself.
TEST(AllDocuments, RandomTreesReadCleanlyOrFail) {
  // A fixed seed gives the same draws in each run, so a failure can be repeated. Adding or
  // removing a draw anywhere changes the trees that follow it.
  Sampler s(20260301);
  std::vector<PrintingReader> readers;
  for (const DocumentEntry& d : documents()) readers.push_back(d.read_print);
  // Enumerations and the plain kinds below join the documents here, because the last loop feeds
  // them unrelated trees without asking for a round trip.
  for (const EnumerationEntry& e : enumerations()) readers.push_back(e.read_print);
  for (const char* kind : {"text", "bool", "u8", "u32", "u64", "usize", "i32", "i64", "f64", "decimal", "uuid",
                           "list:decimal", "list:MarketType"}) {
    // An unknown name would give an empty function, and calling that throws bad_function_call, so
    // the names in the list must be ones the lookup knows.
    readers.push_back(find_printing_reader(kind));
  }
  std::size_t accepted = 0;
  for (int round = 0; round < 40; ++round) {
    for (const DocumentEntry& d : documents()) {
      // Starts from a printed sample, which is a valid document; damage to it gets further into a
      // reader than a purely random tree, which often fails at the first type check.
      auto tree = json::parse(d.sample_print(s.next()));
      ASSERT_TRUE(tree);
      // The damage is done on a copy, so the parsed tree keeps its sampled values.
      json::Value damaged = *tree;
      mutate(damaged, s, 0);
      const json::Value random = s.value(4);
      // Pointers let the same checks run on both trees without copying them into the list.
      for (const json::Value* input : std::initializer_list<const json::Value*>{&damaged, &random}) {
        auto r = d.read_print(*input);
        if (!r) {
          // A refusal is a good outcome here; it only has to say something.
          EXPECT_FALSE(r.error().empty());
          continue;
        }
        ++accepted;
        // The first print can't be compared with the input, as reading fills in defaults and drops
        // unknown keys. The printed form is therefore read once more, and the two prints must
        // agree.
        auto reread = d.read_print(*json::parse(*r));
        ASSERT_TRUE(reread) << d.name << " " << *r;
        EXPECT_EQ(*reread, *r);
      }
    }
    for (const PrintingReader& read : readers) {
      // Each reader gets a fresh tree that need not fit its type. Nothing is asked of a success;
      // the loop looks for crashes and for failures without a text.
      auto r = read(s.value(3));
      if (!r) {
        EXPECT_FALSE(r.error().empty());
      }
    }
  }
  // Guards the round-trip check above: if each tree were refused, the comparison would never run
  // and the test would pass without having checked it.
  EXPECT_GT(accepted, 0U);
}

}  // namespace
}  // namespace kavro::args
