#include "kavro/db/migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavro/db/pool.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::read_bytes;
using testing::rows;
using testing::TempDir;

std::string schema_dump(Connection& c) {
  std::string out;
  for (const auto& line : rows(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
    out += line + "\n";
  }
  return out;
}

std::string golden() {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/db/schema_v15.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::filesystem::path> copies_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".bak") out.push_back(e.path());
  }
  return out;
}

// "kavro.db.pre-v<v>-YYYYMMDD-HHMMSS.bak"
bool copy_name_matches(const std::string& name, std::int64_t v) {
  const std::string prefix = "kavro.db.pre-v" + std::to_string(v) + "-";
  if (name.size() != prefix.size() + 15 + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - 4, 4, ".bak") != 0) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    char c = name[prefix.size() + i];
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// An old-version database with one account, one instrument and one closed trade.
void make_old(const std::filesystem::path& db, std::int64_t version) {
  auto c = connection_open(db, kKey1, kCopyTargetFlags);
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(migrate_to(*c, version));
  auto r = c->execute_batch(
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) "
      "VALUES ('00000000-0000-0000-0000-000000000001', 'a', 'binance', 'api', 'live', 'USD', 1);"
      "INSERT INTO instruments(provider, symbol, market, asset_class, display, updated_at) "
      "VALUES ('binance', 'BTCUSDT', 'spot', 'crypto', 'BTC/USDT', 1);"
      "INSERT INTO trades(key, account_id, instrument_id, symbol, market, asset_class, direction, status, open_time, "
      "close_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, "
      "pnl_currency, outcome, method, quality, fill_count) VALUES ('k1', '00000000-0000-0000-0000-000000000001', 1, "
      "'BTCUSDT', 'spot', 'crypto', 'long', 'closed', 1, 2, '1', '1', '1', '100', '1', '0', '0', '0', '0', 'USD', "
      "'win', 'fifo', 'complete', 2)");
  ASSERT_TRUE(r) << r.error().display();
}

// make_old, then the statements given, on the old database.
void make_old_with(const std::filesystem::path& db, std::int64_t version, const char* sql) {
  make_old(db, version);
  auto c = connection_open(db, kKey1, kCopyTargetFlags);
  ASSERT_TRUE(c) << c.error().display();
  auto r = c->execute_batch(sql);
  ASSERT_TRUE(r) << r.error().display();
}

