// The step that gives each account's imported open positions back to its
// latest statement, where an older statement imported after a newer one
// left its own on show.
#include <gtest/gtest.h>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

// 2024-03-05 12:30 and 2024-03-08 15:45 UTC: an earlier and a later statement.
constexpr const char* kSeed =
    "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
    "('00000000-0000-0000-0000-000000000001', 'a', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000002', 'b', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000003', 'c', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000004', 'd', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000005', 'e', 'metatrader4', 'file_import', 'personal', 'USD', 1);"
    "INSERT INTO instruments(id, provider, symbol, market, asset_class, display, updated_at) VALUES "
    "(1, 'metatrader4', 'usdjpy', 'forex', 'forex', 'USD/JPY', 1),"
    "(2, 'metatrader4', 'eurusd', 'forex', 'forex', 'EUR/USD', 1);"
    // a: the later statement (1) imported first, the earlier (2) after it,
    // whose positions are shown. b: neither has a report time kept; the
    // positions' own times tell (3 is later). c: the latest statement (6,
    // the same file as 5) already shown. d: as c, beside positions of a
    // sync's stream. e: positions of a batch that saved none, left alone.
    "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at, reported_from, "
    "reported_to) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'later.htm', 'h1', 10, 1709912700000, "
    "1709912700000),"
    "(2, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'earlier.htm', 'h2', 20, 1709641800000, "
    "1709641800000),"
    "(3, '00000000-0000-0000-0000-000000000002', 'mt5-report', 'later.html', 'h3', 10, NULL, NULL),"
    "(4, '00000000-0000-0000-0000-000000000002', 'mt5-report', 'earlier.html', 'h4', 20, NULL, NULL),"
    "(5, '00000000-0000-0000-0000-000000000003', 'mt4-statement', 'later.htm', 'h1', 10, 1709912700000, "
    "1709912700000),"
    "(6, '00000000-0000-0000-0000-000000000003', 'mt4-statement', 'later.htm', 'h1', 20, 1709912700000, "
    "1709912700000),"
    "(7, '00000000-0000-0000-0000-000000000004', 'mt4-statement', 'earlier.htm', 'h2', 10, 1709641800000, "
    "1709641800000),"
    "(8, '00000000-0000-0000-0000-000000000004', 'mt4-statement', 'later.htm', 'h1', 20, 1709912700000, "
    "1709912700000);"
    "INSERT INTO import_batch_positions (batch_id, account_id, stream, instrument_id, position_external_id, "
    "direction, qty, entry_price, mark_price, unrealized_pnl, updated_at, source) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report'),"
    "(1, '00000000-0000-0000-0000-000000000001', 'import', 2, '1011', 'short', '0.3', '1.06', '1.089', NULL, "
    "1709912700000, 'official_report'),"
    "(2, '00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709641800000, 'official_report'),"
    "(3, '00000000-0000-0000-0000-000000000002', 'import', 2, '30001', 'long', '1', '1.08', '1.09', '100', "
    "1709912700000, 'official_report'),"
    "(4, '00000000-0000-0000-0000-000000000002', 'import', 2, '30001', 'long', '1', '1.08', '1.085', '50', "
    "1709641800000, 'official_report'),"
    "(5, '00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report'),"
    "(6, '00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report'),"
    "(7, '00000000-0000-0000-0000-000000000004', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709641800000, 'official_report'),"
    "(8, '00000000-0000-0000-0000-000000000004', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report');"
    "INSERT INTO open_positions (id, account_id, stream, instrument_id, position_external_id, direction, qty, "
    "entry_price, mark_price, unrealized_pnl, updated_at, source) VALUES "
    "(11, '00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709641800000, 'official_report'),"
    "(12, '00000000-0000-0000-0000-000000000002', 'import', 2, '30001', 'long', '1', '1.08', '1.085', '50', "
    "1709641800000, 'official_report'),"
    "(13, '00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report'),"
    "(14, '00000000-0000-0000-0000-000000000004', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709912700000, 'official_report'),"
    "(15, '00000000-0000-0000-0000-000000000004', 'positions', 2, '9', 'short', '2', '1.1', '1.2', '-3', 5, "
    "'broker'),"
    "(16, '00000000-0000-0000-0000-000000000005', 'import', 2, '77', 'long', '1', '1.1', '1.1', '0', 5, "
    "'official_report');";

// Builds a database at step 20, fills it with rows as they stood then, lets opening the pool bring
// it up to date, and reads back what is shown. Import order and report order are set against each
// other on purpose: for account a, batch 1 has created_at 10 but reports 1709912700000, while
// batch 2 has created_at 20 and reports 1709641800000. A choice by import time would keep the mark
// price 150.5; a choice by report time gives 151.2.
TEST(Migrations, ImportedPositionsAreThoseOfTheLatestStatement) {
  // Declared before the pool, so it is destroyed after it: the directory object outlives every
  // connection to the file inside it.
  TempDir t;
  const auto db = t / "kavro.db";
  {
    // This connection belongs to the inner block and is gone before the pool opens the same file
    // with the same key.
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    // SQLite records WAL mode in the database file itself, so the setting outlasts this connection
    // and the pool finds it in place.
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
    // The stop at 20 is what makes the test mean something: rows seeded after the step under test
    // had run would never pass through it. The seed also fixes how far back this number can go,
    // since it names columns such as reported_from and reported_to, which the schema must already
    // have.
    ASSERT_TRUE(migrate_to(*c, 20));
    // The shown positions are seeded with fixed ids 11 to 16, so a row the step writes anew can be
    // told from one it left alone. Row 16 stays in the table, which keeps the ids of new rows
    // above it.
    auto r = c->execute_batch(kSeed);
    ASSERT_TRUE(r) << r.error().display();
  }
  // No other call here moves the schema on, so the steps after 20 run as part of this open. The
  // checks below depend on it having finished.
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  // Account a gains a second row, because the later statement is taken whole: ticket 1011 was not
  // on show before, and its missing profit must arrive as NULL, not as 0. Account b has no
  // reported times, so 1709912700000 against 1709641800000 in the positions' updated_at decides
  // for batch 3. Row 15 is on another stream and row 16 has no saved batch behind it, so both must
  // come through unchanged, with their updated_at of 5.
  pool->with_writer([&](Connection& c) {
    // Ids show which rows stayed: a and b get new rows, c, d and e keep theirs.
    EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), stream, position_external_id, mark_price, unrealized_pnl, "
                      "updated_at, id > 16 FROM open_positions ORDER BY account_id, stream, id"),
              (std::vector<std::string>{"1\timport\t1010\t151.2\t158.73\t1709912700000\t1",
                                        "1\timport\t1011\t1.089\tNULL\t1709912700000\t1",
                                        "2\timport\t30001\t1.09\t100\t1709912700000\t1",
                                        "3\timport\t1010\t151.2\t158.73\t1709912700000\t0",
                                        "4\timport\t1010\t151.2\t158.73\t1709912700000\t0",
                                        "4\tpositions\t9\t1.2\t-3\t5\t0",
                                        "5\timport\t77\t1.1\t0\t5\t0"}));
    // The saved copies stay as they were.
    EXPECT_EQ(rows(c, "SELECT count(*) FROM import_batch_positions"), std::vector<std::string>{"9"});
    // The value is not used by the test. Because the lambda returns an int, the checks inside it
    // are EXPECT_ ones: a failing ASSERT_ does a bare return, which would not compile here.
    return 0;
  });
}

}  // namespace
}  // namespace kavro::db
