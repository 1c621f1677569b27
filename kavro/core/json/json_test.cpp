#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core::json {
namespace {

std::string reprint(std::string_view text) {
  auto v = parse(text);
  if (!v) return "ERR " + v.error().display();
  return to_text(*v);
}

TEST(JsonParse, ValuesPrintCompactWithKeysInByteOrder) {
  struct Case {
    std::string_view in, out;
  };
  const std::vector<Case> cases = {
      {" null ", "null"},
      {"true", "true"},
      {"[1, -2, 3.5, 1e2, -0]", "[1,-2,3.5,100.0,-0.0]"},
      {R"({"b":1,"a":{"z":[],"é":{},"y":null}})", R"({"a":{"y":null,"z":[],"é":{}},"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},  // last occurrence wins
      {R"(["\u00e9\ud83d\ude00\/\n"])", "[\"é😀/\\n\"]"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "18446744073709551616.0"},  // beyond 64 bits: a float
      {"-9223372036854775808", "-9223372036854775808"},
      {"1e-400", "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(reprint(c.in), c.out) << c.in;
}

TEST(JsonParse, NumbersKeepLexemeAndKind) {
  struct Case {
    std::string_view in;
    NumberKind kind;
  };
  const std::vector<Case> cases = {{"0", NumberKind::Unsigned},
                                   {"12.50", NumberKind::Float},
                                   {"-7", NumberKind::Signed},
                                   {"-0", NumberKind::Float},
                                   {"1E+2", NumberKind::Float},
                                   {"-9223372036854775809", NumberKind::Float}};
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v) << c.in;
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->as_number()->lexeme, c.in);
    EXPECT_EQ(v->as_number()->kind, c.kind) << c.in;
  }
}

TEST(JsonParse, ErrorsCarryMessageAndPosition) {
  struct Case {
    std::string_view in, error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"'a'", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(reprint(c.in), "ERR " + std::string(c.error)) << c.in;
}

TEST(JsonParse, RefusesInvalidUtf8InStrings) {
  const std::vector<std::string> bad = {
      "\"\x80\"",          // lone continuation byte
      "\"\xC0\xAF\"",      // overlong
      "\"\xED\xA0\x80\"",  // encoded surrogate
      "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xE2\x82\"",      // truncated
  };
  for (const auto& s : bad) {
    auto v = parse(s);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "invalid unicode code point");
  }
  EXPECT_TRUE(parse("\"\xE2\x82\xAC \xF0\x9F\x98\x80\""));
}

TEST(JsonParse, DepthLimitIs128Levels) {
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto v = parse(nested(129));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 129");
  // A deep document of a hostile size fails cleanly instead of overflowing the stack.
  EXPECT_FALSE(parse(std::string(1000000, '[')));
}