TEST(Migrations, FreshDatabaseMatchesTheGoldenSchema) {
  TempDir t;
  auto pool = pool_open(t / "kavro.db", kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(schema_dump(c), golden());
    EXPECT_EQ(rows(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"48"});
    EXPECT_EQ(rows(c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              std::vector<std::string>{"41"});
    EXPECT_EQ(rows(c, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                      "AND sql LIKE '%WITHOUT ROWID' ORDER BY name)"),
              std::vector<std::string>{"candles,fx_rates,import_batch_fill_values,import_batch_holds,import_batch_snapshots,journal_field_times,rebuild_due,set_aside_fills,trade_figures,trade_ledger,"
                                       "trade_tags"});
    EXPECT_EQ(rows(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    return 0;
  });
  EXPECT_TRUE(copies_in(t.path()).empty());
}

TEST(Migrations, EveryOlderVersionIsCopiedThenMigratedToTheSameSchema) {
  for (const Migration& m : migrations()) {
    const auto v = static_cast<std::int64_t>(m.version);
    if (v >= SCHEMA_VERSION) break;
    SCOPED_TRACE("from version " + std::to_string(v));
    TempDir t;
    auto db = t / "kavro.db";
    make_old(db, v);
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    auto copies = copies_in(t.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copy_name_matches(copies[0].filename().string(), v)) << copies[0];
    pool->with_writer([&](Connection& c) {
      EXPECT_EQ(schema_dump(c), golden());
      EXPECT_EQ(rows(c, "PRAGMA user_version"), std::vector<std::string>{std::to_string(SCHEMA_VERSION)});
      auto trade = rows(c, "SELECT outcome_auto, outcome_manual, be_stop, be_stop_auto, be_stop_manual FROM trades");
      EXPECT_EQ(trade, std::vector<std::string>{v < 4 ? "win\t0\t0\t0\t0" : "NULL\t0\t0\t0\t0"});
      // The kept figures start from the trades already stored (the old
      // database's trade was written past version 11 without them).
      if (v < 11) {
        EXPECT_EQ(rows(c, "SELECT account_id, symbol, market, asset_class, trades, open_trades, first_time, last_time "
                          "FROM trade_figures"),
                  std::vector<std::string>{"00000000-0000-0000-0000-000000000001\tBTCUSDT\tspot\tcrypto\t1\t0\t1\t2"});
      }
      return 0;
    });
    // The copy: the old version, same key, rollback-journal mode, no WAL beside it.
    auto copy = connection_open(copies[0], kKey1, kVerifyFlags);
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_EQ(rows(*copy, "PRAGMA user_version"), std::vector<std::string>{std::to_string(v)});
    EXPECT_EQ(rows(*copy, "SELECT key FROM trades"), std::vector<std::string>{"k1"});
    EXPECT_EQ(rows(*copy, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_FALSE(std::filesystem::exists(copies[0].native() + "-wal"));
  }
}

// Fills stored before their id's scope was kept: Binance's take their
// symbol (its trade ids are per symbol), every other venue's none; row ids
// and values stay, so the trades built from them keep their keys.
TEST(Migrations, StoredFillsKeepTheirRowsAndTakeTheirScope) {
  TempDir t;
  auto db = t / "kavro.db";
  make_old_with(db, 11,
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) "
      "VALUES ('00000000-0000-0000-0000-000000000002', 'b', 'bybit', 'api', 'live', 'USD', 1);"
      "INSERT INTO executions (id, account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
      "time, source, quality, created_at, closed_by_stop) VALUES "
      "(7, '00000000-0000-0000-0000-000000000001', 1, 'spot', '100', 'buy', 'both', '1', '10', 5, 'api', "
      "'complete', 1, 1),"
      "(9, '00000000-0000-0000-0000-000000000001', 1, 'import', '100', 'buy', 'both', '1', '10', 5, 'file', "
      "'complete', 1, NULL),"
      "(11, '00000000-0000-0000-0000-000000000002', 1, 'spot', '100', 'sell', 'both', '2', '11', 6, 'api', "
      "'complete', 1, NULL)");
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(rows(c, "SELECT id, stream, external_id, id_scope, qty, closed_by_stop FROM executions ORDER BY id"),
              (std::vector<std::string>{"7\tspot\t100\tBTCUSDT\t1\t1", "9\timport\t100\t\t1\tNULL",
                                        "11\tspot\t100\t\t2\tNULL"}));
    // The same trade id on another symbol of the stream is another fill.
    auto ok = c.execute_batch(
        "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
        "time, source, quality, created_at, id_scope) VALUES ('00000000-0000-0000-0000-000000000001', 1, 'spot', "
        "'100', 'buy', 'both', '1', '10', 5, 'api', 'complete', 1, 'ETHUSDT')");
    EXPECT_TRUE(ok) << ok.error().display();
    EXPECT_FALSE(c.execute_batch(
        "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
        "time, source, quality, created_at, id_scope) VALUES ('00000000-0000-0000-0000-000000000001', 1, 'spot', "
        "'100', 'buy', 'both', '1', '10', 5, 'api', 'complete', 1, 'BTCUSDT')"));
    EXPECT_EQ(rows(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    return 0;
  });
}

// What the next sync reads again: the fill cursors of a Binance stream
// holding more than one symbol (the old key refused a trade id another
// symbol already had), and every cursor of an account with a set-aside
// fill kept without its stream. Nothing else moves.
TEST(Migrations, CursorsBehindWhatTheOldVersionCouldNotStoreGo) {
  TempDir t;
  auto db = t / "kavro.db";
  make_old_with(db, 11,
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
      "('00000000-0000-0000-0000-000000000002', 'b', 'bybit', 'api', 'live', 'USD', 1),"
      "('00000000-0000-0000-0000-000000000003', 'c', 'bybit', 'api', 'live', 'USD', 1),"
      "('00000000-0000-0000-0000-000000000004', 'd', 'binance', 'api', 'live', 'USD', 1);"
      "INSERT INTO sync_cursors (account_id, key, value, updated_at) SELECT a.id, k.key, '{}', 1 FROM "
      "(SELECT id FROM accounts) a, (SELECT column1 AS key FROM (VALUES ('spot:trades:BTCUSDT'), "
      "('spot:trades:ETHUSDT'), ('usdm:trades:BTCUSDT'), ('margin:trades:BTCUSDT'), ('isolated:trades:BTCUSDT'), "
      "('isolated:trades:ETHUSDT'), ('spot:discovery'), ('spot:orders:ETHUSDT'), ('usdm:income'))) k;"
      "DELETE FROM sync_cursors WHERE account_id = '00000000-0000-0000-0000-000000000004' AND "
      "key IN ('spot:trades:ETHUSDT', 'isolated:trades:ETHUSDT');"
      "INSERT INTO set_aside_fills (account_id, label, row_id, symbol, time) VALUES "
      "('00000000-0000-0000-0000-000000000003', 'id e1', 'e1', 'BTCUSDT', 5)");
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    const std::string side = "margin:trades:BTCUSDT,spot:discovery,spot:orders:ETHUSDT,";
    const std::string tail = "usdm:income,usdm:trades:BTCUSDT";
    EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), group_concat(key, ',') FROM (SELECT * FROM sync_cursors "
                      "ORDER BY account_id, key) GROUP BY account_id"),
              (std::vector<std::string>{
                  "1\t" + side + tail,
                  "2\tisolated:trades:BTCUSDT,isolated:trades:ETHUSDT," + side +
                      "spot:trades:BTCUSDT,spot:trades:ETHUSDT," + tail,
                  "4\tisolated:trades:BTCUSDT," + side + "spot:trades:BTCUSDT," + tail}));
    EXPECT_EQ(rows(c, "SELECT label, stream, market, id_scope FROM set_aside_fills"),
              std::vector<std::string>{"id e1\tNULL\tNULL\tNULL"});
    return 0;
  });
}

