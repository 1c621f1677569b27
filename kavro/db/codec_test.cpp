/*
 * Runs the column readers and JSON or decimal writers of the codec against real SQLite values.
 * Most tests build a one-row SELECT from literals, read it through the readers, and compare either
 * the decoded value or the error's kind and text. The fixture holds a single statement that row()
 * replaces, so a result must be read before the next row() call. The last two tests need no row:
 * one feeds the writers' output back to the parsers, the other checks the text form of decimals.
 */
#include "kavro/db/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;

// References returned by row() all name the same stmt_: a second call finalizes the previous
// statement, and older references then see the new row.
class CodecTest : public testing::RepoTest {
 protected:
  // Prepares `SELECT <select>` and steps to its one row.
  Statement& row(const std::string& select) {
    auto st = conn().prepare("SELECT " + select);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a reference. The error is streamed only when the check fails.
    EXPECT_TRUE(st.has_value()) << st.error().display();
    stmt_ = std::move(*st);
    auto stepped = stmt_.step();
    EXPECT_TRUE(stepped.has_value() && *stepped);
    return stmt_;
  }
  // As a member of the derived class it is destroyed before the base fixture's own members.
  Statement stmt_;
};

TEST_F(CodecTest, DecimalReadersKeepScaleAndNameTheBadText) {
  struct Case {
    std::string literal;
    bool ok;
    std::string text;  // the decimal's text, or the error's display
  };
  // Exponents are expanded (2E-4 gives 0.0002) while trailing zeros survive (1.500 stays 1.500).
  // Surrounding space and empty text are refused, and the message quotes the offending text
  // exactly.
  const std::vector<Case> cases = {
      {"'1.500'", true, "1.500"},
      {"'1e3'", true, "1000"},
      {"'-0.25'", true, "-0.25"},
      {"'2E-4'", true, "0.0002"},
      {"' 1.5'", false, "dato non valido nel database: decimal ' 1.5'"},
      {"'abc'", false, "dato non valido nel database: decimal 'abc'"},
      {"''", false, "dato non valido nel database: decimal ''"},
  };
  for (const Case& c : cases) {
    Statement& r = row(c.literal + " AS d");
    auto by_name = row_decimal(r, "d");
    auto at = row_decimal_at(r, 0);
    auto opt = row_opt_decimal(r, "d");
    ASSERT_EQ(by_name.has_value(), c.ok) << c.literal;
    ASSERT_EQ(at.has_value(), c.ok) << c.literal;
    ASSERT_EQ(opt.has_value(), c.ok) << c.literal;
    if (c.ok) {
      EXPECT_EQ(by_name->to_string(), c.text);
      // The readers by name, by position and for optional columns must agree on the same cell.
      EXPECT_TRUE(at->identical(*by_name));
      ASSERT_TRUE(opt->has_value());
      EXPECT_TRUE((*opt)->identical(*by_name));
    } else {
      EXPECT_EQ(by_name.error().kind, DbError::Kind::InvalidData);
      EXPECT_EQ(by_name.error().display(), c.text);
      EXPECT_EQ(opt.error().display(), c.text);
    }
  }
}

TEST_F(CodecTest, NullAndBindingErrors) {
  // Column 0 is NULL and column 1 an INTEGER, so one row serves both the optional readers and the
  // failing ones.
  Statement& r = row("NULL AS d, 5 AS n");
  auto opt = row_opt_decimal(r, "d");
  ASSERT_TRUE(opt.has_value());
  // The outer result succeeded; the inner optional is the one that is empty.
  EXPECT_FALSE(opt->has_value());
  auto opt_at = row_opt_decimal_at(r, 0);
  ASSERT_TRUE(opt_at.has_value());
  EXPECT_FALSE(opt_at->has_value());
  // A required column holding NULL, an integer where text is required, an
  // unknown name and a position out of range are the binding's errors.
  for (auto result : {row_decimal(r, "d"), row_decimal(r, "n"), row_decimal(r, "missing"), row_decimal_at(r, 7)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DbError::Kind::Sqlite);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(result.error().display().rfind("database: ", 0), 0U) << result.error().display();
  }
}

TEST_F(CodecTest, EnumerationReadersNameColumnOrPosition) {
  // Positions count from 0: position_mode is 0, a is 1, c is 3, d is 4 and e is 5.
  Statement& r = row("'Netting' AS position_mode, 'buy' AS a, 'x' AS b, 'buy' AS c, 'long' AS d, '' AS e");
  auto mode = row_position_mode(r);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().display(), "dato non valido nel database: position_mode = 'Netting'");
  // 'buy' is a valid side but no direction, so the same text fails here and succeeds in
  // row_side_at. A reader by position has no name to report and puts the index in the error.
  auto dir = row_direction_at(r, 3);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, DbError::Kind::InvalidData);
  EXPECT_EQ(dir.error().text, "3 = 'buy'");
  auto side = row_side_at(r, 1);
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(*side, core::Side::Buy);
  auto long_dir = row_direction_at(r, 4);
  ASSERT_TRUE(long_dir.has_value());
  EXPECT_EQ(*long_dir, core::Direction::Long);
  // The empty text is not NULL: it is an unknown code, never "no value".
  auto outcome = row_opt_outcome(r, 5);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "5 = ''");

  // n is the same object as r, so r must not be used for the first row from here on.
  Statement& n = row("NULL AS position_mode, NULL AS o, 'stop_loss' AS k");
  auto none = row_position_mode(n);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto no_outcome = row_opt_outcome(n, 1);
  ASSERT_TRUE(no_outcome.has_value());
  EXPECT_FALSE(no_outcome->has_value());
  auto kind = row_code<core::LevelKind>(n, "k");
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(*kind, core::LevelKind::StopLoss);
}

