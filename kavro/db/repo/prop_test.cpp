/*
 * Exercises the rule-set store against the fixture's database: each test adds accounts, inserts
 * variations of one valid sample through prop_rule_set_insert, and inspects both the raw table and
 * what the readers return. Plain SQL looks at the stored text and columns, so an error shared by
 * the writer and the reader cannot hide. The tests cover the exact JSON, version numbering per
 * account, the order of the input checks, and the reaction to damaged text.
 */
#include "kavro/db/repo/prop.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kavro/db/repo/testing/journal_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using testing::JournalStoreTest;
using testing::journal_account_id;

class PropTest : public JournalStoreTest {};

// The parse result is dereferenced without a check, so the text must be a valid decimal. Trailing
// zeros matter: the byte comparison expects "8.0" and "5" back as they were written.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// A rule set that passes all the insert checks, so a test can break one field at a time. The quote
// in the firm name and the line break in a custom rule exercise JSON escaping; the optional fields
// not set here must be stored as null.
core::PropRuleSet sample(const core::Uuid& account) {
  core::PropRuleSet r;
  r.id = 0;
  r.account_id = account;
  r.version = 77;  // replaced by the store
  r.valid_from = 1'704'067'200'000;
  r.firm_name = "Firm \"X\"";
  r.phase = core::PropPhase::Evaluation1;
  r.nominal_capital = dec("100000.00");
  r.currency = "USD";
  r.profit_target = core::LimitValue{dec("8000.00"), dec("8.0")};
  // Only the percentage is given, so the stored object has "amount":null beside "percent":"5"; a
  // limit that is absent altogether is stored as a bare null.
  r.daily_loss_limit = core::LimitValue{std::nullopt, dec("5")};
  r.daily_loss_basis = core::DailyLossBasis::StartOfDayBalance;
  r.daily_reset_timezone = "Europe/Rome";
  r.daily_reset_time = "17:00";
  r.max_loss_type = core::MaxLossType::TrailingEndOfDay;
  r.trailing_locks_at_initial = true;
  r.min_trading_days = 4;
  r.consistency_max_day_pct = dec("30.00");
  r.profit_split_pct = dec("80");
  r.challenge_status = core::ChallengeStatus::Active;
  r.custom_rules = {"no news", "line\nbreak"};
  return r;
}

TEST_F(PropTest, StoredJsonByteForByte) {
  const core::Uuid account = add_account(1);
  auto stored = prop_rule_set_insert(conn(), sample(account));
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  // The text holds version 1, not the sample's 77, so the version is assigned before the record is
  // serialised. A new, renamed or reordered field changes this string, and rows already stored
  // keep the old form.
  EXPECT_EQ(text("SELECT rules FROM prop_rule_sets"),
            "{\"id\":0,\"accountId\":\"11112222-3333-4444-0000-000000000001\",\"version\":1,"
            "\"validFrom\":1704067200000,\"firmName\":\"Firm \\\"X\\\"\",\"program\":null,"
            "\"phase\":\"evaluation_1\",\"nominalCapital\":\"100000.00\",\"currency\":\"USD\","
            "\"profitTarget\":{\"amount\":\"8000.00\",\"percent\":\"8.0\"},"
            "\"dailyLossLimit\":{\"amount\":null,\"percent\":\"5\"},"
            "\"dailyLossBasis\":\"start_of_day_balance\",\"dailyResetTimezone\":\"Europe/Rome\","
            "\"dailyResetTime\":\"17:00\",\"maxLossLimit\":null,\"maxLossType\":\"trailing_end_of_day\","
            "\"trailingLocksAtInitial\":true,\"minTradingDays\":4,\"consistencyMaxDayPct\":\"30.00\","
            "\"maxPositionSize\":null,\"profitSplitPct\":\"80\",\"challengeStatus\":\"active\","
            "\"customRules\":[\"no news\",\"line\\nbreak\"],\"notes\":null}");
  // The start time and the version also have columns of their own, which must agree with the JSON.
  EXPECT_EQ(count("SELECT valid_from FROM prop_rule_sets"), 1'704'067'200'000);
  EXPECT_EQ(count("SELECT version FROM prop_rule_sets"), 1);
  // The returned record carries the row id; the JSON keeps the caller's 0.
  EXPECT_EQ(stored->id, count("SELECT id FROM prop_rule_sets"));
  // The caller passed 0, so a nonzero id shows that the returned record was given the row's id.
  EXPECT_NE(stored->id, 0);
  EXPECT_EQ(stored->version, 1u);

  auto listed = prop_rule_sets_list(conn(), account);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  // The JSON in the row still says id 0, so this equality holds only if the reader puts the row id
  // into the record.
  EXPECT_EQ((*listed)[0], *stored);
  // The text form is compared as well, to pin the two decimals through the round trip.
  EXPECT_EQ((*listed)[0].nominal_capital.to_string(), "100000.00");
}

// Interleaves two accounts in the order a, a, b, a. The expected versions are 1, 2, 1, 3: b starts
// at 1 although a already has two, and a goes on from 2 afterwards.
TEST_F(PropTest, VersionsCountPerAccount) {
  const core::Uuid a = add_account(1);
  const core::Uuid b = add_account(2);
  std::vector<std::uint32_t> versions;
  for (const core::Uuid* account : {&a, &a, &b, &a}) {
    auto r = prop_rule_set_insert(conn(), sample(*account));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    versions.push_back(r->version);
  }
  EXPECT_EQ(versions, (std::vector<std::uint32_t>{1, 2, 1, 3}));
  auto list = prop_rule_sets_list(conn(), a).value();
  ASSERT_EQ(list.size(), 3u);
  // Index 0 must hold version 1, which also pins the oldest-first order.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].version, i + 1);
  EXPECT_EQ(prop_rule_set_latest(conn(), a).value()->version, 3u);
  EXPECT_EQ(prop_rule_set_latest(conn(), b).value()->version, 1u);
  // Account 3 was never added. Reading it is no error: the latest is none and the list is empty,
  // whereas an insert for an unknown account fails.
  EXPECT_EQ(prop_rule_set_latest(conn(), journal_account_id(3)).value(), std::nullopt);
  EXPECT_TRUE(prop_rule_sets_list(conn(), journal_account_id(3)).value().empty());

  // An account the database does not hold fails on its foreign key.
  auto orphan = prop_rule_set_insert(conn(), sample(journal_account_id(9)));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().kind, DbError::Kind::Sqlite);
}