// Rates of every source the old table held come through its rebuild whole,
// with their index; the table and every other WITHOUT ROWID table then
// store their columns in the order they declare them (key columns first, in
// key order), the shape SQLite 3.40's integrity check reads right.
TEST(Migrations, RatesKeepEveryRowAndTheTablesTakeAShapeTheCheckReadsRight) {
  TempDir t;
  auto db = t / "kavro.db";
  const char* rates =
      "SELECT date, base, quote, rate, source FROM fx_rates ORDER BY date, base, quote, source";
  std::vector<std::string> before;
  make_old_with(db, 14,
                "INSERT INTO fx_rates (date, base, quote, rate, source) VALUES "
                "('2024-03-15', 'EUR', 'USD', '1.0891', 'ecb'), ('2024-03-15', 'EUR', 'JPY', '162.35', 'ecb'),"
                "('2024-03-15', 'EUR', 'USD', '1.08905', 'ibkr_flex'), ('2024-03-15', 'CHF', 'USD', '1.1312', 'ibkr_flex'),"
                "('2024-03-14', 'BTC', 'USDT', '71387.55', 'binance-1d-close'),"
                "('2024-03-15', 'BTC', 'USDT', '69499.85', 'binance-1d-close')");
  {
    auto c = connection_open(db, kKey1, kVerifyFlags);
    ASSERT_TRUE(c);
    before = rows(*c, rates);
    ASSERT_EQ(before.size(), 6u);
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(rows(c, rates), before);
    EXPECT_EQ(rows(c, "SELECT name FROM pragma_table_info('fx_rates') ORDER BY cid"),
              (std::vector<std::string>{"date", "base", "quote", "source", "rate"}));
    EXPECT_EQ(rows(c, "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'fx_rates' AND sql IS NOT NULL"),
              std::vector<std::string>{"ix_fx_rates_pair"});
    EXPECT_EQ(rows(c, "SELECT group_concat(rate, ',') FROM (SELECT rate FROM fx_rates INDEXED BY ix_fx_rates_pair "
                      "WHERE base = 'EUR' AND quote = 'USD' ORDER BY date, source)"),
              std::vector<std::string>{"1.0891,1.08905"});
    // Every WITHOUT ROWID table: its first declared columns are its key, in order.
    EXPECT_EQ(rows(c, "SELECT l.name || '.' || i.name FROM pragma_table_list l, pragma_table_info(l.name) i "
                      "WHERE l.schema = 'main' AND l.wr = 1 AND i.cid < (SELECT count(*) FROM pragma_table_info(l.name) k "
                      "WHERE k.pk > 0) AND i.pk <> i.cid + 1"),
              std::vector<std::string>{});
    EXPECT_EQ(rows(c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    return 0;
  });
}

// A folder that took the fill key's step before the re-read came with it
// (the previous two versions' schemas): its next sync reads again the
// fill cursors of a Binance stream of several symbols, and every cursor of
// an account whose set-aside fills know no stream. An account whose
// set-aside fills all know theirs keeps its cursors.
TEST(Migrations, FoldersPastTheFillKeyStepReadAgainWhatItRefused) {
  for (const std::int64_t version : {std::int64_t{13}, std::int64_t{14}}) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TempDir t;
    auto db = t / "kavro.db";
    make_old_with(db, version,
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000002', 'b', 'bybit', 'api', 'live', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000003', 'c', 'bybit', 'api', 'live', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000004', 'd', 'binance', 'api', 'live', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000005', 'e', 'binance', 'api', 'live', 'USD', 1);"
        "INSERT INTO sync_cursors (account_id, key, value, updated_at) SELECT a.id, k.key, '{}', 1 FROM "
        "(SELECT id FROM accounts) a, (SELECT column1 AS key FROM (VALUES ('spot:trades:BTCUSDT'), "
        "('spot:trades:ETHUSDT'), ('usdm:trades:BTCUSDT'), ('margin:trades:BTCUSDT'), ('isolated:trades:BTCUSDT'), "
        "('isolated:trades:ETHUSDT'), ('spot:discovery'), ('spot:orders:ETHUSDT'), ('usdm:income'))) k;"
        "DELETE FROM sync_cursors WHERE account_id IN ('00000000-0000-0000-0000-000000000004', "
        "'00000000-0000-0000-0000-000000000005') AND key IN ('spot:trades:ETHUSDT', 'isolated:trades:ETHUSDT');"
        "INSERT INTO set_aside_fills (account_id, label, row_id, symbol, time, stream, market, id_scope) VALUES "
        "('00000000-0000-0000-0000-000000000003', 'id e1', 'e1', 'BTCUSDT', 5, NULL, NULL, NULL),"
        "('00000000-0000-0000-0000-000000000003', 'id e2', 'e2', 'BTCUSDT', 6, 'linear', 'perpetual', ''),"
        "('00000000-0000-0000-0000-000000000005', 'id 7', '7', 'BTCUSDT', 5, 'usdm', 'perpetual', 'BTCUSDT')");
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      const std::string side = "margin:trades:BTCUSDT,spot:discovery,spot:orders:ETHUSDT,";
      const std::string tail = "usdm:income,usdm:trades:BTCUSDT";
      const std::string single = "isolated:trades:BTCUSDT," + side + "spot:trades:BTCUSDT," + tail;
      EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), group_concat(key, ',') FROM (SELECT * FROM sync_cursors "
                        "ORDER BY account_id, key) GROUP BY account_id"),
                (std::vector<std::string>{
                    "1\t" + side + tail,
                    "2\tisolated:trades:BTCUSDT,isolated:trades:ETHUSDT," + side +
                        "spot:trades:BTCUSDT,spot:trades:ETHUSDT," + tail,
                    "4\t" + single, "5\t" + single}));
      EXPECT_EQ(rows(c, "SELECT count(*) FROM set_aside_fills"), std::vector<std::string>{"3"});
      return 0;
    });
  }
}

