// Rebuilding trades through the application context: the variants, the
// revision gate, faults injected into the write transaction, a rebuild
// racing a sync's commit, and the result read back by the reference engine.
#include "kavro/app/rebuild/rebuild.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

// Every test gets its own fixture object and an open application context. The tests seed fills
// through the base fixture, run a rebuild variant, then read the tables and the emitter's events
// to tell which accounts were rewritten.
class Rebuild : public testing::AppTest {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests can use ctx without
  // checking it again.
  void SetUp() override {
    ctx = open_ok();
    ASSERT_TRUE(ctx);
  }
  // The hook is set through a free function and outlives the test that set it. The race test's
  // hook captures locals by reference, so it has to be cleared before another test's rebuild could
  // call it.
  void TearDown() override { app::testing::set_before_write_hook(nullptr); }

  // Serves as a fingerprint of an account's stored trades: equal strings before and after a call
  // mean the rows were kept, different ones that they were replaced. The inner ORDER BY makes the
  // strings comparable. group_concat over no rows gives NULL, which coalesce turns into an empty
  // string, while a failed read records a test failure and yields "?".
  std::string ids_of(const core::Uuid& a) {
    auto r = ctx->with_reader([&](db::Connection& c) {
      return c.query_row("SELECT coalesce(group_concat(id), '') FROM (SELECT id FROM trades WHERE account_id = ?1 "
                         "ORDER BY id)",
                         [](const db::Statement& s) { return s.col_text(0); }, a.to_string());
    });
    EXPECT_TRUE(r.has_value());
    return r.value_or("?");
  }
  std::int64_t trades_of(const core::Uuid& a) {
    return count(*ctx, "SELECT count(*) FROM trades WHERE account_id = '" + a.to_string() + "'");
  }
  // Counts by event name only, without looking at the payload, and covers everything since the
  // last emitter->clear().
  std::size_t rebuild_events() { return emitter->named("kavro://data-changed").size(); }

  std::shared_ptr<AppContext> ctx;
};

TEST_F(Rebuild, OneAccountAndUserDataSurvive) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t1", 1'700'000'000'000, "100", "110");
  add_round_trip(*ctx, a, "BTCUSDT", "t2", 1'700'000'600'000, "110", "105");
  add_round_trip(*ctx, a, "ETHUSDT", "t3", 1'700'001'200'000, "10", "12");
  auto n = rebuild_account_with_fx(*ctx, a);
  ASSERT_TRUE(n.has_value()) << n.error().to_json();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(trades_of(a), 3);
  EXPECT_EQ(rebuild_events(), 0u);  // the single-account rebuild sends nothing

  // The user's journal entry and manual mark hang on the stable key.
  const auto key = text(*ctx, "SELECT key FROM trades WHERE symbol = 'BTCUSDT' ORDER BY open_time LIMIT 1").value();
  exec(*ctx, "INSERT INTO journal_entries(trade_key, notes, created_at, updated_at) VALUES ('" + key +
                 "', 'entrata anticipata', 1, 1)");
  exec(*ctx, "INSERT INTO trade_marks(trade_key, outcome, updated_at) VALUES ('" + key + "', 'breakeven', 1)");
  // This second rebuild replaces the trade rows, so the join below finds the note only if the new
  // row got the same key. The trade gained 10, so its outcome can be "breakeven" only because the
  // manual mark was applied again.
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, a).has_value());
  EXPECT_EQ(text(*ctx, "SELECT j.notes || '|' || t.outcome FROM trades t JOIN journal_entries j ON j.trade_key = "
                       "t.key WHERE t.key = '" + key + "'"),
            "entrata anticipata|breakeven");

  // All executions gone: no trades, no warnings.
  exec(*ctx, "DELETE FROM executions");
  // An account without executions is a successful rebuild with zero trades, whereas the unknown
  // account below is an error.
  EXPECT_EQ(rebuild_account_with_fx(*ctx, a).value(), 0u);
  EXPECT_EQ(trades_of(a), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings"), 0);

  auto missing = rebuild_account_with_fx(*ctx, account_id(99));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "not_found");
}

