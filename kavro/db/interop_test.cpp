// Files, WALs and crashes exchanged with the reference engine (SQLite3
// Multiple Ciphers in SQLCipher 4 mode, as a Node module) in both directions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kHex1;
using testing::kHex2;
using testing::kKey1;
using testing::kKey2;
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
  EXPECT_EQ(out, (std::vector<std::string>{"ok", std::to_string(SCHEMA_VERSION), "500\t100000", "48"}));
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


// --- copies killed part-way -------------------------------------------------

namespace fs = std::filesystem;

// What "every row equal" is checked with, by us and by the reference engine.
const std::vector<std::string> kDigestSql = {
    "PRAGMA integrity_check",
    "SELECT count(*), sum(length(v)), sum(i * length(v)), substr(max(v), 1, 12), min(substr(v, -2)) FROM t",
    "SELECT value FROM settings WHERE key = 'canary'"};

std::vector<std::string> our_digest(const fs::path& db, DbKey key) {
  auto conn = connection_open(db, key, kVerifyFlags);
  if (!conn) return {"error: " + conn.error().display()};
  std::vector<std::string> out;
  for (const auto& sql : kDigestSql) {
    for (auto& line : rows(*conn, sql)) out.push_back(std::move(line));
  }
  return out;
}

// A source of several megabytes at schema `version` whose last transactions
// (updates over the whole table, the canary) are only in its WAL: the child
// writes them and exits without closing, so nothing is checkpointed.
void make_wal_source(const fs::path& db, std::int64_t version) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = connection_open(db, kKey1, kWriterFlags);
    if (!c) _exit(2);
    auto r = [&]() -> DbResult<void> {
      KAVRO_TRY_VOID(c->execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
      KAVRO_TRY_VOID(migrate_to(*c, version));
      KAVRO_TRY_VOID(c->execute_batch(
          "CREATE TABLE t(i INTEGER PRIMARY KEY, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
          "FROM n WHERE i < 4000) INSERT INTO t SELECT i, printf('row-%06d-', i) || hex(zeroblob(500)) FROM n; "
          "PRAGMA wal_checkpoint(TRUNCATE)"));
      KAVRO_TRY_VOID(c->execute_batch(
          "UPDATE t SET v = v || 'u7' WHERE i % 7 = 0; UPDATE t SET v = v || 'u3' WHERE i % 3 = 0; "
          "INSERT INTO settings VALUES ('canary', 'CANARY-copy')"));
      return {};
    }();
    _exit(r ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(fs::file_size(db), 2'000'000u);
  ASSERT_GT(fs::file_size(db.native() + "-wal"), 500'000u);
}

// Runs work() in a child that tells the parent when it starts; with a delay
// the child is killed that long after the start. Returns the time from the
// start to the child's end, and whether it was killed before finishing.
template <typename Work>
std::pair<std::chrono::microseconds, bool> run_child(Work work, std::optional<std::chrono::microseconds> kill_after) {
  int fds[2];
  if (pipe(fds) != 0) return {{}, false};
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    char go = 'g';
    if (::write(fds[1], &go, 1) != 1) _exit(4);
    _exit(work() ? 0 : 3);
  }
  ::close(fds[1]);
  char go = 0;
  const bool started = ::read(fds[0], &go, 1) == 1;
  ::close(fds[0]);
  const auto t0 = std::chrono::steady_clock::now();
  if (started && kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_TRUE(started);
  const bool killed = WIFSIGNALED(status);
  if (!killed) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  }
  return {took, killed};
}

constexpr int kKillRuns = 12;

// Kill moments spread over the measured length of the work, a little past it too.
std::chrono::microseconds kill_moment(std::chrono::microseconds whole, int run) {
  return std::chrono::microseconds(whole.count() * (2 * run + 1) / (2 * kKillRuns - 2));
}

TEST_F(Interop, CopyKilledAtAnyMomentLeavesNoDestinationOrTheCompleteOne) {
  const auto src = t / "kavro.db";
  const auto dest = t / "copy.db";
  const auto old_marker = std::vector<std::string>{"ok", "old copy"};
  make_wal_source(src, 7);
  const auto expected = our_digest(src, kKey1);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[0], "ok");
  ASSERT_EQ(expected[2], "CANARY-copy");

  auto copy = [&] {
    auto pool = pool_open(src, kKey1, 1);
    if (!pool) return false;
    return pool->with_writer([&](Connection& c) { return backup_copy_into(c, dest, kKey2); }).has_value();
  };
  // An earlier, different database under the destination's name.
  auto put_old_copy = [&] {
    auto c = connection_open(dest, kKey2, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE old(v TEXT); INSERT INTO old VALUES ('old copy')"));
  };

  auto [whole, killed] = run_child(copy, std::nullopt);
  ASSERT_FALSE(killed);
  ASSERT_EQ(our_digest(dest, kKey2), expected);

  int absent = 0, old = 0, complete = 0, interrupted = 0;
  for (int run = 0; run < kKillRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(fs::remove(dest) || !fs::exists(dest));
    const bool had_old = run % 2 == 1;
    if (had_old) put_old_copy();
    run_child(copy, kill_moment(whole, run));
    if (fs::exists(dest.native() + ".part")) ++interrupted;
    EXPECT_FALSE(fs::exists(dest.native() + "-journal"));
    if (!fs::exists(dest)) {
      EXPECT_FALSE(had_old) << "the old destination vanished before the new one replaced it";
      ++absent;
      continue;
    }
    auto conn = connection_open(dest, kKey2, kVerifyFlags);
    ASSERT_TRUE(conn) << conn.error().display();
    if (had_old && rows(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'old'") == std::vector<std::string>{"1"}) {
      std::vector<std::string> got = rows(*conn, "PRAGMA integrity_check");
      for (auto& line : rows(*conn, "SELECT v FROM old")) got.push_back(line);
      EXPECT_EQ(got, old_marker);
      ++old;
      continue;
    }
    conn->close();
    EXPECT_EQ(our_digest(dest, kKey2), expected);
    EXPECT_EQ(ref("query", dest, kHex2, kDigestSql), expected);
    ++complete;
  }
  // The kills must have landed inside copies, not only before or after them.
  EXPECT_GT(interrupted, 0);
  EXPECT_GT(absent + old, 0);
  std::cout << "kills: " << kKillRuns << " absent " << absent << " old " << old << " complete " << complete
            << " interrupted " << interrupted << std::endl;

  // The next copy clears what an interrupted one left, and the source never changed.
  auto [again, killed_again] = run_child(copy, std::nullopt);
  ASSERT_FALSE(killed_again);
  EXPECT_FALSE(fs::exists(dest.native() + ".part"));
  EXPECT_FALSE(fs::exists(dest.native() + ".part-journal"));
  EXPECT_EQ(our_digest(dest, kKey2), expected);
  EXPECT_EQ(our_digest(src, kKey1), expected);
  EXPECT_EQ(ref("query", src, kHex1, kDigestSql), expected);
}

TEST_F(Interop, PreMigrationCopyKilledAtAnyMomentIsNeverAPartialBackup) {
  const auto src = t / "kavro.db";
  make_wal_source(src, 5);
  const auto expected = our_digest(src, kKey1);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[0], "ok");
  const auto src_bytes = testing::read_bytes(src);
  const auto wal_bytes = testing::read_bytes(src.native() + "-wal");
  auto restore_source = [&] {
    testing::write_bytes(src, src_bytes);
    testing::write_bytes(src.native() + "-wal", wal_bytes);
    fs::remove(src.native() + "-shm");
  };
  auto migrate = [&] { return pool_open(src, kKey1, 1).has_value(); };
  auto copies = [&](std::string_view ending) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(t.path())) {
      const auto name = e.path().filename().string();
      if (name.starts_with("kavro.db.pre-v5-") && name.ends_with(ending)) out.push_back(e.path());
    }
    return out;
  };

  auto [whole, killed] = run_child(migrate, std::nullopt);
  ASSERT_FALSE(killed);
  ASSERT_EQ(copies(".bak").size(), 1u);
  for (const auto& bak : copies(".bak")) fs::remove(bak);

  int interrupted = 0;
  std::size_t finished_copies = 0;
  for (int run = 0; run < kKillRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    restore_source();
    run_child(migrate, kill_moment(whole, run));
    if (!copies(".bak.part").empty()) ++interrupted;
    // Every file under a copy's name is the complete database at version 5.
    for (const auto& bak : copies(".bak")) {
      SCOPED_TRACE(bak.filename().string());
      EXPECT_FALSE(fs::exists(bak.native() + "-journal"));
      auto got = our_digest(bak, kKey1);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(ref("query", bak, kHex1, kDigestSql), expected);
      EXPECT_EQ(ref("query", bak, kHex1, {"PRAGMA user_version"}), std::vector<std::string>{"5"});
    }
    finished_copies = copies(".bak").size();
    // The source keeps every row whatever step the migration had reached.
    auto source_now = our_digest(src, kKey1);
    EXPECT_EQ(source_now, expected);
  }
  EXPECT_GT(interrupted, 0);
  std::cout << "kills: " << kKillRuns << " interrupted copies " << interrupted << " finished copies "
            << finished_copies << std::endl;

  // A later migration removes the half-written copies the kills left.
  restore_source();
  auto [again, killed_again] = run_child(migrate, std::nullopt);
  ASSERT_FALSE(killed_again);
  EXPECT_TRUE(copies(".bak.part").empty());
  EXPECT_TRUE(copies(".bak.part-journal").empty());
  EXPECT_FALSE(copies(".bak").empty());
}

}  // namespace
}  // namespace kavro::db
