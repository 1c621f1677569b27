/*
 * Runs the account and group functions against the fixture's database and checks both the records
 * they return and the raw column text that SQL reads back. The insert and listing tests work on
 * single rows. The delete tests first give an account rows in many tables with populate, then
 * compare the per-table counts that account_rows takes before and after. The group test saves,
 * replaces and fails in turn on the same groups, so each step there depends on the state the
 * previous one left.
 */
#include "kavro/db/repo/accounts.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using core::ProviderId;
using testing::account_id;
using testing::make_account;

class AccountsTest : public testing::RepoTest {};

TEST_F(AccountsTest, InsertReadBackAndSortOrder) {
  Account full = make_account(account_id(1), ProviderId::Metatrader5);
  full.markets = {core::MarketType::Forex, core::MarketType::Cfd};
  full.position_mode = core::PositionMode::Hedging;
  // The comma-free reference, the quoted tag and the two markets below are compared again after
  // the read, so a loss in either direction of the mapping shows up.
  full.external_ref = "12345@server";
  full.tags = {"prop", "eur \"x\""};
  full.color = "#ff0000";
  full.nominal_capital = *Decimal::parse("10000.00");
  full.last_sync_at = 5;
  full.last_sync_error = "boom";
  // The keys are out of order at both levels on purpose. The stored text has them sorted, "a"
  // before "z" and again "a" before "b" inside, and the null member is kept rather than dropped.
  full.settings = core::json::parse(R"({"z":{"b":1,"a":2},"a":null})").value();
  full.notes = "note";
  ASSERT_TRUE(account_insert(conn(), full, std::string("kavro/1")).has_value());
  EXPECT_EQ(text("SELECT settings FROM accounts"), R"({"a":null,"z":{"a":2,"b":1}})");
  // In SQL, || gives NULL when one operand is NULL, so this single comparison also shows that all
  // three columns are filled. The capital 10000.00 is stored as 10000, and the lists are stored as
  // compact JSON arrays in the order given, with the inner quotes escaped.
  EXPECT_EQ(text("SELECT nominal_capital || '|' || markets || '|' || tags FROM accounts"),
            R"(10000|["forex","cfd"]|["prop","eur \"x\""])");

  auto back = account_by_id(conn(), full.id);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(back->name, full.name);
  EXPECT_EQ(back->provider, ProviderId::Metatrader5);
  EXPECT_EQ(back->markets, full.markets);
  EXPECT_EQ(back->position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(back->tags, full.tags);
  EXPECT_EQ(back->nominal_capital->to_string(), "10000");
  EXPECT_EQ(back->last_sync_error, "boom");
  // The record never had this flag set: it comes from the credential target that was passed to the
  // insert as a separate argument.
  EXPECT_TRUE(back->has_credentials);
  EXPECT_EQ(back->settings, full.settings);
  EXPECT_EQ(back->notes, "note");

  // Capitals lose their trailing zeros on the way in: 2.50 becomes 2.5, and 0.000 becomes the text
  // 0, which is still a value and not NULL.
  const std::pair<const char*, const char*> capitals[] = {{"2.50", "2.5"}, {"0.000", "0"}};
  std::uint64_t n = 2;
  for (const auto& [in, out] : capitals) {
    Account a = make_account(account_id(n), ProviderId::Demo);
    a.nominal_capital = *Decimal::parse(in);
    a.created_at = 50;  // earlier than the first account, but sorted after it
    ASSERT_TRUE(account_insert(conn(), a, std::nullopt).has_value());
    EXPECT_EQ(text("SELECT nominal_capital FROM accounts WHERE id = '" + a.id.to_string() + "'"), out);
    ++n;
  }
  // Positions follow the order of insertion, 1, 2 and 3, and is_demo is 1 for just the two
  // accounts of the Demo provider. The inner SELECT orders the rows before group_concat joins
  // them.
  EXPECT_EQ(text("SELECT group_concat(sort_order || ':' || is_demo) FROM (SELECT * FROM accounts ORDER BY sort_order)"),
            "1:0,2:1,3:1");
  // With position 2 gone, 1 and 3 remain. The next insert must get 4, one above the highest;
  // counting the rows would give 3 and collide with an existing position.
  exec("DELETE FROM accounts WHERE sort_order = 2");
  ASSERT_TRUE(account_insert(conn(), make_account(account_id(9)), std::nullopt).has_value());
  EXPECT_EQ(count("SELECT sort_order FROM accounts WHERE id = '" + account_id(9).to_string() + "'"), 4);
  // An account with no capital has NULL here, which keeps it apart from the zero capital stored
  // above as 0.
  EXPECT_EQ(count("SELECT nominal_capital IS NULL FROM accounts WHERE id = '" + account_id(9).to_string() + "'"), 1);

  // Inserting a record whose id is already there is an SQLite error; the stored row is not
  // replaced.
  auto dup = account_insert(conn(), full, std::nullopt);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, DbError::Kind::Sqlite);

  auto missing = account_by_id(conn(), account_id(77));
  ASSERT_FALSE(missing.has_value());
  // The displayed text names the entity as well as the id, so a change of wording in account_by_id
  // breaks this line.
  EXPECT_EQ(missing.error().display(), "non trovato: account " + account_id(77).to_string());
}

