#include "kavro/db/cipher_vfs.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "kavro/db/pool.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::file_contains;
using testing::kHex1;
using testing::kKey1;
using testing::kKey2;
using testing::read_bytes;
using testing::rows;
using testing::TempDir;
using testing::write_bytes;

// A raw handle on the VFS, for what connection_open never sends.
sqlite3* raw_open(const std::filesystem::path& p) {
  // Runs on each raw open, so repeated registration has to return SQLITE_OK too. The checks are
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
  // caller closes the handle.
  EXPECT_EQ(register_cipher_vfs(), SQLITE_OK);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kCipherVfsName), SQLITE_OK);
  return db;
}

// Folds a result into one string: "ok", SQLite's own message, or the generic text for the code
// when no message was set. The message belongs to SQLite's allocator, hence sqlite3_free, which
// accepts null.
std::string exec_error(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  std::string out = rc == SQLITE_OK ? "ok" : (msg != nullptr ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return out;
}

TEST(CipherVfs, PragmasAcceptOnlyTheSqlcipherRawKeyFormAndNeverEchoTheKey) {
  TempDir t;
  sqlite3* db = raw_open(t / "x.db");
  struct Case {
    std::string sql;
    bool ok;
  };
  const std::string hex = kHex1;
  // The rows share one connection and run in order, so their order matters: the first accepted key
  // makes the identical row after it fail. The malformed keys differ in one respect each: 64 + 32
  // = 96 digits is too long, while 62 digits plus "ZZ" has the right length but is not all
  // hexadecimal.
  std::vector<Case> cases = {
      {"PRAGMA cipher = 'sqlcipher'", true},
      {"PRAGMA cipher = 'chacha20'", false},
      {"PRAGMA legacy = 4", true},
      {"PRAGMA legacy = 3", false},
      {"PRAGMA key = 'a passphrase of mine'", false},
      {"PRAGMA key = \"x'" + hex + "00112233445566778899AABBCCDDEEFF'\"", false},
      {"PRAGMA key = \"x'" + hex.substr(0, 62) + "ZZ'\"", false},
      {"PRAGMA key = ''", false},
      {"PRAGMA hexkey = '" + hex + "'", false},
      {"PRAGMA key = \"x'" + hex + "'\"", true},
      {"PRAGMA key = \"x'" + hex + "'\"", false},  // only once
      {"PRAGMA rekey = \"x'" + hex + "'\"", false},
      {"PRAGMA cipher_page_size = 1024", false},
      {"PRAGMA page_size = 1024", false},
  };
  for (const auto& c : cases) {
    std::string got = exec_error(db, c.sql);
    EXPECT_EQ(got == "ok", c.ok) << c.sql << " -> " << got;
    EXPECT_EQ(got.find("passphrase of mine"), std::string::npos);
    // Looks for the first 16 digits only, so a message that quotes a shortened key is caught as
    // well.
    EXPECT_EQ(got.find(hex.substr(0, 16)), std::string::npos) << got;
  }
  sqlite3_close(db);
}

TEST(CipherVfs, NothingIsReadOrWrittenWithoutAKey) {
  TempDir t;
  auto p = t / "x.db";
  { ASSERT_TRUE(connection_open(p, kKey1, kCopyTargetFlags)->execute_batch("CREATE TABLE x(a); INSERT INTO x VALUES (1)")); }
  auto before = read_bytes(p);
  sqlite3* db = raw_open(p);
  EXPECT_NE(exec_error(db, "SELECT * FROM x"), "ok");
  EXPECT_NE(exec_error(db, "CREATE TABLE y(a)"), "ok");
  sqlite3_close(db);
  EXPECT_EQ(read_bytes(p), before);
  sqlite3* fresh = raw_open(t / "new.db");
  EXPECT_NE(exec_error(fresh, "CREATE TABLE y(a)"), "ok");
  sqlite3_close(fresh);
  // Opening with the CREATE flag leaves a file behind, but the refused CREATE TABLE must not put a
  // byte in it. file_size throws if the file does not exist, so this also requires its presence.
  EXPECT_EQ(std::filesystem::file_size(t / "new.db"), 0u);
}

TEST(CipherVfs, NoPlaintextReachesTheDiskInWalJournalCopiesOrTemporaryFiles) {
  TempDir t;
  auto db = t / "kavro.db";
  const std::string canary = "CANARY-9b1c";
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool);
  // A transaction bigger than the cache spills into the WAL while open.
  auto r = pool->with_writer([&](Connection& c) -> DbResult<void> {
    // Five cached pages hold about 20 KB. The loop below writes 200 values of 511 characters,
    // about 102 KB or 25 pages, so pages must leave the cache before the commit.
    KAVRO_TRY_VOID(c.execute_batch("PRAGMA cache_size = 5"));
    KAVRO_TRY(auto tx, Transaction::begin(c));
    for (int i = 0; i < 200; ++i) {
      KAVRO_TRY_VOID(c.execute("INSERT INTO settings VALUES (?1, ?2)", "k" + std::to_string(i), canary + std::string(500, 'z')));
    }
    // Scans before the commit, while the spilled pages are on disk and the transaction is still
    // open. Scanning the whole directory covers the WAL and shared-memory files without naming
    // them.
    for (const auto& e : std::filesystem::directory_iterator(t.path())) {
      EXPECT_FALSE(file_contains(e.path(), canary)) << e.path();
    }
    return tx.commit();
  });
  ASSERT_TRUE(r) << r.error().display();
  // A sort bigger than memory limits would need temporary files, which the
  // VFS refuses: it succeeds because everything stays in memory.
  auto sorted = pool->with_reader([](Connection& c) {
    return rows(c, "SELECT count(*) FROM (SELECT value || key FROM settings ORDER BY 1 DESC)");
  });
  EXPECT_EQ(sorted, std::vector<std::string>{"200"});
  // A rollback journal in the middle of a transaction (DELETE mode copy).
  auto copy = t / "copy.db";
  ASSERT_TRUE(pool->with_writer([&](Connection& c) { return backup_copy_into(c, copy, kKey2); }));
  {
    auto c = connection_open(copy, kKey2, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA cache_size = 5; BEGIN; UPDATE settings SET value = value || 'CANARY-j0ur'"));
    ASSERT_TRUE(std::filesystem::exists(copy.native() + "-journal"));
    // The journal keeps the pages as they were, with the first canary, while pages spilled into
    // the copy carry the appended one as well. The common prefix "CANARY-" finds both.
    EXPECT_FALSE(file_contains(copy.native() + "-journal", "CANARY-"));
    EXPECT_FALSE(file_contains(copy, "CANARY-"));
    ASSERT_TRUE(c->execute_batch("COMMIT"));
  }
  pool.value().with_writer([](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
  for (const auto& e : std::filesystem::directory_iterator(t.path())) {
    EXPECT_FALSE(file_contains(e.path(), "CANARY-")) << e.path();
    // The prefix admits kavro.db with its -wal and -shm companions, but copy.db must match
    // exactly, so a journal left beside the copy fails here.
    EXPECT_TRUE(e.path().filename().string().starts_with("kavro.db") || e.path().filename() == "copy.db") << e.path();
  }
  // VACUUM INTO would write a keyless copy: refused, nothing left behind.
  auto v = pool->with_writer([&](Connection& c) { return c.execute_batch("VACUUM INTO '" + (t / "plain.db").string() + "'"); });
  EXPECT_FALSE(v);
  // An empty plain.db is tolerated; one with any content is not.
  EXPECT_FALSE(std::filesystem::exists(t / "plain.db") && std::filesystem::file_size(t / "plain.db") > 0);
}

// Frames appended over several transactions, pages rewritten in place within
// one transaction and a checkpoint in the middle: the WAL's checksum chain
// stays valid (recovery of a crash copy replays all of it) and the checkpoint
// leaves in the database file exactly the authenticated ciphertext of the
// WAL's last frame of each page.
TEST(CipherVfs, WalChainAndCheckpointCopySurviveManyTransactions) {
  TempDir t;
  auto p = t / "kavro.db";
  auto w = connection_open(p, kKey1, kWriterFlags);
  ASSERT_TRUE(w);
  // With automatic checkpoints off, pages move from the WAL to the database file only where the
  // test asks. The small cache makes larger transactions write frames before they commit.
  ASSERT_TRUE(w->execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 8;"
                               "CREATE TABLE x(k INTEGER PRIMARY KEY, v TEXT)"));
  std::map<int, std::size_t> lengths;  // what the table must hold
  // Writes keys from..to-1 in one transaction and mirrors the expected length of each value in the
  // map, so the table can be checked without trusting what it returns.
  auto fill = [&](int from, int to, bool rewrite) {
    ASSERT_TRUE(w->execute_batch("BEGIN"));
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(w->execute("INSERT OR REPLACE INTO x VALUES (?1, ?2)", i, std::string(300, static_cast<char>('a' + i % 26))));
      lengths[i] = 300;
    }
    if (rewrite) {
      // The same pages again in the same transaction: overwritten in place.
      ASSERT_TRUE(w->execute("UPDATE x SET v = v || 'u' WHERE k >= ?1", from));
      // The UPDATE has no upper bound, so it also lengthens rows past `to`. In the last call,
      // fill(100, 300, true), keys 300 to 399 grow from 301 to 302 and keys 400 to 1299 from 300
      // to 301. The final expectation is therefore "1300|391400".
      for (auto& [k, n] : lengths) n += k >= from ? 1 : 0;
    }
    ASSERT_TRUE(w->execute_batch("COMMIT"));
  };
  fill(0, 400, true);
  fill(400, 800, false);
  ASSERT_TRUE(w->execute_batch("PRAGMA wal_checkpoint(PASSIVE)"));
  fill(800, 1200, false);  // the first transaction of the restarted WAL
  fill(1200, 1300, false);
  fill(100, 300, true);
  std::size_t sum = 0;
  for (const auto& [k, n] : lengths) sum += n;
  const std::vector<std::string> want = {std::to_string(lengths.size()) + "|" + std::to_string(sum)};
  const std::string total = "SELECT count(*) || '|' || sum(length(v)) FROM x";
  auto wal = read_bytes(p.native() + "-wal");
  // A WAL has a 32-byte header, and each frame is a 24-byte header plus a 4096-byte page, 4120 in
  // all. This requires more than ten frames.
  ASSERT_GT(wal.size(), 32u + 4120u * 10);
  {
    // The files as a crash would leave them: opening the copy replays the
    // WAL, which stops at the first frame whose checksum does not chain.
    auto crash = t / "crash.db";
    write_bytes(crash, read_bytes(p));
    // No -shm file is copied, so SQLite has to rebuild its index from the WAL, which checks the
    // whole checksum chain.
    write_bytes(crash.native() + "-wal", wal);
    auto r = connection_open(crash, kKey1, kReaderFlags);
    ASSERT_TRUE(r);
    EXPECT_EQ(rows(*r, total), want);
  }
  ASSERT_TRUE(w->execute_batch("PRAGMA wal_checkpoint(PASSIVE)"));
  auto db = read_bytes(p);
  std::map<std::uint32_t, std::size_t> last_frame;  // page number -> offset of its newest frame
  // A frame header starts with the page number in big-endian order. The first frame is at 32 with
  // its page at 56, the second at 4152 with its page at 4176. Later frames overwrite earlier map
  // entries. A restarted WAL is overwritten but not shortened, so the transactions after the
  // restart must write at least as many frames as those before it, or stale frames would be taken
  // for the newest.
  for (std::size_t at = 32; at + 4120 <= wal.size(); at += 4120) {
    const std::uint32_t pgno = (std::uint32_t{wal[at]} << 24) | (std::uint32_t{wal[at + 1]} << 16) |
                               (std::uint32_t{wal[at + 2]} << 8) | wal[at + 3];
    last_frame[pgno] = at + 24;
  }
  for (const auto& [pgno, at] : last_frame) {
    ASSERT_LE(std::size_t{pgno} * 4096, db.size());
    // Page n starts at (n - 1) * 4096, so page 3 is at 8192. Byte equality shows the checkpoint
    // did not encrypt again, since a fresh IV would change the bytes.
    EXPECT_TRUE(std::equal(wal.begin() + static_cast<std::ptrdiff_t>(at), wal.begin() + static_cast<std::ptrdiff_t>(at) + 4096,
                           db.begin() + static_cast<std::ptrdiff_t>(pgno - 1) * 4096))
        << "page " << pgno;
  }
  // Assigning an error destroys the connection held in w, so the last check reads through a new
  // connection alone.
  w = std::unexpected(DbError::sqlite(0, "closed"));
  auto r = connection_open(p, kKey1, kReaderFlags);
  ASSERT_TRUE(r);
  EXPECT_EQ(rows(*r, total), want);
}

// A WAL page altered on disk never yields data: whether the checkpoint
// copies it or not, reading the table fails.
TEST(CipherVfs, AlteredWalPageFailsWhenReadAfterACheckpoint) {
  TempDir t;
  auto p = t / "kavro.db";
  auto w = connection_open(p, kKey1, kWriterFlags);
  ASSERT_TRUE(w);
  // The truncating checkpoint moves the table into the database file and empties the WAL, so
  // afterwards the WAL holds only the frames of the UPDATE.
  ASSERT_TRUE(w->execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                               "CREATE TABLE x(k INTEGER PRIMARY KEY, v TEXT);"
                               "INSERT INTO x VALUES (1, 'before'); PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_TRUE(w->execute_batch("UPDATE x SET v = 'after'"));
  const auto wal_path = p.native() + "-wal";
  auto wal = read_bytes(wal_path);
  ASSERT_GE(wal.size(), 32u + 4120u);
  // Flips one bit at byte 200 of each page image, file offset 256 for the first frame (32 + 24 +
  // 200). That is inside the encrypted content, ahead of the 80 reserved bytes, and the frame
  // headers keep their old checksums.
  for (std::size_t at = 32 + 24; at + 4096 <= wal.size(); at += 4120) wal[at + 200] ^= 0x01;
  {
    // Opening for both input and output does not truncate, so the bytes change in the very file
    // that w has open.
    std::fstream out(wal_path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(wal.data()), static_cast<std::streamsize>(wal.size()));
  }
  (void)w->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
  // Either the open or the first read must fail; nothing may be returned.
  auto read_all = [&]() -> DbResult<std::vector<std::string>> {
    // The writer w is still open here, so its wal-index still lists the altered frames. A recovery
    // would instead stop at the first bad checksum and could return the old row.
    KAVRO_TRY(auto r, connection_open(p, kKey1, kReaderFlags));
    KAVRO_TRY(auto st, r.prepare("SELECT v FROM x"));
    std::vector<std::string> out;
    for (;;) {
      KAVRO_TRY(bool more, st.step());
      if (!more) break;
      out.emplace_back(st.text_view(0));
    }
    return out;
  };
  auto got = read_all();
  EXPECT_FALSE(got) << (got ? got->size() : 0) << " rows read";
}

TEST(CipherVfs, HotJournalIsRolledBackWithTheKeyAndKeptWithoutIt) {
  TempDir t;
  auto p = t / "j.db";
  {
    auto c = connection_open(p, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES ('before')"));
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = connection_open(p, kKey1, kCopyTargetFlags);
    // Exit codes tell the parent what failed: 2 for the open, 3 for the SQL. The setup connection
    // went out of scope before the fork, because SQLite connections must not be carried into a
    // child process.
    if (!c) _exit(2);
    // Spill the uncommitted change into the file, then die mid-transaction.
    auto r = c->execute_batch(
        "PRAGMA cache_size = 2; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO t SELECT hex(zeroblob(300)) FROM n; UPDATE t SET v = 'after' WHERE v = 'before'");
    // _exit runs no destructors, so the transaction is neither committed nor rolled back and its
    // journal stays behind. The 300 inserted rows of 600 characters come to about 180 KB, far
    // beyond two cached pages.
    _exit(r ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(std::filesystem::exists(p.native() + "-journal"));
  auto db_before = read_bytes(p);
  auto journal_before = read_bytes(p.native() + "-journal");
  // The wrong key has to be tried first, because opening with the right one rolls the journal back
  // and changes both files.
  auto wrong = connection_open(p, kKey2, kCopyTargetFlags);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, DbError::Kind::WrongKey);
  EXPECT_EQ(read_bytes(p), db_before);
  EXPECT_EQ(read_bytes(p.native() + "-journal"), journal_before);
  auto right = connection_open(p, kKey1, kCopyTargetFlags);
  ASSERT_TRUE(right) << right.error().display();
  // A single row "before" proves that the 300 inserts and the UPDATE were all undone.
  EXPECT_EQ(rows(*right, "SELECT v FROM t"), std::vector<std::string>{"before"});
  EXPECT_EQ(rows(*right, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(CipherVfs, MemoryMappingNeverBypassesDecryption) {
  TempDir t;
  auto c = connection_open(t / "m.db", kKey1, kCopyTargetFlags);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES ('mapped?')"));
  // Closing first makes the next connection read from the file instead of from this one's page
  // cache.
  c->close();
  auto again = connection_open(t / "m.db", kKey1, kCopyTargetFlags);
  ASSERT_TRUE(again);
  // Asks for up to 256 MiB of mapping, far more than this file. A page taken straight from a
  // mapping would still be ciphertext.
  ASSERT_TRUE(again->execute_batch("PRAGMA mmap_size = 268435456"));
  EXPECT_EQ(rows(*again, "SELECT v FROM t"), std::vector<std::string>{"mapped?"});
  EXPECT_EQ(rows(*again, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(OnlineCopy, IsUnderTheNewKeyInDeleteModeWithAFreshSaltAndReplacesWhatWasThere) {
  TempDir t;
  auto db = t / "kavro.db";
  auto pool = pool_open(db, kKey1, 1);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->with_writer([](Connection& c) { return c.execute_batch("INSERT INTO settings VALUES ('a', 'b')"); }));
  auto dest = t / "c.db";
  // Leftovers of an earlier file of that name.
  write_bytes(dest, std::vector<std::uint8_t>(8192, 7));
  // SQLite would take a stale WAL or journal of the matching name for the new database's own, so
  // the copy has to remove them as well as replace the main file.
  write_bytes(dest.native() + "-wal", std::vector<std::uint8_t>(5000, 1));
  write_bytes(dest.native() + "-journal", std::vector<std::uint8_t>(600, 2));
  auto r = pool->with_writer([&](Connection& c) { return backup_copy_into(c, dest, kKey2); });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(std::filesystem::exists(dest.native() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(dest.native() + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(dest.native() + "-shm"));
  auto src_bytes = read_bytes(db);
  auto dst_bytes = read_bytes(dest);
  // The first 16 bytes of each file are its salt, so they must differ between source and copy.
  EXPECT_NE(std::vector<std::uint8_t>(src_bytes.begin(), src_bytes.begin() + 16),
            std::vector<std::uint8_t>(dst_bytes.begin(), dst_bytes.begin() + 16));
  auto old_key = connection_open(dest, kKey1, kVerifyFlags);
  ASSERT_FALSE(old_key);
  EXPECT_EQ(old_key.error().kind, DbError::Kind::WrongKey);
  auto c = connection_open(dest, kKey2, kVerifyFlags);
  ASSERT_TRUE(c) << c.error().display();
  // WAL mode is recorded in the database header and would survive a plain page copy, so this
  // checks that the copy was switched.
  EXPECT_EQ(rows(*c, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(rows(*c, "SELECT value FROM settings WHERE key = 'a'"), std::vector<std::string>{"b"});
  EXPECT_EQ(rows(*c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace kavro::db
