/*
 * Tests the label grammar and the label builders, then two conversions from web.hpp: trade ids
 * made from text and the web form of an account. Labels and accounts run through tables of input
 * and expected result, while trade ids are checked against fixed values and a range. The label
 * tests also feed a built label back to label_kind, which ties the builders to the grammar.
 */
#include "kavro/sync_model/partition.hpp"

#include <gtest/gtest.h>

#include "kavro/sync_model/web.hpp"

namespace kavro::sync_model {
namespace {

TEST(SyncLabels, Grammar) {
  const std::string acct = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string hash(64, 'a');
  // Kinds are written as numbers, so renumbering a constant fails here. Month 13 passes because
  // only the shape is checked, and part 1234567 fails for its seventh digit. The label padded with
  // 189 letters is 201 bytes long, one over the maximum.
  struct Case {
    std::string label;
    BlobKind kind;
  } cases[] = {
      {"snapshot/overview", 5}, {"overview", 0}, {"snapshot", 0}, {"snapshot/overview/1", 0},
      {"days/2024-05", 3}, {"days/2024-05/3", 3}, {"days/2024-13", 3}, {"days/2024-05/999999", 3},
      {"days/2024-05/0", 0}, {"days/2024-05/03", 0}, {"days/2024-05/1234567", 0}, {"days/2024-5", 0},
      {"days/2024-05/", 0}, {"days//1", 0}, {"days/2024-05/1/2", 0},
      {"trades/" + acct + "/open/2", 1}, {"trades/" + acct + "/2024-05", 1},
      {"trades/0F8FAD5BD9CB469FA16570867728950E/2024-05", 1}, {"trades/{" + acct + "}/2024-05", 1},
      {"trades/urn:uuid:" + acct + "/2024-05", 1}, {"trades/not-a-uuid/2024-05", 0}, {"trades/" + acct, 0},
      {"trades/" + acct + "/closed", 0},
      {"journal/orphans", 2}, {"journal/open/1", 2}, {"journal/2024-05", 2}, {"journal/2024-05/1/2", 0},
      {"journal/other", 0},
      {"meta/fx/2024", 4}, {"meta/balances/" + acct, 4}, {"meta/instruments", 4}, {"meta/accounts", 4},
      {"meta/settings", 4}, {"meta/fx/24", 0}, {"meta/instruments/1", 0}, {"meta/balances", 0},
      {"attach/" + hash, 6}, {"attach/" + std::string(63, 'a'), 0}, {"attach/" + std::string(63, 'a') + "A", 0},
      {"days/2024-05" + std::string(189, 'x'), 0}, {"days/2024 05", 0}, {"kavro/v1/adk-check", 0},
      {"kavro/", 0}, {"", 0}, {"nothing", 0}, {"days/2024-05\x7f", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(label_kind(c.label), c.kind) << c.label;
  std::string long_ok = "meta/fx/2024";
  EXPECT_EQ(label_kind(std::string(201, 'a')), 0);
}

TEST(SyncLabels, Builders) {
  EXPECT_EQ(days_label("2024-05", 0), "days/2024-05");
  EXPECT_EQ(days_label("2024-05", 2), "days/2024-05/2");
  // Parsed from upper case on purpose: the expected label below is in lower case, so the builder
  // must not keep the input's spelling.
  auto id = core::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  ASSERT_TRUE(id);
  EXPECT_EQ(trades_label(*id, "open", 3), "trades/0f8fad5b-d9cb-469f-a165-70867728950e/open/3");
  EXPECT_EQ(journal_label("orphans", 0), "journal/orphans");
  // 999999 is the largest part with six digits, the last one the grammar takes.
  EXPECT_EQ(label_kind(trades_label(*id, "2024-05", 999999)), 1);
}

TEST(SyncWeb, TradeIds) {
  // Fixed results pin the mapping itself; a changed algorithm would give the same key a different
  // id even if the range below still held.
  EXPECT_EQ(web_trade_id(""), 7202008265898236u);
  EXPECT_EQ(web_trade_id("abc"), 3807924010704854u);
  for (int i = 0; i < 200; ++i) {
    auto v = web_trade_id("k" + std::to_string(i));
    EXPECT_GE(v, 1u);
    // The upper bound is 2^53 - 1, up to which a double holds every whole number exactly.
    EXPECT_LE(v, 9'007'199'254'740'991u);
  }
}

TEST(SyncWeb, AccountRecordLiftsBreakeven) {
  db::Account a;
  a.name = "Main";
  a.archived = true;
  a.notes = "private";
  using core::json::Object;
  using core::json::Value;
  // A missing or null breakeven and settings that are not an object all give no value. A present
  // one is passed on with its type, so the text "0.5" does not become a number.
  struct Case {
    Value settings;
    std::optional<Value> want;
  } cases[] = {
      {Value::object(), std::nullopt},
      {Value::object(Object({{"breakeven", Value()}})), std::nullopt},
      {Value::string("x"), std::nullopt},
      {Value::object(Object({{"breakeven", Value::floating(0.5)}, {"other", Value::integer(1)}})), Value::floating(0.5)},
      {Value::object(Object({{"breakeven", Value::string("0.5")}})), Value::string("0.5")},
  };
  for (const auto& c : cases) {
    a.settings = c.settings;
    auto w = web_account_from_account(a);
    EXPECT_EQ(w.breakeven, c.want);
    EXPECT_TRUE(w.archived);
    EXPECT_EQ(w.name, "Main");
  }
}

}  // namespace
}  // namespace kavro::sync_model