TEST_F(AccountsTest, ListingUpdateAndStates) {
  EXPECT_TRUE(accounts_list(conn(), true).value().empty());
  const auto a = add_account(1), b = add_account(2), c = add_account(3);
  // Giving all three accounts the same position leaves the creation time to decide. c has 1 and a
  // has 3, so the list must read c, a, while b is archived and appears only in the full listing.
  exec("UPDATE accounts SET sort_order = 5");
  exec("UPDATE accounts SET created_at = 3 WHERE id = '" + a.to_string() + "'");
  exec("UPDATE accounts SET created_at = 1 WHERE id = '" + c.to_string() + "'");
  ASSERT_TRUE(account_archive(conn(), b).has_value());
  std::vector<core::Uuid> ids;
  const auto listed = accounts_list(conn(), false).value();
  for (const auto& acc : listed) ids.push_back(acc.id);
  EXPECT_EQ(ids, (std::vector<core::Uuid>{c, a}));
  EXPECT_EQ(accounts_list(conn(), true).value().size(), 3U);

  // Archive and unarchive.
  ASSERT_TRUE(account_set_credential_target(conn(), a, std::string()).has_value());
  EXPECT_TRUE(account_by_id(conn(), a)->has_credentials);  // an empty name still counts
  // The account has a target at this moment, so the missing credentials read back below show that
  // archiving cleared it.
  ASSERT_TRUE(account_archive(conn(), a).has_value());
  auto archived = account_by_id(conn(), a).value();
  EXPECT_TRUE(archived.archived);
  EXPECT_FALSE(archived.has_credentials);
  EXPECT_EQ(archived.status, core::SyncStatus::Disabled);
  ASSERT_TRUE(account_unarchive(conn(), a).has_value());
  auto active = account_by_id(conn(), a).value();
  EXPECT_FALSE(active.archived);
  // Unarchiving does not bring the target back, so the account stays without credentials until one
  // is set again, as the next call does.
  EXPECT_FALSE(active.has_credentials);
  EXPECT_EQ(active.status, core::SyncStatus::Idle);
  ASSERT_TRUE(account_set_credential_target(conn(), a, std::string("kavro/a")).has_value());
  EXPECT_EQ(account_credential_target(conn(), a).value(), "kavro/a");

  // Sync state with and without a time.
  ASSERT_TRUE(account_set_sync_state(conn(), a, core::SyncStatus::Error, 100, std::string("failed")).has_value());
  // This second call passes neither time nor error. The time 100 of the call before must survive,
  // while the text "failed" must be cleared: a missing time means keep, a missing error means
  // erase.
  ASSERT_TRUE(account_set_sync_state(conn(), a, core::SyncStatus::Running, std::nullopt, std::nullopt).has_value());
  auto running = account_by_id(conn(), a).value();
  EXPECT_EQ(running.status, core::SyncStatus::Running);
  EXPECT_EQ(running.last_sync_at, 100);
  EXPECT_FALSE(running.last_sync_error.has_value());

  // Update changes only the editable columns.
  Account edit = running;
  // The edit mixes two kinds of fields. Name, tags and position mode must be stored; provider,
  // status and creation time are changed too, but the update has to ignore them.
  edit.name = "Renamed";
  edit.provider = ProviderId::Okx;
  edit.status = core::SyncStatus::Ok;
  edit.tags = {"t"};
  edit.position_mode = core::PositionMode::Netting;
  edit.created_at = 999;
  ASSERT_TRUE(account_update(conn(), edit).has_value());
  auto updated = account_by_id(conn(), a).value();
  EXPECT_EQ(updated.name, "Renamed");
  EXPECT_EQ(updated.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(updated.position_mode, core::PositionMode::Netting);
  // These three keep their old values: the provider a was added with, the Running status of the
  // last sync call, and the creation time 3 set by SQL at the top of the test.
  EXPECT_EQ(updated.provider, ProviderId::Binance);
  EXPECT_EQ(updated.status, core::SyncStatus::Running);
  EXPECT_EQ(updated.created_at, 3);

  // A missing id: NotFound for update, silent success for the others.
  const auto ghost = account_id(404);
  Account g = make_account(ghost);
  // The update is the one write here that reports a missing row, so a caller that needs to know
  // whether the account exists cannot learn it from the other four.
  EXPECT_EQ(account_update(conn(), g).error().kind, DbError::Kind::NotFound);
  EXPECT_TRUE(account_archive(conn(), ghost).has_value());
  EXPECT_TRUE(account_unarchive(conn(), ghost).has_value());
  EXPECT_TRUE(account_set_credential_target(conn(), ghost, std::string("x")).has_value());
  EXPECT_TRUE(account_set_sync_state(conn(), ghost, core::SyncStatus::Ok, 1, std::nullopt).has_value());
  // A missing account and an account without a target both read as an absent value, with no error
  // to tell them apart.
  EXPECT_FALSE(account_credential_target(conn(), ghost).value().has_value());
  // The count is still the three accounts added above, so none of the calls on the unknown id
  // created a row.
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 3);

  // The enum mapping does not accept this text. One such row makes the whole listing fail instead
  // of being skipped, and the error text names the column and the value found.
  exec("UPDATE accounts SET kind = 'Personal' WHERE id = '" + c.to_string() + "'");
  auto bad = accounts_list(conn(), true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "kind = 'Personal'");
}

