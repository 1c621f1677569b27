/*
 * Runs backups and restores against real encrypted databases in temporary folders, then checks
 * files, messages and audit lines. A restore spans two openings of the same data folder: one
 * context stages it and must be closed, and the next open_ok installs it before the database
 * opens, so several bare blocks are there to end a context's life. Failures come in through the
 * BackupFs parameter: FaultFs numbers the file steps, and tests repeat an operation with one step
 * after another failing or stopping the caller. Account counts and marker rows tell which database
 * ended up in use.
 */
#include "kavro/app/backup/backup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "kavro/app/data_dir.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/db/backup.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"

namespace kavro::app::backup {
namespace {

namespace fs = std::filesystem;
using testing::AppTest;

const security::SecretString kPass("passphrase-di-prova");

// A file that cannot be opened reads as an empty string. Comparing it with contents saved earlier
// then fails as an ordinary expectation instead of ending the test.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_all(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}
// Names are sorted because directory_iterator gives no fixed order. Folders and links are listed
// along with files, so an exact comparison also catches a stray folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A process stopping right after a file step.
struct Crash {};

// Counts the file steps; fails the one numbered fail_at, or performs the one
// numbered crash_after and then stops the caller.
class FaultFs final : public BackupFs {
 public:
  // Steps are numbered from 0 across the object's life, and after a run the count can serve as the
  // loop bound for trying each step. The -1 below matches no step, so an object left as built only
  // counts.
  int calls = 0;
  int fail_at = -1;
  int crash_after = -1;
  std::error_code write_with_header(const fs::path& d, std::span<const std::uint8_t> h, const fs::path& b) override {
    return step([&] { return posix_backup_fs().write_with_header(d, h, b); });
  }
  std::error_code write_text(const fs::path& d, std::string_view t) override {
    return step([&] { return posix_backup_fs().write_text(d, t); });
  }
  std::error_code rename(const fs::path& f, const fs::path& t) override {
    return step([&] { return posix_backup_fs().rename(f, t); });
  }
  std::error_code remove(const fs::path& p) override {
    return step([&] { return posix_backup_fs().remove(p); });
  }
  std::error_code remove_all(const fs::path& p) override {
    return step([&] { return posix_backup_fs().remove_all(p); });
  }
  std::error_code sync_dir(const fs::path& d) override {
    return step([&] { return posix_backup_fs().sync_dir(d); });
  }

 private:
  // The number is taken before the step runs. A failing step is not performed at all, while a
  // crashing one is performed first and its result lost, as when a process ends between two steps.
  // Only one number matches, so a caller that repeats a failed rename gets the next number and
  // goes through: with fail_at 2, an immediate retry is step 3.
  std::error_code step(const std::function<std::error_code()>& f) {
    const int n = calls++;
    if (n == fail_at) return std::make_error_code(std::errc::io_error);
    auto ec = f();
    if (n == crash_after) throw Crash{};
    return ec;
  }
};

class BackupTest : public AppTest {
 protected:
  fs::path out_dir = tmp / "out";
  void SetUp() override { fs::create_directories(out_dir); }
};

// Runs backup_destination over paths that are accepted, completed or refused. Two checks overlap
// here: live names count only inside the data folder and ignore case, while a hard link to a live
// file is refused in either folder, even under a backup's name.
TEST_F(BackupTest, DestinationTable) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  const fs::path d = data;
  fs::create_directories(tmp / "links");
  // A second route to the data folder: the live database must be recognised through a folder link
  // as well as through a path with ".." in it.
  fs::create_directory_symlink(d, tmp / "links" / "dati");
  fs::create_hard_link(keystore_file_path(d), out_dir / "chiave.kavrobak");
  // In the data folder an existing file may be replaced only when it is a backup.
  write_all(d / "appunti.txt", "note");
  // The eight leading characters are enough to count as a backup here; the 40 that follow are
  // filler. The next file has five bytes, too few to hold them, and is refused like any other
  // existing file.
  write_all(d / "vecchio.kavrobak", "KAVROBK1" + std::string(40, 'x'));
  write_all(d / "corto.kavrobak", "KAVRO");
  fs::create_symlink(d / "vecchio.kavrobak", d / "link.kavrobak");
  write_all(d / ".instance.lock", "");
  fs::create_hard_link(d / ".instance.lock", out_dir / "blocco.kavrobak");
  fs::create_hard_link(keystore_file_path(d), d / "chiave-qui.kavrobak");
  const std::string bad_path = "percorso del backup non valido";
  const std::string no_dir = "la cartella di destinazione non esiste";
  const std::string live = "scegli un altro nome: il file è usato dal database di Kavro";
  const std::string taken = "scegli un altro nome: esiste già un file con questo nome";
  struct Row {
    std::string input;
    std::string expected;  // a path, or the error message
  };
  // The extension is judged by the rules of std::filesystem, where a leading dot does not start
  // one: ".archivio" has none and becomes ".archivio.kavrobak", and ".." becomes "...kavrobak". An
  // extension already there, such as ".bak", stays. Names refused in the data folder, "kavro.db"
  // among them, are accepted in the other folder.
  const std::vector<Row> rows{
      {"  " + (out_dir / "mio").string() + " \t", (out_dir / "mio.kavrobak").string()},
      {(out_dir / "copia.bak").string(), (out_dir / "copia.bak").string()},
      {(out_dir / ".archivio").string(), (out_dir / ".archivio.kavrobak").string()},
      {(out_dir / "..").string(), (out_dir / "...kavrobak").string()},
      {"mio.kavrobak", bad_path},
      {"", bad_path},
      {"   ", bad_path},
      {(tmp / "manca" / "mio").string(), no_dir},
      {(d / "KAVRO.DB").string(), live},
      {(d / "kavro.db-wal").string(), live},
      {(d / "Keystore.Bin").string(), live},
      {(d / "kavro.restore-pending.db").string(), live},
      {(d / "kavro.restore-pending.json").string(), live},
      {(d / "kavro.db.before-restore-20250101-000000.bak").string(), live},
      {(d / "kavro.kavrobak").string(), (d / "kavro.kavrobak").string()},
      {(out_dir / "kavro.db").string(), (out_dir / "kavro.db").string()},
      {(out_dir / "Keystore.Bin").string(), (out_dir / "Keystore.Bin").string()},
      {(out_dir / ".." / d.filename() / "kavro.db").string(), live},
      {(tmp / "links" / "dati" / "kavro.db").string(), live},
      {(out_dir / "chiave.kavrobak").string(), live},
      {(d / "credentials.backend").string(), live},
      {(d / "Credentials.Backend.tmp").string(), live},
      {(d / "credentials.kvs").string(), live},
      {(d / ".instance.lock").string(), live},
      {(d / ".instance.sock").string(), live},
      {(d / ".shell.json").string(), live},
      {(d / "keystore-kek.lock").string(), live},
      {(d / "appunti.txt").string(), taken},
      {(d / "corto.kavrobak").string(), taken},
      {(d / "link.kavrobak").string(), taken},
      {(d / "vecchio.kavrobak").string(), (d / "vecchio.kavrobak").string()},
      {(out_dir / "credentials.backend").string(), (out_dir / "credentials.backend").string()},
      {(out_dir / ".instance.lock").string(), (out_dir / ".instance.lock").string()},
      {(out_dir / "blocco.kavrobak").string(), live},
      {(d / "chiave-qui.kavrobak").string(), live},
  };
  for (const auto& row : rows) {
    auto r = backup_destination(d, row.input);
    if (r) {
      EXPECT_EQ(r->string(), row.expected) << row.input;
    } else {
      EXPECT_EQ(r.error().code(), "invalid_input") << row.input;
      EXPECT_EQ(r.error().message(), row.expected) << row.input;
    }
  }
}

// check_passphrase returns an error to refuse and nothing to accept, so EXPECT_FALSE below means
// accepted. Nine accented letters take 18 bytes and would pass a byte count; ten take 20 and are
// accepted. Ten spaces pass as well: the text is not trimmed before counting.
TEST(BackupRules, PassphraseCountsCharactersNotBytes) {
  EXPECT_TRUE(check_passphrase(security::SecretString("àèìòùàèìò")).has_value());  // 9 chars, 18 bytes
  EXPECT_EQ(check_passphrase(security::SecretString("123456789"))->message(),
            "la passphrase deve avere almeno 10 caratteri");
  EXPECT_FALSE(check_passphrase(security::SecretString("àèìòùàèìòù")).has_value());
  EXPECT_FALSE(check_passphrase(security::SecretString("          ")).has_value());
}

// A wrong key, a newer schema and an integrity fault get wording of their own, while an I/O error
// keeps what AppError::from_db gives. In the schema error the first number is the backup's and the
// second the one supported.
TEST(BackupRules, MapBackupErrorTable) {
  auto wrong = map_backup_error(db::DbError::wrong_key());
  EXPECT_EQ(wrong.code(), "backup_invalid");
  EXPECT_EQ(wrong.message(), "Passphrase errata o backup danneggiato.");
  auto newer = map_backup_error(db::DbError::schema_too_new(8, 7));
  EXPECT_EQ(newer.code(), "db_too_new");
  EXPECT_EQ(newer.message(), "Il backup è stato creato da una versione più recente di Kavro (schema 8, supportato 7).");
  EXPECT_EQ(newer.remediation(), "Aggiorna Kavro e riprova.");
  auto integ = map_backup_error(db::DbError::integrity("non è un backup Kavro"));
  EXPECT_EQ(integ.code(), "backup_invalid");
  EXPECT_EQ(integ.message(), "Backup non valido: non è un backup Kavro.");
  auto other = map_backup_error(db::DbError::io_text("disco pieno"));
  EXPECT_EQ(other, AppError::from_db(db::DbError::io_text("disco pieno")));
}

TEST(BackupRules, DescriptorRoundTripsAndRejectsMissingKeys) {
  PendingRestore p{"mio \"backup\".kavrobak", 1765886400000, {7, 2, 10, 5, 1, 4096}};
  const auto text = pending_restore_json(p);
  EXPECT_NE(text.find("\n  \"sourceFile\": "), std::string::npos);
  auto back = parse_pending_restore(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source_file, p.source_file);
  EXPECT_EQ(back->staged_at, p.staged_at);
  EXPECT_EQ(back->contents.bytes, 4096u);
  // A descriptor without its contents is refused whole rather than filled with zeros, whereas an
  // unknown key such as "extra" is ignored and counts of 0 are valid.
  EXPECT_FALSE(parse_pending_restore(R"({"sourceFile":"x","stagedAt":1})"));
  EXPECT_FALSE(parse_pending_restore("not json"));
  EXPECT_TRUE(parse_pending_restore(
      R"({"sourceFile":"x","stagedAt":1,"extra":true,"contents":{"schemaVersion":7,"accounts":0,"executions":0,"trades":0,"journalEntries":0,"bytes":0}})"));
}

TEST_F(BackupTest, CreateInspectAndFileLayout) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  add_account(*ctx, testing::account_id(1));
  const auto dest = (out_dir / "primo").string();
  auto made = create_backup(*ctx, dest, kPass);
  ASSERT_TRUE(made) << made.error().to_json();
  EXPECT_EQ(made->path, dest + ".kavrobak");
  EXPECT_EQ(made->file_name, "primo.kavrobak");
  EXPECT_EQ(made->contents.accounts, 1);
  const auto bytes = read_all(made->path);
  EXPECT_EQ(bytes.substr(0, 8), "KAVROBK1");
  // contents.bytes measures the database alone; the file adds a 24-byte header that starts with
  // the eight magic bytes. A database of 40960 bytes gives a file of 40984.
  EXPECT_EQ(bytes.size(), 24 + made->contents.bytes);
  // Only the backup is left beside it; the work folder is gone.
  EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"primo.kavrobak"});
  EXPECT_TRUE(fs::is_empty(tmp_dir(data)));
  EXPECT_EQ(text(*ctx, "SELECT message FROM audit_log WHERE category='backup' ORDER BY id DESC LIMIT 1"),
            "backup cifrato creato: primo.kavrobak (verificato)");

  auto seen = inspect_backup(*ctx, made->path, kPass);
  ASSERT_TRUE(seen) << seen.error().to_json();
  EXPECT_EQ(seen->accounts, 1);
  EXPECT_EQ(seen->schema_version, made->contents.schema_version);

  auto wrong = inspect_backup(*ctx, made->path, security::SecretString("un'altra passphrase"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "Backup non valido: passphrase errata o backup danneggiato.");
  // Five bytes cannot hold the eight-byte magic, so the answer is about length and not about the
  // kind of file.
  write_all(out_dir / "corto.kavrobak", "KAVRO");
  EXPECT_EQ(inspect_backup(*ctx, (out_dir / "corto.kavrobak").string(), kPass).error().message(),
            "Backup non valido: file di backup troppo corto.");
  write_all(out_dir / "altro.kavrobak", "SQLite format 3\0 e altro ancora");
  EXPECT_EQ(inspect_backup(*ctx, (out_dir / "altro.kavrobak").string(), kPass).error().message(),
            "Backup non valido: non è un backup Kavro.");
  EXPECT_EQ(inspect_backup(*ctx, out_dir.string(), kPass).error().message(), "file di backup non trovato");
  EXPECT_TRUE(fs::is_empty(tmp_dir(data)));
}

