// The step after which what a statement teaches follows its own rows: a word
// that nothing is open read from figures alone stands only beside trades
// that agree, an undated statement stands as of its latest row, and a
// stand-in size left by an exit without its entry is read again.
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

// Accounts:
//  1: an MT4 statement of 12 March (batch 2) without an Open Trades section,
//     floating P/L 0.00, after the 5 March one (batch 1) listing ticket 1010,
//     which the later one's rows close on 8 March: nothing open;
//  2: an MT5 terminal report of 30 April (batch 4) whose floating P/L of zero
//     an earlier version took for nothing open, while its deals leave GBPUSD
//     open, after the 26 April report (batch 3) listing that position: the
//     position stays;
//  3: an MT4 statement whose date was not read (batch 6: its positions as
//     of its import, 2026) beside the dated 12 March one (batch 5) with
//     ticket 1010: the dated one is the latest;
//  4: an exit whose entry lies before the files on an instrument of the
//     account's own left at the stand-in size: due for a rebuild;
//  5: as 4, on a complete trade: not due.
constexpr const char* kSeed =
    "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
    "('00000000-0000-0000-0000-000000000001', 'a', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000002', 'b', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000003', 'c', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000004', 'd', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
    "('00000000-0000-0000-0000-000000000005', 'e', 'metatrader5', 'file_import', 'personal', 'USD', 1);"
    "INSERT INTO instruments(id, provider, symbol, market, asset_class, display, updated_at, namespace, "
    "contract_size, description) VALUES "
    "(1, 'metatrader4', 'USDJPY', 'forex', 'forex', 'USD/JPY', 1, '', '1', NULL),"
    "(2, 'metatrader5', 'GBPUSD', 'forex', 'forex', 'GBP/USD', 1, '', '1', NULL),"
    "(3, 'metatrader5', 'EURUSD', 'forex', 'forex', 'EUR/USD', 1, '00000000-0000-0000-0000-000000000004', '1', "
    "'Specifiche non presenti nel report (dimensione contratto sconosciuta)'),"
    "(4, 'metatrader5', 'EURUSD', 'forex', 'forex', 'EUR/USD', 1, '00000000-0000-0000-0000-000000000005', '1', "
    "'Specifiche non presenti nel report (dimensione contratto sconosciuta)');"
    "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at, reported_from, "
    "reported_to) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'march5.htm', 'h1', 10, 1709649000000, "
    "1709649000000),"
    "(2, '00000000-0000-0000-0000-000000000001', 'mt4-statement', 'march12.htm', 'h2', 20, 1710259200000, "
    "1710259200000),"
    "(3, '00000000-0000-0000-0000-000000000002', 'mt5-report', 'april26.html', 'h3', 10, 1714150000000, "
    "1714150000000),"
    "(4, '00000000-0000-0000-0000-000000000002', 'mt5-report', 'april30.html', 'h4', 20, 1714500300000, "
    "1714500300000),"
    "(5, '00000000-0000-0000-0000-000000000003', 'mt4-statement', 'march12.htm', 'h2', 10, 1710259200000, "
    "1710259200000),"
    "(6, '00000000-0000-0000-0000-000000000003', 'mt4-statement', 'undated.htm', 'h5', 20, NULL, NULL);"
    "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, margin_used, unrealized_pnl, "
    "source, quality) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 1710259200000, 'USD', '11215.21', '11215.21', '0', '0.00', "
    "'official_report', 'complete'),"
    "(2, '00000000-0000-0000-0000-000000000002', 1714500300000, 'USD', '5319.75', '5319.75', '0', '0.00', "
    "'official_report', 'complete');"
    "INSERT INTO import_batch_snapshots (batch_id, snapshot_id, certain, currency, balance, equity, margin_used, "
    "unrealized_pnl, quality) VALUES "
    "(2, 1, 1, 'USD', '11215.21', '11215.21', '0', '0.00', 'complete'),"
    "(4, 2, 1, 'USD', '5319.75', '5319.75', '0', '0.00', 'complete');"
    "INSERT INTO import_batch_nothing_open (batch_id, account_id, stream, as_of) VALUES "
    "(4, '00000000-0000-0000-0000-000000000002', 'import', 1714500300000);"
    "INSERT INTO import_batch_positions (batch_id, account_id, stream, instrument_id, position_external_id, "
    "direction, qty, entry_price, mark_price, unrealized_pnl, opened_at, updated_at, source) VALUES "
    "(1, '00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709280000000, 1709649000000, 'official_report'),"
    "(3, '00000000-0000-0000-0000-000000000002', 'import', 2, '30009', 'long', '0.3', '1.25', '1.251', '30', "
    "1714130000000, 1714150000000, 'official_report'),"
    "(5, '00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '151.2', '158.73', "
    "1709280000000, 1710259200000, 'official_report'),"
    "(6, '00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709280000000, 1798000000000, 'official_report');"
    // The undated statement's rows end on 5 March 10:00 UTC.
    "INSERT INTO executions (id, account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
    "time, source, quality, import_batch_id, created_at) VALUES "
    "(1, '00000000-0000-0000-0000-000000000003', 1, 'orders', '1010:in', 'buy', 'long', '0.2', '150', "
    "1709280000000, 'official_report', 'complete', 5, 1),"
    "(2, '00000000-0000-0000-0000-000000000003', 1, 'orders', '1004:out', 'sell', 'long', '0.1', '151', "
    "1709632800000, 'official_report', 'complete', 6, 1);"
    "INSERT INTO import_batch_holds (kind, row_id, batch_id) VALUES ('e', 1, 6);"
    // Shown as the earlier version left them: a's 1010, none for b, c's
    // undated statement's.
    "INSERT INTO open_positions (account_id, stream, instrument_id, position_external_id, direction, qty, "
    "entry_price, mark_price, unrealized_pnl, opened_at, updated_at, source) VALUES "
    "('00000000-0000-0000-0000-000000000001', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709280000000, 1709649000000, 'official_report'),"
    "('00000000-0000-0000-0000-000000000003', 'import', 1, '1010', 'long', '0.2', '150', '150.5', '66.45', "
    "1709280000000, 1798000000000, 'official_report');"
    "INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, open_time, "
    "close_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, "
    "pnl_currency, reported_pnl, method, quality, fill_count) VALUES "
    "('t1', '00000000-0000-0000-0000-000000000001', 1, 'USDJPY', 'forex', 'forex', 'long', 'closed', "
    "1709280000000, 1709890000000, '0.2', '0.2', '0.2', '150', '1', '0', '0', '0', '0', 'USD', '100', "
    "'position_id', 'complete', 2),"
    "('t2', '00000000-0000-0000-0000-000000000002', 2, 'GBPUSD', 'forex', 'forex', 'long', 'open', "
    "1714130000000, NULL, '0.3', '0', '0.3', '1.25', '1', '0', '0', '0', '0', 'USD', NULL, "
    "'position_id', 'complete', 1),"
    "('t4', '00000000-0000-0000-0000-000000000004', 3, 'EURUSD', 'forex', 'forex', 'long', 'closed', "
    "1711900000000, 1711900000000, '0', '0.5', '0.5', '0', '1', '0', '0', '0', '0', 'USD', '150', "
    "'position_id', 'partial', 1),"
    "('t5', '00000000-0000-0000-0000-000000000005', 4, 'EURUSD', 'forex', 'forex', 'long', 'closed', "
    "1712000000000, 1712020000000, '0.5', '0.5', '0.5', '1.07412', '1', '0', '0', '0', '0', 'USD', '228', "
    "'position_id', 'complete', 2);";

