/*
 * Tests the JSON parser, the printer, the field writers, the tree inserters and the two pull
 * readers. Most tests are tables of an input and its exact expected text, so a change of wording,
 * spacing or column shows up as a plain string difference. Parsing and printing are checked
 * together through reprint(), and the two readers through walk(), which flattens a document to a
 * string. Two tests go beyond tables: one compares generated documents with a tree built beside
 * them, the other tries string escapes at every place of short texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core::json {
namespace {

// Gives one string for success and failure alike, so that value tables and error tables can both
// compare against it.
std::string reprint(std::string_view text) {
  auto v = parse(text);
  if (!v) return "ERR " + v.error().display();
  return to_text(*v);
}

TEST(JsonParse, ValuesPrintCompactWithKeysInByteOrder) {
  struct Case {
    std::string_view in, out;
  };
  // Numbers without a fraction or exponent stay integers while they fit 64 bits; 1e2 and -0 become
  // floats and print with ".0". The key "é" sorts after "z" because its first UTF-8 byte, 0xC3, is
  // above every ASCII byte. A number too small for a double becomes 0.0, whereas one too large is
  // an error (1e999 in the error table below).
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
  // "-0" is a float because an integer zero has no sign to keep, and -9223372036854775809 is one
  // because it lies one below the smallest signed 64-bit value.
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
    // The lexeme is the spelling as read, so 12.50 keeps its last zero here even though printing
    // goes by the value.
    EXPECT_EQ(v->as_number()->lexeme(), c.in);
    EXPECT_EQ(v->as_number()->kind, c.kind) << c.in;
  }
}

TEST(JsonParse, ErrorsCarryMessageAndPosition) {
  struct Case {
    std::string_view in, error;
  };
  // The column counts the bytes read, including the one that was refused: in "[1,]" the bracket is
  // the fourth byte, so column 4. When the text ends too soon it is the length of the last line. A
  // high surrogate with no partner fails at column 8 because the reader takes the closing quote
  // while looking for the second escape; a low surrogate standing first fails at column 7, right
  // after its own digits.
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
  // The bytes are C0 AF for an overlong "/", ED A0 80 for U+D800 and F4 90 80 80 for U+110000. In
  // the last one the closing quote stands where a continuation byte is due.
  const std::vector<std::string> bad = {
      "\"\x80\"",          // lone continuation byte
      "\"\xC0\xAF\"",      // overlong
      "\"\xED\xA0\x80\"",  // encoded surrogate
      "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xE2\x82\"",      // truncated
  };
  for (const auto& s : bad) {
    auto v = parse(s);
    // Stops the test before error() is asked of a result that holds a value.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "invalid unicode code point");
  }
  // Well-formed sequences of three and four bytes must still pass, so the check cannot simply
  // refuse high bytes.
  EXPECT_TRUE(parse("\"\xE2\x82\xAC \xF0\x9F\x98\x80\""));
}

TEST(JsonParse, DepthLimitIs128Levels) {
  // n opening brackets followed by n closing ones, which is n levels of arrays.
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto v = parse(nested(129));
  ASSERT_FALSE(v);
  // The column shows that the 129th bracket itself is refused, before anything behind it is read.
  EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 129");
  // A deep document of a hostile size fails cleanly instead of overflowing the stack.
  EXPECT_FALSE(parse(std::string(1000000, '[')));
}

TEST(JsonParse, KeysSortByTheirBytes) {
  // Keys sharing their first 8 bytes, keys with NUL and high bytes, keys
  // shorter and longer than 8 bytes, repeated keys (the last one wins).
  const std::string text =
      R"({"aaaaaaaab":1,"aaaaaaaa":2,"aaaaaaa":3,"aaaaaaaa\u0000":4,"a\u0000":5,"a":6,"":7,)"
      R"("\u00ff":8,"~":9,"aaaaaaaaa":10,"aaaaaaaa":11,"b\u0000\u0000\u0000\u0000\u0000\u0000\u0000x":12,)"
      R"("b\u0000\u0000\u0000\u0000\u0000\u0000\u0000":13,"commissionAsset":14,"commission":15,"a":16})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, int>> keys;
  // Each value is the number of the occurrence it came from, so it tells which repeated key
  // survived: "a" is given as 6 and 16 and must hold 16, "aaaaaaaa" as 2 and 11 and must hold 11.
  for (const Member& m : *v->as_object()) keys.emplace_back(m.key, static_cast<int>(m.value.as_number()->u));
  // Keys with NUL bytes are built with an explicit length, as a plain literal would end at the
  // first NUL. A key goes before any longer key that starts with it, so "b" with seven NULs
  // precedes the same with an "x" added, although padding to 8 bytes would make shorter keys look
  // alike. "ÿ" comes last, which holds only if bytes compare as unsigned.
  const std::vector<std::pair<std::string, int>> expected = {
      {"", 7},
      {"a", 16},
      {std::string("a\0", 2), 5},
      {"aaaaaaa", 3},
      {"aaaaaaaa", 11},
      {std::string("aaaaaaaa\0", 9), 4},
      {"aaaaaaaaa", 10},
      {"aaaaaaaab", 1},
      {std::string("b\0\0\0\0\0\0\0", 8), 13},
      {std::string("b\0\0\0\0\0\0\0x", 9), 12},
      {"commission", 15},
      {"commissionAsset", 14},
      {"~", 9},
      {"\xC3\xBF", 8},
  };
  EXPECT_EQ(keys, expected);
}

// A seeded model check of the object rules on generated documents: records
// that repeat their keys (as an exchange's reply does), change their order,
// drop one, add one, repeat one, spell one with an escape, nest further
// records, and objects of more than 32 members. The expected tree is built
// from the members as given, through Object's own sort (last repeated key
// wins).
TEST(JsonParse, ObjectsOfGeneratedDocumentsFollowTheModel) {
  // A fixed seed, so that a failing document comes up again on the next run of the same build.
  std::mt19937_64 rng(20261217);
  // Gives 0 to n - 1. n must not be zero, which is why the picks from shapes and keys below are
  // guarded against empty lists or use the size plus one.
  auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> pool = {"symbol", "id", "orderId", "orderListId", "price", "qty", "quoteQty",
                                         "commission", "commissionAsset", "time", "isBuyer", "fee", "a", "b",
                                         "", "aaaaaaaa", "aaaaaaaab", "\xC3\xA9", "k\n", "q\"uote"};
  // The text of a key: escapes for the bytes that need them, and sometimes
  // for a plain letter.
  auto key_text = [&](const std::string& k) {
    std::string out;
    for (char c : k) {
      // One "a" in eight is spelt as an escape; the parser has to decode it and treat the key as
      // the same one.
      if (c == 'a' && below(8) == 0) {
        out += "\\u0061";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '"') {
        out += "\\\"";
      } else {
        out.push_back(c);
      }
    }
    return "\"" + out + "\"";
  };
  // Key lists of earlier records, reused so that many records in a document share their keys in
  // the same order.
  std::vector<std::vector<std::string>> shapes;
  // Returns a value's text and its expected tree, built side by side from the same choices. It is
  // a std::function because the lambda calls itself.
  std::function<std::pair<std::string, Value>(int)> make_value = [&](int depth) -> std::pair<std::string, Value> {
    // Below depth 3 the pick is fixed at 9, past the ranges for records and arrays, so only
    // scalars follow and the recursion ends. Otherwise 3 picks in 12 give a record and 2 an array.
    const std::size_t pick = depth > 3 ? 9 : below(12);
    if (pick < 3) {  // a record
      std::vector<std::string> keys;
      // Once a list is known, four records in five take one of the earlier ones.
      if (!shapes.empty() && below(5) != 0) {
        keys = shapes[below(shapes.size())];
      } else {
        // One new list in six has 33 to 72 keys, the others 0 to 15.
        const std::size_t n = below(6) == 0 ? 33 + below(40) : below(16);
        // Long lists add a number from 0 to 49 to each name, since the 20 names of the pool alone
        // would leave mostly repeats.
        for (std::size_t k = 0; k < n; ++k) keys.push_back(pool[below(pool.size())] + (n > 32 ? std::to_string(below(50)) : ""));
        // Stored before the change below, so later records start again from the unchanged list.
        shapes.push_back(keys);
      }
      // Four of the eight outcomes leave the keys as they are, so about half the records follow
      // their list exactly.
      switch (below(8)) {
        case 0:
          if (!keys.empty()) keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(below(keys.size())));
          break;
        case 1: keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(below(keys.size() + 1)), pool[below(pool.size())]); break;
        case 2:
          // Both picks may fall on the same key, which then leaves the order unchanged.
          if (keys.size() > 1) std::swap(keys[below(keys.size())], keys[below(keys.size())]);
          break;
        case 3:
          // A repeated key gets a value of its own further on, and the parser must keep that later
          // one. push_back may take an element of its own vector.
          if (!keys.empty()) keys.push_back(keys[below(keys.size())]);
          break;
        default: break;
      }
      std::string text = "{";
      std::vector<Member> members;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        auto [t, v] = make_value(depth + 1);
        if (k > 0) text += ",";
        text += key_text(keys[k]) + ":" + t;
        // Members are kept in the order written, repeats included; sorting and dropping repeats is
        // left to Object's constructor.
        members.push_back(Member{keys[k], std::move(v)});
      }
      return {text + "}", Value::object(Object(std::move(members)))};
    }
    if (pick < 5) {
      std::string text = "[";
      Array items;
      const std::size_t n = below(6);
      for (std::size_t k = 0; k < n; ++k) {
        auto [t, v] = make_value(depth + 1);
        if (k > 0) text += ",";
        text += t;
        items.push_back(std::move(v));
      }
      return {text + "]", Value::array(std::move(items))};
    }
    switch (below(5)) {
      case 0: return {"null", Value::null()};
      case 1: return {"true", Value::boolean(true)};
      case 2: {
        // From -1000000 to 1000000. The parser marks non-negative integers as unsigned, so the
        // comparison at the end also asks that Value::integer(7) equals a parsed 7.
        const auto n = static_cast<std::int64_t>(rng() % 2000001) - 1000000;
        return {std::to_string(n), Value::integer(n)};
      }
      case 3: return {"\"s\\u00e9\"", Value::string("s\xC3\xA9")};
      default: return {"1.5e-5", Value::floating(1.5e-5)};
    }
  };
  for (int round = 0; round < 250; ++round) {
    // In three rounds of four the key lists carry over from the document before, so a parser's
    // memory of earlier records would meet old and new shapes mixed.
    if (below(4) == 0) shapes.clear();
    std::string text = "[";
    Array items;
    const std::size_t n = 1 + below(10);
    for (std::size_t k = 0; k < n; ++k) {
      auto [t, v] = make_value(0);
      if (k > 0) text += ",";
      text += t;
      items.push_back(std::move(v));
    }
    text += "]";
    auto parsed = parse(text);
    // The streamed text is evaluated only on failure, so error() is not called on a good result.
    ASSERT_TRUE(parsed) << text << "\n" << parsed.error().display();
    ASSERT_EQ(*parsed, Value::array(std::move(items))) << text;
  }
}

TEST(JsonParse, LongLexemesAreKept) {
  // 48 characters, far more digits than a double holds, so the lexeme cannot be rebuilt from the
  // numeric value.
  const std::string digits = "-1234567890123456789012345678901234567890.125e-3";
  auto v = parse("[" + digits + ",1234567890123456789012,12345678901234567890.5]");
  ASSERT_TRUE(v);
  const Array& a = *v->as_array();
  EXPECT_EQ(a[0].as_number()->lexeme(), digits);
  EXPECT_EQ(a[1].as_number()->lexeme(), "1234567890123456789012");
  EXPECT_EQ(a[2].as_number()->lexeme(), "12345678901234567890.5");
  // Copies and moves keep them.
  Value copy = *v;
  // The moved-to tree must still own its lexemes; the original stays in use below, so the copy
  // must not have shared or emptied them.
  Value moved = std::move(copy);
  EXPECT_EQ(moved.as_array()->at(0).as_number()->lexeme(), digits);
  Number n = *a[0].as_number();
  // Assigns one long lexeme over another, then a short built number over the long one, so that
  // each kind of replacement is covered.
  n = *a[2].as_number();
  EXPECT_EQ(n.lexeme(), "12345678901234567890.5");
  n = Number::from_u64(7);
  EXPECT_EQ(n.lexeme(), "7");
  const Number& self = n;
  // A self-assignment through a reference: the lexeme must survive it.
  n = self;
  EXPECT_EQ(n.lexeme(), "7");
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

// Every length from 0 to 40 with each kind of byte at each place, against
// the rule spelt out byte by byte; keys of the field writer alike.
TEST(JsonPrint, StringEscapesAtEveryPlace) {
  // A plain restatement of the escape rule that uses nothing of the printer, so a mistake there
  // cannot hide in the expected text.
  auto expected = [](std::string_view t) {
    std::string out = "\"";
    for (char ch : t) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20) {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        // High and low half of the byte as hex digits: 0x1F gives 1 and f.
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      } else {
        out.push_back(ch);
      }
    }
    return out + "\"";
  };
  // Besides bytes that need an escape there are four that must be copied: space, 0x7F, 0x80 and
  // 0xFF. The last two are negative where char is signed, so a signed comparison with 0x20 would
  // escape them.
  const std::string specials("\"\\\x01\x1f\n \x7f\x80\xff", 9);
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (char c : specials) {
        std::string t(n, 'a');
        // When at equals n nothing is replaced, which gives the text without special bytes at
        // every length.
        if (at < n) t[at] = c;
        // The leading "x" shows that write_string appends and leaves what is already in the
        // buffer.
        std::string out = "x";
        write_string(out, t);
        ASSERT_EQ(out, "x" + expected(t)) << n << " " << at;
        out.clear();
        ObjectWriter w(out);
        // The key is a std::string, so it is checked for escapes at run time. Two fields are
        // written because the first has no comma and the second has one; with plain and special
        // bytes this runs both ways ObjectWriter writes a key.
        write_i64_field(w, t, 1);
        write_opt_bool_field(w, t, std::nullopt);
        w.close();
        ASSERT_EQ(out, "{" + expected(t) + ":1," + expected(t) + ":null}") << n << " " << at;
      }
    }
  }
  // Literal keys are checked when compiled.
  std::string out;
  ObjectWriter w(out);
  write_i64_field(w, "plain", 1);
  write_i64_field(w, "q\"uote\n", 2);
  w.close();
  EXPECT_EQ(out, R"({"plain":1,"q\"uote\n":2})");
}

TEST(JsonPrint, BuiltNumbers) {
  // Written as a difference because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus is applied.
  EXPECT_EQ(to_text(Value::integer(-9223372036854775807 - 1)), "-9223372036854775808");
  EXPECT_EQ(to_text(Value::unsigned_integer(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(to_text(Value::floating(0.1)), "0.1");
  // A whole float keeps ".0", so reading the text again gives a float and not an integer.
  EXPECT_EQ(to_text(Value::floating(100)), "100.0");
  // JSON has no way to write infinity, so it prints as null.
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
  // Index 3 is the second "b"; its own text tells it from "b1", the first one, which must be
  // dropped.
  given[3].value = Value::string("last b");
  EXPECT_EQ(to_text(Value::object(Object(given))), R"({"A":"A1","a":"a1","b":"last b","z":"z1","é":"é1"})");
  // erase tells whether a member was there, so the second call gives false.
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
  // The sign and both decimals of a negative zero are kept as well: "-0.00".
  write_decimal_field(w, "negzero", *Decimal::parse("-0.00"));
  write_decimal_field(w, "kept", *Decimal::parse("12.50"));
  write_string_field(w, "text", "line\nTab\t\"q\" back\\ \x01 è");
  write_opt_string_field(w, "none", std::nullopt);
  // An empty list is written as [], unlike an absent value, which is null.
  write_string_list_field(w, "empty", {});
  const std::vector<std::string> two = {"a", "b\"c"};
  write_string_list_field(w, "list", two);
  // Parsing takes braces and upper case; the output has neither.
  write_uuid_field(w, "id", *Uuid::parse("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
  write_opt_u8_field(w, "u8", 255);
  write_opt_u32_field(w, "u32", std::nullopt);
  write_u32_field(w, "u32b", 4294967295u);
  write_opt_bool_field(w, "ob", false);
  // The enumeration has to be named, as nothing can be deduced from nullopt.
  write_opt_code_field<EntryKind>(w, "entry", std::nullopt);
  write_code_field<LedgerKind>(w, "kind", LedgerKind::TransferIn);
  const std::vector<MarketType> markets = {MarketType::Spot, MarketType::Cfd};
  // A bare value writer has no key of its own, so key() is called first and the list goes to out,
  // the same buffer w writes to.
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
  // Keys come out sorted and 1.50 becomes 1.5, since a document is printed by value. Amounts whose
  // scale matters are therefore written as decimal texts instead.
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
  // The members were inserted in another order, so the sorted output comes from the Object itself.
  // updatedAt appears once, with the later value.
  EXPECT_EQ(to_text(Value::object(o)),
            R"({"attachments":[],"createdAt":-5,"emotions":["calm"],"entryReason":"breakout",)"
            R"("manualSl":"1.50","manualTp":null,"notes":null,"rating":4,"rulesFollowed":true,)"
            R"("tags":[],"tradeKey":"k1","updatedAt":8})");
}

// The two readers walk the same document the same way.
template <class R>
std::string walk(R& r) {
  // Every element and member ends with ";", the last one too, so [1, "x"] gives "[1;x;]". Strings
  // appear without quotes, booleans as T or F and null as N.
  std::string out;
  auto k = r.peek();
  if (!k) return "ERR " + k.error().message;
  switch (*k) {
    case Kind::Array: {
      (void)r.begin_array();
      out += "[";
      for (;;) {
        auto more = r.next_element();
        // An error inside a container ends its loop and becomes part of the text, so two readers
        // that fail differently do not compare equal.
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
    case Kind::Number: return std::string((*r.read_number("a number"))->lexeme());
    case Kind::Bool: return *r.read_bool("a boolean") ? "T" : "F";
    case Kind::Null: return *r.take_null() ? "N" : "?";
  }
  return "?";
}

TEST(PullReaders, TextAndTreeAgree) {
  // The keys are already in byte order. The tree is sorted and the text is read as it stands, so
  // other orders would make the two walks differ.
  const std::string text = R"( {"a" : [1, "x", {"b": null}], "c": true , "d":[]} )";
  TextReader t(text);
  auto tree = parse(text);
  ASSERT_TRUE(tree);
  TreeReader v(*tree);
  std::string from_text = walk(t);
  EXPECT_EQ(from_text, "{a=[1;x;{b=N;};];c=T;d=[];}");
  EXPECT_EQ(walk(v), from_text);
  // Only the text reader has something left to check: after the value nothing but white space may
  // follow.
  EXPECT_TRUE(t.finish());
}

TEST(PullReaders, TypeErrorsNameWhatWasFound) {
  struct Case {
    std::string_view in, found;
  };
  // Floats are spelt out without an exponent, and a found string is quoted with its escapes.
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
    // Only the message is compared for the text reader, which may add a position; the tree reader
    // has none, so display() must equal the message alone.
    EXPECT_EQ(t.invalid_type("a string").message, "invalid type: " + std::string(c.found) + ", expected a string");
    auto tree = parse(c.in);
    ASSERT_TRUE(tree);
    TreeReader v(*tree);
    EXPECT_EQ(v.invalid_type("a string").display(), "invalid type: " + std::string(c.found) + ", expected a string");
  }
}

TEST(PullReaders, CallsOutOfOrderFailCleanly) {
  TextReader t("5");
  // No container is open, so these calls must fail, and they must leave the 5 in place for the
  // error of begin_array below.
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
  // 128 arrays inside one object make 129 levels, one more than the limit.
  std::string deep = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  TextReader ok(deep);
  ASSERT_TRUE(ok.begin_object());
  ASSERT_TRUE(ok.next_key());
  // Skipping builds no value but must still count levels, on top of those already opened by
  // begin_object.
  auto skipped = ok.skip_value();
  EXPECT_FALSE(skipped);  // the object itself is one level
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace kavro::core::json