TEST_F(Rebuild, AccountBreakevenRuleAndItsFallback) {
  const auto good = account_id(1);
  const auto bad = account_id(2);
  // A 20-unit tolerance makes the +10 trade breakeven; an invalid rule is
  // ignored and the settings' rule (gross 0) leaves it a win.
  add_account(*ctx, good, R"({"breakeven":{"mode":"gross","amount":"20","r":"0.1"}})");
  add_account(*ctx, bad, R"({"breakeven":{"mode":"gross","amount":"-20","r":"0.1"}})");
  add_round_trip(*ctx, good, "BTCUSDT", "g", 1'700'000'000'000, "100", "110");
  add_round_trip(*ctx, bad, "BTCUSDT", "b", 1'700'000'000'000, "100", "110");
  // Both accounts hold the same fills, 100 to 110, so a difference in outcome can come only from
  // their settings. For the first, the gain of 10 lies within its tolerance of 20.
  ASSERT_TRUE(rebuild_all_accounts(*ctx).has_value());
  EXPECT_EQ(text(*ctx, "SELECT outcome FROM trades WHERE account_id = '" + good.to_string() + "'"), "breakeven");
  EXPECT_EQ(text(*ctx, "SELECT outcome FROM trades WHERE account_id = '" + bad.to_string() + "'"), "win");
  db::Account acc;
  // In "r" mode a value of 1.5 is refused, while the value 1 further down is accepted. A refused
  // rule and a null one give the same nullopt, so callers fall back in the same way.
  acc.settings = core::json::parse(R"({"breakeven":{"mode":"r","amount":"0","r":"1.5"}})").value();
  EXPECT_EQ(load_breakeven_rule(acc), std::nullopt);
  acc.settings = core::json::parse(R"({"breakeven":null})").value();
  EXPECT_EQ(load_breakeven_rule(acc), std::nullopt);
  // The amount is left out here, and the expected rule shows that it then reads as zero.
  acc.settings = core::json::parse(R"({"breakeven":{"mode":"r","r":"1"}})").value();
  EXPECT_EQ(load_breakeven_rule(acc), (core::BreakevenRule{core::BreakevenMode::R, core::Decimal::from_i64(0),
                                                           core::Decimal::from_i64(1)}));
}

TEST_F(Rebuild, RevisionGate) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t", 1'700'000'000'000, "100", "110");
  ASSERT_TRUE(ctx->with_writer([](db::Connection& c) { return c.execute_batch("UPDATE accounts SET archived = 1"); })
                  .has_value());
  struct Case {
    std::optional<const char*> stored;
    bool due;
  };
  // With the current revision at 2, an absent or lower value is due, while an equal or higher one
  // is not. A stored 3 must also stay 3 and not be lowered. These rows and the "2" expected below
  // have to follow kReconstructRevision when it is raised.
  const Case cases[] = {{std::nullopt, true}, {"1", true}, {"2", false}, {"3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("absent"));
    // Emptying trades as well lets the cases that are not due prove that nothing ran: any rebuild
    // would bring one trade back.
    exec(*ctx, "DELETE FROM settings WHERE key = 'reconstruct_rev'; DELETE FROM trades");
    if (c.stored) exec(*ctx, std::string("INSERT INTO settings VALUES ('reconstruct_rev', '") + *c.stored + "')");
    emitter->clear();
    auto r = rebuild_after_upgrade(*ctx);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    if (c.due) {
      EXPECT_EQ(*r, std::optional<std::uint64_t>(1));  // archived accounts too
      EXPECT_EQ(text(*ctx, "SELECT value FROM settings WHERE key = 'reconstruct_rev'"), "2");
      EXPECT_EQ(rebuild_events(), 1u);
    } else {
      EXPECT_EQ(*r, std::nullopt);
      EXPECT_EQ(trades_of(a), 0);
      EXPECT_EQ(text(*ctx, "SELECT value FROM settings WHERE key = 'reconstruct_rev'"), *c.stored);
      EXPECT_EQ(rebuild_events(), 0u);
    }
  }
  // The stored text now includes the quotation marks, so it does not read as a number. That has to
  // surface as an error and not pass for an absent revision, which would rebuild every account.
  exec(*ctx, "UPDATE settings SET value = '\"2\"' WHERE key = 'reconstruct_rev'");
  auto bad = rebuild_after_upgrade(*ctx);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "db_error");
}