std::vector<std::string> shown(Connection& c) {
  return rows(c, "SELECT substr(account_id, 36), position_external_id, mark_price, updated_at FROM open_positions "
                 "ORDER BY 1");
}

TEST(Migrations, StatementsFollowTheirOwnRows) {
  TempDir t;
  const auto db = t / "kavro.db";
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(migrate_to(*c, 24));
    auto r = c->execute_batch(kSeed);
    ASSERT_TRUE(r) << r.error().display();
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(rows(c, "SELECT batch_id, as_of, by_figures FROM import_batch_nothing_open ORDER BY batch_id"),
              (std::vector<std::string>{"2\t1710259200000\t1", "4\t1714500300000\t1"}));
    // a: nothing open; b: the listed GBPUSD, the trade still open; c: the
    // dated statement's 1010, the undated one now as of its latest row.
    EXPECT_EQ(shown(c), (std::vector<std::string>{"2\t30009\t1.251\t1714150000000", "3\t1010\t151.2\t1710259200000"}));
    EXPECT_EQ(rows(c, "SELECT updated_at FROM import_batch_positions WHERE batch_id = 6"),
              std::vector<std::string>{"1709632800000"});
    EXPECT_EQ(rows(c, "SELECT substr(account_id, 36) FROM rebuild_due ORDER BY 1"), std::vector<std::string>{"4"});

    // Once b's trade is closed before the later report, that report's word
    // holds: the rebuild's choice shows nothing.
    EXPECT_TRUE(c.execute("UPDATE trades SET status = 'closed', close_time = 1714300000000 WHERE key = 't2'"));
    const auto b = core::Uuid::parse("00000000-0000-0000-0000-000000000002");
    EXPECT_TRUE(b && import_batch_positions_follow_trades(c, *b));
    EXPECT_EQ(shown(c), (std::vector<std::string>{"3\t1010\t151.2\t1710259200000"}));
    // Undoing c's dated statement leaves the undated one's.
    EXPECT_TRUE(delete_import_batch(c, 5));
    EXPECT_EQ(shown(c), (std::vector<std::string>{"3\t1010\t150.5\t1709632800000"}));
    return 0;
  });
}

}  // namespace
}  // namespace kavro::db