// The equity snapshots statements delivered before each batch's snapshots
// were linked take their links: a batch of the same file as a linked one
// the same snapshots, every other statement batch of the account the
// account's imported snapshots no batch holds (two statements of one
// account with no rows telling them apart then keep both, neither of them
// certain: see the test below). A table import delivers
// none, and a sync's snapshots belong to no batch. Afterwards either undo
// ends as it would in a folder that always kept the links.
TEST(Migrations, SnapshotsOfStatementsImportedBeforeTheLinksBelongToTheirBatches) {
  // Accounts a to e, as both earlier versions stored them: a statement
  // imported twice (batches 1, 2; snapshot 1), one imported once (3; 2),
  // two statements of one account (4, 5; 3, 4), a table import beside a
  // statement (6 table, 7; 5), a sync's and the demo's snapshots beside a
  // statement (8; 7, with 6 from the api and 8 from the demo).
  const std::string before =
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) SELECT "
      "'00000000-0000-0000-0000-00000000000' || column1, column1, 'metatrader4', 'file', 'live', 'USD', 1 FROM "
      "(VALUES ('a'), ('b'), ('c'), ('d'), ('e'), ('f'));"
      "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at) SELECT column1, "
      "'00000000-0000-0000-0000-00000000000' || column2, column3, 'f', column4, column1 FROM (VALUES "
      "(1, 'a', 'mt4-statement', 'h1'), (2, 'a', 'mt4-statement', 'h1'), (3, 'b', 'mt5-report', 'h2'), "
      "(4, 'c', 'mt4-statement', 'h3'), (5, 'c', 'mt4-statement', 'h4'), (6, 'd', 'generic-table', 'h5'), "
      "(7, 'd', 'mt4-statement', 'h6'), (8, 'e', 'ibkr-flex-xml', 'h7'), (9, 'f', 'mt4-statement', 'h8'));"
      "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, source, quality) SELECT "
      "column1, '00000000-0000-0000-0000-00000000000' || column2, column1 * 10, 'USD', '100', '100', column3, "
      "'complete' FROM (VALUES (1, 'a', 'official_report'), (2, 'b', 'official_report'), "
      "(3, 'c', 'official_report'), (4, 'c', 'official_report'), (5, 'd', 'official_report'), "
      "(6, 'e', 'api'), (7, 'e', 'official_report'), (8, 'e', 'demo'));";
  // Account f under the links (version 14 only): its statement imported
  // before (batch 9), then again and linked (10; snapshot 9), then a newer
  // statement (11; 10). Batch 9 delivered what 10 did, not what 11 did.
  const std::string under_links =
      "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at) VALUES "
      "(10, '00000000-0000-0000-0000-00000000000f', 'mt4-statement', 'f', 'h8', 10),"
      "(11, '00000000-0000-0000-0000-00000000000f', 'mt4-statement', 'f', 'h9', 11);"
      "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, source, quality) VALUES "
      "(9, '00000000-0000-0000-0000-00000000000f', 90, 'USD', '1', '1', 'official_report', 'complete'),"
      "(10, '00000000-0000-0000-0000-00000000000f', 100, 'USD', '2', '2', 'official_report', 'complete');"
      "INSERT INTO import_batch_snapshots (batch_id, snapshot_id) VALUES (10, 9), (11, 10);";
  // Account c's two statements hold no rows that tell which reported what:
  // both snapshots stay with both, neither certain.
  const std::vector<std::string> common = {"1\t1\t1", "2\t1\t1", "3\t2\t1", "4\t3\t0", "4\t4\t0",
                                           "5\t3\t0", "5\t4\t0", "7\t5\t1", "8\t7\t1"};
  for (const std::int64_t version : {std::int64_t{13}, std::int64_t{14}}) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TempDir t;
    auto db = t / "kavro.db";
    make_old_with(db, version, (before + (version == 14 ? under_links : std::string())).c_str());
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      std::vector<std::string> expected = common;
      if (version == 14) expected.insert(expected.end(), {"9\t9\t1", "10\t9\t1", "11\t10\t1"});
      EXPECT_EQ(rows(c, "SELECT batch_id, snapshot_id, certain FROM import_batch_snapshots "
                        "ORDER BY batch_id, snapshot_id"),
                expected);
      // Undoing a second import of a statement keeps what the first one
      // delivered; undoing the last batch that delivered a snapshot takes
      // it back; a sync's snapshot stays whatever is undone.
      const auto left = [&] { return rows(c, "SELECT group_concat(id, ',') FROM (SELECT id FROM equity_snapshots ORDER BY id)"); };
      EXPECT_TRUE(delete_import_batch(c, 2));
      EXPECT_TRUE(delete_import_batch(c, 3));
      EXPECT_TRUE(delete_import_batch(c, 5));
      EXPECT_TRUE(delete_import_batch(c, 8));
      EXPECT_EQ(left(), std::vector<std::string>{version == 14 ? "1,5,6,8,9,10" : "1,5,6,8"});
      EXPECT_TRUE(delete_import_batch(c, 1));
      EXPECT_TRUE(delete_import_batch(c, 6));
      EXPECT_TRUE(delete_import_batch(c, 4));
      if (version == 14) {
        EXPECT_TRUE(delete_import_batch(c, 10));
        EXPECT_TRUE(delete_import_batch(c, 11));
      }
      EXPECT_EQ(left(), std::vector<std::string>{version == 14 ? "5,6,8,9" : "5,6,8"});
      EXPECT_EQ(rows(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
      return 0;
    });
  }
}

// Accounts whose fills lie on instruments still carrying the stand-in
// contract size of a statement without specifications are rebuilt once at
// the next start, and a mark already there grows; those whose sizes are
// real are not. One whose size was read from the statement's results is
// rebuilt by the later step that has such sizes read again.
TEST(Migrations, StandInContractSizesMarkTheirAccountsDue) {
  for (const std::int64_t from : {13, 14}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TempDir t;
    auto db = t / "kavro.db";
    make_old_with(db, from,
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000002', 'mt4', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000003', 'mt5', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000004', 'mt4 b', 'metatrader4', 'file_import', 'personal', 'USD', 1);"
        "INSERT INTO instruments(id, provider, namespace, symbol, market, asset_class, contract_size, display, "
        "description, updated_at) VALUES "
        "(2, 'metatrader4', '00000000-0000-0000-0000-000000000002', 'EURUSD', 'cfd', 'forex', '1', 'EURUSD', "
        "'Specifiche non presenti nel report (dimensione contratto sconosciuta)', 1),"
        "(3, 'metatrader5', '00000000-0000-0000-0000-000000000003', 'XAUUSD', 'cfd', 'metal', '100', 'XAUUSD', "
        "'Dimensione del contratto ricavata dal P&L del report', 1),"
        "(4, 'metatrader4', '00000000-0000-0000-0000-000000000004', 'US30', 'cfd', 'index', '1', 'US30', "
        "'Specifiche non presenti nel report (dimensione contratto sconosciuta)', 1);"
        "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
        "time, source, quality, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000002', 2, 'import', '1', 'buy', 'both', '1', '1.08', 5, 'file_import', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000002', 2, 'import', '2', 'sell', 'both', '1', '1.085', 6, 'file_import', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000003', 3, 'import', '1', 'buy', 'both', '1', '2300', 5, 'file_import', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000004', 4, 'import', '1', 'buy', 'both', '1', '39000', 5, 'file_import', "
        "'complete', 1);"
        "INSERT INTO rebuild_due (account_id, mark) VALUES ('00000000-0000-0000-0000-000000000004', 3)");
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), mark FROM rebuild_due ORDER BY account_id"),
                (std::vector<std::string>{"2\t1", "3\t1", "4\t4"}));
      // The sizes themselves are the rebuild's to read, from the trades.
      EXPECT_EQ(rows(c, "SELECT id, contract_size FROM instruments WHERE id > 1 ORDER BY id"),
                (std::vector<std::string>{"2\t1", "3\t100", "4\t1"}));
      return 0;
    });
  }
}

