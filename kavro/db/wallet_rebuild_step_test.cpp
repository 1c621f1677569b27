// The step that rebuilds once the accounts whose trades the separate
// margin wallets and the exact inverse averages change.
#include <gtest/gtest.h>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

// Builds a database at an earlier schema step, fills it, then opens it through the pool and reads
// which accounts are marked for a rebuild. The test makes no migrate call after the fill, so the
// later steps are left to pool_open.
TEST(Migrations, AccountsWithBothMarginWalletsOnOneSymbolOrInverseFillsAreDue) {
  TempDir t;
  const auto db = t / "kavro.db";
  {
    // The inner block closes this connection before the pool opens the same file with the same
    // key.
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c) << c.error().display();
    // WAL mode is recorded in the database file, so it still holds when the pool opens it.
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = WAL"));
    // Stopping at step 17 lets the rows go in as data that was there before the rebuild step ran.
    ASSERT_TRUE(migrate_to(*c, 17));
    // 1: cross and isolated ETHUSDT (instruments of either case); 2: cross
    // BTCUSDT beside isolated ETHUSDT; 3: cross only; 4: COIN-M fills;
    // 5: both wallets on one symbol, already due; 6: spot and USD-M only.
    auto r = c->execute_batch(
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000001', 'a', 'binance', 'api_key', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000002', 'b', 'binance', 'api_key', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000003', 'c', 'binance', 'api_key', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000004', 'd', 'binance', 'api_key', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000005', 'e', 'binance', 'api_key', 'personal', 'USD', 1),"
        "('00000000-0000-0000-0000-000000000006', 'f', 'binance', 'api_key', 'personal', 'USD', 1);"
        "INSERT INTO instruments(id, provider, symbol, market, asset_class, contract_size, inverse, display, "
        "updated_at) VALUES "
        "(1, 'binance', 'ETHUSDT', 'margin', 'crypto', '1', 0, 'ETH/USDT', 1),"
        "(2, 'binance', 'BTCUSDT', 'margin', 'crypto', '1', 0, 'BTC/USDT', 1),"
        "(3, 'binance', 'BTCUSD_PERP', 'perpetual', 'crypto', '100', 1, 'BTCUSD', 1),"
        "(4, 'binance', 'ethusdt', 'margin', 'crypto', '1', 0, 'ETH/USDT', 1),"
        "(5, 'binance', 'BTCUSDT', 'perpetual', 'crypto', '1', 0, 'BTCUSDT', 1),"
        "(6, 'binance', 'BTCUSDT', 'spot', 'crypto', '1', 0, 'BTC/USDT', 1);"
        "INSERT INTO executions (account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
        "time, source, quality, created_at) VALUES "
        "('00000000-0000-0000-0000-000000000001', 1, 'margin_isolated', '6101', 'buy', 'both', '1', '2950', 1, "
        "'api', 'complete', 1),"
        "('00000000-0000-0000-0000-000000000001', 4, 'margin', '6002', 'buy', 'both', '1', '2960', 2, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000002', 2, 'margin', '6001', 'buy', 'both', '1', '90000', 1, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000002', 1, 'margin_isolated', '6101', 'buy', 'both', '1', '2950', 2, "
        "'api', 'complete', 1),"
        "('00000000-0000-0000-0000-000000000003', 1, 'margin', '6002', 'buy', 'both', '1', '2960', 1, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000003', 1, 'margin', '6003', 'sell', 'both', '1', '3010', 2, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000004', 3, 'coinm', '5200001', 'sell', 'both', '2', '92000', 1, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000005', 1, 'margin_isolated', '6101', 'buy', 'both', '1', '2950', 1, "
        "'api', 'complete', 1),"
        "('00000000-0000-0000-0000-000000000005', 1, 'margin', '6002', 'buy', 'both', '1', '2960', 2, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000006', 5, 'usdm', '1', 'buy', 'both', '1', '90000', 1, 'api', "
        "'complete', 1),"
        "('00000000-0000-0000-0000-000000000006', 6, 'spot', '1', 'buy', 'both', '1', '90000', 1, 'api', "
        "'complete', 1);"
        "INSERT INTO rebuild_due (account_id, mark) VALUES ('00000000-0000-0000-0000-000000000005', 2)");
    ASSERT_TRUE(r) << r.error().display();
  }
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool) << pool.error().display();
  pool->with_writer([&](Connection& c) {
    // Position 36 is the last character of the id, so each row reads as account number, tab, mark.
    // Accounts 1 and 4 are new with mark 1, while account 5 goes from 2 to 3 because a mark
    // already there is raised, not reset. Comparing the whole list also proves that 2, 3 and 6 are
    // absent.
    EXPECT_EQ(rows(c, "SELECT substr(account_id, 36), mark FROM rebuild_due ORDER BY account_id"),
              (std::vector<std::string>{"1\t1", "4\t1", "5\t3"}));
    // The callback returns a value, which is why the check above is an EXPECT: a failing ASSERT
    // does a plain return, which doesn't compile in a lambda returning int.
    return 0;
  });
}

}  // namespace
}  // namespace kavro::db
