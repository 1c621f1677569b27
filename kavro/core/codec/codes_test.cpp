/*
 * Checks that enumeration codes survive writing and reading, and that bad input is refused with
 * exact messages. Each input goes through the same read_code template twice, once with a reader
 * over the text and once with a reader over the parsed tree, because the two report errors
 * differently. The round trip works from the tables themselves, so a separate test pins some codes
 * as literals. The last test covers null for optional codes and the nesting limit.
 */
#include "kavro/core/codec/codes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {
namespace {

// Every value written as a field reads back from text and from a tree, in
// both accepted forms, and is written as its code in quotes.
template <CodedEnum E>
void check_round_trip() {
  for (E value : all_values<E>()) {
    std::string out;
    json::write_code(out, value);
    EXPECT_EQ(out, "\"" + std::string(as_str(value)) + "\"");
    // For the code "funded" these are "funded", {"funded":null} and the same object with spaces
    // around its tokens.
    for (const std::string& text : {out, "{" + out + ":null}", " { " + out + " : null } "}) {
      json::TextReader t(text);
      auto from_text = codec::read_code<E>(t);
      // A failed ASSERT leaves only this instantiation, so the caller still goes on to the next
      // enumeration.
      ASSERT_TRUE(from_text) << text << " " << from_text.error().display();
      EXPECT_EQ(*from_text, value);
      // Reading the value is not enough: the object form must also be consumed up to its closing
      // brace, or finish fails.
      EXPECT_TRUE(t.finish());
      auto doc = json::parse(text);
      ASSERT_TRUE(doc);
      json::TreeReader v(*doc);
      auto from_tree = codec::read_code<E>(v);
      ASSERT_TRUE(from_tree) << text;
      EXPECT_EQ(*from_tree, value);
    }
  }
}

// The list is kept by hand, so an enumeration is covered only once it has a line here.
TEST(EnumCodes, EveryValueRoundTrips) {
  check_round_trip<ProviderId>();
  check_round_trip<MarketType>();
  check_round_trip<AssetClass>();
  check_round_trip<AccountKind>();
  check_round_trip<TradingSession>();
  check_round_trip<TradeStatus>();
  check_round_trip<Outcome>();
  check_round_trip<Direction>();
  check_round_trip<DayBasis>();
  check_round_trip<PropPhase>();
  check_round_trip<DailyLossBasis>();
  check_round_trip<MaxLossType>();
  check_round_trip<ChallengeStatus>();
  check_round_trip<BreakevenMode>();
  check_round_trip<PublishPhase>();
  check_round_trip<DataQuality>();
  check_round_trip<PositionSide>();
  check_round_trip<ReconstructionMethod>();
  check_round_trip<Side>();
  check_round_trip<LegRole>();
  check_round_trip<EntryKind>();
  check_round_trip<PositionMode>();
  check_round_trip<ConnectionMethod>();
  check_round_trip<SourceKind>();
  check_round_trip<LedgerKind>();
}

// The round trip compares a code with itself and would pass with a misspelt one; these literals
// would not.
TEST(EnumCodes, CodeTables) {
  EXPECT_EQ(as_str(PropPhase::Evaluation1), "evaluation_1");
  EXPECT_EQ(as_str(DailyLossBasis::StartOfDayMaxBalanceEquity), "start_of_day_max_balance_equity");
  EXPECT_EQ(as_str(MaxLossType::TrailingIntraday), "trailing_intraday");
  EXPECT_EQ(as_str(ChallengeStatus::Closed), "closed");
  EXPECT_EQ(as_str(DayBasis::Realization), "realization");
  EXPECT_EQ(as_str(BreakevenMode::R), "r");
  EXPECT_EQ(as_str(PublishPhase::Commit), "commit");
  EXPECT_EQ(codec::code_list<ChallengeStatus>().size(), 5u);
}

TEST(EnumCodes, Refusals) {
  struct Case {
    // An empty text_error means the input must read as Funded. An empty tree_error means the tree
    // gives the text message without its position, and "-" means the input is not valid JSON, so
    // there is no tree to read.
    std::string in, text_error, tree_error;
  };
  // Columns count from 1 and include the quotes: in {"funded":1} the key fills columns 2 to 9, the
  // colon is 10 and the refused 1 is at 11.
  const std::vector<Case> cases = {
      {"\"Funded\"", "unknown variant `Funded`, expected one of `evaluation_1`, `evaluation_2`, `evaluation_3`, "
                     "`funded`, `other` at line 1 column 8", ""},
      {"\"fun\\u0064ed\"", "", ""},  // an escaped letter is still the code
      {"0", "expected value at line 1 column 1", "invalid type: integer `0`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"[\"funded\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
      {"", "EOF while parsing a value at line 1 column 0", "-"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"{5:null}", "key must be a string at line 1 column 2", "-"},
      {"{\"funded\" null}", "expected `:` at line 1 column 11", "-"},
      {"{\"funded\":null", "EOF while parsing an object at line 1 column 14", "-"},
      {"{\"funded\":1}", "invalid type: integer `1`, expected unit at line 1 column 11",
       "invalid type: integer `1`, expected unit"},
      {"{\"funded\":null,\"other\":null}", "expected value at line 1 column 14",
       "invalid value: map, expected map with a single key"},
      {"{\"nope\":null}", "unknown variant `nope`, expected one of `evaluation_1`, `evaluation_2`, `evaluation_3`, "
                          "`funded`, `other` at line 1 column 7",
       "unknown variant `nope`, expected one of `evaluation_1`, `evaluation_2`, `evaluation_3`, `funded`, `other`"},
  };
  for (const auto& c : cases) {
    json::TextReader t(c.in);
    auto from_text = codec::read_code<PropPhase>(t);
    if (c.text_error.empty()) {
      ASSERT_TRUE(from_text) << c.in;
      EXPECT_EQ(*from_text, PropPhase::Funded);
      continue;
    }
    ASSERT_FALSE(from_text) << c.in;
    EXPECT_EQ(from_text.error().display(), c.text_error);
    if (c.tree_error == "-") continue;
    auto doc = json::parse(c.in);
    ASSERT_TRUE(doc) << c.in;
    json::TreeReader v(*doc);
    auto from_tree = codec::read_code<PropPhase>(v);
    ASSERT_FALSE(from_tree) << c.in;
    std::string expected = c.tree_error.empty() ? c.text_error.substr(0, c.text_error.rfind(" at line ")) : c.tree_error;
    EXPECT_EQ(from_tree.error().display(), expected);
  }
}

TEST(EnumCodes, OptionalCodesAndDepth) {
  json::TextReader n("null");
  auto absent = codec::read_opt_code<Outcome>(n);
  // Two layers are checked: the read itself succeeded, and the optional inside it is empty.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // The object form is one level of nesting.
  std::string nested = std::string(127, '[') + "{\"win\":null}" + std::string(127, ']');
  // With 127 arrays the object is level 128 and is accepted; one more array makes it level 129,
  // which is refused.
  std::string too_deep = "[" + nested + "]";
  for (const auto& [text, ok] : {std::pair{nested, true}, std::pair{too_deep, false}}) {
    json::TextReader t(text);
    std::size_t depth = 0;
    // Opens the arrays on the same reader that later reads the code, so their depth still counts
    // at that point.
    while (*t.peek() == json::Kind::Array) {
      ASSERT_TRUE(t.begin_array());
      ASSERT_TRUE(*t.next_element());
      ++depth;
    }
    auto code = codec::read_code<Outcome>(t);
    EXPECT_EQ(code.has_value(), ok) << depth;
    if (!ok) {
      // All 128 arrays opened without error in the loop above, so the refusal comes from read_code
      // opening the object.
      EXPECT_EQ(code.error().message, "recursion limit exceeded");
    }
  }
}

}  // namespace
}  // namespace kavro::core