TEST(Migrations, FailedStepKeepsEarlierStepsAndTheNextOpenCopiesAndResumes) {
  TempDir t;
  auto db = t / "kavro.db";
  set_failing_migration_for_test(5);
  auto failed = pool_open(db, kKey1, 1);
  set_failing_migration_for_test(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DbError::Kind::Sqlite);
  {
    auto c = connection_open(db, kKey1, kVerifyFlags);
    ASSERT_TRUE(c);
    EXPECT_EQ(rows(*c, "PRAGMA user_version"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows(*c, "SELECT count(*) FROM pragma_table_info('executions') WHERE name = 'closed_by_stop'"),
              std::vector<std::string>{"0"});
  }
  EXPECT_TRUE(copies_in(t.path()).empty());
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  auto copies = copies_in(t.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].filename().string().find(".pre-v4-"), std::string::npos);
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(schema_dump(c), golden());
    return 0;
  });
}

// Starts cut short before their first step commits: the copy the first
// one made stands while the database still holds what it holds; a write
// since (an older program run in between) or a copy that no longer reads
// as that database gets a copy of its own.
TEST(Migrations, AnInterruptedStartKeepsTheCopyOfTheSameData) {
  struct Case {
    const char* name;
    const char* between;  // SQL run on the database between the starts, or none
    bool damage_copy;
    std::size_t copies;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, false, 1},
      {"a trade written since", "UPDATE trades SET outcome = 'loss'", false, 2},
      {"a settings row since", "INSERT INTO settings (key, value) VALUES ('x', '1')", false, 2},
      {"the copy cut down", nullptr, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto db = t / "kavro.db";
    make_old(db, 4);
    set_failing_migration_for_test(5);
    ASSERT_FALSE(pool_open(db, kKey1, 1));
    auto first = copies_in(t.path());
    ASSERT_EQ(first.size(), 1u);
    // An earlier stamp, so a copy made now cannot take the same name.
    const auto kept = t / "kavro.db.pre-v4-20200101-000000.bak";
    std::filesystem::rename(first[0], kept);
    if (c.between != nullptr) {
      auto w = connection_open(db, kKey1, kCopyTargetFlags);
      ASSERT_TRUE(w) << w.error().display();
      ASSERT_TRUE(w->execute_batch(c.between));
    }
    if (c.damage_copy) std::filesystem::resize_file(kept, std::filesystem::file_size(kept) / 2);
    ASSERT_FALSE(pool_open(db, kKey1, 1));
    set_failing_migration_for_test(0);
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    auto copies = copies_in(t.path());
    EXPECT_EQ(copies.size(), c.copies);
    for (const auto& p : copies) EXPECT_TRUE(copy_name_matches(p.filename().string(), 4)) << p;
    // The newest copy holds the database as it was before the steps.
    std::sort(copies.begin(), copies.end());
    auto copy = connection_open(copies.back(), kKey1, kVerifyFlags);
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_EQ(rows(*copy, "PRAGMA user_version"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows(*copy, "SELECT outcome FROM trades"),
              std::vector<std::string>{c.between != nullptr && std::string_view(c.between).starts_with("UPDATE")
                                           ? "loss"
                                           : "win"});
  }
}

// Accounts whose trades converted a cost through the rates (estimated, or
// left out for want of one) are rebuilt once at the next start; an account
// whose costs were in its own currency, or exact through the trade's price,
// is not, and a mark already there grows.
TEST(Migrations, TradesWithConvertedCostsMarkTheirAccountsDue) {
  for (const std::int64_t from : {13, 17}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TempDir t;
    auto db = t / "kavro.db";
    make_old_with(db, from,
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) SELECT "
        "'00000000-0000-0000-0000-00000000000' || column1, column1, 'binance', 'api', 'live', 'USD', 1 FROM "
        "(VALUES ('2'), ('3'), ('4'), ('5'));"
        "INSERT INTO trades(key, account_id, instrument_id, symbol, market, asset_class, direction, status, open_time, "
        "close_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, "
        "pnl_currency, outcome, method, quality, fill_count, quality_notes) SELECT 'k' || column1, "
        "'00000000-0000-0000-0000-00000000000' || column1, 1, 'BTCUSDT', 'spot', 'crypto', 'long', 'closed', 1, 2, "
        "'1', '1', '1', '100', '1', '0', '0', '0', '0', 'USD', 'win', 'fifo', 'complete', 2, column2 FROM (VALUES "
        "('2', '[\"Costo in EUR convertito in USD con prezzo storico del 2024-03-01 (stima)\"]'), "
        "('3', '[\"Costo in BNB non convertibile in GBP: escluso dal totale\"]'), "
        "('4', '[\"Prezzo di uscita stimato\"]'), ('5', '[]'));"
        "INSERT INTO rebuild_due (account_id, mark) VALUES ('00000000-0000-0000-0000-000000000003', 2)");
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), mark FROM rebuild_due ORDER BY account_id"),
                (std::vector<std::string>{"2\t1", "3\t3"}));
      return 0;
    });
  }
}

