#include "kavro/db/backup.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>

#include "kavro/db/migrations.hpp"
#include "kavro/db/testing/test_support.hpp"

namespace kavro::db {
namespace {

using testing::kKey1;
using testing::read_bytes;
using testing::rows;
using testing::run_command;
using testing::shell_quote;
using testing::TempDir;
using testing::write_bytes;

constexpr const char* kPass = "dieci-car!";

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = pool_open(db, kKey1, 1);
    ASSERT_TRUE(pool) << pool.error().display();
    auto r = pool->with_writer([](Connection& c) {
      return c.execute_batch(
          "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) VALUES "
          "('00000000-0000-0000-0000-000000000001', 'a', 'binance', 'api', 'live', 'USD', 1),"
          "('00000000-0000-0000-0000-000000000002', 'b', 'bybit', 'api', 'live', 'USD', 1);"
          "INSERT INTO journal_entries(trade_key, notes, created_at, updated_at) VALUES ('k', 'CANARY-b4c1', 1, 1)");
    });
    ASSERT_TRUE(r) << r.error().display();
    pool_.emplace(std::move(*pool));
  }

  DbResult<BackupContents> write(const std::filesystem::path& dest, std::string_view pass = kPass) {
    return pool_->with_writer([&](Connection& c) { return backup_write(c, dest, pass); });
  }

  TempDir t;
  std::filesystem::path db = t / "kavro.db";
  std::optional<Pool> pool_;
};