// Rows of one account in every table that holds account data.
std::map<std::string, std::int64_t> account_rows(testing::RepoTest& t, const core::Uuid& id) {
  const std::string a = "'" + id.to_string() + "'";
  // Tables that carry no account column are reached through trades: legs, realizations and ledger
  // links by the trade's id, journal rows by its key.
  const std::string trades = "(SELECT id FROM trades WHERE account_id = " + a + ")";
  const std::string keys = "(SELECT key FROM trades WHERE account_id = " + a + ")";
  // Instruments are matched by namespace, because an account's own instruments carry its id there.
  // An account whose provider uses the shared empty namespace therefore counts 0 for this table.
  const std::pair<const char*, std::string> queries[] = {
      {"accounts", "id = " + a},
      {"import_batches", "account_id = " + a},
      {"executions", "account_id = " + a},
      {"orders", "account_id = " + a},
      {"open_positions", "account_id = " + a},
      {"balance_snapshots", "account_id = " + a},
      {"equity_snapshots", "account_id = " + a},
      {"ledger", "account_id = " + a},
      {"level_events", "account_id = " + a},
      {"sync_runs", "account_id = " + a},
      {"sync_cursors", "account_id = " + a},
      {"trades", "account_id = " + a},
      {"trade_legs", "trade_id IN " + trades},
      {"trade_realizations", "trade_id IN " + trades},
      {"trade_ledger", "trade_id IN " + trades},
      {"reconstruction_warnings", "account_id = " + a},
      {"prop_rule_sets", "account_id = " + a},
      {"account_group_members", "account_id = " + a},
      {"journal_entries", "trade_key IN " + keys},
      {"trade_tags", "trade_key IN " + keys},
      {"journal_attachments", "trade_key IN " + keys},
      {"instruments", "namespace = " + a},
  };
  // Keyed by table name, so two snapshots can be compared with == and a difference names its
  // table.
  std::map<std::string, std::int64_t> out;
  for (const auto& [table, where] : queries) {
    auto n = t.conn().query_row("SELECT count(*) FROM " + std::string(table) + " WHERE " + where,
                                [](const Statement& s) { return s.col_i64(0); });
    // A query that fails marks the test as failed but lets the loop go on. It is recorded as -1,
    // which no real count can equal.
    EXPECT_TRUE(n.has_value()) << table;
    out[table] = n.value_or(-1);
  }
  return out;
}

