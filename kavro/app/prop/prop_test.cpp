// Storing and listing rule-set versions, the prop overview and the
// evaluation body over a real data folder.
#include "kavro/app/prop/prop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/app/events.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"

namespace kavro::app {
namespace {

using testing::account_id;
constexpr std::int64_t kT0 = 1'740'960'000'000;  // 2025-03-03 00:00 UTC

// Dereferences the parse result directly, so it is meant only for literals that are valid
// decimals.
core::Decimal dec(const char* s) { return *core::Decimal::parse(s); }

// Opens a context for each test and gives the tests ways to count what a save leaves behind:
// rule-set rows, audit lines and events. A refusal must leave all three counts as they were.
class PropBodiesTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
  }
  // Creates the account through the fixture and then sets kind and provider by direct SQL, so a
  // test can choose any combination of the two.
  void add(std::uint64_t n, const char* kind, const char* provider = "binance") {
    add_account(*ctx, account_id(n));
    exec(*ctx, std::string("UPDATE accounts SET kind = '") + kind + "', provider = '" + provider + "' WHERE id = '" +
                   account_id(n).to_string() + "'");
  }
  // A rule set that passes every check as it stands, so a test needs to change only the field it
  // is about. Id and version are left alone because the store assigns them.
  static core::PropRuleSet rules_for(std::uint64_t n) {
    core::PropRuleSet r;
    r.account_id = account_id(n);
    r.valid_from = kT0;
    r.firm_name = "Firm";
    r.nominal_capital = dec("100000");
    r.currency = "USDT";
    r.daily_reset_timezone = "Europe/Rome";
    r.daily_reset_time = "17:00";
    r.max_loss_limit = core::LimitValue{dec("10000"), std::nullopt};
    return r;
  }
  // Counts data-changed events whatever their reason, so tests compare the count before and after
  // a step and do not expect a fixed total.
  std::size_t prop_events() const { return emitter->named("kavro://data-changed").size(); }
  std::int64_t stored_versions() { return count(*ctx, "SELECT count(*) FROM prop_rule_sets"); }
  std::int64_t audit_lines() { return count(*ctx, "SELECT count(*) FROM audit_log WHERE category = 'prop'"); }
};

// Each case breaks one rule and leaves the rest acceptable, so the expected message shows which
// check refused it.
TEST_F(PropBodiesTest, RefusalsStoreNothingAndAnnounceNothing) {
  add(1, "prop_challenge");
  add(2, "personal");
  add(3, "demo");
  // A null pointer leaves that half of the limit empty, which lets a case give only an amount,
  // only a percentage or both.
  auto limit = [](const char* a, const char* p) {
    return core::LimitValue{a ? std::optional(dec(a)) : std::nullopt, p ? std::optional(dec(p)) : std::nullopt};
  };
  struct Case {
    const char* name;
    core::PropRuleSet rules;
    const char* code;
    const char* message;
  };
  // Takes the rule set by value, so the shared valid one stays unchanged from case to case.
  auto change = [](core::PropRuleSet r, auto&& f) {
    f(r);
    return r;
  };
  const core::PropRuleSet ok = rules_for(1);
  // The unknown account has no fixed message, because its text contains the id and is built in the
  // loop. The last three cases pass the checks in prop.cpp and are refused by the store, which is
  // why their messages start with "vincolo violato". In the negative amount case the percentage is
  // valid, so the amount alone must cause the refusal.
  const Case cases[] = {
      {"unknown account", rules_for(9), "not_found", nullptr},
      {"personal account", rules_for(2), "invalid_input", "le regole prop si applicano solo ai conti prop firm"},
      {"demo account", rules_for(3), "invalid_input", "le regole prop si applicano solo ai conti prop firm"},
      {"blank firm", change(ok, [](auto& r) { r.firm_name = " \t "; }), "invalid_input",
       "indica il nome della prop firm"},
      {"zero amount", change(ok, [&](auto& r) { r.profit_target = limit("0", nullptr); }), "invalid_input",
       "limiti non validi: importi positivi, percentuali tra 0 e 100"},
      {"zero percent", change(ok, [&](auto& r) { r.daily_loss_limit = limit(nullptr, "0"); }), "invalid_input",
       "limiti non validi: importi positivi, percentuali tra 0 e 100"},
      {"percent above 100", change(ok, [&](auto& r) { r.daily_loss_limit = limit(nullptr, "100.01"); }),
       "invalid_input", "limiti non validi: importi positivi, percentuali tra 0 e 100"},
      {"negative max amount", change(ok, [&](auto& r) { r.max_loss_limit = limit("-5", "5"); }), "invalid_input",
       "limiti non validi: importi positivi, percentuali tra 0 e 100"},
      {"nominal capital zero", change(ok, [](auto& r) { r.nominal_capital = dec("0"); }), "invalid_input",
       "vincolo violato: il capitale nominale deve essere positivo"},
      {"unknown zone", change(ok, [](auto& r) { r.daily_reset_timezone = "Mars/Base"; }), "invalid_input",
       "vincolo violato: invalid timezone 'Mars/Base'"},
      {"reset time 25:00", change(ok, [](auto& r) { r.daily_reset_time = "25:00"; }), "invalid_input",
       "vincolo violato: orario di reset non valido (HH:MM)"},
  };
  // Taken after the accounts were added, so that events from the setup are not counted against the
  // refusals.
  const std::size_t events_before = prop_events();
  for (const Case& c : cases) {
    auto r = save_account_prop_rules(*ctx, c.rules);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().code(), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    } else {
      EXPECT_EQ(r.error().message(), "non trovato: account " + account_id(9).to_string()) << c.name;
    }
  }
  EXPECT_EQ(stored_versions(), 0);
  EXPECT_EQ(audit_lines(), 0);
  EXPECT_EQ(prop_events(), events_before);
}