TEST_F(Backup, FileIsMagicSaltAndAnEncryptedDeleteModeDatabase) {
  auto dest = t / "backup.kavrobak";
  auto contents = write(dest);
  ASSERT_TRUE(contents) << contents.error().display();
  EXPECT_EQ(*contents, (BackupContents{SCHEMA_VERSION, 2, 0, 0, 1, contents->bytes}));
  auto bytes = read_bytes(dest);
  EXPECT_EQ(bytes.size(), kBackupHeaderSize + contents->bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KAVROBK1");
  EXPECT_FALSE(std::filesystem::exists(t / "backup.staging.db"));
  EXPECT_FALSE(testing::file_contains(dest, "CANARY-b4c1"));
  for (const auto& e : std::filesystem::directory_iterator(t.path())) {
    EXPECT_EQ(e.path().string().find("staging"), std::string::npos) << e.path();
  }

  auto again = write(t / "second.kavrobak");
  ASSERT_TRUE(again);
  auto other = read_bytes(t / "second.kavrobak");
  ASSERT_EQ(other.size(), bytes.size());
  EXPECT_NE(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 24),
            std::vector<std::uint8_t>(other.begin() + 8, other.begin() + 24));
  std::size_t same = 0;
  for (std::size_t i = kBackupHeaderSize; i < bytes.size(); ++i) same += bytes[i] == other[i] ? 1 : 0;
  EXPECT_LT(same, bytes.size() / 64);  // chance agreement only

  auto cand = backup_open_candidate(dest, kPass, t / "work");
  ASSERT_TRUE(cand) << cand.error().display();
  EXPECT_EQ(cand->path, t / "work" / "restore-candidate.db");
  EXPECT_EQ(cand->contents, *contents);
  EXPECT_EQ(read_bytes(cand->path), std::vector<std::uint8_t>(bytes.begin() + 24, bytes.end()));
  auto conn = connection_open(cand->path, cand->key.bytes(), kVerifyFlags);
  ASSERT_TRUE(conn);
  EXPECT_EQ(rows(*conn, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_EQ(rows(*conn, "SELECT notes FROM journal_entries"), std::vector<std::string>{"CANARY-b4c1"});
  auto with_db_key = connection_open(cand->path, kKey1, kVerifyFlags);
  ASSERT_FALSE(with_db_key);
  EXPECT_EQ(with_db_key.error().kind, DbError::Kind::WrongKey);
}

// The key of a backup, derived by Debian's argon2 tool from the file's salt.
TEST_F(Backup, KeyMatchesTheArgon2Tool) {
  auto dest = t / "b.kavrobak";
  std::vector<std::uint8_t> bytes;
  // The tool takes the salt as an argument: retry until it has no NUL or newline.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(write(dest));
    bytes = read_bytes(dest);
    if (std::find_if(bytes.begin() + 8, bytes.begin() + 24, [](std::uint8_t b) { return b == 0 || b == '\n'; }) ==
        bytes.begin() + 24) {
      break;
    }
  }
  std::string salt(bytes.begin() + 8, bytes.begin() + 24);
  std::string out;
  ASSERT_EQ(run_command("printf '%s' " + shell_quote(kPass) + " | argon2 " + shell_quote(salt) +
                            " -id -v 13 -t 3 -m 16 -p 1 -l 32 -r",
                        out),
            0)
      << out;
  ASSERT_GE(out.size(), 64u);
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(std::stoi(out.substr(2 * i, 2), nullptr, 16));
  auto plain = t / "inner.db";
  write_bytes(plain, std::vector<std::uint8_t>(bytes.begin() + 24, bytes.end()));
  auto conn = connection_open(plain, key, kVerifyFlags);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(rows(*conn, "SELECT count(*) FROM accounts"), std::vector<std::string>{"2"});
}

TEST_F(Backup, OpeningBadFilesFailsWithTheRightError) {
  auto good = t / "good.kavrobak";
  ASSERT_TRUE(write(good));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string pass;
    DbError::Kind kind;
    std::string display;  // empty: not checked
  };
  auto text = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  std::vector<Case> cases = {
      {"five bytes", text("abcde"), kPass, DbError::Kind::Integrity,
       "integrità del database non verificata: file di backup troppo corto"},
      {"magic only", text("KAVROBK1"), kPass, DbError::Kind::Integrity,
       "integrità del database non verificata: file di backup troppo corto"},
      {"magic and 12 bytes", text("KAVROBK1abcdefghijkl"), kPass, DbError::Kind::Integrity,
       "integrità del database non verificata: file di backup troppo corto"},
      {"magic and 15 bytes", text("KAVROBK1abcdefghijklmno"), kPass, DbError::Kind::Integrity,
       "integrità del database non verificata: file di backup troppo corto"},
      {"other magic", text("XXXXXXXXabcdefghijklmnop"), kPass, DbError::Kind::Integrity,
       "integrità del database non verificata: non è un backup Kavro"},
      {"wrong passphrase", read_bytes(good), "sbagliata!!", DbError::Kind::Integrity,
       "integrità del database non verificata: passphrase errata o backup danneggiato"},
      {"bytes after its end", [&] { auto b = read_bytes(good); b.insert(b.end(), 5000, 0x41); return b; }(), kPass,
       DbError::Kind::Integrity, "integrità del database non verificata: dati in eccesso dopo la fine del backup"},
      {"a byte after its end", [&] { auto b = read_bytes(good); b.push_back(0); return b; }(), kPass,
       DbError::Kind::Integrity, "integrità del database non verificata: dati in eccesso dopo la fine del backup"},
      {"nine characters", read_bytes(good), "nove-car!", DbError::Kind::Security,
       "sicurezza: formato non valido: la passphrase del backup deve avere almeno 10 caratteri"},
  };
  for (const auto& c : cases) {
    auto file = t / (std::string(c.name) + ".kavrobak");
    write_bytes(file, c.bytes);
    auto r = backup_open_candidate(file, c.pass, t / "w");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().display();
    if (!c.display.empty()) {
      EXPECT_EQ(r.error().display(), c.display) << c.name;
    }
  }
  auto missing = backup_open_candidate(t / "absent.kavrobak", kPass, t / "w");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DbError::Kind::Io);
}

TEST_F(Backup, TenAccentedLettersAreEnoughNineAreNot) {
  auto ok = write(t / "acc.kavrobak", "àèéìòùàèéì");
  ASSERT_TRUE(ok) << ok.error().display();
  auto opened = backup_open_candidate(t / "acc.kavrobak", "àèéìòùàèéì", t / "w");
  EXPECT_TRUE(opened) << opened.error().display();
  auto short_pass = write(t / "short.kavrobak", "àèéìòùàèé");
  ASSERT_FALSE(short_pass);
  EXPECT_EQ(short_pass.error().kind, DbError::Kind::Security);
  EXPECT_FALSE(std::filesystem::exists(t / "short.kavrobak"));
}

