// The step that keeps each statement file's own figures of the snapshots it
// reported, and gives a statement whose snapshot says nothing was open its
// place in the choice of the positions shown.
#include <gtest/gtest.h>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

// 2024-03-05 14:30 and 2024-03-12 16:00 UTC: an earlier statement with
// ticket 1010 open and a later one. Accounts:
//  1: the later says floating P/L 0 (imported first), the earlier's 1010 on show;
//  2: the later's floating P/L is not 0: nothing tells, 1010 stays;
//  3: a Flex statement whose last day's equity equals its cash (no floating
//     P&L stated), the earlier's position on show;
//  4: as 1, but the rebuilt trades still hold a trade open from before;
//  5: the statement saying nothing open is the earlier one: the later's
//     positions stay;
//  6: a statement and a corrected copy of the same time sharing a snapshot,
//     surely, the corrected one imported twice (batches 12 and 13, the
//     second one's id the highest); and one snapshot whose files nothing
//     told apart (not certain).
constexpr const char* kSeed =
    "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
    "('00000000-0000-0000-0000-000000000001', 'a', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000002', 'b', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000003', 'c', 'interactive_brokers', 'file_import', 'personal', 'EUR', 1),"
    "('00000000-0000-0000-0000-000000000004', 'd', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000005', 'e', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000006', 'f', 'metatrader4', 'file_import', 'personal', 'USD', 1);"
    "INSERT INTO instruments(id, provider, symbol, market, asset_class, display, updated_at) VALUES "
    "(1, 'metatrader4', 'USDJPY', 'forex', 'forex', 'USD/JPY', 1),"
    "(2, 'interactive_brokers', 'SAP', 'stock', 'stock', 'SAP', 1);"
    "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at, reported_from, "
    "reported_to) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'later.htm', 'h2', 10, 1710259200000, 1710259200000),"
    "(2, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'earlier.htm', 'h1', 20, 1709649000000, 1709649000000),"
    "(3, '00000000-0000-0000-0000-000000000002', 'mt4-statement', 'later.htm', 'h2', 10, 1710259200000, 1710259200000),"
    "(4, '00000000-0000-0000-0000-000000000002', 'mt4-statement', 'earlier.htm', 'h1', 20, 1709649000000, 1709649000000),"
    "(5, '00000000-0000-0000-0000-000000000003', 'ibkr-flex-xml', 'march.xml', 'h3', 10, 1709269200000, 1711943999999),"
    "(6, '00000000-0000-0000-0000-000000000003', 'ibkr-flex-xml', 'april.xml', 'h4', 20, 1711944000000, 1714535999999),"
    "(7, '00000000-0000-0000-0000-000000000004', 'mt4-statement', 'later.htm', 'h2', 10, 1710259200000, 1710259200000),"
    "(8, '00000000-0000-0000-0000-000000000004', 'mt4-statement', 'earlier.htm', 'h1', 20, 1709649000000, 1709649000000),"
    "(9, '00000000-0000-0000-0000-000000000005', 'mt4-statement', 'earlier.htm', 'h2', 10, 1709649000000, 1709649000000),"
    "(10, '00000000-0000-0000-0000-000000000005', 'mt4-statement', 'later.htm', 'h1', 20, 1710259200000, 1710259200000),"
    "(11, '00000000-0000-0000-0000-000000000006', 'mt4-statement', 'first.htm', 'h1', 10, 1709649000000, 1709649000000),"
    "(12, '00000000-0000-0000-0000-000000000006', 'mt4-statement', 'corrected.htm', 'h5', 20, 1709649000000, 1709649000000),"
    "(13, '00000000-0000-0000-0000-000000000006', 'mt4-statement', 'corrected.htm', 'h5', 5, 1709649000000, 1709649000000);"
    "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, margin_used, unrealized_pnl, "
    "source, quality) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 1710259200000, 'USD', '11215.21', '11215.21', '0', '0', 'official_report', 'complete'),"
    "(2, '00000000-0000-0000-0000-000000000001', 1709649000000, 'USD', '9987.5', '10052.35', '300', '64.85', 'official_report', 'complete'),"
    "(3, '00000000-0000-0000-0000-000000000002', 1710259200000, 'USD', '11111.11', '11175.96', '300', '64.85', 'official_report', 'complete'),"
    "(4, '00000000-0000-0000-0000-000000000003', 1711771199999, 'EUR', '9125', '10040', NULL, NULL, 'official_report', 'complete'),"
    "(5, '00000000-0000-0000-0000-000000000003', 1714449599999, 'EUR', '8605.75', '8610', NULL, NULL, 'official_report', 'complete'),"
    "(6, '00000000-0000-0000-0000-000000000003', 1714535999999, 'EUR', '8605.75', '8605.750', NULL, NULL, 'official_report', 'complete'),"
    "(7, '00000000-0000-0000-0000-000000000004', 1710259200000, 'USD', '11215.21', '11215.21', '0', '0.00', 'official_report', 'complete'),"
    "(8, '00000000-0000-0000-0000-000000000005', 1709649000000, 'USD', '9987.5', '9987.5', '0', '0', 'official_report', 'complete'),"
    "(9, '00000000-0000-0000-0000-000000000006', 1709649000000, 'USD', '9988.5', '10066.58', '300', '78.08', 'official_report', 'complete'),"
    "(10, '00000000-0000-0000-0000-000000000006', 1709000000000, 'USD', '9000', '9000', NULL, NULL, 'official_report', 'complete');"
    "INSERT INTO import_batch_snapshots (batch_id, snapshot_id, certain) VALUES "
    "(1, 1, 1), (2, 2, 1), (3, 3, 1), (5, 4, 1), (6, 5, 1), (6, 6, 1), (7, 7, 1), (9, 8, 1), (11, 9, 1), (12, 9, 1),"
    "(13, 9, 1),"
    "(11, 10, 0), (12, 10, 0);"
    "INSERT INTO import_batch_positions (batch_id, account_id, stream, instrument_id, position_external_id, "
    "direction, qty, entry_price, mark_price, unrealized_pnl, updated_at, source) VALUES "
    "(2, '00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "(4, '00000000-0000-0000-0000-000000000002', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "(5, '00000000-0000-0000-0000-000000000003', 'import', 2, NULL, 'long', '5', '180.25', '183', '13.75', "
    "1711943999999, 'official_report'),"
    "(8, '00000000-0000-0000-0000-000000000004', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "(10, '00000000-0000-0000-0000-000000000005', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1710259200000, 'official_report');"
    "INSERT INTO open_positions (account_id, stream, instrument_id, position_external_id, direction, qty, "
    "entry_price, mark_price, unrealized_pnl, updated_at, source) VALUES "
    "('00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "('00000000-0000-0000-0000-000000000002', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "('00000000-0000-0000-0000-000000000003', 'import', 2, NULL, 'long', '5', '180.25', '183', '13.75', "
    "1711943999999, 'official_report'),"
    "('00000000-0000-0000-0000-000000000004', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709649000000, 'official_report'),"
    "('00000000-0000-0000-0000-000000000005', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1710259200000, 'official_report');"
    "INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, open_time, "
    "entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, pnl_currency, "
    "method, quality, fill_count) VALUES "
    "('t1', '00000000-0000-0000-0000-000000000001', 1, 'USDJPY', 'forex', 'forex', 'long', 'closed', 1709629200000, "
    "'0.2', '0.2', '0.2', '150', '100000', '0', '0', '0', '0', 'USD', 'position_id', 'complete', 2),"
    "('t4', '00000000-0000-0000-0000-000000000004', 1, 'USDJPY', 'forex', 'forex', 'long', 'open', 1709629200000, "
    "'0.2', '0', '0.2', '150', '100000', '0', '0', '0', '0', 'USD', 'position_id', 'complete', 1);";

std::vector<std::string> shown(Connection& c) {
  return rows(c, "SELECT substr(account_id, 36), position_external_id, mark_price FROM open_positions ORDER BY 1");
}

TEST(Migrations, StatementsKeepTheirOwnFiguresAndTheirWordThatNothingIsOpen) {
  TempDir t;
  const auto db = t / "kavro.db";
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(migrate_to(*c, 22));
    auto r = c->execute_batch(kSeed);
    ASSERT_TRUE(r) << r.error().display();
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    // Said nothing open by their figures: a's, c's and d's later statements,
    // and e's earlier one; d's word stands against a trade still open, so it
    // counts for nothing while that trade is open.
    EXPECT_EQ(rows(c, "SELECT batch_id, substr(account_id, 36), stream, as_of, by_figures FROM "
                      "import_batch_nothing_open ORDER BY batch_id"),
              (std::vector<std::string>{"1\t1\timport\t1710259200000\t1", "6\t3\timport\t1714535999999\t1",
                                        "7\t4\timport\t1710259200000\t1", "9\t5\timport\t1709649000000\t1"}));
    // a and c show none; b and d keep 1010 (nothing tells, or a trade is
    // still open); e keeps its later statement's.
    EXPECT_EQ(shown(c), (std::vector<std::string>{"2\t1010\t150.5", "4\t1010\t150.5", "5\t1010\t151.2"}));
    // The newest surely linked batch keeps the stored figures; a snapshot
    // nothing told apart keeps none.
    EXPECT_EQ(rows(c, "SELECT batch_id, snapshot_id, coalesce(balance, '-'), coalesce(equity, '-') FROM "
                      "import_batch_snapshots WHERE batch_id IN (11, 12, 13) ORDER BY 1, 2"),
              (std::vector<std::string>{"11\t9\t-\t-", "11\t10\t-\t-", "12\t9\t9988.5\t10066.58", "12\t10\t-\t-",
                                        "13\t9\t9988.5\t10066.58"}));
    EXPECT_EQ(rows(c, "SELECT count(*) FROM import_batch_snapshots WHERE certain = 1 AND currency IS NULL"),
              std::vector<std::string>{"1"});
    // Undoing a's later statement brings the earlier one's trade back.
    // Undoing f's corrected copy leaves its figures: they overwrote the first
    // file's before its own were kept, and nothing gives those back; the
    // snapshot nothing told apart goes.
    EXPECT_TRUE(delete_import_batch(c, 1));
    EXPECT_EQ(shown(c), (std::vector<std::string>{"1\t1010\t150.5", "2\t1010\t150.5", "4\t1010\t150.5",
                                                  "5\t1010\t151.2"}));
    EXPECT_TRUE(delete_import_batch(c, 12));
    EXPECT_EQ(rows(c, "SELECT id, balance, equity FROM equity_snapshots WHERE account_id LIKE '%6' ORDER BY id"),
              std::vector<std::string>{"9\t9988.5\t10066.58"});
    return 0;
  });
}

}  // namespace
}  // namespace kavro::db
