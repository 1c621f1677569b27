// Fixture of the journal-side store tests (journal, day notes, field times,
// presets, prop rule sets, audit): the repository fixture plus helpers to
// make trades and to make a statement fail on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db::testing {

inline core::Uuid journal_account_id(std::uint64_t n) { return account_id(n); }

class JournalStoreTest : public RepoTest {
 protected:
  // A closed trade row with the given stable key (account 1, one instrument).
  void add_trade(std::string_view key) {
    if (count("SELECT count(*) FROM accounts") == 0) add_account(1);
    exec("INSERT OR IGNORE INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) "
         "VALUES (1, 'binance', 'BTCUSDT', 'spot', 'crypto', 'BTC/USDT', 0)");
    auto r = conn().execute(
        "INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, "
        "open_time, entry_qty, exit_qty, max_qty, avg_entry, contract_size, commission, funding, swap, other_fees, "
        "pnl_currency, method, quality, fill_count) VALUES (?1, ?2, 1, 'BTCUSDT', 'spot', 'crypto', 'long', "
        "'closed', 0, '1', '1', '1', '100', '1', '0', '0', '0', '0', 'USDT', 'fifo', 'complete', 2)",
        key, journal_account_id(1).to_string());
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // Makes every later insert into `table` fail, so the all-or-nothing writes
  // can be seen rolling back.
  void fail_inserts_into(std::string_view table) {
    exec("CREATE TEMP TRIGGER fail_" + std::string(table) + " BEFORE INSERT ON main." + std::string(table) +
         " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }

  std::vector<std::string> texts(std::string_view sql) {
    auto v = conn().query_map(sql, [](const Statement& s) { return s.col_text(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(std::vector<std::string>{});
  }

  // Rows of every table a journal or day-note write touches.
  std::int64_t user_rows() {
    return count(
        "SELECT (SELECT count(*) FROM journal_entries) + (SELECT count(*) FROM trade_tags) + "
        "(SELECT count(*) FROM strategies) + (SELECT count(*) FROM journal_attachments) + "
        "(SELECT count(*) FROM day_notes) + (SELECT count(*) FROM day_note_attachments) + "
        "(SELECT count(*) FROM journal_field_times)");
  }
};

}  // namespace kavro::db::testing