TEST_F(Rebuild, CurrenciesInAnyCase) {
  const auto a = account_id(1);
  const auto b = account_id(2);
  const auto c = account_id(3);
  add_account(*ctx, a);
  add_account(*ctx, b);
  add_account(*ctx, c);
  add_round_trip(*ctx, a, "BTCUSDT", "a", 1'700'000'000'000, "100", "110", "UsDt");
  add_round_trip(*ctx, b, "EURUSD", "b", 1'700'000'000'000, "1", "2", "EUR");
  add_round_trip(*ctx, c, "BTCEUR", "c", 1'700'000'000'000, "1", "2", "EUR");
  EXPECT_EQ(rebuild_accounts_with_currencies(*ctx, {}).value(), 0u);
  EXPECT_EQ(rebuild_events(), 0u);
  const std::vector<std::string> none = {"jpy"};
  EXPECT_EQ(rebuild_accounts_with_currencies(*ctx, none).value(), 0u);
  EXPECT_EQ(rebuild_events(), 0u);
  const std::vector<std::string> usdt = {"usdt"};
  // No trades exist yet, so the match can come only from the fee asset of the executions, "UsDt"
  // against "usdt". The other two accounts paid fees in EUR and stay without trades.
  EXPECT_EQ(rebuild_accounts_with_currencies(*ctx, usdt).value(), 1u);
  EXPECT_EQ(trades_of(a), 1);
  EXPECT_EQ(trades_of(b), 0);
  EXPECT_EQ(rebuild_events(), 1u);
  // Trades whose P&L currency matches count too, in any case.
  exec(*ctx, "DELETE FROM executions WHERE account_id = '" + a.to_string() + "'");
  // With its executions deleted, account a can match only through its trade's P&L currency. The
  // update needs no WHERE because a is the only account rebuilt so far, so its trade is the only
  // row.
  exec(*ctx, "UPDATE trades SET pnl_currency = 'uSdT'");
  // The result counts trades stored, not accounts, so it is 0 here just as when nothing matches.
  // The check that the old trade is gone is what shows the account was rebuilt.
  EXPECT_EQ(rebuild_accounts_with_currencies(*ctx, usdt).value(), 0u);
  EXPECT_EQ(trades_of(a), 0);  // rebuilt: its executions are gone
}

