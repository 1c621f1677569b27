#include "kavro/db/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kavro/db/migrations.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::kKey2;
using testing::read_bytes;
using testing::rows;
using testing::TempDir;

DbResult<Pool> open_pool(const std::filesystem::path& p, std::size_t readers = 1,
                         const std::array<std::uint8_t, 32>& key = kKey1) {
  return pool_open(p, key, readers);
}

bool present(const std::filesystem::path& p) { return std::filesystem::exists(p); }

std::filesystem::path with_suffix(const std::filesystem::path& p, const char* s) { return p.native() + s; }

// Leaves committed transactions in the WAL: the child writes and dies
// without closing anything.
void crash_after(const std::filesystem::path& db, const std::vector<std::string>& sql) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto pool = open_pool(db);
    if (!pool) _exit(2);
    for (const auto& s : sql) {
      auto r = pool->with_writer([&](Connection& c) { return c.execute_batch(s); });
      if (!r) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(PoolOpen, NewFileIsCreatedMigratedAndLeavesNoWalAfterClose) {
  TempDir t;
  auto db = t / "sub" / "dir" / "kavro.db";
  {
    auto pool = open_pool(db, 0);
    ASSERT_TRUE(pool) << pool.error().display();
    EXPECT_TRUE(pool->created());
    EXPECT_EQ(pool->reader_count(), 1u);
    auto v = pool->with_reader([](Connection& c) { return schema_version(c); });
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, SCHEMA_VERSION);
  }
  EXPECT_FALSE(present(with_suffix(db, "-wal")));
  EXPECT_FALSE(present(with_suffix(db, "-shm")));
  for (const auto& e : std::filesystem::directory_iterator(db.parent_path())) {
    EXPECT_EQ(e.path().filename(), "kavro.db");
  }
  auto bytes = read_bytes(db);
  ASSERT_GE(bytes.size(), 4096u);
  EXPECT_EQ(bytes.size() % 4096, 0u);
  EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 15), "SQLite format 3");

  auto again = open_pool(db, 2);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(again->created());
  auto v = again->with_writer([](Connection& c) { return schema_version(c); });
  EXPECT_EQ(v.value_or(-1), SCHEMA_VERSION);
}

TEST(PoolOpen, WrongKeyLeavesClosedFileUnchanged) {
  TempDir t;
  auto db = t / "kavro.db";
  { ASSERT_TRUE(open_pool(db)); }
  auto before = read_bytes(db);
  auto pool = open_pool(db, 1, kKey2);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind, DbError::Kind::WrongKey);
  EXPECT_EQ(pool.error().display(), "chiave del database errata o file danneggiato");
  EXPECT_EQ(read_bytes(db), before);
  EXPECT_FALSE(present(with_suffix(db, "-wal")));
  EXPECT_FALSE(present(with_suffix(db, "-journal")));
}

TEST(PoolOpen, WrongKeyWithLiveWalChangesNothingAndRightKeyRecovers) {
  TempDir t;
  auto db = t / "kavro.db";
  crash_after(db, {"INSERT INTO settings VALUES('c', '1')", "INSERT INTO settings VALUES('d', '2')"});
  ASSERT_TRUE(present(with_suffix(db, "-wal")));
  auto db_before = read_bytes(db);
  auto wal_before = read_bytes(with_suffix(db, "-wal"));
  ASSERT_GT(wal_before.size(), 32u);
  for (int i = 0; i < 2; ++i) {
    auto pool = open_pool(db, 1, kKey2);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, DbError::Kind::WrongKey);
  }
  EXPECT_EQ(read_bytes(db), db_before);
  EXPECT_EQ(read_bytes(with_suffix(db, "-wal")), wal_before);
  auto pool = open_pool(db);
  ASSERT_TRUE(pool) << pool.error().display();
  auto got = pool->with_reader([](Connection& c) { return rows(c, "SELECT key, value FROM settings ORDER BY key"); });
  EXPECT_EQ(got, (std::vector<std::string>{"c\t1", "d\t2"}));
}

TEST(PoolOpen, PlaintextSqliteFileIsWrongKeyAndUntouched) {
  TempDir t;
  auto db = t / "plain.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE x(a); INSERT INTO x VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto before = read_bytes(db);
  auto pool = open_pool(db);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind, DbError::Kind::WrongKey);
  EXPECT_EQ(read_bytes(db), before);
}

// A file cut off inside its first page (what an interrupted write leaves) is
// damaged, whatever the key; it is never taken for another key's database
// nor opened as a new empty one.
TEST(PoolOpen, FileShorterThanOnePageIsDamagedNotWrongKey) {
  TempDir t;
  auto good = t / "good.db";
  {
    auto pool = pool_open(good, kKey1, 1);
    ASSERT_TRUE(pool);
  }
  const auto bytes = read_bytes(good);
  ASSERT_GE(bytes.size(), 4096u);
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{512}, std::size_t{4095}}) {
    SCOPED_TRACE(size);
    auto cut = t / ("cut-" + std::to_string(size) + ".db");
    testing::write_bytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    for (DbKey key : {DbKey(kKey1), DbKey(kKey2)}) {
      auto c = connection_open(cut, key, kWriterFlags);
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().kind, DbError::Kind::Integrity);
      EXPECT_EQ(c.error().display(), "integrità del database non verificata: file del database più corto di una "
                                     "pagina (" + std::to_string(size) + " byte)");
      auto pool = pool_open(cut, key, 1);
      ASSERT_FALSE(pool);
      EXPECT_EQ(pool.error().kind, DbError::Kind::Integrity);
    }
    EXPECT_EQ(std::filesystem::file_size(cut), size);
  }
  // A whole first page under another key is still a wrong key.
  auto wrong = connection_open(good, kKey2, kVerifyFlags);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, DbError::Kind::WrongKey);
}

