/*
 * Runs the preset save and list against the fixture's database: which names are accepted, what a
 * second save under one name changes, the order of the list, and how damaged JSON is reported.
 * Some tests edit rows with direct SQL between a save and a read, to set up states that the two
 * functions would not write themselves.
 */
#include "kavro/db/repo/settings.hpp"

#include <gtest/gtest.h>

#include "kavro/db/repo/testing/journal_fixture.hpp"

namespace kavro::db {
namespace {

using testing::JournalStoreTest;

class PresetsTest : public JournalStoreTest {};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The negative price text with a trailing zero and the flag set to true make a filter that differs
// from a default one in several fields, so a field lost on the way to the table and back shows up
// in the comparison.
core::TradeFilter filter_with_symbol(std::string symbol) {
  core::TradeFilter f;
  f.symbols = {std::move(symbol)};
  f.min_pnl = core::Decimal::parse("-12.50");
  f.include_demo = true;
  return f;
}

TEST_F(PresetsTest, NameLimitsInBytes) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {repeat("a", 80), true},
      {repeat("a", 81), false},
      {"", false},
      {" \t\n ", false},
      {"\u3000\u00a0", false},              // Unicode blanks only
      {repeat("€", 30), false},             // 30 characters, 90 bytes
      {repeat("€", 26) + "ab", true},       // 80 bytes
      {"  " + repeat("b", 80) + "  ", true},  // measured after trimming
  };
  for (const Case& c : cases) {
    auto r = filter_preset_save(conn(), c.name, core::TradeFilter{});
    if (c.accepted) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      // ASSERT ends the test here when a bad name is accepted, since the next checks read an error
      // that would not exist.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
      EXPECT_EQ(r.error().display(), "vincolo violato: nome del preset non valido");
    }
  }
  // The accepted names all differ, so they make three rows; a refused name that had been written
  // would raise the count.
  EXPECT_EQ(count("SELECT count(*) FROM filter_presets"), 3);
}

TEST_F(PresetsTest, SavingANameAgainKeepsIdAndFirstTime) {
  auto first = filter_preset_save(conn(), " \u3000Mine\t", filter_with_symbol("BTC"));
  ASSERT_TRUE(first.has_value()) << first.error().display();
  auto other = filter_preset_save(conn(), "Other", core::TradeFilter{});
  ASSERT_TRUE(other.has_value());
  // The fixed 111 stands in for the clock, so the later check proves that created_at was kept even
  // if both saves fall in one millisecond.
  exec("UPDATE filter_presets SET created_at = 111 WHERE name = 'Mine'");
  auto again = filter_preset_save(conn(), "Mine", filter_with_symbol("ETH"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(count("SELECT count(*) FROM filter_presets"), 2);
  EXPECT_EQ(count("SELECT created_at FROM filter_presets WHERE name = 'Mine'"), 111);
  EXPECT_EQ(text("SELECT filter FROM filter_presets WHERE name = 'Mine'"),
            core::trade_filter_to_json(filter_with_symbol("ETH")));
  // The stored text is the compact form, and the decimal keeps its scale.
  EXPECT_NE(text("SELECT filter FROM filter_presets WHERE name = 'Mine'")->find("\"minPnl\":\"-12.50\""),
            std::string::npos);
}

TEST_F(PresetsTest, ListInByteOrderWithFiltersReadBack) {
  for (const char* name : {"b", "B", "a", "\u00e9", "Z"}) {
    ASSERT_TRUE(filter_preset_save(conn(), name, filter_with_symbol(name)).has_value());
  }
  // Only blanks, tabs and line breaks may follow the stored object.
  exec("UPDATE filter_presets SET filter = filter || ' \t\r\n' WHERE name = 'Z'");
  auto list = filter_presets_list(conn());
  ASSERT_TRUE(list.has_value()) << list.error().display();
  std::vector<std::string> names;
  for (const FilterPreset& p : *list) {
    names.push_back(p.name);
    EXPECT_EQ(p.filter, filter_with_symbol(p.name));
    EXPECT_GT(p.id, 0);
  }
  // Capitals sort before small letters, and the accented letter, whose UTF-8 starts with byte
  // 0xC3, comes after b at 0x62.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Z", "a", "b", "\u00e9"}));
}

TEST_F(PresetsTest, ADamagedFilterFailsTheWholeList) {
  ASSERT_TRUE(filter_preset_save(conn(), "good", core::TradeFilter{}).has_value());
  ASSERT_TRUE(filter_preset_save(conn(), "bad", core::TradeFilter{}).has_value());
  // In turn: a broken object, an array left open, text after a complete object, and valid JSON
  // with the wrong type for symbols.
  for (const char* damage : {"{not json", "[\"x\"", "{} x", "{\"symbols\":3}"}) {
    SCOPED_TRACE(damage);
    auto st = conn().execute("UPDATE filter_presets SET filter = ?1 WHERE name = 'bad'", std::string(damage));
    ASSERT_TRUE(st.has_value());
    auto list = filter_presets_list(conn());
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind, DbError::Kind::Serialization);
    EXPECT_EQ(list.error().display().rfind("serializzazione: ", 0), 0u);
  }
}

}  // namespace
}  // namespace kavro::db