// Fills the tables that account_rows counts, through the repo functions where it can and with
// plain SQL for trades and what hangs on them. The tag must differ between accounts: it goes into
// the trade key (key-a, key-b) and into the group name (g-a, g-b), and group names are unique.
void populate(testing::RepoTest& t, const core::Uuid& id, ProviderId provider, const std::string& tag) {
  Connection& c = t.conn();
  InstrumentResolver r(provider, id);
  // ASSERT_TRUE returns only from this lambda, so after a failed step populate still runs the
  // following ones.
  auto ok = [](const auto& result) { ASSERT_TRUE(result.has_value()) << result.error().display(); };
  // The batch comes first because the fills and the ledger entries below are stored with its id.
  const std::int64_t batch = import_batch_insert(c, id, "csv", "f.csv", tag, JsonValue()).value();
  Execution e;
  e.external_id = "e";
  e.stream = "s";
  e.instrument = {"EURUSD", core::MarketType::Forex};
  e.side = core::Side::Buy;
  e.position_side = core::PositionSide::Both;
  e.qty = Decimal::from_i64(1);
  e.price = Decimal::from_i64(1);
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  ok(executions_insert(c, id, r, std::vector{e}, batch));
  Order o;
  o.external_id = "o";
  o.stream = "s";
  // A second symbol that only the order uses. It gives the account an instrument without a fill,
  // next to EURUSD, which has one.
  o.instrument = {"GBPUSD", core::MarketType::Forex};
  o.qty = Decimal::from_i64(1);
  ok(orders_upsert(c, id, r, std::vector{o}));
  OpenPosition p;
  p.instrument = e.instrument;
  p.qty = Decimal::from_i64(1);
  ok(open_positions_replace(c, id, r, "s", std::vector{p}));
  BalanceSnapshot b;
  b.wallet = "w";
  b.asset = "USD";
  ok(balance_snapshots_insert(c, id, std::vector{b}));
  ok(equity_snapshots_put(c, id, EquitySnapshot{}));
  LedgerEntry l;
  l.external_id = "l";
  l.stream = "s";
  l.asset = "USD";
  ok(ledger_insert(c, id, r, std::vector{l}, batch));
  LevelEvent le;
  le.instrument = e.instrument;
  ok(level_events_insert(c, id, r, std::vector{le}));
  ok(sync_run_start(c, id, "manual", 1));
  ok(sync_cursor_set(c, id, "k", JsonValue::integer(1)));
  const std::string a = "'" + id.to_string() + "'";
  const std::string key = "'key-" + tag + "'";
  // The order of the statements matters: the trade goes in first, and legs, realizations and
  // ledger links then find its id by key. The trade looks up its instrument by symbol and
  // namespace, empty for Binance and the account id otherwise; if nothing matched, no trade and
  // none of those rows would be inserted, without an error. The marks, field times and audit rows
  // at the end are not counted by account_rows.
  t.exec("INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, open_time,"
         " entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, pnl_currency,"
         " method, quality, fill_count) SELECT " + key + ", " + a + ", id, 'EURUSD', 'forex', 'forex', 'long', 'closed',"
         " 1, '1', '1', '1', '1', '1', '0', '0', '0', '0', 'USD', 'position_id', 'complete', 2 FROM instruments"
         " WHERE symbol = 'EURUSD' AND namespace = " + (provider == ProviderId::Binance ? std::string("''") : a) + ";"
         "INSERT INTO trade_legs (trade_id, execution_id, role, qty, price, time) SELECT id, 1, 'entry', '1', '1', 1"
         " FROM trades WHERE key = " + key + ";"
         "INSERT INTO trade_realizations (trade_id, execution_id, time, qty) SELECT id, 1, 1, '1' FROM trades WHERE key = " + key + ";"
         "INSERT INTO trade_ledger (trade_id, ledger_id) SELECT id, 1 FROM trades WHERE key = " + key + ";"
         "INSERT INTO reconstruction_warnings (account_id, instrument_id, code, message) VALUES (" + a + ", 1, 'c', 'm');"
         "INSERT INTO prop_rule_sets (account_id, version, valid_from, rules, created_at) VALUES (" + a + ", 1, 0, '{}', 0);"
         "INSERT INTO journal_entries (trade_key, created_at, updated_at) VALUES (" + key + ", 0, 0);"
         "INSERT INTO trade_tags (trade_key, tag) VALUES (" + key + ", 'x');"
         "INSERT INTO journal_attachments (trade_key, file_name, mime, size, data, created_at) VALUES (" + key +
         ", 'a.png', 'image/png', 1, x'00', 0);"
         "INSERT INTO trade_marks (trade_key, outcome, updated_at) VALUES (" + key + ", 'win', 0);"
         "INSERT INTO journal_field_times (scope, key, field, at) VALUES ('journal', " + key + ", 'notes', 1);"
         "INSERT INTO audit_log (time, category, message, account_id) VALUES (0, 'c', 'm', " + a + ");");
  ok(account_group_save(c, AccountGroup{0, "g-" + tag, {id}, std::nullopt}));
}

