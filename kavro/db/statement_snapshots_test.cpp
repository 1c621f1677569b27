#include "kavro/db/statement_snapshots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::rows;
using testing::TempDir;

constexpr const char* kAccount = "00000000-0000-0000-0000-0000000000a1";

// A MetaTrader 4 account whose statements hold the same rows (a deposit on
// 1 March 09:00, a fill on 5 March 11:00, stored by batch 1 and held by
// batch 2), and a Flex account with a March and an April statement.
std::string accounts_and_rows(const char* importer) {
  const std::string a = kAccount;
  std::string sql =
      "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES ('" + a +
      "', 'a', 'metatrader4', 'file_import', 'personal', 'USD', 1);"
      "INSERT INTO instruments(id, provider, symbol, market, asset_class, display, updated_at) VALUES "
      "(1, 'metatrader4', 'EURUSD', 'cfd', 'forex', 'EURUSD', 1);";
  sql += "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, created_at) VALUES "
         "(1, '" + a + "', '" + importer + "', 'one', 'h1', 1), (2, '" + a + "', '" + importer + "', 'two', 'h2', 2);";
  return sql;
}

std::string fills(const std::vector<std::pair<std::int64_t, std::int64_t>>& stored) {
  std::string sql =
      "INSERT INTO executions (id, account_id, instrument_id, stream, external_id, side, position_side, qty, price, "
      "time, source, quality, created_at, import_batch_id) VALUES ";
  for (std::size_t i = 0; i < stored.size(); ++i) {
    sql += (i ? ", (" : "(") + std::to_string(100 + i) + ", '" + kAccount + "', 1, 'import', '" +
           std::to_string(100 + i) + "', 'buy', 'both', '1', '1', " + std::to_string(stored[i].first) +
           ", 'official_report', 'complete', 1, " + std::to_string(stored[i].second) + ")";
  }
  return sql + ";";
}

std::string snapshots(const std::vector<std::tuple<std::int64_t, std::int64_t, const char*>>& list) {
  std::string sql =
      "INSERT INTO equity_snapshots (id, account_id, time, currency, balance, equity, source, quality) VALUES ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [id, time, balance] = list[i];
    sql += std::string(i ? ", (" : "(") + std::to_string(id) + ", '" + kAccount + "', " + std::to_string(time) +
           ", 'USD', '" + balance + "', '" + balance + "', 'official_report', 'complete')";
  }
  return sql + ";";
}

// The open position a batch saved, reported at `time`.
std::string position(std::int64_t batch, std::int64_t time) {
  return "INSERT INTO import_batch_positions (batch_id, account_id, stream, instrument_id, direction, qty, "
         "updated_at, source) VALUES (" + std::to_string(batch) + ", '" + kAccount + "', 'import', 1, 'long', '1', " +
         std::to_string(time) + ", 'official_report');";
}

std::string links(const std::vector<std::pair<int, int>>& list) {
  std::string sql = "INSERT INTO import_batch_snapshots (batch_id, snapshot_id) VALUES ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    sql += (i ? ", (" : "(") + std::to_string(list[i].first) + ", " + std::to_string(list[i].second) + ")";
  }
  return sql + ";";
}

// 1 March 09:00 and 5 March 11:00 UTC: the statements' rows.
constexpr std::int64_t kDeposit = 1709283600000;
constexpr std::int64_t kRowsEnd = 1709636400000;
// The statements' report times: 5 March 14:30 and 8 March 17:45.
constexpr std::int64_t kMar5 = 1709649000000;
constexpr std::int64_t kMar8 = 1709919900000;

// Both files' rows: stored by batch 1, held by batch 2.
std::string same_rows() {
  return fills({{kDeposit, 1}, {kRowsEnd, 1}}) +
         "INSERT INTO import_batch_holds (kind, row_id, batch_id) VALUES ('e', 100, 2), ('e', 101, 2);";
}

// One statement saved twice (the bytes differ, the report is the same):
// one snapshot, 10813.26 at 5 March 14:30.
std::string one_statement_two_files(bool with_positions) {
  return accounts_and_rows("mt4-statement") + same_rows() + snapshots({{1, kMar5, "10813.26"}}) +
         (with_positions ? position(1, kMar5) + position(2, kMar5) : std::string());
}