// Saves three rule sets for one account and follows each through its version number, its event and
// its audit line.
TEST_F(PropBodiesTest, VersionsGrowWithAuditLinesAndOneEventEach) {
  add(1, "prop_funded");
  EXPECT_TRUE(list_prop_rule_versions(*ctx, account_id(1)).value().empty());
  // A limit of exactly 100 % and a rule set without limits pass the checks.
  core::PropRuleSet r = rules_for(1);
  r.daily_loss_limit = core::LimitValue{std::nullopt, dec("100")};
  core::PropRuleSet bare = rules_for(1);
  bare.max_loss_limit.reset();
  const std::vector<core::PropRuleSet> saves{r, bare, rules_for(1)};
  for (std::size_t i = 0; i < saves.size(); ++i) {
    const std::size_t before = prop_events();
    auto stored = save_account_prop_rules(*ctx, saves[i]);
    ASSERT_TRUE(stored.has_value()) << stored.error().to_json();
    // Versions start at 1 and grow by one with each save, so index 0 must give version 1.
    EXPECT_EQ(stored->version, i + 1);
    EXPECT_GT(stored->id, 0);
    const auto events = emitter->named("kavro://data-changed");
    // Fatal, because the next check reads the last event and must be sure that it belongs to this
    // save.
    ASSERT_EQ(events.size(), before + 1);
    // The payload value is printed as JSON, so the expected text includes the quotation marks.
    EXPECT_EQ(core::json::to_text(*events.back().payload.find("reason")), "\"prop_rules\"");
  }
  // Fetches the audit lines one at a time in the order they were written. A missing line becomes
  // an empty string, so it shows as a difference in the comparison below and does not throw.
  const auto messages = [&] {
    std::vector<std::string> out;
    for (int v = 1; v <= 3; ++v) {
      out.push_back(text(*ctx, "SELECT message FROM audit_log WHERE category = 'prop' AND account_id = '" +
                                   account_id(1).to_string() + "' ORDER BY id LIMIT 1 OFFSET " + std::to_string(v - 1))
                        .value_or(""));
    }
    return out;
  }();
  EXPECT_EQ(messages, (std::vector<std::string>{"regole prop aggiornate (versione 1)",
                                                "regole prop aggiornate (versione 2)",
                                                "regole prop aggiornate (versione 3)"}));
  auto versions = list_prop_rule_versions(*ctx, account_id(1));
  ASSERT_TRUE(versions.has_value());
  ASSERT_EQ(versions->size(), 3U);
  for (std::uint32_t v = 0; v < 3; ++v) EXPECT_EQ((*versions)[v].version, v + 1);
  // The second save had no limits. Reading it back without one shows that each version keeps its
  // own content after later saves.
  EXPECT_FALSE((*versions)[1].max_loss_limit.has_value());
}

