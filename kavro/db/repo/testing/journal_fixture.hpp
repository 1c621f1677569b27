// Fixture of the journal-side store tests (journal, day notes, field times,
// presets, prop rule sets, audit): a fresh encrypted database in a scratch
// folder opened through the pool, so the migrated schema is the real one,
// plus helpers to make trades and to make a statement fail on purpose.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db::testing {

inline constexpr std::array<std::uint8_t, 32> kJournalKey = {9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  11,
                                                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                             23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

inline core::Uuid journal_account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0xaaaabbbbccccddddULL, n); }

class JournalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-journal-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto pool = pool_open(dir_ / "kavro.db", kJournalKey, 1);
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    pool_.emplace(std::move(*pool));
    // One thread: the writer is used directly for the whole test.
    conn_ = pool_->with_writer([](Connection& c) { return &c; });
  }
  void TearDown() override {
    pool_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Connection& conn() { return *conn_; }

  core::Uuid add_account(std::uint64_t n) {
    const core::Uuid id = journal_account_id(n);
    Account a;
    a.id = id;
    a.name = "Account " + std::to_string(n);
    a.provider = core::ProviderId::Binance;
    a.connection = core::ConnectionMethod::ApiKey;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USD";
    a.status = core::SyncStatus::Idle;
    a.created_at = 1000;
    a.settings = core::json::Value::object();
    auto r = account_insert(conn(), a, std::nullopt);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return id;
  }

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

  std::int64_t count(std::string_view sql) {
    auto v = conn().query_row(sql, [](const Statement& s) { return s.col_i64(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(-1);
  }
  std::optional<std::string> text(std::string_view sql) {
    auto v = conn().query_row(sql, [](const Statement& s) { return s.col_opt_text(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(std::nullopt);
  }
  std::vector<std::string> texts(std::string_view sql) {
    auto v = conn().query_map(sql, [](const Statement& s) { return s.col_text(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(std::vector<std::string>{});
  }
  void exec(const std::string& sql) {
    auto r = conn().execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // Rows of every table a journal or day-note write touches.
  std::int64_t user_rows() {
    return count(
        "SELECT (SELECT count(*) FROM journal_entries) + (SELECT count(*) FROM trade_tags) + "
        "(SELECT count(*) FROM strategies) + (SELECT count(*) FROM journal_attachments) + "
        "(SELECT count(*) FROM day_notes) + (SELECT count(*) FROM day_note_attachments) + "
        "(SELECT count(*) FROM journal_field_times)");
  }

  std::filesystem::path dir_;
  std::optional<Pool> pool_;
  Connection* conn_ = nullptr;
};

}  // namespace kavro::db::testing