TEST_F(Rebuild, FaultInTheWriteKeepsTheOldRows) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t1", 1'700'000'000'000, "100", "110");
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, a).has_value());
  // These fills are stored but not rebuilt yet, so a rebuild that got through would give two
  // trades and different ids. They are on the same instrument as the first ones, so a single
  // writer transaction covers all the trades compared below.
  add_round_trip(*ctx, a, "BTCUSDT", "t2", 1'700'000'600'000, "100", "90");
  const std::string before = ids_of(a);
  // Each trigger breaks the write at a different step, some of them after old rows were already
  // deleted or new ones inserted. Whatever the step, the rollback has to bring back the complete
  // earlier state.
  const char* triggers[] = {
      "CREATE TRIGGER f BEFORE DELETE ON trades BEGIN SELECT RAISE(ABORT, 'fault'); END",
      "CREATE TRIGGER f BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'fault'); END",
      "CREATE TRIGGER f BEFORE INSERT ON trade_legs BEGIN SELECT RAISE(ABORT, 'fault'); END",
      "CREATE TRIGGER f BEFORE INSERT ON trade_realizations BEGIN SELECT RAISE(ABORT, 'fault'); END",
      "CREATE TRIGGER f BEFORE DELETE ON reconstruction_warnings BEGIN SELECT RAISE(ABORT, 'fault'); END",
  };
  // SQLite runs a delete trigger once per deleted row, so without a planted warning the last
  // trigger would never fire. The row also shows, by its count of 1, that warnings are rolled back
  // along with the trades.
  exec(*ctx, "INSERT INTO reconstruction_warnings(account_id, instrument_id, code, message) SELECT '" +
                 a.to_string() + "', instrument_id, 'x', 'y' FROM executions LIMIT 1");
  for (const char* t : triggers) {
    SCOPED_TRACE(t);
    exec(*ctx, t);
    auto r = rebuild_account_with_fx(*ctx, a);
    ASSERT_FALSE(r.has_value());
    // Looking for the trigger's own text proves that the rebuild failed at the injected point and
    // not for some other reason.
    EXPECT_NE(r.error().message().find("fault"), std::string::npos) << r.error().to_json();
    EXPECT_EQ(ids_of(a), before);
    // One round trip has an opening and a closing leg, so 2 means that only the first trade's legs
    // are stored.
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trade_legs"), 2);
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings"), 1);
    // All the triggers share the name f, so each must go before the next can be created, and the
    // last before the final rebuild can succeed.
    exec(*ctx, "DROP TRIGGER f");
  }
  EXPECT_EQ(rebuild_account_with_fx(*ctx, a).value(), 2u);
}

TEST_F(Rebuild, FailingSecondAccountInAllAccounts) {
  const auto a = account_id(1);
  const auto b = account_id(2);
  const auto c = account_id(3);
  for (const auto& id : {a, b, c}) {
    add_account(*ctx, id);
    add_round_trip(*ctx, id, "BTCUSDT", "x" + id.to_string(), 1'700'000'000'000, "100", "110");
  }
  // Fixes the order in which the accounts are rebuilt as a, b, c. The failure then falls in the
  // middle, with one account committed before it and one not yet reached.
  exec(*ctx, "UPDATE accounts SET sort_order = CASE id WHEN '" + a.to_string() + "' THEN 1 WHEN '" + b.to_string() +
                 "' THEN 2 ELSE 3 END");
  ASSERT_EQ(rebuild_all_accounts(*ctx).value(), 3u);
  const std::string ids_a = ids_of(a), ids_c = ids_of(c);
  emitter->clear();
  // The WHEN clause limits the fault to account b, so a commits normally first.
  exec(*ctx, "CREATE TRIGGER f BEFORE INSERT ON trades WHEN NEW.account_id = '" + b.to_string() +
                 "' BEGIN SELECT RAISE(ABORT, 'second fails'); END");
  auto r = rebuild_all_accounts(*ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("second fails"), std::string::npos);
  EXPECT_NE(ids_of(a), ids_a);  // rebuilt
  EXPECT_EQ(trades_of(b), 1);   // kept
  EXPECT_EQ(ids_of(c), ids_c);  // not reached
  // Account a has new trade ids: views must hear about it.
  EXPECT_EQ(rebuild_events(), 1u);
}