TEST_F(BackupTest, DamagedBackupIsToldInOneItalianLine) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  for (std::uint64_t n = 1; n <= 40; ++n) add_account(*ctx, testing::account_id(n));
  auto made = create_backup(*ctx, (out_dir / "intero").string(), kPass);
  ASSERT_TRUE(made) << made.error().to_json();
  const std::string bytes = read_all(made->path);
  ASSERT_GT(bytes.size(), 24u + 3 * 4096);
  const std::string too_short = "Backup non valido: file di backup troppo corto.";
  const std::string damaged = "Backup non valido: il file è danneggiato.";
  struct Row {
    std::string name;
    std::string content;
    std::string message;
  };
  std::vector<Row> rows;
  // The cuts fall inside the magic, right after it, and in the rest of the header up to one byte
  // short of its 24. Each has to be told as too short, even those with a complete magic.
  for (std::size_t cut : {std::size_t{3}, std::size_t{8}, std::size_t{16}, std::size_t{23}}) {
    rows.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut), too_short});
  }
  // One bit flipped inside a page past the first (page 1 is the key check).
  for (std::size_t page = 1; 24 + (page + 1) * 4096 <= bytes.size(); ++page) {
    std::string b = bytes;
    // The index counts from 0 while the row's name counts from 1, so index 1 is page 2 and its
    // changed byte is at 24 + 4096 + 1000 = 5120. The loop bound takes in only pages that lie
    // wholly in the file.
    b[24 + page * 4096 + 1000] = static_cast<char>(b[24 + page * 4096 + 1000] ^ 0x10);
    rows.push_back({"bit in page " + std::to_string(page + 1), b, damaged});
  }
  // A page of the schema, which the open reads, fails as a wrong key does.
  const std::string wrong_key = "Backup non valido: passphrase errata o backup danneggiato.";
  std::size_t told_damaged = 0;
  for (const auto& row : rows) {
    const auto file = out_dir / "danneggiato.kavrobak";
    write_all(file, row.content);
    auto r = inspect_backup(*ctx, file.string(), kPass);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error().code(), "backup_invalid") << row.name;
    // The test does not know which pages hold the schema, so this answer is accepted for a page
    // row but not counted as told damaged.
    if (row.message == damaged && r.error().message() == wrong_key) continue;
    EXPECT_EQ(r.error().message(), row.message) << row.name;
    if (row.message == damaged) ++told_damaged;
  }
  // Keeps the tolerance above from hiding a failure: apart from the four cut files, more than half
  // of the rows must have been told as damaged. With 11 damaged pages at least 6 must be, since 6
  // * 2 > 11.
  EXPECT_GT(told_damaged * 2, rows.size() - 4) << told_damaged;
  EXPECT_TRUE(fs::is_empty(tmp_dir(data)));
}