// Two statements of one account imported before the links, whose
// snapshots the links step gave to both: each snapshot goes to the
// statement whose rows end latest at or before its report time; two
// statements ending alike, whose report time nothing stored tells, keep
// both, neither certain; one no statement's rows can end before stays
// with each, not certain. Undoing the newer statement then leaves the
// older one's balance, never its own.
TEST(Migrations, SnapshotsSharedByTwoStatementsGoToTheOneThatReportedThem) {
  // Account c: statement h3 (batches 4 and 6, rows to 30) reported 3 at
  // 35; h4 (batch 5, rows to 60, one of them held from h3) reported 4 at
  // 70. Account g: h10 and h11 end alike (30) and reported 11 at 40 and 12
  // at 50. Account h: snapshot 13 lies before every statement's rows.
  const std::string before =
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) SELECT "
      "'00000000-0000-0000-0000-00000000000' || column1, column1, 'metatrader4', 'file', 'live', 'USD', 1 FROM "
      "(VALUES ('c'), ('g'), ('h'));"
      "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at) SELECT column1, "
      "'00000000-0000-0000-0000-00000000000' || column2, 'mt4-statement', 'f', column3, column1 FROM (VALUES "
      "(4, 'c', 'h3'), (5, 'c', 'h4'), (6, 'c', 'h3'), (20, 'g', 'h10'), (21, 'g', 'h11'), (30, 'h', 'h12'), "
      "(31, 'h', 'h13'));"
      "INSERT INTO executions (id, account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
      "time, source, quality, created_at, import_batch_id) SELECT column1, "
      "'00000000-0000-0000-0000-00000000000' || column2, 1, 'import', column1, 'buy', 'both', '1', '1', column3, "
      "'file_import', 'complete', 1, column4 FROM (VALUES (100, 'c', 10, 4), (101, 'c', 30, 4), (102, 'c', 60, 5), "
      "(103, 'g', 30, 20), (104, 'h', 30, 30), (105, 'h', 60, 31));"
      "INSERT INTO import_batch_holds (kind, row_id, batch_id) VALUES ('e', 101, 5), ('e', 100, 6), ('e', 101, 6), "
      "('e', 103, 21);"
      "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, source, quality) SELECT "
      "column1, '00000000-0000-0000-0000-00000000000' || column2, column3, 'USD', column4, column4, "
      "'official_report', 'complete' FROM (VALUES (3, 'c', 35, '10813.26'), (4, 'c', 70, '11111.11'), "
      "(11, 'g', 40, '1'), (12, 'g', 50, '2'), (13, 'h', 5, '3'));";
  // What the links step left in a folder past it: every snapshot to every
  // statement batch of its account.
  const std::string fanned_out =
      "INSERT INTO import_batch_snapshots (batch_id, snapshot_id) SELECT b.id, s.id FROM import_batches b "
      "JOIN equity_snapshots s ON s.account_id = b.account_id;";
  for (const std::int64_t from : {13, 17}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    TempDir t;
    auto db = t / "kavro.db";
    make_old_with(db, from, (before + (from == 17 ? fanned_out : std::string())).c_str());
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      EXPECT_EQ(rows(c, "SELECT batch_id, snapshot_id, certain FROM import_batch_snapshots "
                        "ORDER BY batch_id, snapshot_id"),
                (std::vector<std::string>{"4\t3\t1", "5\t4\t1", "6\t3\t1", "20\t11\t0", "20\t12\t0",
                                          "21\t11\t0", "21\t12\t0", "30\t13\t0", "31\t13\t0"}));
      const auto balances = [&] {
        return rows(c, "SELECT group_concat(balance, ',') FROM (SELECT balance FROM equity_snapshots "
                       "WHERE account_id = '00000000-0000-0000-0000-00000000000c' ORDER BY time)");
      };
      EXPECT_TRUE(delete_import_batch(c, 5));
      EXPECT_EQ(balances(), std::vector<std::string>{"10813.26"});
      EXPECT_TRUE(delete_import_batch(c, 6));
      EXPECT_EQ(balances(), std::vector<std::string>{"10813.26"});
      EXPECT_TRUE(delete_import_batch(c, 31));
      EXPECT_EQ(rows(c, "SELECT count(*) FROM equity_snapshots WHERE id = 13"), std::vector<std::string>{"0"});
      // Either of g's statements undone: neither balance stays as its latest.
      EXPECT_TRUE(delete_import_batch(c, 20));
      EXPECT_EQ(rows(c, "SELECT count(*) FROM equity_snapshots WHERE id IN (11, 12)"), std::vector<std::string>{"0"});
      EXPECT_EQ(rows(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
      return 0;
    });
  }
}

