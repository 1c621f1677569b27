// Files, WALs and crashes exchanged with the reference engine (SQLite3
// Multiple Ciphers in SQLCipher 4 mode, as a Node module) in both directions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kHex1;
using testing::kKey1;
using testing::rows;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;

const std::string& module_dir() {
  static const std::string dir = [] {
    std::string out;
    int rc = run_command(std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/install_node_interop.sh", out);
    if (rc != 0) return std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    auto nl = out.rfind('\n');
    return nl == std::string::npos ? out : out.substr(nl + 1);
  }();
  return dir;
}

// Runs the reference engine; returns its output lines.
std::vector<std::string> ref(const std::string& mode, const std::filesystem::path& db, const std::string& hex,
                             const std::vector<std::string>& sql, int* status = nullptr) {
  std::string cmd = "node " + shell_quote(std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/ref_engine.js") + " " +
                    shell_quote(module_dir()) + " " + mode + " " + shell_quote(db.string()) + " " + hex;
  for (const auto& s : sql) cmd += " " + shell_quote(s);
  std::string out;
  int rc = run_command(cmd + " 2>&1", out);
  if (status != nullptr) *status = rc;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(module_dir().empty()) << "the reference engine could not be installed"; }
  TempDir t;
};

// Our process writes, commits and is killed: the committed transactions are
// only in the WAL, including a transaction big enough to spill pages and
// overwrite frames in place.
void our_crash(const std::filesystem::path& db) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto pool = pool_open(db, kKey1, 1);
    if (!pool) _exit(2);
    auto r = pool->with_writer([](Connection& c) -> DbResult<void> {
      KAVRO_TRY_VOID(c.execute_batch("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT)"));
      for (int i = 1; i <= 300; ++i) {
        KAVRO_TRY_VOID(c.execute("INSERT INTO t VALUES (?1, ?2)", i, "row-" + std::to_string(i) + std::string(900, 'x')));
      }
      KAVRO_TRY_VOID(c.execute_batch("PRAGMA cache_size = 10"));
      KAVRO_TRY(auto tx, Transaction::begin(c));
      for (int pass = 0; pass < 3; ++pass) {
        KAVRO_TRY_VOID(c.execute("UPDATE t SET v = v || ?1", std::to_string(pass)));
      }
      KAVRO_TRY_VOID(tx.commit());
      KAVRO_TRY_VOID(c.execute("INSERT INTO settings VALUES ('canary', 'CANARY-7f3a')"));
      return {};
    });
    _exit(r ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Interop, ReferenceReadsOurClosedFile) {
  auto db = t / "kavro.db";
  {
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    auto r = pool->with_writer([](Connection& c) -> DbResult<void> {
      KAVRO_TRY(auto tx, Transaction::begin(c));
      for (int i = 0; i < 500; ++i) KAVRO_TRY_VOID(c.execute("INSERT INTO settings VALUES (?1, ?2)", "k" + std::to_string(i), std::string(200, 'a')));
      return tx.commit();
    });
    ASSERT_TRUE(r);
  }
  ASSERT_FALSE(std::filesystem::exists(db.native() + "-wal"));
  auto out = ref("query", db, kHex1,
                 {"PRAGMA integrity_check", "PRAGMA user_version", "SELECT count(*), sum(length(value)) FROM settings",
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table'"});
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "7", "500\t100000", "39"}));
  auto wrong = ref("query", db, testing::kHex2, {"SELECT count(*) FROM sqlite_master"});
  ASSERT_FALSE(wrong.empty());
  EXPECT_NE(wrong[0].find("SQLITE_NOTADB"), std::string::npos) << wrong[0];
}

TEST_F(Interop, ReferenceRecoversTheWalOfOurKilledProcess) {
  auto db = t / "kavro.db";
  our_crash(db);
  ASSERT_TRUE(std::filesystem::exists(db.native() + "-wal"));
  EXPECT_FALSE(testing::file_contains(db.native() + "-wal", "CANARY-7f3a"));
  EXPECT_FALSE(testing::file_contains(db, "CANARY-7f3a"));
  auto out = ref("query", db, kHex1,
                 {"PRAGMA integrity_check", "SELECT count(*), sum(length(v)), min(substr(v, -3)) FROM t",
                  "SELECT value FROM settings WHERE key = 'canary'"});
  EXPECT_EQ(out, (std::vector<std::string>{"ok", "300\t" + std::to_string(300 * 903 + 9 * 5 + 90 * 6 + 201 * 7) + "\t012",
                                           "CANARY-7f3a"}));
}

TEST_F(Interop, WeOpenAFileTheReferenceWrote) {
  auto db = t / "ref.db";
  int status = 0;
  ref("exec", db, kHex1,
      {"CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
       "WHERE i < 2000) INSERT INTO t SELECT i, printf('v%d', i) FROM n"},
      &status);
  ASSERT_EQ(status, 0);
  auto conn = connection_open(db, kKey1, kVerifyFlags);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(rows(*conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows(*conn, "SELECT count(*), max(v) FROM t WHERE v LIKE 'v1%'"), std::vector<std::string>{"1111\tv1999"});
  auto wrong = connection_open(db, testing::kKey2, kVerifyFlags);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, DbError::Kind::WrongKey);
}

TEST_F(Interop, WeRecoverTheWalOfAKilledReference) {
  auto db = t / "ref.db";
  int status = 0;
  ref("crash", db, kHex1,
      {"PRAGMA wal_autocheckpoint = 0", "CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT)",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
       "INSERT INTO t SELECT i, hex(zeroblob(500)) FROM n",
       "PRAGMA cache_size = 10",
       "BEGIN; UPDATE t SET v = v || 'a'; UPDATE t SET v = v || 'b'; COMMIT",
       "INSERT INTO t VALUES (1000, 'last')"},
      &status);
  ASSERT_NE(status, 0);  // killed
  ASSERT_TRUE(std::filesystem::exists(db.native() + "-wal"));
  ASSERT_GT(std::filesystem::file_size(db.native() + "-wal"), 100000u);
  auto conn = connection_open(db, kKey1, kWriterFlags);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(rows(*conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows(*conn, "SELECT count(*), sum(length(v)) FROM t"),
            std::vector<std::string>{"401\t" + std::to_string(400 * 1002 + 4)});
  // Our checkpoint of their WAL is readable by them again.
  EXPECT_EQ(rows(*conn, "PRAGMA wal_checkpoint(TRUNCATE)").size(), 1u);
  conn->close();
  auto out = ref("query", db, kHex1, {"SELECT v FROM t WHERE i = 1000", "PRAGMA integrity_check"});
  EXPECT_EQ(out, (std::vector<std::string>{"last", "ok"}));
}

TEST_F(Interop, ReferenceRollsBackOurHotJournal) {
  auto db = t / "j.db";
  {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES ('before')"));
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = connection_open(db, kKey1, kCopyTargetFlags);
    if (!c) _exit(2);
    auto r = c->execute_batch(
        "PRAGMA cache_size = 2; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO t SELECT hex(zeroblob(300)) FROM n; UPDATE t SET v = 'after' WHERE v = 'before'");
    _exit(r ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(db.native() + "-journal"));
  auto out = ref("query", db, kHex1, {"SELECT v FROM t", "PRAGMA integrity_check"});
  EXPECT_EQ(out, (std::vector<std::string>{"before", "ok"}));
}

}  // namespace
}  // namespace kavro::db