TEST_F(Backup, FailedRewriteKeepsThePreviousBackup) {
  auto dest = t / "backup.kavrobak";
  ASSERT_TRUE(write(dest));
  auto before = read_bytes(dest);
  // The new file cannot be assembled next to the destination.
  std::filesystem::create_directory(t / "backup.staging.db.part");
  auto r = write(dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DbError::Kind::Io);
  EXPECT_EQ(read_bytes(dest), before);
}

TEST(BackupVerify, RefusesNewerEmptyAndDamagedDatabases) {
  TempDir t;
  auto newer = t / "newer.db";
  {
    auto c = connection_open(newer, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(migrate_to(*c, SCHEMA_VERSION));
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION + 1)));
  }
  auto r = backup_verify(newer, kKey1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "il database è stato creato da una versione più recente di Kavro (schema " + std::to_string(SCHEMA_VERSION + 1) +
                ", supportato " + std::to_string(SCHEMA_VERSION) + ")");

  auto empty = t / "empty.db";
  {
    auto c = connection_open(empty, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE x(a)"));
  }
  r = backup_verify(empty, kKey1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "integrità del database non verificata: schema assente");

  // A flipped byte inside a page is an error, never "ok" or wrong data: in
  // page 1's HMAC, or in a page of the schema the open reads, it reads as a
  // wrong key; in any other page as one Italian line (SQLite's report is for
  // the log).
  auto good = t / "good.db";
  {
    auto c = connection_open(good, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(migrate_to(*c, 7));
  }
  auto bytes = read_bytes(good);
  ASSERT_GT(bytes.size(), 3u * 4096);
  std::vector<std::size_t> offsets{4090};
  for (std::size_t page = 1; page * 4096 < bytes.size(); ++page) {
    offsets.push_back(page * 4096 + 100);
    offsets.push_back(page * 4096 + 4095);
  }
  std::size_t told_damaged = 0;
  for (std::size_t offset : offsets) {
    auto damaged = bytes;
    damaged[offset] ^= 0x01;
    auto file = t / ("damaged-" + std::to_string(offset) + ".db");
    write_bytes(file, damaged);
    auto v = backup_verify(file, kKey1);
    ASSERT_FALSE(v) << offset;
    if (offset < 4096 || v.error().kind == DbError::Kind::WrongKey) {
      EXPECT_EQ(v.error().kind, DbError::Kind::WrongKey) << offset;
    } else {
      EXPECT_EQ(v.error().display(), "integrità del database non verificata: il file è danneggiato") << offset;
      ++told_damaged;
    }
  }
  // Most pages are tables and indexes, not the schema.
  EXPECT_GT(told_damaged * 2, offsets.size()) << told_damaged << " of " << offsets.size();
}


// fx_rates as schema 1 to 14 declared it (`rate` before the key column
// `source`), holding 150 daily rates; `sql` runs on it afterwards. SQLite
// 3.40.x reports "NULL value in fx_rates.rate" for every row of this shape.
std::filesystem::path old_rates_db(const TempDir& t, const std::string& name, const std::string& sql = "") {
  auto path = t / name;
  auto c = connection_open(path, kKey1, kCopyTargetFlags);
  EXPECT_TRUE(c) << c.error().display();
  EXPECT_TRUE(migrate_to(*c, 14));
  std::string insert = "INSERT INTO fx_rates (date, base, quote, rate, source) VALUES ";
  for (int i = 0; i < 150; ++i) {
    const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    const std::string day = "2024-" + two(1 + i / 28) + "-" + two(1 + i % 28);
    insert += std::string(i ? "," : "") + "('" + day + "', 'EUR', 'USD', '1.0" + std::to_string(100 + i) + "', 'ecb')";
  }
  auto r = c->execute_batch(insert);
  EXPECT_TRUE(r) << r.error().display();
  if (!sql.empty()) {
    r = c->execute_batch(sql);
    EXPECT_TRUE(r) << r.error().display();
  }
  return path;
}

bool sqlite_misreads_old_shape() {
  return sqlite3_libversion_number() >= 3040000 && sqlite3_libversion_number() < 3041000;
}

// The check must not take the old shape's false report for damage (a
// backup, a copy or a staged restore of a folder not yet migrated holds it),
// yet every real fault in such a file is still found: a NULL really stored
// in a NOT NULL column, and an index fault the false lines would have
// crowded out of SQLite's first hundred.
TEST(BackupVerify, TheOldRatesShapeIsNotTakenForDamageButItsRealFaultsAre) {
  TempDir t;
  const std::string damaged = "integrità del database non verificata: il file è danneggiato";
  // A NULL where the schema says NOT NULL: stored while the column allowed
  // it, then the schema text put back as the old version wrote it.
  const std::string real_null =
      "DROP INDEX ix_fx_rates_pair; ALTER TABLE fx_rates RENAME TO fx_old;"
      "CREATE TABLE fx_rates (date TEXT NOT NULL, base TEXT NOT NULL, quote TEXT NOT NULL, rate TEXT, "
      "source TEXT NOT NULL, PRIMARY KEY (date, base, quote, source)) WITHOUT ROWID;"
      "INSERT INTO fx_rates SELECT * FROM fx_old; DROP TABLE fx_old;"
      "CREATE INDEX ix_fx_rates_pair ON fx_rates(base, quote, date);"
      "UPDATE fx_rates SET rate = NULL WHERE date = '2024-05-10';"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_schema SET sql = replace(sql, 'rate TEXT,', 'rate TEXT NOT NULL,') WHERE name = 'fx_rates';"
      "PRAGMA writable_schema = OFF;";
  // An index that lacks the rows from June on: its faults come after more
  // than a hundred false lines.
  const std::string index_short =
      "CREATE INDEX ix_cut ON fx_rates(quote, base, date) WHERE date < '2024-06-01';"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_schema SET sql = 'CREATE INDEX ix_cut ON fx_rates(quote, base, date)' WHERE name = 'ix_cut';"
      "PRAGMA writable_schema = OFF;";
  struct Case {
    const char* name;
    std::string sql;
    bool sound;
  };
  const Case cases[] = {
      {"old shape, sound", "", true},
      {"old shape, a NULL really stored", real_null, false},
      {"old shape, an index short of rows", index_short, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = old_rates_db(t, std::string(c.name) + ".db", c.sql);
    if (c.sound && sqlite_misreads_old_shape()) {
      // What SQLite itself answers on this file: a report for every row.
      auto raw = connection_open(file, kKey1, kVerifyFlags);
      ASSERT_TRUE(raw);
      EXPECT_EQ(rows(*raw, "PRAGMA integrity_check(1000)"),
                std::vector<std::string>(150, "NULL value in fx_rates.rate"));
    }
    auto v = backup_verify(file, kKey1);
    if (c.sound) {
      ASSERT_TRUE(v) << v.error().display();
      EXPECT_EQ(v->schema_version, 14);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().display(), damaged);
    }
  }

  // A backup written from such a database opens and reads back its rates.
  auto src = connection_open(old_rates_db(t, "source.db"), kKey1, kCopyTargetFlags);
  ASSERT_TRUE(src);
  auto written = backup_write(*src, t / "old.kavrobak", kPass);
  ASSERT_TRUE(written) << written.error().display();
  auto cand = backup_open_candidate(t / "old.kavrobak", kPass, t / "w");
  ASSERT_TRUE(cand) << cand.error().display();
  auto conn = connection_open(cand->path, cand->key.bytes(), kVerifyFlags);
  ASSERT_TRUE(conn);
  EXPECT_EQ(rows(*conn, "SELECT count(*), min(rate), max(rate) FROM fx_rates"),
            std::vector<std::string>{"150\t1.0100\t1.0249"});
}

// The migrated table checks clean with SQLite's own answer, rates in it.
TEST(BackupVerify, TheMigratedRatesShapeChecksClean) {
  TempDir t;
  const auto file = old_rates_db(t, "migrated.db");
  {
    auto c = connection_open(file, kKey1, kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(migrate_to(*c, SCHEMA_VERSION));
  }
  auto c = connection_open(file, kKey1, kVerifyFlags);
  ASSERT_TRUE(c);
  EXPECT_EQ(rows(*c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows(*c, "SELECT count(*) FROM fx_rates"), std::vector<std::string>{"150"});
  auto v = backup_verify(file, kKey1);
  ASSERT_TRUE(v) << v.error().display();
}

}  // namespace
}  // namespace kavro::db