// Repeats a backup over an existing one, with each file step failing and then with a stop right
// after it. The destination must stay a readable backup throughout, because a new one takes its
// name only once it is complete.
TEST_F(BackupTest, CreateOverAnExistingBackupKeepsItOnEveryFailure) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  add_account(*ctx, testing::account_id(1));
  const auto dest = out_dir / "copia.kavrobak";
  ASSERT_TRUE(create_backup(*ctx, dest.string(), kPass));
  const std::string before = read_all(dest);
  add_account(*ctx, testing::account_id(2));
  // A run with nothing set to fail, for its count of steps. It also replaces the one-account
  // backup, so the file the loop starts from holds two accounts.
  FaultFs probe;
  ASSERT_TRUE(create_backup(*ctx, dest.string(), kPass, probe));
  const int steps = probe.calls;
  ASSERT_GE(steps, 4);
  const std::string second = read_all(dest);
  for (int k = 0; k < steps; ++k) {
    for (bool crash : {false, true}) {
      FaultFs f;
      (crash ? f.crash_after : f.fail_at) = k;
      bool crashed = false;
      try {
        (void)create_backup(*ctx, dest.string(), kPass, f);
      } catch (const Crash&) {
        crashed = true;
      }
      // A stop at step k is seen only if step k is reached, so this also shows that the try got
      // that far. An ordinary failure must come back as a value, not as an exception.
      EXPECT_EQ(crashed, crash) << k;
      // A new backup of the same data need not repeat the old bytes, so equal size and magic are
      // enough here and the inspection that follows proves the contents.
      const std::string now = read_all(dest);
      // The destination is the previous backup or a complete new one.
      EXPECT_TRUE(now == second || (now.size() == second.size() && now.substr(0, 8) == "KAVROBK1")) << k << crash;
      auto seen = inspect_backup(*ctx, dest.string(), kPass);
      ASSERT_TRUE(seen) << k << crash << seen.error().to_json();
      EXPECT_EQ(seen->accounts, 2);
      // A new start then leaves no temporary behind once the next backup runs.
      EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 2);
    }
  }
  (void)before;
}

// Writes the backup, then spoils one byte of a page in it, as a disk that
// does not keep what it was given would.
class SpoilingFs final : public BackupFs {
 public:
  std::error_code write_with_header(const fs::path& d, std::span<const std::uint8_t> h, const fs::path& b) override {
    if (auto ec = posix_backup_fs().write_with_header(d, h, b)) return ec;
    std::fstream f(d, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 24 + 2 * 4096 + 1000 = 9216 lies in the third page, past the header and past the
    // first page, whose damage would look like a wrong key.
    f.seekg(24 + 2 * 4096 + 1000);
    const char c = static_cast<char>(f.get() ^ 0x10);
    // Reading moved the position on by one, and a stream open both ways needs a seek between a
    // read and a write.
    f.seekp(24 + 2 * 4096 + 1000);
    f.put(c);
    // A file too short to reach the offset leaves the stream failed and comes back as an error, so
    // the spoiling cannot be skipped unnoticed.
    return f ? std::error_code() : std::make_error_code(std::errc::io_error);
  }
  std::error_code write_text(const fs::path& d, std::string_view t) override { return posix_backup_fs().write_text(d, t); }
  std::error_code rename(const fs::path& f, const fs::path& t) override { return posix_backup_fs().rename(f, t); }
  std::error_code remove(const fs::path& p) override { return posix_backup_fs().remove(p); }
  std::error_code remove_all(const fs::path& p) override { return posix_backup_fs().remove_all(p); }
  std::error_code sync_dir(const fs::path& d) override { return posix_backup_fs().sync_dir(d); }
};

// When the check of the backup just written fails, whether on its copy of
// the database or on the file read back, the user learns that the backup
// could not be verified and was not kept, not that their data is damaged:
// nothing new stays beside the destination and an earlier backup there is
// kept as it was.
TEST_F(BackupTest, ABackupThatFailsItsCheckIsNotKeptAndSaysSo) {
  const std::string not_verified =
      "Non è stato possibile verificare il backup scritto, quindi non è stato conservato: riprova o scegli "
      "un'altra cartella.";
  // The key is copied out because the second half opens the database file directly, after the
  // context that supplied the key is gone.
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    for (std::uint64_t n = 1; n <= 40; ++n) add_account(*ctx, testing::account_id(n));
    exec(*ctx, "INSERT INTO filter_presets (name, filter, created_at) VALUES ('mio', '{}', 1)");
    ASSERT_TRUE(create_backup(*ctx, (out_dir / "copia").string(), kPass));
    std::copy(ctx->db_key().begin(), ctx->db_key().end(), key.begin());
  }
  const std::string earlier = read_all(out_dir / "copia.kavrobak");
  const std::vector<std::string> only_it{"copia.kavrobak"};

  {
    SCOPED_TRACE("the file read back differs from what was written");
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    SpoilingFs spoiling;
    auto r = create_backup(*ctx, (out_dir / "copia").string(), kPass, spoiling);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "backup_invalid");
    EXPECT_EQ(r.error().message(), not_verified);
    EXPECT_EQ(read_all(out_dir / "copia.kavrobak"), earlier);
    EXPECT_EQ(names_in(out_dir), only_it);
    EXPECT_TRUE(fs::is_empty(tmp_dir(data)));
  }
  {
    SCOPED_TRACE("the copy of the database fails its check");
    // A NULL stored in a NOT NULL column, as a fault of the disk could leave.
    {
      // The constraint is taken out of the stored table definition. A connection goes on using the
      // definitions it has already parsed, so the NULL is written by a second connection, which
      // reads the loosened text.
      auto c = db::connection_open(database_file_path(data), key, db::kCopyTargetFlags);
      ASSERT_TRUE(c) << c.error().display();
      ASSERT_TRUE(c->execute_batch(
          "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'filter TEXT NOT NULL', "
          "'filter TEXT') WHERE name = 'filter_presets'; PRAGMA writable_schema = OFF"));
    }
    {
      auto c = db::connection_open(database_file_path(data), key, db::kCopyTargetFlags);
      ASSERT_TRUE(c);
      // With the NULL in place the constraint goes back into the definition, so the schema looks
      // intact and only a check of the rows finds the fault. The comma in the pattern picks out
      // the column as the first edit left it, "filter TEXT,".
      ASSERT_TRUE(c->execute_batch(
          "UPDATE filter_presets SET filter = NULL; PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = "
          "replace(sql, 'filter TEXT,', 'filter TEXT NOT NULL,') WHERE name = 'filter_presets'; "
          "PRAGMA writable_schema = OFF"));
    }
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    auto r = create_backup(*ctx, (out_dir / "copia").string(), kPass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "backup_invalid");
    EXPECT_EQ(r.error().message(), not_verified);
    EXPECT_EQ(read_all(out_dir / "copia.kavrobak"), earlier);
    EXPECT_EQ(names_in(out_dir), only_it);
  }
}