TEST(JsonPrint, StringEscapes) {
  std::string out;
  write_string(out, std::string("a\"b\\c/\x01\x1f\x7f\b\f\n\r\t\xC3\xA9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\xC3\xA9\"");
  // Invalid bytes in a built tree are copied, never a failure.
  out.clear();
  print(out, Value::string("\xFF"));
  EXPECT_EQ(out, "\"\xFF\"");
}

TEST(JsonPrint, BuiltNumbers) {
  EXPECT_EQ(to_text(Value::integer(-9223372036854775807 - 1)), "-9223372036854775808");
  EXPECT_EQ(to_text(Value::unsigned_integer(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(to_text(Value::floating(0.1)), "0.1");
  EXPECT_EQ(to_text(Value::floating(100)), "100.0");
  EXPECT_EQ(to_text(Value::floating(1.0 / 0.0)), "null");
}

TEST(JsonObject, InsertReplacesAndKeepsOrder) {
  Object o;
  o.insert("b", Value::integer(1));
  o.insert("a", Value::integer(2));
  o.insert("b", Value::integer(3));
  EXPECT_EQ(to_text(Value::object(o)), R"({"a":2,"b":3})");
  std::vector<Member> given;
  for (const char* k : {"z", "b", "a", "b", "é", "A"}) given.push_back(Member{k, Value::string(std::string(k) + "1")});
  given[3].value = Value::string("last b");
  EXPECT_EQ(to_text(Value::object(Object(given))), R"({"A":"A1","a":"a1","b":"last b","z":"z1","é":"é1"})");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  ASSERT_NE(o.find("b"), nullptr);
  EXPECT_EQ(o.find("c"), nullptr);
}

TEST(FieldWriter, FieldsAndValueForms) {
  std::string out;
  ObjectWriter w(out);
  write_i64_field(w, "min", -9223372036854775807 - 1);
  write_opt_decimal_field(w, "absent", std::nullopt);
  write_decimal_field(w, "neg", *Decimal::parse("-0.5"));
  write_decimal_field(w, "zero3", *Decimal::parse("0.000"));
  write_decimal_field(w, "negzero", *Decimal::parse("-0.00"));
  write_decimal_field(w, "kept", *Decimal::parse("12.50"));
  write_string_field(w, "text", "line\nTab\t\"q\" back\\ \x01 è");
  write_opt_string_field(w, "none", std::nullopt);
  write_string_list_field(w, "empty", {});
  const std::vector<std::string> two = {"a", "b\"c"};
  write_string_list_field(w, "list", two);
  write_uuid_field(w, "id", *Uuid::parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
  write_opt_u8_field(w, "u8", 255);
  write_opt_u32_field(w, "u32", std::nullopt);
  write_u32_field(w, "u32b", 4294967295u);
  write_opt_bool_field(w, "ob", false);
  write_opt_code_field<EntryKind>(w, "entry", std::nullopt);
  write_code_field<LedgerKind>(w, "kind", LedgerKind::TransferIn);
  const std::vector<MarketType> markets = {MarketType::Spot, MarketType::Cfd};
  w.key("markets");
  write_market_list(out, markets);
  const std::vector<std::uint8_t> days = {1, 7};
  write_u8_list_field(w, "weekdays", days);
  w.close();
  EXPECT_EQ(out,
            R"({"min":-9223372036854775808,"absent":null,"neg":"-0.5","zero3":"0.000","negzero":"-0.00",)"
            R"("kept":"12.50","text":"line\nTab\t\"q\" back\\ \u0001 è","none":null,"empty":[],)"
            R"("list":["a","b\"c"],"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","u8":255,"u32":null,)"
            R"("u32b":4294967295,"ob":false,"entry":null,"kind":"transfer_in","markets":["spot","cfd"],)"
            R"("weekdays":[1,7]})");
}

TEST(FieldWriter, DocumentFieldPrintsKeysSorted) {
  auto doc = parse(R"({"b":1,"a":[1.50,"x"]})");
  ASSERT_TRUE(doc);
  std::string out;
  ObjectWriter w(out);
  write_json_field(w, "settings", *doc);
  write_opt_json_field(w, "none", std::nullopt);
  w.close();
  EXPECT_EQ(out, R"({"settings":{"a":[1.5,"x"],"b":1},"none":null})");
}

TEST(ValueInsert, JournalEntryPrintsInByteOrder) {
  Object o;
  value_insert_string_field(o, "tradeKey", "k1");
  value_insert_opt_string_field(o, "notes", std::nullopt);
  value_insert_opt_string_field(o, "entryReason", std::string("breakout"));
  value_insert_opt_u8_field(o, "rating", 4);
  const std::vector<std::string> emotions = {"calm"};
  value_insert_string_list_field(o, "emotions", emotions);
  value_insert_string_list_field(o, "tags", {});
  value_insert_opt_decimal_field(o, "manualSl", *Decimal::parse("1.50"));
  value_insert_opt_decimal_field(o, "manualTp", std::nullopt);
  value_insert_opt_bool_field(o, "rulesFollowed", true);
  value_insert_object_list_field(o, "attachments", {});
  value_insert_i64_field(o, "createdAt", -5);
  value_insert_i64_field(o, "updatedAt", 7);
  value_insert_i64_field(o, "updatedAt", 8);  // replaces
  EXPECT_EQ(to_text(Value::object(o)),
            R"({"attachments":[],"createdAt":-5,"emotions":["calm"],"entryReason":"breakout",)"
            R"("manualSl":"1.50","manualTp":null,"notes":null,"rating":4,"rulesFollowed":true,)"
            R"("tags":[],"tradeKey":"k1","updatedAt":8})");
}

// The two readers walk the same document the same way.
template <class R>
std::string walk(R& r) {
  std::string out;
  auto k = r.peek();
  if (!k) return "ERR " + k.error().message;
  switch (*k) {
    case Kind::Array: {
      (void)r.begin_array();
      out += "[";
      for (;;) {
        auto more = r.next_element();
        if (!more) return "ERR " + more.error().message;
        if (!*more) break;
        out += walk(r) + ";";
      }
      return out + "]";
    }
    case Kind::Object: {
      (void)r.begin_object();
      out += "{";
      for (;;) {
        auto key = r.next_key();
        if (!key) return "ERR " + key.error().message;
        if (!*key) break;
        std::string name(**key);  // the view lasts until the next read
        out += name + "=" + walk(r) + ";";
      }
      return out + "}";
    }
    case Kind::String: return std::string(*r.read_string("a string"));
    case Kind::Number: return (*r.read_number("a number"))->lexeme;
    case Kind::Bool: return *r.read_bool("a boolean") ? "T" : "F";
    case Kind::Null: return *r.take_null() ? "N" : "?";
  }
  return "?";
}

TEST(PullReaders, TextAndTreeAgree) {
  const std::string text = R"( {"a" : [1, "x", {"b": null}], "c": true , "d":[]} )";
  TextReader t(text);
  auto tree = parse(text);
  ASSERT_TRUE(tree);
  TreeReader v(*tree);
  std::string from_text = walk(t);
  EXPECT_EQ(from_text, "{a=[1;x;{b=N;};];c=T;d=[];}");
  EXPECT_EQ(walk(v), from_text);
  EXPECT_TRUE(t.finish());
}

TEST(PullReaders, TypeErrorsNameWhatWasFound) {
  struct Case {
    std::string_view in, found;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.0", "floating point `1.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"0.0000001", "floating point `0.0000001`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    TextReader t(c.in);
    EXPECT_EQ(t.invalid_type("a string").message, "invalid type: " + std::string(c.found) + ", expected a string");
    auto tree = parse(c.in);
    ASSERT_TRUE(tree);
    TreeReader v(*tree);
    EXPECT_EQ(v.invalid_type("a string").display(), "invalid type: " + std::string(c.found) + ", expected a string");
  }
}

TEST(PullReaders, CallsOutOfOrderFailCleanly) {
  TextReader t("5");
  EXPECT_FALSE(t.next_key());
  EXPECT_FALSE(t.next_element());
  EXPECT_FALSE(t.close_array());
  EXPECT_EQ(t.begin_array().error().message, "invalid type: integer `5`, expected a sequence");
  auto tree = parse("5");
  TreeReader v(*tree);
  EXPECT_FALSE(v.next_key());
  EXPECT_FALSE(v.next_element());
  EXPECT_FALSE(v.close_array());
  EXPECT_EQ(v.begin_object().error().message, "invalid type: integer `5`, expected a map");
  EXPECT_FALSE(v.read_string("a string"));  // the value was taken by the failed call
}

TEST(PullReaders, SkippedValuesCountAgainstDepth) {
  std::string deep = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  TextReader ok(deep);
  ASSERT_TRUE(ok.begin_object());
  ASSERT_TRUE(ok.next_key());
  auto skipped = ok.skip_value();
  EXPECT_FALSE(skipped);  // the object itself is one level
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace kavro::core::json