TEST_F(AccountsTest, DeleteRemovesTheAccountFromEveryTable) {
  // The two providers cover both namespace cases: a keeps its instruments under its own id, b uses
  // the shared ones with an empty namespace.
  const auto a = add_account(1, ProviderId::Metatrader5);
  const auto b = add_account(2, ProviderId::Binance);
  populate(*this, a, ProviderId::Metatrader5, "a");
  populate(*this, b, ProviderId::Binance, "b");
  exec("INSERT INTO day_notes (day, created_at, updated_at) VALUES ('2024-01-01', 0, 0);"
       "INSERT INTO web_sync VALUES ('l', 'b', 'trades', 1, 1, 'h', 1, 1, 1, NULL);");
  // An instrument of a's namespace that a fill of b still uses must stay.
  exec("INSERT INTO instruments (provider, namespace, symbol, market, asset_class, display, updated_at) VALUES "
       "('metatrader5', '" + a.to_string() + "', 'KEEP', 'forex', 'forex', 'KEEP', 0);"
       "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, time, "
       "source, quality, created_at) SELECT '" + b.to_string() + "', id, 's', 'uses-keep', 'buy', 'both', '1', '1', 0, "
       "'api', 'complete', 0 FROM instruments WHERE symbol = 'KEEP';");

  // Taken after the KEEP fill was added, so the numbers for b already include it.
  const auto before_a = account_rows(*this, a);
  const auto before_b = account_rows(*this, b);
  // Each table must hold at least one row of a beforehand; otherwise a table that was empty from
  // the start would pass the zero check after the delete.
  for (const auto& [table, n] : before_a) {
    if (table == "instruments") {
      EXPECT_EQ(n, 3) << table;  // EURUSD, GBPUSD and KEEP
    } else {
      EXPECT_GE(n, 1) << table;
    }
  }
  // One sum over the five tables the delete must not touch, so a row removed from one of them
  // lowers it. With two populated accounts it is at least 2 marks, 2 field times, 1 day note, 2
  // audit rows and 1 web_sync row, which makes 8.
  const std::int64_t kept_before = count("SELECT (SELECT count(*) FROM trade_marks) + (SELECT count(*) FROM "
                                         "journal_field_times) + (SELECT count(*) FROM day_notes) + (SELECT count(*) "
                                         "FROM audit_log) + (SELECT count(*) FROM web_sync)");
  const std::int64_t shared_instruments = count("SELECT count(*) FROM instruments WHERE namespace = ''");

  {
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    auto deleted = account_delete(conn(), a);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    ASSERT_TRUE(tx->commit().has_value());
  }
  for (const auto& [table, n] : account_rows(*this, a)) {
    // Of the three instruments one is left. EURUSD had a fill, but that fill belonged to a and
    // goes with the account row, which is why the instruments can only be cleaned up after it.
    EXPECT_EQ(n, table == "instruments" ? 1 : 0) << table;
  }
  EXPECT_EQ(text("SELECT symbol FROM instruments WHERE namespace = '" + a.to_string() + "'"), "KEEP");
  // b's rows (one more fill: the one using KEEP) and everything kept by design stay.
  EXPECT_EQ(account_rows(*this, b), before_b);
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM trade_marks) + (SELECT count(*) FROM journal_field_times) + "
                  "(SELECT count(*) FROM day_notes) + (SELECT count(*) FROM audit_log) + (SELECT count(*) FROM web_sync)"),
            kept_before);
  // The cleanup is limited to the namespace of a, so shared instruments stay whether or not a fill
  // uses them.
  EXPECT_EQ(count("SELECT count(*) FROM instruments WHERE namespace = ''"), shared_instruments);
}