TEST_F(CodecTest, JsonColumns) {
  struct Case {
    std::string literal;
    bool ok;
    std::vector<std::string> list;
  };
  // JSON allows whitespace around the document, but not further text after it. The JSON word null
  // is ordinary text to SQLite, so it is refused as a non-list and not taken for a NULL column.
  const std::vector<Case> lists = {
      {"'[]'", true, {}},
      {"'[\"a\",\"b c\"]'", true, {"a", "b c"}},
      {"' [\"x\"] \n'", true, {"x"}},
      {"'null'", false, {}},
      {"'[1]'", false, {}},
      {"'[\"a\"] x'", false, {}},
      {"'{}'", false, {}},
  };
  for (const Case& c : lists) {
    Statement& r = row(c.literal + " AS tags");
    auto v = row_string_list(r, "tags");
    auto at = row_string_list_at(r, 0);
    ASSERT_EQ(v.has_value(), c.ok) << c.literal;
    ASSERT_EQ(at.has_value(), c.ok) << c.literal;
    if (c.ok) {
      EXPECT_EQ(*v, c.list);
    } else {
      EXPECT_EQ(v.error().kind, DbError::Kind::Serialization) << c.literal;
      EXPECT_EQ(v.error().display().rfind("serializzazione: ", 0), 0U);
    }
  }

  Statement& m = row("'[\"spot\",\"perpetual\"]' AS markets");
  auto markets = row_markets(m);
  ASSERT_TRUE(markets.has_value()) << markets.error().display();
  EXPECT_EQ(*markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Perpetual}));
  // Well-formed JSON with an unknown code fails with the same kind as malformed JSON; codes are
  // case-sensitive.
  Statement& bad = row("'[\"SPOT\"]' AS markets");
  auto refused = row_markets(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DbError::Kind::Serialization);

  Statement& s = row("'{}' AS settings");
  auto settings = row_settings_json(s);
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->is_object());
  EXPECT_TRUE(settings->as_object()->empty());
  Statement& trailing = row("'{} x' AS settings");
  EXPECT_FALSE(row_settings_json(trailing).has_value());
}

TEST_F(CodecTest, WritersRoundTripThroughReaders) {
  // Covers the characters JSON must escape (quote, backslash, control characters) and a non-ASCII
  // letter.
  const std::vector<std::vector<std::string>> lists = {
      {}, {"a", "b c"}, {"say \"hi\""}, {"back\\slash", "tab\tnew\nline", "\x01", "città"}};
  for (const auto& list : lists) {
    const std::string text = string_list_to_json(list);
    auto back = string_list_from_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, list);
  }
  // A round trip alone would pass if writer and reader shared a mistake, so the exact stored text
  // is fixed too: no space after commas, and quotes escaped.
  EXPECT_EQ(string_list_to_json(std::vector<std::string>{"a", "b c"}), "[\"a\",\"b c\"]");
  EXPECT_EQ(string_list_to_json(std::vector<std::string>{"say \"hi\""}), "[\"say \\\"hi\\\"\"]");
  EXPECT_EQ(string_list_to_json(std::vector<std::string>{}), "[]");
  const std::vector<core::MarketType> markets = {core::MarketType::Spot, core::MarketType::Perpetual};
  EXPECT_EQ(markets_to_json(markets), "[\"spot\",\"perpetual\"]");
  auto back = markets_from_json(markets_to_json(markets));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, markets);
}

// Unlike to_string, which keeps the scale, decimal_text drops trailing zeros: 1500 at scale 3 is
// 1.500 and is written 1.5. Zero loses its sign and scale, and very small values are written
// without an exponent.
TEST(DecimalText, IsNormalised) {
  struct Case {
    Decimal value;
    const char* text;
  };
  const Case cases[] = {
      {Decimal::from_scaled(1500, 3), "1.5"},      {Decimal::from_scaled(10000, 2), "100"},
      {Decimal::from_scaled(0, 3), "0"},           {*Decimal::parse("-0.000"), "0"},
      {Decimal::from_scaled(-125, 2), "-1.25"},    {*Decimal::parse("1e3"), "1000"},
      {Decimal::from_scaled(1, 28), "0.0000000000000000000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimal_text(c.value), c.text) << c.value.to_string();
}

}  // namespace
}  // namespace kavro::db