TEST_F(PropTest, ChecksInOrderAndNothingStored) {
  const core::Uuid account = add_account(1);
  const std::string capital = "il capitale nominale deve essere positivo";
  const std::string reset = "orario di reset non valido (HH:MM)";
  // One edit to the valid sample and the exact error text it must give; `what` names the case in a
  // failure message.
  struct Case {
    const char* what;
    std::function<void(core::PropRuleSet&)> edit;
    std::string text;  // empty: accepted
  };
  // The cases sit on both sides of each limit: capital 0.00 fails and 0.01 passes, 23:59 passes
  // while 24:00 and 17:60 fail. "017:00" fails for its three-digit hour, though its value would be
  // in range.
  const std::vector<Case> cases = {
      {"capital 0", [](core::PropRuleSet& r) { r.nominal_capital = dec("0.00"); }, capital},
      {"negative capital", [](core::PropRuleSet& r) { r.nominal_capital = dec("-5"); }, capital},
      {"capital 0.01", [](core::PropRuleSet& r) { r.nominal_capital = dec("0.01"); }, ""},
      {"zone in lower case", [](core::PropRuleSet& r) { r.daily_reset_timezone = "europe/rome"; },
       "invalid timezone 'europe/rome'"},
      {"empty zone", [](core::PropRuleSet& r) { r.daily_reset_timezone = ""; }, "invalid timezone ''"},
      {"zone as a path", [](core::PropRuleSet& r) { r.daily_reset_timezone = "../zoneinfo/UTC"; },
       "invalid timezone '../zoneinfo/UTC'"},
      {"another zone", [](core::PropRuleSet& r) { r.daily_reset_timezone = "America/New_York"; }, ""},
      {"00:00", [](core::PropRuleSet& r) { r.daily_reset_time = "00:00"; }, ""},
      {"23:59", [](core::PropRuleSet& r) { r.daily_reset_time = "23:59"; }, ""},
      {"24:00", [](core::PropRuleSet& r) { r.daily_reset_time = "24:00"; }, reset},
      {"17:60", [](core::PropRuleSet& r) { r.daily_reset_time = "17:60"; }, reset},
      {"17:00:30", [](core::PropRuleSet& r) { r.daily_reset_time = "17:00:30"; }, reset},
      {"5pm", [](core::PropRuleSet& r) { r.daily_reset_time = "5pm"; }, reset},
      {"empty time", [](core::PropRuleSet& r) { r.daily_reset_time = ""; }, reset},
      {"017:00", [](core::PropRuleSet& r) { r.daily_reset_time = "017:00"; }, reset},
      {"capital before time",
       [](core::PropRuleSet& r) {
         // Both fields are invalid, and the capital message must win because that check runs
         // first.
         r.nominal_capital = dec("0");
         r.daily_reset_time = "99:99";
       },
       capital},
      {"zone before time",
       [](core::PropRuleSet& r) {
         // Zone and time are both invalid; the zone is reported, as it is checked before the time.
         r.daily_reset_timezone = "Mars/Olympus";
         r.daily_reset_time = "99:99";
       },
       "invalid timezone 'Mars/Olympus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the table so that the counts below, 1 or 0, concern this case alone and not rows
    // accepted earlier.
    exec("DELETE FROM prop_rule_sets");
    core::PropRuleSet r = sample(account);
    c.edit(r);
    auto stored = prop_rule_set_insert(conn(), r);
    if (c.text.empty()) {
      ASSERT_TRUE(stored.has_value()) << stored.error().display();
      EXPECT_EQ(count("SELECT count(*) FROM prop_rule_sets"), 1);
      continue;
    }
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, DbError::Kind::Constraint);
    EXPECT_EQ(stored.error().text, c.text);
    // A refused rule set must leave no row behind.
    EXPECT_EQ(count("SELECT count(*) FROM prop_rule_sets"), 0);
  }
}

// Two versions are stored and only the second is damaged. The listing must fail as a whole instead
// of returning the intact version 1, and the latest lookup meets the same damage because version 2
// is the highest.
TEST_F(PropTest, ADamagedStoredRuleSetFailsTheListing) {
  const core::Uuid account = add_account(1);
  ASSERT_TRUE(prop_rule_set_insert(conn(), sample(account)).has_value());
  ASSERT_TRUE(prop_rule_set_insert(conn(), sample(account)).has_value());
  // The first 40 characters end inside the accountId string, just after "11112222-3333-4444-", so
  // what remains is not complete JSON.
  exec("UPDATE prop_rule_sets SET rules = substr(rules, 1, 40) WHERE version = 2");
  for (bool latest : {false, true}) {
    DbError error;
    if (latest) {
      error = prop_rule_set_latest(conn(), account).error();
    } else {
      error = prop_rule_sets_list(conn(), account).error();
    }
    EXPECT_EQ(error.kind, DbError::Kind::Serialization);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(error.display().rfind("serializzazione: ", 0), 0u);
  }
}

}  // namespace
}  // namespace kavro::db