// Covers one account of each sort: 1 with several versions, 2 archived, 3 from the demo provider,
// 4 personal and 5 without any rules.
TEST_F(PropBodiesTest, OverviewListsPropAccountsOnly) {
  add(1, "prop_challenge");
  add(2, "prop_funded");
  exec(*ctx, "UPDATE accounts SET archived = 1 WHERE id = '" + account_id(2).to_string() + "'");
  add(3, "prop_challenge", "demo");
  add(4, "personal");
  add(5, "prop_challenge");
  // Account 1 is saved three times and account 2 once, which gives the version counts 3 and 1
  // expected below. Account 2 is already archived at this point, so the save must accept archived
  // accounts.
  for (std::uint64_t n : {1, 1, 1, 2}) ASSERT_TRUE(save_account_prop_rules(*ctx, rules_for(n)).has_value());
  // A personal account with a rule set written behind the body's back.
  exec(*ctx, "INSERT INTO prop_rule_sets(account_id, version, valid_from, rules, created_at) SELECT '" +
                 account_id(4).to_string() + "', 1, valid_from, rules, created_at FROM prop_rule_sets LIMIT 1");

  const std::int64_t now = kT0 + 86'400'000;
  // Reduces the overview to pairs of account id and version count. On the way it checks that rules
  // and evaluation are both present or both absent, and that they name the same version.
  auto listed = [&] {
    std::vector<std::pair<core::Uuid, std::uint32_t>> out;
    auto r = build_prop_overview(*ctx, now);
    // Not a fatal assertion, because those return without a value and this lambda returns one. On
    // failure the loop below runs over an empty list instead.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_json());
    for (const PropOverviewEntry& e : r.value_or(std::vector<PropOverviewEntry>{})) {
      out.emplace_back(e.account.id, e.versions);
      EXPECT_EQ(e.rules.has_value(), e.versions > 0);
      EXPECT_EQ(e.evaluation.has_value(), e.versions > 0);
      if (e.rules) {
        EXPECT_EQ(e.rules->version, e.versions);
        EXPECT_EQ(e.evaluation->rules_version, e.versions);
        EXPECT_EQ(e.evaluation->evaluated_at, now);
      }
    }
    return out;
  };
  using Row = std::pair<core::Uuid, std::uint32_t>;
  // Account 4 is missing although it has a stored rule row, because the kind decides and not the
  // presence of rules. Account 3 is missing while demo mode is off, and account 5 is listed with
  // no versions.
  EXPECT_EQ(listed(), (std::vector<Row>{{account_id(1), 3}, {account_id(2), 1}, {account_id(5), 0}}));

  auto demo_on = ctx->settings.update([](core::AppSettings& s) { s.demo_mode = true; },
                                      [](const core::AppSettings&) -> std::expected<void, AppError> { return {}; });
  ASSERT_TRUE(demo_on.has_value());
  // Only the setting has changed, and account 3 now appears in its place between 2 and 5, with
  // zero versions because none were saved for it.
  EXPECT_EQ(listed(), (std::vector<Row>{{account_id(1), 3}, {account_id(2), 1}, {account_id(3), 0}, {account_id(5), 0}}));
}

TEST_F(PropBodiesTest, EvaluationOfAnAccountWithoutRulesIsNone) {
  add(1, "prop_challenge");
  auto none = evaluate_account_prop(*ctx, account_id(1), kT0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // Account 42 was never added. The evaluation does not look the account up, so the answer is the
  // same as for an account without rules.
  auto nobody = evaluate_account_prop(*ctx, account_id(42), kT0);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_FALSE(nobody->has_value());
}

TEST_F(PropBodiesTest, EvaluationCountsTheTradesOfAnArchivedAccount) {
  add(1, "prop_challenge");
  ASSERT_TRUE(save_account_prop_rules(*ctx, rules_for(1)).has_value());
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0 + 3'600'000, "100", "110");
  // Without the rebuild there would be only executions, and the evaluation inputs would contain no
  // trade.
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)));
  // Archived after the rebuild, so the trade already exists and the reads below have to find it
  // despite the flag.
  exec(*ctx, "UPDATE accounts SET archived = 1 WHERE id = '" + account_id(1).to_string() + "'");
  auto inputs = read_prop_inputs(*ctx, account_id(1));
  ASSERT_TRUE(inputs.has_value()) << inputs.error().display();
  ASSERT_EQ(inputs->trades.size(), 1U);
  ASSERT_TRUE(inputs->trades[0].net_pnl.has_value());
  // The expected figures are taken from the stored trade, so the test does not repeat the profit
  // calculation. The check that it is positive keeps the sums below from holding trivially with a
  // profit of zero.
  const core::Decimal net = *inputs->trades[0].net_pnl;
  EXPECT_TRUE(net.is_positive());
  auto e = evaluate_account_prop(*ctx, account_id(1), kT0 + 86'400'000);
  ASSERT_TRUE(e.has_value()) << e.error().to_json();
  ASSERT_TRUE(e->has_value());
  EXPECT_EQ((*e)->currency, "USDT");
  EXPECT_EQ((*e)->profit, net);
  // The balance is the nominal capital of 100000 plus the net result of the one trade.
  EXPECT_EQ((*e)->balance, dec("100000") + net);
  EXPECT_EQ((*e)->trading_days_completed, 1U);
}

// The largest decimal is a valid positive capital, so the save accepts it. The overflow appears
// only in the evaluation, when the trade's gain has to be added to a number that cannot grow.
TEST_F(PropBodiesTest, DecimalOverflowAnswersInternal) {
  add(1, "prop_challenge");
  core::PropRuleSet huge = rules_for(1);
  huge.nominal_capital = core::Decimal::max();
  ASSERT_TRUE(save_account_prop_rules(*ctx, huge).has_value());
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0 + 3'600'000, "100", "110");
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)));
  auto e = evaluate_account_prop(*ctx, account_id(1), kT0 + 86'400'000);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().code(), "internal");
  EXPECT_EQ(e.error().message(), "attività interrotta: overflow nel calcolo decimale");
  // The overview evaluates the same account and must pass the error on, not list the account
  // without an evaluation.
  auto overview = build_prop_overview(*ctx, kT0 + 86'400'000);
  ASSERT_FALSE(overview.has_value());
  EXPECT_EQ(overview.error().code(), "internal");
}

}  // namespace
}  // namespace kavro::app