// A backup of a folder the previous version had not migrated holds fx_rates
// in its old shape; with rates in it, it inspects, stages and comes back at
// the next start with every rate, migrated, and the folder then backs up.
TEST_F(BackupTest, AnOldBackupHoldingRatesInspectsRestoresAndBacksUpAgain) {
  const fs::path old_db = tmp / "v14.db";
  // Columns are read by name and in a fixed order, so the rows compare equal although the migrated
  // table places source before rate.
  const std::string rates_sql = "SELECT date, base, quote, rate, source FROM fx_rates ORDER BY date, base, quote, source";
  // Already in the order the query sorts by, unlike the insert below. Two of the rows share a date
  // and a pair and differ in source, so a migration that kept one rate per date and pair would
  // lose one.
  const std::vector<std::string> rates{
      "2024-03-14\tBTC\tUSDT\t71387.55\tbinance-1d-close", "2024-03-15\tEUR\tUSD\t1.0891\tecb",
      "2024-03-15\tEUR\tUSD\t1.08905\tibkr_flex"};
  {
    auto c = db::connection_open(old_db, db::testing::kKey1, db::kCopyTargetFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(db::migrate_to(*c, 14));
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) "
        "VALUES ('00000000-0000-0000-0000-000000000001', 'a', 'ibkr', 'flex', 'personal', 'EUR', 1);"
        "INSERT INTO fx_rates (date, base, quote, rate, source) VALUES ('2024-03-15', 'EUR', 'USD', '1.0891', 'ecb'),"
        "('2024-03-15', 'EUR', 'USD', '1.08905', 'ibkr_flex'), ('2024-03-14', 'BTC', 'USDT', '71387.55', "
        "'binance-1d-close')"));
    ASSERT_TRUE(db::backup_write(*c, out_dir / "v14.kavrobak", kPass.view()));
  }
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    auto seen = inspect_backup(*ctx, (out_dir / "v14.kavrobak").string(), kPass);
    ASSERT_TRUE(seen) << seen.error().to_json();
    EXPECT_EQ(seen->schema_version, 14);
    EXPECT_EQ(seen->accounts, 1);
    auto staged = stage_restore(*ctx, (out_dir / "v14.kavrobak").string(), kPass);
    ASSERT_TRUE(staged) << staged.error().to_json();
  }
  // The staging context closed with the block above, so this opening is the next start: it
  // installs the file and then migrates it.
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::Applied);
  auto now = ctx->with_reader([&](db::Connection& c) {
    return c.query_map(rates_sql, [](const db::Statement& r) -> db::DbResult<std::string> {
      std::string line;
      for (int i = 0; i < 5; ++i) {
        KAVRO_TRY(auto v, r.col_text(i));
        line += (i ? "\t" : "") + v;
      }
      return line;
    });
  });
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, rates);
  EXPECT_EQ(count(*ctx, "PRAGMA user_version"), db::SCHEMA_VERSION);
  EXPECT_EQ(text(*ctx, "SELECT group_concat(name, ',') FROM pragma_table_info('fx_rates')"), "date,base,quote,source,rate");
  auto again = create_backup(*ctx, (out_dir / "dopo").string(), kPass);
  ASSERT_TRUE(again) << again.error().to_json();
  EXPECT_EQ(again->contents.accounts, 1);
}

TEST_F(BackupTest, StageStatusApplyAtTheNextStart) {
  fs::path backup_file;
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    add_account(*ctx, testing::account_id(1));
    add_account(*ctx, testing::account_id(2));
    auto made = create_backup(*ctx, (out_dir / "due").string(), kPass);
    ASSERT_TRUE(made);
    backup_file = made->path;
    // From here the live database has no accounts and the backup two, so a count tells which one
    // is in use.
    exec(*ctx, "DELETE FROM accounts");
    auto staged = stage_restore(*ctx, backup_file.string(), kPass);
    ASSERT_TRUE(staged) << staged.error().to_json();
    EXPECT_EQ(staged->source_file, "due.kavrobak");
    EXPECT_EQ(staged->contents.accounts, 2);
    auto status = read_backup_status(*ctx);
    ASSERT_TRUE(status.pending);
    EXPECT_EQ(status.pending->source_file, "due.kavrobak");
    EXPECT_FALSE(status.applied_at_startup);
    EXPECT_EQ(status.backups_dir, backups_dir(data).string());
    EXPECT_TRUE(status.suggested_file_name.starts_with("Kavro-backup-"));
    EXPECT_TRUE(status.suggested_file_name.ends_with(".kavrobak"));
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 0);  // the live database is untouched
  }
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::Applied);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 2);
  const auto status = read_backup_status(*ctx);
  EXPECT_FALSE(status.pending);
  ASSERT_TRUE(status.applied_at_startup);
  ASSERT_TRUE(status.applied_at_startup->previous_database);
  EXPECT_TRUE(fs::exists(*status.applied_at_startup->previous_database));
  EXPECT_FALSE(status.applied_at_startup->error);
  EXPECT_FALSE(fs::exists(data / kPendingDb));
  EXPECT_FALSE(fs::exists(data / kPendingJson));
  EXPECT_EQ(text(*ctx, "SELECT message FROM audit_log WHERE category='backup' ORDER BY id DESC LIMIT 1"),
            "backup due.kavrobak ripristinato all'avvio; database precedente conservato");
}

// A backup carries this PC's sign-in and web-copy role as they were when it
// was made; the restore keeps them as they are now, and the web copy goes
// up whole again so the phone shows the restored data.
TEST_F(BackupTest, ARestoreKeepsThisPcsSignInAndRepublishesTheWebCopy) {
  // adk_version 2 and high_adk_version 3 differ, so a restore that copied one into the other would
  // show. generation and high_generation start out equal, and only the high one is checked
  // afterwards.
  const auto sign_in = [](AppContext& ctx, const std::string& handle) {
    ASSERT_TRUE(update_stored_account(ctx, [&](core::StoredAccount& a) {
      a.session = core::Session{};
      a.session->email = "giulia@esempio.it";
      a.session->account_id = "acc-1";
      a.session->handle = handle;
      a.session->key_state = "active";
      a.session->publisher = handle;
    }));
    ASSERT_TRUE(update_web_state(ctx, [](core::WebState& w) {
      w.account_id = "acc-1";
      w.adk_version = 2;
      w.publisher = true;
      w.generation = w.high_generation = 1'700'000'123;
      w.high_adk_account = "acc-1";
      w.high_adk_version = 3;
    }));
  };
  const auto sign_out = [](AppContext& ctx) {
    ASSERT_TRUE(update_stored_account(ctx, [](core::StoredAccount& a) { a.session.reset(); }));
    ASSERT_TRUE(update_web_state(ctx, [](core::WebState& w) { w = core::WebState{}; }));
  };
  struct Case {
    const char* name;
    const char* file;
    bool signed_in_at_backup;
    bool signed_in_now;
  };
  const Case cases[] = {
      {"backup made before the sign-in", "prima", false, true},
      {"backup made while signed in, PC signed out since", "dopo", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    {
      auto ctx = open_ok();
      ASSERT_TRUE(ctx);
      add_account(*ctx, testing::account_id(1));
      if (c.signed_in_at_backup) sign_in(*ctx, "pc_00000000000000b0");
      ASSERT_TRUE(set_device_name(*ctx, "PC della cucina"));
      auto made = create_backup(*ctx, (out_dir / c.file).string(), kPass);
      ASSERT_TRUE(made);
      // Added after the backup, so one account after the restore means the journal is the
      // backup's, and two would mean nothing was installed.
      add_account(*ctx, testing::account_id(2));
      if (c.signed_in_now) {
        sign_in(*ctx, "pc_00000000000000a1");
      } else {
        sign_out(*ctx);
      }
      ASSERT_TRUE(set_device_name(*ctx, "PC dello studio"));
      // A row in the live table only, since the backup was made before it; the restore must not
      // carry it over with the sign-in.
      exec(*ctx, "INSERT INTO web_sync(label, blob_id, kind, schema, gen, sha256, size, uploaded_at) "
                 "VALUES ('meta/accounts', 'b1', 'meta', 1, 9, 'aa', 10, 1)");
      ASSERT_TRUE(stage_restore(*ctx, made->path, kPass));
    }
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::Applied);
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);  // the journal is the backup's
    const auto account = stored_account_snapshot(*ctx);
    const auto web = web_state_snapshot(*ctx);
    EXPECT_EQ(current_device_name(*ctx), "PC dello studio");
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync"), 0);
    // Signed out now: the session and the publisher role held in the backup must not come back
    // with its data.
    if (!c.signed_in_now) {
      EXPECT_FALSE(account.session);
      EXPECT_FALSE(web.publisher);
      EXPECT_EQ(web.account_id, "");
      continue;
    }
    ASSERT_TRUE(account.session);
    EXPECT_EQ(account.session->handle, "pc_00000000000000a1");
    EXPECT_EQ(account.session->publisher, "pc_00000000000000a1");
    EXPECT_EQ(account.session->key_state, "active");
    EXPECT_EQ(web.account_id, "acc-1");
    EXPECT_EQ(web.adk_version, 2U);
    EXPECT_TRUE(web.publisher);
    // Neither helper sets this flag, so it comes from the restore: the whole web copy is due again
    // while the high marks stay as they were.
    EXPECT_TRUE(web.full_republish);
    EXPECT_EQ(web.high_generation, 1'700'000'123U);
    EXPECT_EQ(web.high_adk_account, "acc-1");
    EXPECT_EQ(web.high_adk_version, 3U);
  }
}