TEST_F(AccountsTest, FailedDeleteInsideTheCallersTransactionChangesNothing) {
  const auto a = add_account(1, ProviderId::Metatrader5);
  populate(*this, a, ProviderId::Metatrader5, "a");
  const auto before = account_rows(*this, a);
  // The trigger refuses the delete of the account row, a step that comes after the journal has
  // been removed. The failure therefore leaves half-done work for the caller to undo.
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    // The transaction is never committed, so leaving this block undoes the deletions that had
    // already succeeded.
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    EXPECT_FALSE(account_delete(conn(), a).has_value());
  }  // rolled back
  EXPECT_EQ(account_rows(*this, a), before);
}

TEST_F(AccountsTest, GroupsSaveAtomically) {
  const auto a = add_account(1), b = add_account(2), c = add_account(3);
  EXPECT_TRUE(account_groups_list(conn()).value().empty());
  // Account a is listed twice but ends up as one membership, so the table holds 2 rows and the
  // repeat causes no error.
  auto id = account_group_save(conn(), AccountGroup{0, "crypto", {a, b, a}, std::string("#00f")});
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_GT(*id, 0);
  EXPECT_EQ(count("SELECT count(*) FROM account_group_members"), 2);

  // Saving with an existing id replaces the whole group: the name changes, c takes the place of a
  // and b, and the missing colour clears the stored one.
  ASSERT_EQ(account_group_save(conn(), AccountGroup{*id, "Crypto", {c}, std::nullopt}).value(), *id);
  // A negative id creates a group just as 0 does, and a group may have no members.
  auto id2 = account_group_save(conn(), AccountGroup{-1, "Alpha", {}, std::nullopt});
  ASSERT_TRUE(id2.has_value());
  auto groups = account_groups_list(conn()).value();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].name, "Alpha");  // byte order: upper case first
  EXPECT_TRUE(groups[0].account_ids.empty());
  EXPECT_EQ(groups[1].name, "Crypto");
  EXPECT_EQ(groups[1].account_ids, std::vector<core::Uuid>{c});
  EXPECT_FALSE(groups[1].color.has_value());

  auto dup = account_group_save(conn(), AccountGroup{0, "Crypto", {}, std::nullopt});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "vincolo violato: gruppo 'Crypto': UNIQUE constraint failed: account_groups.name");
  // The unique name also holds when an existing group is renamed, not just when a new one is
  // inserted.
  auto rename = account_group_save(conn(), AccountGroup{*id2, "Crypto", {}, std::nullopt});
  ASSERT_FALSE(rename.has_value());
  EXPECT_EQ(rename.error().kind, DbError::Kind::Sqlite);

  // An unknown member fails and leaves the group exactly as it was.
  auto failed = account_group_save(conn(), AccountGroup{*id, "Renamed", {a, account_id(99)}, std::string("#fff")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DbError::Kind::Sqlite);
  // The rejected save had one valid member, a new name and a new colour. The old name and the
  // single member c must still be there, so nothing written before the bad member may remain.
  groups = account_groups_list(conn()).value();
  EXPECT_EQ(groups[1].name, "Crypto");
  EXPECT_EQ(groups[1].account_ids, std::vector<core::Uuid>{c});
  // For a new group the row itself has to disappear as well: two groups are left, not three.
  auto new_failed = account_group_save(conn(), AccountGroup{0, "Beta", {account_id(98)}, std::nullopt});
  ASSERT_FALSE(new_failed.has_value());
  EXPECT_EQ(account_groups_list(conn()).value().size(), 2U);

  // Inside a caller's transaction the savepoint nests.
  {
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    // The failed save may undo only its own work. The caller's transaction must still be open
    // afterwards, so that the next save can succeed and be committed with it.
    EXPECT_FALSE(account_group_save(conn(), AccountGroup{*id, "X", {account_id(97)}, std::nullopt}).has_value());
    EXPECT_TRUE(conn().in_transaction());
    ASSERT_TRUE(account_group_save(conn(), AccountGroup{*id, "X", {a, b}, std::nullopt}).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  groups = account_groups_list(conn()).value();
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[1].name, "X");
  EXPECT_EQ(groups[1].account_ids.size(), 2U);

  // An unreadable member text is skipped.
  exec("PRAGMA foreign_keys = OFF; INSERT INTO account_group_members VALUES (" + std::to_string(*id) +
       ", 'not-a-uuid'); PRAGMA foreign_keys = ON;");
  EXPECT_EQ(account_groups_list(conn()).value()[1].account_ids.size(), 2U);
}

}  // namespace
}  // namespace kavro::db