namespace {
// Writes an empty file (a stand-in for an older copy or a file of the user's).
void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

// An update keeps the copies made before the two newest updates, its own
// included; older copies go; files that only look alike, a folder named as
// a copy and copies of another database stay. A failed update removes
// nothing.
TEST(Migrations, AnUpdateKeepsTheCopiesOfTheTwoNewestUpdates) {
  TempDir t;
  auto db = t / "kavro.db";
  make_old(db, 14);
  const std::vector<std::string> users = {"kavro.db.pre-v13-mine.bak", "kavro.db.pre-v9-20190101-000000.bak.keep",
                                          "notes.txt", "other.db.pre-v3-20180101-000000.bak",
                                          "kavro.db.pre-vx-20180101-000000.bak"};
  for (const auto& n : users) touch(t / n);
  std::filesystem::create_directory(t / "kavro.db.pre-v2-20170101-000000.bak");
  touch(t / "kavro.db.pre-v11-20200101-000000.bak");
  touch(t / "kavro.db.pre-v12-20210101-000000.bak");
  touch(t / "kavro.db.pre-v13-20220101-000000.bak");
  set_failing_migration_for_test(15);
  ASSERT_FALSE(pool_open(db, kKey1, 1));
  set_failing_migration_for_test(0);
  auto failed = names_in(t.path());
  EXPECT_EQ(std::count_if(failed.begin(), failed.end(), [](const std::string& n) { return copy_name_matches(n, 14); }),
            1);
  EXPECT_TRUE(std::filesystem::exists(t / "kavro.db.pre-v11-20200101-000000.bak")) << "a failed update removes nothing";

  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  auto after = names_in(t.path());
  std::vector<std::string> copies;
  for (const auto& n : after) {
    if (std::filesystem::is_regular_file(t / n) && n.find(".pre-v") != std::string::npos && n.ends_with(".bak") &&
        n.starts_with("kavro.db.") && n != "kavro.db.pre-v13-mine.bak" && n != "kavro.db.pre-vx-20180101-000000.bak") {
      copies.push_back(n);
    }
  }
  ASSERT_EQ(copies.size(), 2U) << ::testing::PrintToString(after);
  EXPECT_EQ(copies[0], "kavro.db.pre-v13-20220101-000000.bak");
  EXPECT_TRUE(copy_name_matches(copies[1], 14)) << copies[1];
  for (const auto& n : users) EXPECT_TRUE(std::filesystem::exists(t / n)) << n;
  EXPECT_TRUE(std::filesystem::is_directory(t / "kavro.db.pre-v2-20170101-000000.bak"));
  pool->with_reader([&](Connection& c) {
    EXPECT_EQ(rows(c, "SELECT count(*) FROM settings"), std::vector<std::string>{"0"});
    return 0;
  });
}

// The copy an update makes is always one of the two kept, whatever stamps
// the earlier copies carry (a clock once set ahead): it holds the data as it
// was before this update. A copy removed takes its "-wal" and "-shm" with it,
// and such files left without their copy by an earlier removal go too; a
// companion whose copy's name holds a folder, a link as companion, and
// names that only look alike stay.
TEST(Migrations, AnUpdateKeepsItsOwnCopyAndLeavesNoCompanionBehind) {
  struct Case {
    const char* what;
    std::vector<std::string> copies;      // earlier copies, each a regular file
    std::vector<std::string> companions;  // "-wal"/"-shm" files, their copy present or not
    std::string newest_other;             // the earlier copy kept beside the update's own
  };
  const std::vector<Case> cases = {
      {"two copies stamped in the future",
       {"kavro.db.pre-v12-20990101-000000.bak", "kavro.db.pre-v13-20980101-000000.bak"},
       {"kavro.db.pre-v13-20980101-000000.bak-wal"},
       "kavro.db.pre-v12-20990101-000000.bak"},
      {"one copy in the future, an old one beside its companions",
       {"kavro.db.pre-v11-20200101-000000.bak", "kavro.db.pre-v13-20990101-000000.bak"},
       {"kavro.db.pre-v11-20200101-000000.bak-wal", "kavro.db.pre-v11-20200101-000000.bak-shm",
        "kavro.db.pre-v13-20990101-000000.bak-wal"},
       "kavro.db.pre-v13-20990101-000000.bak"},
      {"older copies in the past, companions whose copy is gone",
       {"kavro.db.pre-v11-20200101-000000.bak", "kavro.db.pre-v12-20210101-000000.bak",
        "kavro.db.pre-v13-20220101-000000.bak"},
       {"kavro.db.pre-v11-20200101-000000.bak-wal", "kavro.db.pre-v9-20190101-000000.bak-wal",
        "kavro.db.pre-v9-20190101-000000.bak-shm", "kavro.db.pre-v13-20220101-000000.bak-shm"},
       "kavro.db.pre-v13-20220101-000000.bak"},
  };
  // The trader's, whatever their names look like.
  const std::vector<std::string> users = {"kavro.db.pre-v9-mine.bak-wal", "kavro.db.pre-v9-20190101-000000.bak-wal.txt",
                                          "other.db.pre-v3-20180101-000000.bak-wal", "notes.txt"};
  const std::string folder_copy = "kavro.db.pre-v8-20180101-000000.bak";  // a folder
  const std::string linked_companion = "kavro.db.pre-v7-20170101-000000.bak-shm";
  const auto is_copy = [](const std::string& n) {
    if (!n.starts_with("kavro.db.pre-v") || !n.ends_with(".bak")) return false;
    const auto dash = n.find('-', 14);
    return dash != std::string::npos && n.size() == dash + 1 + 15 + 4;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto db = t / "kavro.db";
    make_old(db, 14);
    for (const auto& n : c.copies) touch(t / n);
    for (const auto& n : c.companions) touch(t / n);
    for (const auto& n : users) touch(t / n);
    std::filesystem::create_directory(t / folder_copy);
    touch(t / (folder_copy + "-wal"));
    std::filesystem::create_symlink(t / "notes.txt", t / linked_companion);

    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    const auto after = names_in(t.path());
    std::vector<std::string> copies;
    for (const auto& n : after) {
      if (is_copy(n) && std::filesystem::is_regular_file(std::filesystem::symlink_status(t / n))) copies.push_back(n);
    }
    ASSERT_EQ(copies.size(), 2U) << ::testing::PrintToString(after);
    const auto own = std::find_if(copies.begin(), copies.end(), [](const auto& n) { return copy_name_matches(n, 14); });
    ASSERT_NE(own, copies.end()) << "the update's own copy is gone: " << ::testing::PrintToString(after);
    {
      auto copy = connection_open(t / *own, kKey1, kVerifyFlags);
      ASSERT_TRUE(copy) << copy.error().display();
      EXPECT_EQ(rows(*copy, "PRAGMA user_version"), std::vector<std::string>{"14"});
      EXPECT_EQ(rows(*copy, "SELECT count(*) FROM trades"), std::vector<std::string>{"1"});
    }
    EXPECT_NE(std::find(copies.begin(), copies.end(), c.newest_other), copies.end())
        << ::testing::PrintToString(after);
    // Every companion left has its copy beside it (or is one of the trader's).
    for (const auto& n : after) {
      for (const std::string suffix : {"-wal", "-shm"}) {
        if (!n.ends_with(suffix)) continue;
        const std::string base = n.substr(0, n.size() - suffix.size());
        if (!is_copy(base) || base == folder_copy || n == linked_companion) continue;
        EXPECT_NE(std::find(copies.begin(), copies.end(), base), copies.end()) << n << " outlived its copy";
      }
    }
    for (const auto& n : c.companions) {
      const std::string base = n.substr(0, n.size() - 4);
      if (std::find(copies.begin(), copies.end(), base) != copies.end()) {
        EXPECT_TRUE(std::filesystem::exists(t / n)) << n << " went with its copy kept";
      }
    }
    for (const auto& n : users) EXPECT_TRUE(std::filesystem::is_regular_file(t / n)) << n;
    EXPECT_TRUE(std::filesystem::is_directory(t / folder_copy));
    EXPECT_TRUE(std::filesystem::is_regular_file(t / (folder_copy + "-wal")));
    EXPECT_TRUE(std::filesystem::is_symlink(t / linked_companion));
    EXPECT_TRUE(std::filesystem::is_regular_file(t / "notes.txt"));
  }
}

// A start stopped after some steps committed: the next one finishes the
// update under the copy the first made (the data from before the update),
// writes none of the half-updated data, and keeps to two copies after it.
// Stopped after the last step, before the older copies went: the next
// start removes them.
TEST(Migrations, AResumedUpdateWritesNoCopyOfItsOwn) {
  TempDir t;
  auto db = t / "kavro.db";
  make_old(db, 14);
  touch(t / "kavro.db.pre-v11-20200101-000000.bak");
  touch(t / "kavro.db.pre-v12-20210101-000000.bak");
  set_failing_migration_for_test(17);
  ASSERT_FALSE(pool_open(db, kKey1, 1));
  set_failing_migration_for_test(0);
  {
    auto c = connection_open(db, kKey1, kVerifyFlags);
    ASSERT_TRUE(c);
    EXPECT_EQ(rows(*c, "PRAGMA user_version"), std::vector<std::string>{"16"});
  }
  ASSERT_EQ(copies_in(t.path()).size(), 3U);
  std::vector<std::filesystem::path> copies;
  {
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    copies = copies_in(t.path());
    std::sort(copies.begin(), copies.end());
    ASSERT_EQ(copies.size(), 2U);
    EXPECT_EQ(copies[0].filename(), "kavro.db.pre-v12-20210101-000000.bak");
    EXPECT_TRUE(copy_name_matches(copies[1].filename().string(), 14)) << copies[1];
    auto copy = connection_open(copies[1], kKey1, kVerifyFlags);
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_EQ(rows(*copy, "PRAGMA user_version"), std::vector<std::string>{"14"});
    pool->with_reader([&](Connection& c) {
      EXPECT_EQ(rows(c, "SELECT count(*) FROM settings"), std::vector<std::string>{"0"});
      return 0;
    });
  }

  // The last step committed, the clean-up not done.
  touch(t / "kavro.db.pre-v10-20190101-000000.bak");
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("INSERT INTO settings (key, value) VALUES ('schema_update_running', '\"" +
                                 copies[1].filename().string() + "\"')"));
  }
  auto again = pool_open(db, kKey1, 1);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(copies_in(t.path()).size(), 2U);
  EXPECT_FALSE(std::filesystem::exists(t / "kavro.db.pre-v10-20190101-000000.bak"));
  again->with_reader([&](Connection& c) {
    EXPECT_EQ(rows(c, "SELECT count(*) FROM settings"), std::vector<std::string>{"0"});
    return 0;
  });
}