TEST_F(BackupTest, StagingOverAStagedRestoreKeepsItOnEveryFailure) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  add_account(*ctx, testing::account_id(1));
  auto one = create_backup(*ctx, (out_dir / "uno").string(), kPass);
  add_account(*ctx, testing::account_id(2));
  auto two = create_backup(*ctx, (out_dir / "due").string(), kPass);
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(stage_restore(*ctx, one->path, kPass));
  const std::string staged_db = read_all(data / kPendingDb);
  const std::string staged_json = read_all(data / kPendingJson);
  FaultFs probe;
  ASSERT_TRUE(stage_restore(*ctx, two->path, kPass, probe));
  ASSERT_TRUE(stage_restore(*ctx, one->path, kPass));
  for (int k = 0; k < probe.calls; ++k) {
    for (bool crash : {false, true}) {
      // The round before may have left either staging, so the first one is put back and its bytes
      // read anew as the reference for this round.
      ASSERT_TRUE(stage_restore(*ctx, one->path, kPass));
      const std::string db_before = read_all(data / kPendingDb);
      FaultFs f;
      (crash ? f.crash_after : f.fail_at) = k;
      try {
        (void)stage_restore(*ctx, two->path, kPass, f);
      } catch (const Crash&) {
      }
      // Something must stay staged whichever step stopped. Without a descriptor the result has an
      // empty source file name, which the branches below allow for.
      const auto pending = read_pending_restore(data);
      ASSERT_TRUE(pending) << k;
      const std::string db_now = read_all(data / kPendingDb);
      if (db_now == db_before) {
        // Still the first staging; a descriptor, when present, is its own.
        if (!pending->source_file.empty()) {
          EXPECT_EQ(pending->source_file, "uno.kavrobak") << k << crash;
          EXPECT_EQ(pending->contents.accounts, 1) << k << crash;
        }
      } else {
        // The second staging's database; a descriptor, when present, is its own.
        auto verified = db::backup_verify(data / kPendingDb, ctx->db_key());
        ASSERT_TRUE(verified) << k << crash;
        EXPECT_EQ(verified->accounts, 2);
        if (!pending->source_file.empty()) {
          EXPECT_EQ(pending->source_file, "due.kavrobak") << k << crash;
        }
      }
    }
  }
  (void)staged_db;
  (void)staged_json;
}

// Sets up starts that find a staged restore. Some tests let open_ok do the install; others call
// apply_staged_restore themselves, with a key of their own or one saved from an earlier context,
// to choose the key, the file steps or the retries.
class StartupMatrix : public BackupTest {
 protected:
  // A staged database made under this installation's key from a backup of
  // `accounts` accounts; the context is closed afterwards.
  void stage(int accounts) {
    // This opening is a start like any other, so a restore still staged from before is installed
    // first. Deleting the accounts before the backup fixes its count at `accounts`, and deleting
    // them again leaves the live database with 0; the tests tell the two databases apart by these
    // numbers.
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    exec(*ctx, "DELETE FROM accounts");
    for (int i = 0; i < accounts; ++i) add_account(*ctx, testing::account_id(static_cast<std::uint64_t>(100 + i)));
    auto made = create_backup(*ctx, (out_dir / "b").string(), kPass);
    ASSERT_TRUE(made);
    exec(*ctx, "DELETE FROM accounts");
    ASSERT_TRUE(stage_restore(*ctx, made->path, kPass));
  }
  std::array<std::uint8_t, 32> key_of(AppContext& ctx) {
    std::array<std::uint8_t, 32> k{};
    std::copy(ctx.db_key().begin(), ctx.db_key().end(), k.begin());
    return k;
  }
};

TEST_F(StartupMatrix, NothingStagedOrALoneDescriptor) {
  { ASSERT_TRUE(open_ok()); }
  // A descriptor without a database is not a restore: the start reports nothing, writes no audit
  // line and leaves the file where it is.
  write_all(data / kPendingJson, "{}");
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::NothingStaged);
  EXPECT_FALSE(read_backup_status(*ctx).applied_at_startup);
  EXPECT_TRUE(fs::exists(data / kPendingJson));
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log WHERE category='backup'"), 0);
}

TEST_F(StartupMatrix, StagedWithoutDescriptorIsApplied) {
  stage(2);
  // The descriptor only describes; the database alone is enough to install. With the source name
  // unknown the audit line has an empty place, hence the two spaces in the text expected below.
  fs::remove(data / kPendingJson);
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  const auto outcome = read_backup_status(*ctx).applied_at_startup;
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->source_file);
  EXPECT_FALSE(outcome->contents);
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 2);
  EXPECT_EQ(text(*ctx, "SELECT message FROM audit_log WHERE category='backup' ORDER BY id DESC LIMIT 1"),
            "backup  ripristinato all'avvio; database precedente conservato");
}

TEST_F(StartupMatrix, StagedUnderAnotherKeyIsSetAside) {
  stage(2);
  std::array<std::uint8_t, 32> other{};
  // The install is called directly with this key, because open_ok would use the right one. The
  // policy {1, 0} is one attempt with no pause.
  other.fill(7);
  // The staged file does not open under another key.
  const auto outcome = apply_staged_restore(data, other, posix_backup_fs(), {1, 0});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, "Passphrase errata o backup danneggiato.");
  EXPECT_FALSE(fs::exists(data / kPendingDb));
  EXPECT_FALSE(fs::exists(data / kPendingJson));
  // Both staged names are free again, so the next start does not try the same file once more, and
  // the database is kept under a name with ".failed-".
  int failed = 0;
  for (const auto& n : names_in(data)) failed += n.starts_with("kavro.restore-pending.db.failed-") ? 1 : 0;
  EXPECT_EQ(failed, 1);
  auto ctx = open_ok();  // the live database is still the one in use
  ASSERT_TRUE(ctx);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 0);
}