// The 8 March statement imported first (batch 1, its snapshot 1), then the
// 5 March one (batch 2, snapshot 2); the same rows in both.
std::string two_statements_newer_first(bool with_positions) {
  return accounts_and_rows("mt4-statement") + same_rows() +
         snapshots({{1, kMar8, "11111.11"}, {2, kMar5, "10813.26"}}) +
         (with_positions ? position(1, kMar8) + position(2, kMar5) : std::string());
}

// The end of the days 27, 28, 29 and 31 March and 26, 29, 30 April (UTC).
constexpr std::int64_t kMar27 = 1711583999999;
constexpr std::int64_t kMar28 = 1711670399999;
constexpr std::int64_t kMar29 = 1711756799999;
constexpr std::int64_t kMar31 = 1711929599999;
constexpr std::int64_t kApr26 = 1714175999999;
constexpr std::int64_t kApr29 = 1714435199999;
constexpr std::int64_t kApr30 = 1714521599999;

// A Flex statement of March (batch 1: fills on 11 and 20 March, its
// position reported on 31 March) and one of April (batch 2: 3 and 24 April,
// 30 April), each with the net asset value of its last three days.
std::string two_flex_statements() {
  return accounts_and_rows("ibkr-flex-xml") +
         fills({{1710152100000, 1}, {1710948600000, 1}, {1712138400000, 2}, {1713970800000, 2}}) +
         snapshots({{11, kMar27, "9100"}, {12, kMar28, "9110"}, {13, kMar29, "9120.5"}, {14, kApr26, "8600"},
                    {15, kApr29, "8640"}, {16, kApr30, "8658.574"}}) +
         position(1, kMar31) + position(2, kApr30);
}

// The same two Flex statements holding the same rows (stored by batch 1,
// held by batch 2) and no positions: nothing but their periods, never
// kept, told their days apart.
std::string two_flex_statements_same_rows() {
  return accounts_and_rows("ibkr-flex-xml") + same_rows() +
         snapshots({{11, kMar27, "9100"}, {12, kMar28, "9110"}, {13, kMar29, "9120.5"}, {14, kApr26, "8600"},
                    {15, kApr29, "8640"}, {16, kApr30, "8658.574"}});
}