TEST_F(Rebuild, RacingASyncCommitEndsWithTheNewestTrades) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "old", 1'700'000'000'000, "100", "110");

  std::mutex m;
  std::condition_variable cv;
  // Both flags are guarded by m and serve as wait predicates, so neither a spurious wake-up nor a
  // notification sent before the wait can break the handshake.
  bool loaded = false, release = false;
  std::atomic<int> calls{0};
  app::testing::set_before_write_hook([&](const core::Uuid&) {
    // The later rebuild must not pause. If the two were not serialised, it would commit both
    // trades while the first one waits, and the first would then overwrite them with the single
    // trade it had loaded.
    if (calls.fetch_add(1) != 0) return;  // only the first rebuild pauses
    std::unique_lock lock(m);
    loaded = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::thread stale([&] { ASSERT_TRUE(rebuild_account_with_fx(*ctx, a).has_value()); });
  {
    std::unique_lock lock(m);
    // Waiting for the load to finish guarantees that the fills added next are missing from what
    // the first rebuild holds.
    cv.wait(lock, [&] { return loaded; });
  }
  // The sync commits new executions while the first rebuild holds what it
  // loaded, then runs its own rebuild.
  add_round_trip(*ctx, a, "BTCUSDT", "new", 1'700'000'600'000, "110", "120");
  std::thread after_sync([&] { ASSERT_TRUE(rebuild_after_sync(*ctx, a).has_value()); });
  // Gives the second rebuild time to start while the first is still paused. The expected result
  // does not depend on this delay: if the thread starts later, it simply runs after the first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  stale.join();
  after_sync.join();
  // Two calls show that both rebuilds reached the hook, once each for the single instrument, so
  // the second was neither skipped nor merged into the first.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(trades_of(a), 2);
}

TEST_F(Rebuild, RowsLeftOnAnInstrumentNotStoredGoAndTheRestIsRebuilt) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t1", 1'700'000'000'000, "100", "110");
  // Makes sure the id is really unused, since the warning below must point to an instrument that
  // has no row.
  ASSERT_EQ(count(*ctx, "SELECT count(*) FROM instruments WHERE id = 999999"), 0);
  exec(*ctx, "INSERT INTO reconstruction_warnings(account_id, instrument_id, code, message, execution_id) VALUES ('" +
                 a.to_string() + "', 999999, 'orphan_close', 'chiusura senza apertura', 7)");
  emitter->clear();
  auto r = rebuild_all_accounts(*ctx);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(trades_of(a), 1);
  // There is no instrument to load for this id, so going through the stored instruments alone
  // would leave the row behind or fail on it.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM reconstruction_warnings WHERE instrument_id = 999999"), 0);
  EXPECT_EQ(rebuild_events(), 1u);
}

TEST_F(Rebuild, ReadBackByTheReferenceEngine) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t1", 1'700'000'000'000, "100", "110");
  add_round_trip(*ctx, a, "BTCUSDT", "t2", 1'700'000'600'000, "110", "100");
  ASSERT_EQ(rebuild_account_with_fx(*ctx, a).value(), 2u);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Writes each byte as two digits, high half first, so 0x3F becomes "3F".
  for (std::uint8_t b : ctx->db_key()) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  // Has to be read before the context is released below, as does the key above. Sorting by
  // open_time in both queries makes the joined strings comparable.
  const std::string expected = text(*ctx, "SELECT group_concat(net_pnl, ',') FROM (SELECT net_pnl FROM trades "
                                          "ORDER BY open_time)").value();
  ctx.reset();  // closes the pool: the reference engine reads the file alone
  std::string dir;
  ASSERT_EQ(db::testing::run_command(std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/install_node_interop.sh",
                                     dir),
            0);
  while (!dir.empty() && (dir.back() == '\n')) dir.pop_back();
  // The script may print other lines before the directory, so only the last one is kept: "a\nb\n"
  // is first trimmed to "a\nb" and then cut to "b".
  dir = dir.substr(dir.rfind('\n') == std::string::npos ? 0 : dir.rfind('\n') + 1);
  std::string out;
  // Error output is merged into the captured text so that a failing run explains itself in the
  // assertion. It also means that a stray warning would break the exact comparison below.
  const std::string cmd = "node " + std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/ref_engine.js " + dir +
                          " query " + (data / "kavro.db").string() + " " + hex +
                          " \"SELECT count(*), group_concat(net_pnl, ',') FROM (SELECT net_pnl FROM trades ORDER BY "
                          "open_time)\" 2>&1";
  ASSERT_EQ(db::testing::run_command(cmd, out), 0) << out;
  // The expected text is one row, with a tab between the two columns and a newline at the end.
  EXPECT_EQ(out, "2\t" + expected + "\n");
}

}  // namespace
}  // namespace kavro::app