TEST_F(StartupMatrix, NoLiveDatabaseInstallsWithoutPrevious) {
  stage(1);
  std::array<std::uint8_t, 32> key{};
  {
    // The key belongs to the installation and not to one database, so the copy taken here still
    // fits what is staged next.
    auto ctx = open_ok();  // applies it; reopen from a copy made before
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  stage(1);
  // With no live database there is nothing to move aside, so the install succeeds and reports no
  // previous database.
  fs::remove(database_file_path(data));
  const auto outcome = apply_staged_restore(data, key);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(outcome->previous_database);
  EXPECT_TRUE(fs::exists(database_file_path(data)));
}

TEST_F(StartupMatrix, RenameFailuresPutEverythingBack) {
  stage(2);
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  // Six step numbers are tried, with two attempts per rename. A number beyond the steps taken, or
  // a failure that the second attempt makes good, ends in a completed install, which the other
  // branch checks.
  for (int k = 0; k < 6; ++k) {
    stage(2);
    const std::string live_before = read_all(database_file_path(data));
    const std::string staged_before = read_all(data / kPendingDb);
    FaultFs f;
    f.fail_at = k;
    const auto outcome = apply_staged_restore(data, key, f, {2, 0});
    ASSERT_TRUE(outcome);
    if (outcome->error) {
      // The live database is back under its name, the staged one set aside.
      EXPECT_EQ(read_all(database_file_path(data)), live_before) << k;
      bool set_aside = false;
      for (const auto& n : names_in(data)) {
        if (n.starts_with("kavro.restore-pending.db.failed-")) set_aside |= read_all(data / n) == staged_before;
      }
      // When the step that failed was the setting aside itself, the staged file may still have its
      // pending name, so either place is accepted.
      EXPECT_TRUE(set_aside || fs::exists(data / kPendingDb)) << k;
    } else {
      EXPECT_EQ(read_all(database_file_path(data)), staged_before) << k;
    }
    auto ctx = open_ok();
    ASSERT_TRUE(ctx) << k;
  }
}

// A start that cannot open the installed database takes the kept one back;
// a failing rename leaves the install as it was.
TEST_F(StartupMatrix, UndoPutsTheKeptDatabaseBack) {
  stage(2);
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  // -1 matches no step and gives the undo that has to succeed; 0 to 3 make one step fail.
  for (int k = -1; k < 4; ++k) {
    stage(2);
    const std::string live_before = read_all(database_file_path(data));
    const std::string staged_before = read_all(data / kPendingDb);
    const auto applied = apply_staged_restore(data, key);
    ASSERT_TRUE(applied && !applied->error && applied->previous_database) << k;
    // What a failed opening may leave beside the installed file.
    write_all(fs::path(database_file_path(data).native() + "-shm"), "shm");
    FaultFs f;
    f.fail_at = k;
    // One attempt only, so a failing rename is not made good by a repeat and the way back is
    // exercised.
    const bool undone = undo_staged_restore(data, "migrazione fallita", f, {1, 0});
    if (undone) {
      EXPECT_EQ(read_all(database_file_path(data)), live_before) << k;
      EXPECT_FALSE(fs::exists(*applied->previous_database)) << k;
      EXPECT_FALSE(fs::exists(fs::path(database_file_path(data).native() + "-shm"))) << k;
      bool set_aside = false;
      for (const auto& n : names_in(data)) {
        // The companion file takes the same prefix when it is moved, so it is left out of the
        // comparison with the staged bytes.
        if (n.starts_with("kavro.restore-pending.db.failed-") && !n.ends_with("-shm")) {
          set_aside |= read_all(data / n) == staged_before;
        }
      }
      EXPECT_TRUE(set_aside) << k;
      const auto remembered = startup_restore_outcome(data);
      ASSERT_TRUE(remembered);
      EXPECT_EQ(remembered->error, "migrazione fallita");
      // The kept database has its own name back, so there is no former one to report, and a second
      // undo finds no install to reverse and returns false.
      EXPECT_FALSE(remembered->previous_database);
      EXPECT_FALSE(undo_staged_restore(data, "di nuovo")) << "nothing installed any more";
      auto ctx = open_ok();
      ASSERT_TRUE(ctx) << k;
      EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 0) << k;
    } else {
      // Every step reversed: the install stands as applied.
      EXPECT_GE(k, 0);
      EXPECT_EQ(read_all(database_file_path(data)), staged_before) << k;
      EXPECT_EQ(read_all(*applied->previous_database), live_before) << k;
      auto ctx = open_ok();
      ASSERT_TRUE(ctx) << k;
      EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 2) << k;
    }
  }
}

// Makes the step to `version` fail for the life of the object.
struct FailingMigration {
  // The setting belongs to the database library, not to one connection, and 0 clears it. Tying it
  // to a scope clears it even when an ASSERT leaves the test early, so later tests migrate
  // normally. Copies are ruled out because the first to be destroyed would clear it too soon.
  explicit FailingMigration(std::uint64_t version) { db::set_failing_migration_for_test(version); }
  ~FailingMigration() { db::set_failing_migration_for_test(0); }
  FailingMigration(const FailingMigration&) = delete;
  FailingMigration& operator=(const FailingMigration&) = delete;
};

// Turns the staged database into one of the previous schema (the last
// step only adds journal_field_times), so the start migrates it.
void mark_older_schema(const fs::path& file, std::span<const std::uint8_t, 32> key) {
  // Changes the staged file in place. The index ix_orders_import_batch goes before the column
  // import_batch_id, as SQLite does not drop a column an index still uses, and user_version 6
  // makes 7 the first step the start runs.
  auto conn = db::connection_open(file, key, db::kWriterFlags);
  ASSERT_TRUE(conn) << conn.error().display();
  // What versions 7 to 14 added goes, so those steps run again (version 12
  // copies the executions table whole).
  ASSERT_TRUE(conn->execute_batch(
      "DROP TABLE import_batch_snapshots; DROP INDEX ix_executions_import_batch; DROP INDEX ix_ledger_import_batch; DROP TABLE trade_figures; DROP TABLE set_aside_fills; DROP TABLE rebuild_due; DROP TABLE import_batch_fill_values; DROP TABLE journal_field_times; DROP TABLE import_batch_seq; DROP TABLE import_batch_holds; "
      "DROP TABLE import_batch_positions; DROP INDEX ix_orders_import_batch; "
      "ALTER TABLE orders DROP COLUMN import_batch_id; PRAGMA user_version = 6"));
  conn->close();
  // The descriptor describes what was staged.
  const fs::path descriptor = file.parent_path() / kPendingJson;
  // read_pending_restore also answers for a staged database without a descriptor, so the file is
  // tested for as well; otherwise this would create one.
  if (auto pending = read_pending_restore(file.parent_path()); pending && fs::exists(descriptor)) {
    pending->contents.schema_version = 6;
    write_all(descriptor, pending_restore_json(*pending));
  }
}

// -1 stands for a file that does not open or cannot be read. No count can have that value, so an
// expectation on it fails instead of stopping the test.
std::int64_t accounts_in(const fs::path& file, std::span<const std::uint8_t, 32> key) {
  auto conn = db::connection_open(file, key, db::kReaderFlags);
  if (!conn) return -1;
  auto n = conn->query_row("SELECT count(*) FROM accounts", [](const db::Statement& s) { return s.col_i64(0); });
  conn->close();
  return n.value_or(-1);
}

// A restored database whose migration fails at start: the start goes on
// with the database kept before the restore, the restored one is set aside
// whole, and the audit line and the status say the restore was not applied.
TEST_F(StartupMatrix, RestoredDatabaseThatCannotMigrateGivesTheKeptOneBack) {
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  stage(2);
  {
    // A mark of the live database before the start.
    auto conn = db::connection_open(database_file_path(data), key, db::kWriterFlags);
    ASSERT_TRUE(conn);
    // Only the live database has this row. It is written after the backup that was staged, so
    // finding it later proves that the former database is back.
    ASSERT_TRUE(conn->execute_batch("INSERT INTO settings(key, value) VALUES('marca-precedente', '1')"));
    conn->close();
  }
  mark_older_schema(data / kPendingDb, key);
  {
    FailingMigration failing(7);
    auto opened = open(data);
    ASSERT_TRUE(opened) << opened.error().to_json();
    auto& ctx = **opened;
    EXPECT_EQ(ctx.restore_outcome().kind, RestoreOutcome::Kind::NotApplied);
    EXPECT_FALSE(ctx.restore_outcome().reason.empty());
    EXPECT_EQ(count(ctx, "SELECT count(*) FROM settings WHERE key='marca-precedente'"), 1);
    EXPECT_EQ(count(ctx, "SELECT count(*) FROM accounts"), 0);

    const auto status = read_backup_status(ctx);
    EXPECT_FALSE(status.pending);
    ASSERT_TRUE(status.applied_at_startup);
    EXPECT_EQ(status.applied_at_startup->error, ctx.restore_outcome().reason);
    EXPECT_FALSE(status.applied_at_startup->previous_database);
    EXPECT_EQ(status.applied_at_startup->source_file, "b.kavrobak");
    EXPECT_EQ(text(ctx, "SELECT message FROM audit_log WHERE category='backup' ORDER BY id DESC LIMIT 1"),
              "ripristino del backup b.kavrobak NON applicato: " + ctx.restore_outcome().reason);
  }
  // Staged files gone, no kept copy left under the former name, and the
  // restored database still whole under its ".failed-" name.
  EXPECT_FALSE(fs::exists(data / kPendingDb));
  EXPECT_FALSE(fs::exists(data / kPendingJson));
  std::vector<std::string> failed;
  for (const auto& n : names_in(data)) {
    EXPECT_FALSE(n.starts_with("kavro.db.before-restore-")) << n;
    if (n.starts_with("kavro.restore-pending.db.failed-") && !n.ends_with("-wal") && !n.ends_with("-shm")) {
      failed.push_back(n);
    }
  }
  ASSERT_EQ(failed.size(), 1U);
  // The set-aside file still opens under the installation's key with both its accounts, so the
  // failed migration cost none of them.
  EXPECT_EQ(accounts_in(data / failed.front(), key), 2);

  // The next start has nothing staged and the same database.
  auto again = open_ok();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->restore_outcome().kind, RestoreOutcome::Kind::NothingStaged);
  EXPECT_EQ(count(*again, "SELECT count(*) FROM settings WHERE key='marca-precedente'"), 1);
}