// Every snapshot of both Flex statements linked to both batches.
std::string all_to_all() {
  return links({{1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {1, 16}, {2, 11}, {2, 12}, {2, 13}, {2, 14}, {2, 15},
                {2, 16}});
}

// The report times or periods an import keeps now, kept with both batches.
std::string kept(std::int64_t from1, std::int64_t to1, std::int64_t from2, std::int64_t to2) {
  return "UPDATE import_batches SET reported_from = " + std::to_string(from1) + ", reported_to = " +
         std::to_string(to1) + " WHERE id = 1; UPDATE import_batches SET reported_from = " + std::to_string(from2) +
         ", reported_to = " + std::to_string(to2) + " WHERE id = 2;";
}

struct Case {
  const char* what;
  std::int64_t version;            // the version that left the folder
  std::string stored;              // what it had stored
  std::vector<std::string> links;  // batch, snapshot, certain after the update
  std::int64_t undone;             // then this batch is undone
  const char* latest;              // and the account's latest balance is ("" none)
};

void run_cases(const std::vector<Case>& cases);

TEST(StatementSnapshots, EachSnapshotGoesToTheFilesThatReportedIt) {
  const std::vector<Case> cases = {
      // One statement from two files: the links both imports made stay.
      {"a copy linked by both imports", 17, one_statement_two_files(false) + links({{1, 1}, {2, 1}}),
       {"1\t1\t1", "2\t1\t1"}, 1, "10813.26"},
      // The earlier relink kept only the older file's link: the copy's comes
      // back, from its positions' report time or, with no other snapshot its
      // rows can end at, from its rows.
      {"a copy the earlier relink left without its link, its positions tell", 19,
       one_statement_two_files(true) + links({{1, 1}}), {"1\t1\t1", "2\t1\t1"}, 1, "10813.26"},
      {"a copy the earlier relink left without its link, its rows tell", 19,
       one_statement_two_files(false) + links({{1, 1}}), {"1\t1\t1", "2\t1\t1"}, 1, "10813.26"},
      // Two statements ending alike, the newer imported first, before the
      // links: the report times their positions carry decide.
      {"two statements before the links, the newer undone", 13, two_statements_newer_first(true),
       {"1\t1\t1", "2\t2\t1"}, 1, "10813.26"},
      {"two statements before the links, the older undone", 13, two_statements_newer_first(true),
       {"1\t1\t1", "2\t2\t1"}, 2, "11111.11"},
      {"two statements given to each other by the earlier relink", 19,
       two_statements_newer_first(true) + links({{1, 2}, {2, 1}}), {"1\t1\t1", "2\t2\t1"}, 1, "10813.26"},
      // Nothing tells: each may be either's, and neither stays once one goes.
      {"two statements nothing tells apart, the newer undone", 13, two_statements_newer_first(false),
       {"1\t1\t0", "1\t2\t0", "2\t1\t0", "2\t2\t0"}, 1, ""},
      {"two statements nothing tells apart, the older undone", 13, two_statements_newer_first(false),
       {"1\t1\t0", "1\t2\t0", "2\t1\t0", "2\t2\t0"}, 2, ""},
      // Links each import made itself stay as they are.
      {"two statements linked by their imports", 19, two_statements_newer_first(false) + links({{1, 1}, {2, 2}}),
       {"1\t1\t1", "2\t2\t1"}, 1, "10813.26"},
      // Flex: the days each statement's rows and positions reach.
      {"two Flex statements before the links, the newer undone", 13, two_flex_statements(),
       {"1\t11\t1", "1\t12\t1", "1\t13\t1", "2\t14\t1", "2\t15\t1", "2\t16\t1"}, 2, "9120.5"},
      {"two Flex statements the links step gave every snapshot", 19,
       two_flex_statements() + links({{1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {1, 16}, {2, 11}, {2, 12},
                                      {2, 13}, {2, 14}, {2, 15}, {2, 16}}),
       {"1\t11\t1", "1\t12\t1", "1\t13\t1", "2\t14\t1", "2\t15\t1", "2\t16\t1"}, 2, "9120.5"},
      {"two Flex statements before the links, the older undone", 13, two_flex_statements(),
       {"1\t11\t1", "1\t12\t1", "1\t13\t1", "2\t14\t1", "2\t15\t1", "2\t16\t1"}, 1, "8658.574"},
  };
  run_cases(cases);
}

// Folders whose links nothing stored tells apart: the snapshots go to each
// file that may have reported them, not certain, so undoing either file
// never leaves its own balance as the account's latest. Links whose
// statements' report times or periods are kept, or that follow the order
// of the imports that made them, stay as they are.
TEST(StatementSnapshots, SnapshotsNothingTellsApartAreUndoneWithEitherFile) {
  const std::vector<std::string> mt_untold = {"1\t1\t0", "1\t2\t0", "2\t1\t0", "2\t2\t0"};
  std::vector<std::string> flex_untold;
  for (const int batch : {1, 2}) {
    for (const int snapshot : {11, 12, 13, 14, 15, 16}) {
      flex_untold.push_back(std::to_string(batch) + "\t" + std::to_string(snapshot) + "\t0");
    }
  }
  const std::vector<std::string> flex_own = {"1\t11\t1", "1\t12\t1", "1\t13\t1",
                                             "2\t14\t1", "2\t15\t1", "2\t16\t1"};
  constexpr std::int64_t kMar1 = 1709251200000;
  constexpr std::int64_t kApr1 = 1711929600000;
  const std::vector<Case> cases = {
      // The earlier relink gave the 8 March statement (imported first) the
      // 5 March snapshot and the other one its: nothing but that relink
      // linked them, and no positions tell their report times.
      {"two statements given to each other by the earlier relink, no positions, the newer undone", 19,
       two_statements_newer_first(false) + links({{1, 2}, {2, 1}}), mt_untold, 1, ""},
      {"two statements given to each other by the earlier relink, no positions, the older undone", 19,
       two_statements_newer_first(false) + links({{1, 2}, {2, 1}}), mt_untold, 2, ""},
      {"two statements given to each other, past the relink step", 20,
       two_statements_newer_first(false) + links({{1, 2}, {2, 1}}), mt_untold, 1, ""},
      // Kept report times tell: the links stay as they are.
      {"two statements given to each other, their report times kept", 20,
       two_statements_newer_first(false) + links({{1, 2}, {2, 1}}) + kept(kMar8, kMar8, kMar5, kMar5),
       {"1\t2\t1", "2\t1\t1"}, 1, "11111.11"},
      // Flex statements of the same rows, no positions: every snapshot was
      // linked to both and their days cannot tell.
      {"two Flex statements of the same rows before the links, April undone", 13, two_flex_statements_same_rows(),
       flex_untold, 2, ""},
      {"two Flex statements of the same rows before the links, March undone", 13, two_flex_statements_same_rows(),
       flex_untold, 1, ""},
      {"two Flex statements of the same rows the links step gave every snapshot", 19,
       two_flex_statements_same_rows() + all_to_all(), flex_untold, 2, ""},
      {"two Flex statements of the same rows, past the relink step", 20,
       two_flex_statements_same_rows() + all_to_all(), flex_untold, 2, ""},
      // Their own imports linked each one's days; kept periods tell.
      {"two Flex statements of the same rows linked by their imports", 19,
       two_flex_statements_same_rows() + links({{1, 11}, {1, 12}, {1, 13}, {2, 14}, {2, 15}, {2, 16}}), flex_own, 2,
       "9120.5"},
      {"two Flex statements of the same rows, their periods kept", 20,
       two_flex_statements_same_rows() + all_to_all() + kept(kMar1, kApr1 - 1, kApr1, kApr30),
       {"1\t11\t1", "1\t12\t1", "1\t13\t1", "1\t14\t1", "1\t15\t1", "1\t16\t1", "2\t11\t1", "2\t12\t1",
        "2\t13\t1", "2\t14\t1", "2\t15\t1", "2\t16\t1"},
       2, "8658.574"},
  };
  run_cases(cases);
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + " (schema " + std::to_string(k.version) + ")");
    TempDir t;
    const auto db = t / "kavro.db";
    {
      auto c = connection_open(db, kKey1, kCopyTargetFlags);
      ASSERT_TRUE(c) << c.error().display();
      ASSERT_TRUE(migrate_to(*c, k.version));
      auto r = c->execute_batch(k.stored);
      ASSERT_TRUE(r) << r.error().display();
    }
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      EXPECT_EQ(rows(c, "SELECT batch_id, snapshot_id, certain FROM import_batch_snapshots "
                        "ORDER BY batch_id, snapshot_id"),
                k.links);
      EXPECT_TRUE(delete_import_batch(c, k.undone));
      const auto latest = rows(c, "SELECT balance FROM equity_snapshots ORDER BY time DESC LIMIT 1");
      EXPECT_EQ(latest, *k.latest ? std::vector<std::string>{k.latest} : std::vector<std::string>{});
      EXPECT_EQ(rows(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
      return 0;
    });
  }
}

// The report time the saved positions state is kept with the batches of
// that statement, as an import keeps it now; a statement whose rows state
// none keeps none.
TEST(StatementSnapshots, TheReportTimePositionsStateIsKeptWithTheBatch) {
  for (const bool with_positions : {true, false}) {
    SCOPED_TRACE(with_positions ? "with positions" : "without");
    TempDir t;
    const auto db = t / "kavro.db";
    {
      auto c = connection_open(db, kKey1, kCopyTargetFlags);
      ASSERT_TRUE(c) << c.error().display();
      ASSERT_TRUE(migrate_to(*c, 13));
      ASSERT_TRUE(c->execute_batch(two_statements_newer_first(with_positions)));
    }
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    pool->with_writer([&](Connection& c) {
      const std::vector<std::string> told = {"1\t1709919900000\t1709919900000", "2\t1709649000000\t1709649000000"};
      const std::vector<std::string> untold = {"1\tNULL\tNULL", "2\tNULL\tNULL"};
      EXPECT_EQ(rows(c, "SELECT id, reported_from, reported_to FROM import_batches ORDER BY id"),
                with_positions ? told : untold);
      return 0;
    });
  }
}

}  // namespace
}  // namespace kavro::db