TEST(PoolOpen, PathsThatAreNotPlainFileNamesAreRefusedBeforeTouchingDisk) {
  TempDir t;
  struct Case {
    std::string name;
    std::filesystem::path path;
  };
  std::vector<Case> cases = {
      {"not utf-8", t / "\xff.db"},
      {"uri", std::filesystem::path("file:" + (t / "u.db").string() + "?vfs=unix")},
      {"uri upper case", std::filesystem::path("FILE:" + (t / "v.db").string())},
  };
  for (const auto& c : cases) {
    auto pool = open_pool(c.path);
    ASSERT_FALSE(pool) << c.name;
    EXPECT_EQ(pool.error().kind, DbError::Kind::Sqlite) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(t.path()));
}

TEST(PoolOpen, ReadersAreQueryOnlyAndTheWriterWrites) {
  TempDir t;
  auto pool = open_pool(t / "kavro.db", 3);
  ASSERT_TRUE(pool);
  for (int i = 0; i < 3; ++i) {
    auto r = pool->with_reader([](Connection& c) { return c.execute("INSERT INTO settings VALUES('r', '1')"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbError::Kind::Sqlite);
    EXPECT_NE(r.error().display().find("readonly"), std::string::npos) << r.error().display();
  }
  auto w = pool->with_writer([](Connection& c) { return c.execute("INSERT INTO settings VALUES('r', '1')"); });
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(*w, 1);
  auto seen = pool->with_reader([](Connection& c) { return rows(c, "SELECT value FROM settings WHERE key = 'r'"); });
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

TEST(PoolReaders, RotateAndWrapAndWaitForTheStartReader) {
  TempDir t;
  auto pool = open_pool(t / "kavro.db", 3);
  ASSERT_TRUE(pool);
  auto which = [&]() {
    return pool->with_reader([&](Connection& c) {
      for (std::size_t i = 0; i < pool->reader_count(); ++i) {
        if (pool->reader_handle(i) == c.handle()) return static_cast<int>(i);
      }
      return -1;
    });
  };
  std::vector<int> seq;
  for (int i = 0; i < 4; ++i) seq.push_back(which());
  EXPECT_EQ(seq, (std::vector<int>{0, 1, 2, 0}));

  pool->set_next_reader(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(which(), static_cast<int>(std::numeric_limits<std::size_t>::max() % 3));
  EXPECT_EQ(pool->next_reader(), 0u);
  EXPECT_EQ(which(), 0);

  // All three readers held: a read waits for its start reader even when
  // another one frees first.
  pool->set_next_reader(0);
  std::promise<void> held[3];
  std::promise<void> release[3];
  std::shared_future<void> rel[3] = {release[0].get_future().share(), release[1].get_future().share(),
                                     release[2].get_future().share()};
  std::vector<std::thread> holders;
  for (int i = 0; i < 3; ++i) {
    holders.emplace_back([&, i] {
      pool->with_reader([&](Connection&) {
        held[i].set_value();
        rel[i].wait();
        return 0;
      });
    });
    held[i].get_future().wait();
  }
  // next_reader is 3: the waiting read's start is reader 0.
  auto waiting = std::async(std::launch::async, [&] { return which(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past its try-lock pass
  release[1].set_value();
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release[0].set_value();
  EXPECT_EQ(waiting.get(), 0);
  release[2].set_value();
  for (auto& h : holders) h.join();
}

TEST(PoolLocks, FailureInsideReleasesTheLock) {
  TempDir t;
  auto pool = open_pool(t / "kavro.db");
  ASSERT_TRUE(pool);
  auto bad = pool->with_writer([](Connection& c) { return c.execute("INSERT INTO nowhere VALUES (1)"); });
  ASSERT_FALSE(bad);
  auto good = pool->with_writer([](Connection& c) { return c.execute("INSERT INTO settings VALUES ('k', '1')"); });
  EXPECT_TRUE(good);
}

// A writer that lets the lock go and asks again at once (a rebuild going
// from one instrument to the next) comes after a write already waiting.
TEST(PoolLocks, WritersTakeTheirTurnInTheOrderAsked) {
  TempDir t;
  auto pool = open_pool(t / "kavro.db");
  ASSERT_TRUE(pool);
  std::vector<char> order;
  std::thread waiting;
  pool->with_writer([&](Connection&) {
    waiting = std::thread([&] { pool->with_writer([&](Connection&) { order.push_back('B'); }); });
    while (pool->writer_turns_queued() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    order.push_back('A');
  });
  pool->with_writer([&](Connection&) { order.push_back('a'); });
  waiting.join();
  EXPECT_EQ(std::string(order.begin(), order.end()), "ABa");
}

}  // namespace
}  // namespace kavro::db