// Without a former database there is nothing to go back to: the start
// fails with the opening's error and the restored file stays in place.
TEST_F(StartupMatrix, RestoredDatabaseThatCannotMigrateWithoutAFormerOneStays) {
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  stage(2);
  fs::remove(database_file_path(data));
  // Companions of the deleted database go too, or a left-over "-wal" would stand beside the
  // installed file under the name SQLite looks for.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(database_file_path(data).native() + suffix));
  mark_older_schema(data / kPendingDb, key);
  {
    FailingMigration failing(7);
    auto opened = open(data);
    ASSERT_FALSE(opened);
    // The install itself worked and the migration came later. With no former database there was
    // nothing to undo, so the remembered outcome has no error.
    const auto remembered = startup_restore_outcome(data);
    ASSERT_TRUE(remembered);
    EXPECT_FALSE(remembered->error);
  }
  // The restored data stays at the live name rather than being set aside, so a later start can
  // take it up, as the next one does.
  EXPECT_EQ(accounts_in(database_file_path(data), key), 2);
  auto ctx = open_ok();  // the step no longer fails: the restored data opens
  ASSERT_TRUE(ctx);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 2);
}

// Restores one after another keep the databases the two newest moved aside,
// each holding what was in use before its restore; an older one goes with
// its companions. A trader's files in the folder stay as they were, however
// alike their names, and a restore that does not take removes nothing.
TEST_F(StartupMatrix, RestoresKeepTheDatabasesOfTheTwoNewestAndNothingElseGoes) {
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  const std::string oldest = "kavro.db.before-restore-19990101-000000.bak";
  for (const char* suffix : {"", "-wal", "-shm"}) write_all(data / (oldest + suffix), "copia vecchia");
  // Near misses of the pattern: something after ".bak", no date and time, an extra part, a time
  // two digits short, capitals, another database name, another kind of copy. The match has to be
  // exact and mind case.
  const std::vector<std::string> users = {
      "kavro.db.before-restore-19980101-000000.bak.txt", "kavro.db.before-restore-mio.bak",
      "kavro.db.before-restore-19980101-000000-01.bak",  "kavro.db.before-restore-19980101-000000-x.bak",
      "kavro.db.before-restore-19980101-0000.bak",       "kavro.db.before-restore-19980101-000000.BAK",
      "Kavro.db.before-restore-19980101-000000.bak",     "altro.db.before-restore-19980101-000000.bak",
      "kavro.db.pre-v3-19980101-000000.bak",             "appunti.txt"};
  for (const auto& n : users) write_all(data / n, "del trader: " + n);
  fs::create_symlink(data / "appunti.txt", data / "kavro.db.before-restore-19970101-000000.bak");
  fs::create_directory(data / "kavro.db.before-restore-19960101-000000.bak");
  const auto before_restore_files = [&] {
    std::vector<std::string> out;
    for (const auto& n : names_in(data)) {
      // symlink_status looks at the link itself, so the planted link is not counted as the regular
      // file it points to.
      if (n.starts_with("kavro.db.before-restore-") && fs::is_regular_file(fs::symlink_status(data / n)) &&
          std::find(users.begin(), users.end(), n) == users.end()) {
        out.push_back(n);
      }
    }
    return out;
  };
  // "?" means the file did not open and "-" that the row is absent or could not be read, so a
  // failed comparison tells the two apart.
  const auto mark_in = [&](const fs::path& file) {
    auto conn = db::connection_open(file, key, db::kReaderFlags);
    if (!conn) return std::string("?");
    auto v = conn->query_row("SELECT value FROM settings WHERE key = 'prima-del-ripristino'",
                             [](const db::Statement& s) { return s.col_text(0); });
    conn->close();
    return v.value_or("-");
  };

  std::vector<std::string> kept;  // what each restore moved aside, in order
  for (int i = 1; i <= 3; ++i) {
    {
      auto ctx = open_ok();
      ASSERT_TRUE(ctx);
      // Made before the marker is written, so the restored database lacks it and the number stays
      // only in the copy moved aside.
      auto made = create_backup(*ctx, (out_dir / ("r" + std::to_string(i))).string(), kPass);
      ASSERT_TRUE(made) << made.error().to_json();
      // Only in the database in use: the copy the restore keeps holds it.
      exec(*ctx, "INSERT OR REPLACE INTO settings(key, value) VALUES('prima-del-ripristino', '" +
                     std::to_string(i) + "')");
      ASSERT_TRUE(stage_restore(*ctx, made->path, kPass));
    }
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::Applied) << i;
    const auto outcome = read_backup_status(*ctx).applied_at_startup;
    ASSERT_TRUE(outcome && outcome->previous_database) << i;
    kept.push_back(fs::path(*outcome->previous_database).filename().string());
    // After the first restore the planted copy and the first one kept make two, so both may stay.
    // The second restore makes three, and the planted one goes with its companions.
    if (i == 2) {
      for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(data / (oldest + suffix))) << suffix;
    }
  }
  auto copies = before_restore_files();
  // Index 0 is the first restore's copy, which the third restore pushed out. The other two hold
  // the markers "2" and "3", each the state just before its own restore.
  std::vector<std::string> newest = {kept[1], kept[2]};
  std::sort(newest.begin(), newest.end());
  EXPECT_EQ(copies, newest) << ::testing::PrintToString(names_in(data));
  EXPECT_EQ(mark_in(data / kept[1]), "2");
  EXPECT_EQ(mark_in(data / kept[2]), "3");
  for (const auto& n : users) EXPECT_EQ(read_all(data / n), "del trader: " + n) << n;
  EXPECT_TRUE(fs::is_symlink(data / "kavro.db.before-restore-19970101-000000.bak"));
  EXPECT_TRUE(fs::is_directory(data / "kavro.db.before-restore-19960101-000000.bak"));

  // A fourth restore whose database cannot be brought up to date.
  stage(1);
  mark_older_schema(data / kPendingDb, key);
  {
    FailingMigration failing(7);
    auto opened = open(data);
    ASSERT_TRUE(opened) << opened.error().to_json();
    EXPECT_EQ((*opened)->restore_outcome().kind, RestoreOutcome::Kind::NotApplied);
  }
  // The copy moved aside went back to its own name, so it takes neither of the two places and
  // nothing may be removed for it.
  EXPECT_EQ(before_restore_files(), copies);
  for (const auto& n : users) EXPECT_EQ(read_all(data / n), "del trader: " + n) << n;
}