TEST(Migrations, NegativeVersionRunsEveryStepWithoutCopy) {
  TempDir t;
  auto db = t / "kavro.db";
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version = -3"));
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_TRUE(copies_in(t.path()).empty());
  EXPECT_EQ(pool->with_reader([](Connection& c) { return rows(c, "PRAGMA user_version"); }),
            std::vector<std::string>{std::to_string(SCHEMA_VERSION)});
}

TEST(Migrations, NewerSchemaIsRefusedUntouchedInWalAndDeleteMode) {
  TempDir t;
  auto wal_db = t / "wal.db";
  {
    auto pool = pool_open(wal_db, kKey1, 1);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->with_writer([](Connection& c) { return c.execute_batch("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION + 1)); }));
  }
  auto delete_db = t / "delete.db";
  {
    auto src = connection_open(wal_db, kKey1, kVerifyFlags);
    ASSERT_TRUE(src);
    ASSERT_TRUE(backup_copy_into(*src, delete_db, kKey1));
  }
  for (const auto& db : {wal_db, delete_db}) {
    SCOPED_TRACE(db.filename().string());
    auto before = read_bytes(db);
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, DbError::Kind::SchemaTooNew);
    EXPECT_EQ(pool.error().display(),
              "il database è stato creato da una versione più recente di Kavro (schema " + std::to_string(SCHEMA_VERSION + 1) +
                  ", supportato " + std::to_string(SCHEMA_VERSION) + ")");
    EXPECT_EQ(read_bytes(db), before);
    EXPECT_FALSE(std::filesystem::exists(db.native() + "-wal"));
  }
  EXPECT_TRUE(copies_in(t.path()).empty());
}

}  // namespace
}  // namespace kavro::db
