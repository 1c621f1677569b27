// The step after which a contract size read from a statement's results is
// read again at every rebuild: accounts holding fills, trades or warnings on
// an instrument of their own with such a size are rebuilt once; such an
// instrument nothing of its account lies on any longer gets its stand-in back.
#include <gtest/gtest.h>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

// The step under test.
constexpr std::int64_t kStep = 23;

TEST(Migrations, SizesReadFromResultsAreReadAgainFromTheFillsLeft) {
  TempDir t;
  const auto db = t / "kavro.db";
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(migrate_to(*c, kStep - 1));
    // 1: GBPUSD read from results with fills, XAUUSD read from results
    // with nothing left on it; 2: a size read with nothing left, already
    // due; 3: trades left on a size read (their fills gone), already due;
    // 4: a stand-in and a real size; 5: fills on a shared instrument
    // carrying a size read.
    auto r = c->execute_batch(
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000001', 'a', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000002', 'b', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000003', 'c', 'metatrader4', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000004', 'd', 'metatrader5', 'file_import', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000005', 'e', 'binance', 'file_import', 'personal', 'USD', 1);"
        "INSERT INTO instruments(id, provider, namespace, symbol, market, asset_class, contract_size, display, "
        "description, updated_at) VALUES "
        "(1, 'metatrader5', '00000000-0000-0000-0000-000000000001', 'GBPUSD', 'forex', 'forex', '100000', 'GBPUSD', "
        "'Dimensione del contratto ricavata dal P&L del report', 1),"
        "(2, 'metatrader5', '00000000-0000-0000-0000-000000000001', 'XAUUSD', 'cfd', 'metals', '100', 'XAUUSD', "
        "'Dimensione del contratto ricavata dal P&L del report', 1),"
        "(3, 'metatrader5', '00000000-0000-0000-0000-000000000002', 'GBPUSD', 'forex', 'forex', '1000', 'GBPUSD', "
        "'Dimensione del contratto ricavata dal P&L del report', 1),"
        "(4, 'metatrader4', '00000000-0000-0000-0000-000000000003', 'EURUSD', 'forex', 'forex', '100000', 'EURUSD', "
        "'Dimensione del contratto ricavata dal P&L del report', 1),"
        "(5, 'metatrader5', '00000000-0000-0000-0000-000000000004', 'US30', 'cfd', 'other', '1', 'US30', "
        "'Specifiche non presenti nel report (dimensione contratto sconosciuta)', 1),"
        "(6, 'metatrader5', '00000000-0000-0000-0000-000000000004', 'EURUSD', 'forex', 'forex', '100000', 'EURUSD', "
        "NULL, 1),"
        "(7, 'binance', '', 'BTCUSDT', 'spot', 'crypto', '10', 'BTCUSDT', "
        "'Dimensione del contratto ricavata dal P&L del report', 1);"
        "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
        "time, source, quality, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000001', 1, 'import', '1', 'buy', 'both', '0.2', '1.2498', 1, "
        "'file_import', 'complete', 1),"
        "('00000000-0000-0000-0000-000000000004', 5, 'import', '1', 'buy', 'both', '1', '39000', 1, 'file_import', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000004', 6, 'import', '2', 'buy', 'both', '1', '1.08', 1, 'file_import', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000005', 7, 'import', '1', 'buy', 'both', '1', '90000', 1, 'file_import', "
        "'complete', 1);"
        "INSERT INTO trades(key, account_id, instrument_id, symbol, market, asset_class, direction, status, "
        "open_time, close_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, "
        "other_fees, pnl_currency, outcome, method, quality, fill_count) VALUES ('k3', "
        "'00000000-0000-0000-0000-000000000003', 4, 'EURUSD', 'forex', 'forex', 'long', 'closed', 1, 2, '1', '1', "
        "'1', '1.08', '100000', '0', '0', '0', '0', 'USD', 'win', 'fifo', 'complete', 2);"
        "INSERT INTO rebuild_due (account_id, mark) VALUES ('00000000-0000-0000-0000-000000000002', 2),"
        "('00000000-0000-0000-0000-000000000003', 1)");
    ASSERT_TRUE(r) << r.error().display();
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), mark FROM rebuild_due ORDER BY account_id"),
              (std::vector<std::string>{"1\t1", "2\t2", "3\t2"}));
    // The sizes still on fills or trades are the rebuild's to read again.
    EXPECT_EQ(rows(c, "SELECT id, contract_size, description FROM instruments ORDER BY id"),
              (std::vector<std::string>{
                  "1\t100000\tDimensione del contratto ricavata dal P&L del report",
                  "2\t1\tSpecifiche non presenti nel report (dimensione contratto sconosciuta)",
                  "3\t1\tSpecifiche non presenti nel report (dimensione contratto sconosciuta)",
                  "4\t100000\tDimensione del contratto ricavata dal P&L del report",
                  "5\t1\tSpecifiche non presenti nel report (dimensione contratto sconosciuta)",
                  "6\t100000\tNULL",
                  "7\t10\tDimensione del contratto ricavata dal P&L del report",
              }));
    return 0;
  });
}

}  // namespace
}  // namespace kavro::db