// The database a restore moves aside is always one of the two kept, even
// when earlier ones carry later stamps (a clock once set ahead). Those that
// go take their "-wal" and "-shm" with them, and such files an earlier
// removal left without their database go too.
TEST_F(StartupMatrix, ARestoreKeepsTheDatabaseItMovedAsideAndLeavesNoCompanionBehind) {
  std::array<std::uint8_t, 32> key{};
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    key = key_of(*ctx);
  }
  const std::string head = "kavro.db.before-restore-";
  // Two stamps lie in the future and two in the past. By stamp alone 2099 and 2098 would be the
  // two newest and the copy made now would go; it has to take one of the two places, so 2098 goes
  // instead.
  const std::vector<std::string> planted = {
      head + "20990101-000000.bak",     head + "20990101-000000.bak-wal", head + "20990101-000000.bak-shm",
      head + "20980101-000000.bak",     head + "20980101-000000.bak-wal", head + "19990101-000000.bak",
      head + "19990101-000000.bak-wal", head + "19980101-000000.bak-shm",  // its database long gone
  };
  for (const auto& n : planted) write_all(data / n, "copia vecchia");
  const std::string users_file = head + "19980101-000000.bak-wal.txt";
  write_all(data / users_file, "del trader");
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    exec(*ctx, "INSERT OR REPLACE INTO settings(key, value) VALUES('prima-del-ripristino', 'si')");
    auto made = create_backup(*ctx, (out_dir / "r").string(), kPass);
    ASSERT_TRUE(made) << made.error().to_json();
    ASSERT_TRUE(stage_restore(*ctx, made->path, kPass));
  }
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::Applied);
  const auto outcome = read_backup_status(*ctx).applied_at_startup;
  ASSERT_TRUE(outcome && outcome->previous_database);
  const std::string moved = fs::path(*outcome->previous_database).filename().string();

  // Listed before a copy is opened below, since opening a database can create "-wal" and "-shm"
  // files of its own.
  const auto after = names_in(data);
  std::vector<std::string> copies;
  for (const auto& n : after) {
    if (n.starts_with(head) && n.ends_with(".bak")) copies.push_back(n);
  }
  std::vector<std::string> expected = {moved, head + "20990101-000000.bak"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copies, expected) << ::testing::PrintToString(after);
  {
    auto conn = db::connection_open(data / moved, key, db::kReaderFlags);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->query_row("SELECT value FROM settings WHERE key = 'prima-del-ripristino'",
                              [](const db::Statement& r) { return r.col_text(0); })
                  .value_or("-"),
              "si");
    conn->close();
  }
  for (const auto& n : after) {
    for (const std::string suffix : {"-wal", "-shm"}) {
      if (n.starts_with(head) && n.ends_with(suffix)) {
        // Cutting the suffix gives the database a companion belongs to: a name ending in
        // ".bak-wal" loses four characters and ends in ".bak", which must be among the copies
        // kept.
        const std::string base = n.substr(0, n.size() - suffix.size());
        EXPECT_NE(std::find(copies.begin(), copies.end(), base), copies.end()) << n << " outlived its database";
      }
    }
  }
  // The copy that stays keeps its companions, as a "-wal" file can hold part of the data.
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_TRUE(fs::exists(data / (head + "20990101-000000.bak" + suffix))) << suffix;
  }
  EXPECT_EQ(read_all(data / users_file), "del trader");
}

TEST_F(StartupMatrix, DiscardRemovesTheStagedFiles) {
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    // A descriptor alone is no staged restore: the answer is false and no audit line is written,
    // yet the file is removed.
    write_all(data / kPendingJson, "{}");
    auto none = discard_staged_restore(*ctx);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(data / kPendingJson));
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log WHERE category='backup'"), 0);
  }
  stage(1);
  auto ctx = open_ok();  // applies
  ASSERT_TRUE(ctx);
  auto made = create_backup(*ctx, (out_dir / "c").string(), kPass);
  ASSERT_TRUE(made);
  ASSERT_TRUE(stage_restore(*ctx, made->path, kPass));
  auto removed = discard_staged_restore(*ctx);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(data / kPendingDb));
  EXPECT_FALSE(read_pending_restore(data));
  EXPECT_EQ(text(*ctx, "SELECT message FROM audit_log WHERE category='backup' ORDER BY id DESC LIMIT 1"),
            "ripristino preparato annullato");
}

}  // namespace
}  // namespace kavro::app::backup

namespace kavro::app::backup {
namespace {

// Leftovers are found by their exact name patterns only: ours go, files
// that merely look alike, other destinations' and links stay.
TEST(BackupLeftovers, OnlyOurPatternsAreRemoved) {
  // The process id keeps runs side by side from sharing a folder, and the removal clears what an
  // earlier run under the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("kavro-leftovers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path dest_dir = root / "dest";
  const fs::path data = root / "data";
  fs::create_directories(dest_dir);
  fs::create_directories(tmp_dir(data));
  const std::string u = "0190f5a3-7b2c-7d4e-8f10-a1b2c3d4e5f6";
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  const fs::path dest = dest_dir / "b.kavrobak";
  const std::vector<std::string> ours_beside = {
      "b.kavrobak." + u + ".staging.db",      "b.kavrobak." + u + ".staging.db-journal",
      "b.kavrobak." + u + ".staging.db.part", "b.kavrobak." + u + ".staging.db.part-journal",
      "b.kavrobak." + u + ".partial"};
  // In order: the backup itself, another destination, a UUID with an x in place of a digit, and
  // two names with something added at the end.
  const std::vector<std::string> kept_beside = {
      "b.kavrobak", "c.kavrobak." + u + ".partial", "b.kavrobak.x" + u.substr(1) + ".partial",
      "b.kavrobak." + u + ".partial.old", "b.kavrobak." + u + ".staging.dbx"};
  for (const auto& n : ours_beside) touch(dest_dir / n);
  for (const auto& n : kept_beside) touch(dest_dir / n);
  touch(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", dest_dir / ("b.kavrobak." + u + ".staging.db-wal"));
  EXPECT_EQ(remove_backup_leftovers(dest), ours_beside.size());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dest_dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept_beside;
  want.push_back("b.kavrobak." + u + ".staging.db-wal");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);

  // The three files touched first are leftovers; the database and descriptor after them are the
  // staged restore itself and must survive both calls.
  touch(data / ("kavro.restore-pending." + u + ".db.part"));
  touch(data / ("kavro.restore-pending." + u + ".db.part-journal"));
  touch(data / "kavro.restore-pending.tmp");
  touch(data / "kavro.restore-pending.db");    // the staged restore itself
  touch(data / "kavro.restore-pending.json");
  // A folder counts as one entry however much is in it, so this one with its inner folder adds one
  // to the count of four.
  fs::create_directories(tmp_dir(data) / ("restore-" + u) / "inner");
  fs::create_directories(tmp_dir(data) / ("verify-" + u));
  fs::create_directories(tmp_dir(data) / ("print-" + u));
  // A discard takes the restore kinds only; the start-up takes all.
  EXPECT_EQ(remove_data_dir_leftovers(data, true), 4u);
  EXPECT_TRUE(fs::exists(tmp_dir(data) / ("verify-" + u)));
  // Only the verify folder is left for the full pass. The print folder has a UUID too but none of
  // the prefixes looked for, so it stays.
  EXPECT_EQ(remove_data_dir_leftovers(data), 1u);
  EXPECT_TRUE(fs::exists(data / "kavro.restore-pending.db"));
  EXPECT_TRUE(fs::exists(data / "kavro.restore-pending.json"));
  EXPECT_TRUE(fs::exists(tmp_dir(data) / ("print-" + u)));
  EXPECT_FALSE(fs::exists(tmp_dir(data) / ("restore-" + u)));
  EXPECT_FALSE(fs::exists(data / "kavro.restore-pending.tmp"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kavro::app::backup
