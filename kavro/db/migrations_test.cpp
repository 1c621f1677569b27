#include "kavro/db/migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavro/db/pool.hpp"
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
    EXPECT_EQ(rows(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), std::vector<std::string>{"47"});
    EXPECT_EQ(rows(c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              std::vector<std::string>{"40"});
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
  for (std::int64_t v = 1; v < SCHEMA_VERSION; ++v) {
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
