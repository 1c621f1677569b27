#include "kavro/db/backup.hpp"

#include "kavro/db/migrations.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>

#include "kavro/security/backup_key.hpp"

namespace kavro::db {

namespace {

// A file descriptor closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's error.
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

DbResult<void> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DbError::io(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Reads exactly size bytes; false at end of file, error on failure.
DbResult<bool> read_exact(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DbError::io(errno));
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

DbResult<void> copy_rest(int from, int to) {
  std::array<std::uint8_t, 1 << 16> buf{};
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DbError::io(errno));
    }
    if (n == 0) return {};
    KAVRO_TRY_VOID(write_all(to, buf.data(), static_cast<std::size_t>(n)));
  }
}

DbResult<std::int64_t> count_rows(Connection& c, const char* table) {
  KAVRO_TRY(auto st, c.prepare(std::string("SELECT count(*) FROM ") + table));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  return st.col_i64(0);
}

std::filesystem::path staging_path(const std::filesystem::path& dest) {
  auto p = dest;
  if (dest.has_extension()) {
    p.replace_extension("staging.db");
  } else {
    p += ".staging.db";
  }
  return p;
}

DbResult<void> remove_companions(const std::filesystem::path& db) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::error_code ec;
    std::filesystem::path p(db.native() + suffix);
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec)) && !std::filesystem::remove(p, ec) && ec) {
      return std::unexpected(DbError::io(ec));
    }
  }
  return {};
}

DbResult<void> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(DbError::io(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(DbError::io(errno));
  return {};
}

}  // namespace

std::string backup_contents_json(const BackupContents& c) {
  return "{\"schemaVersion\":" + std::to_string(c.schema_version) + ",\"accounts\":" + std::to_string(c.accounts) +
         ",\"executions\":" + std::to_string(c.executions) + ",\"trades\":" + std::to_string(c.trades) +
         ",\"journalEntries\":" + std::to_string(c.journal_entries) + ",\"bytes\":" + std::to_string(c.bytes) + "}";
}

namespace {

// What the user is told of a file whose pages do not hold together. SQLite's
// own report (English, up to a hundred lines) goes to the log only.
DbError damaged(std::string_view detail) {
  spdlog::warn("[kavro_db::backup] integrity check failed: {}", detail);
  return DbError::integrity("il file è danneggiato");
}

// SQLite 3.40.0 up to 3.41.0 (Debian 12 ships 3.40.1) answers integrity_check
// with "NULL value in T.C", once per row, for a WITHOUT ROWID table that
// declares its columns in another order than it stores them (key columns
// first, in key order): fx_rates up to schema 14 declared `rate` between two
// key columns, so every backup and copy of that shape holding a rate seemed
// damaged. Such a report is believed only when a query finds the NULL; every
// other line of the answer counts as before.
class OddShapeTables {
 public:
  // The tables of that shape with their NOT NULL columns, and how many false
  // lines they can add to the answer (rows × NOT NULL columns).
  static DbResult<OddShapeTables> find(Connection& conn) {
    OddShapeTables out;
    KAVRO_TRY(auto names, conn.query_map("SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                                         "type = 'table' AND wr = 1 ORDER BY name",
                                         [](const Statement& r) { return r.col_text(0); }));
    for (const auto& name : names) {
      KAVRO_TRY(auto cols, conn.query_map("SELECT cid, pk, \"notnull\", name FROM pragma_table_info(?1) ORDER BY cid",
                                          [](const Statement& r) -> DbResult<Column> {
                                            Column c;
                                            KAVRO_TRY(c.cid, r.col_i64(0));
                                            KAVRO_TRY(c.pk, r.col_i64(1));
                                            KAVRO_TRY(c.not_null, r.col_i64(2));
                                            KAVRO_TRY(c.name, r.col_text(3));
                                            return c;
                                          },
                                          name));
      std::int64_t keys = 0;
      for (const auto& c : cols) keys += c.pk > 0 ? 1 : 0;
      bool stored_as_declared = true;
      for (const auto& c : cols) {
        if (c.cid < keys && c.pk != c.cid + 1) stored_as_declared = false;
      }
      if (stored_as_declared) continue;
      Table t{name, {}};
      for (const auto& c : cols) {
        if (c.not_null != 0) t.not_null.push_back(c.name);
      }
      KAVRO_TRY(auto rows, conn.query_row("SELECT count(*) FROM " + quoted_identifier(name),
                                          [](const Statement& r) { return r.col_i64(0); }));
      const auto lines = static_cast<std::uint64_t>(rows) * t.not_null.size();
      out.possible_false_lines_ = std::min<std::uint64_t>(out.possible_false_lines_ + lines, kLineBudgetCap);
      out.tables_.push_back(std::move(t));
    }
    return out;
  }

  // The most lines integrity_check may report so that its own hundred real
  // ones are never crowded out by false ones.
  [[nodiscard]] std::uint64_t line_limit() const {
    return std::min<std::uint64_t>(kSqliteDefaultLines + possible_false_lines_, kLineBudgetCap);
  }

  // True when the line is such a report and the column holds no NULL.
  DbResult<bool> disproves(Connection& conn, std::string_view line) {
    constexpr std::string_view kPrefix = "NULL value in ";
    if (!line.starts_with(kPrefix)) return false;
    const std::string_view rest = line.substr(kPrefix.size());
    for (const auto& t : tables_) {
      if (!rest.starts_with(t.name) || rest.size() <= t.name.size() || rest[t.name.size()] != '.') continue;
      const std::string column(rest.substr(t.name.size() + 1));
      if (std::find(t.not_null.begin(), t.not_null.end(), column) == t.not_null.end()) continue;
      const std::string key = t.name + "." + column;
      if (auto known = answers_.find(key); known != answers_.end()) return known->second;
      // Not "IS NULL": the planner folds that to false on a NOT NULL column.
      KAVRO_TRY(auto nulls, conn.query_row("SELECT EXISTS (SELECT 1 FROM " + quoted_identifier(t.name) + " WHERE typeof(" +
                                               quoted_identifier(column) + ") = 'null')",
                                           [](const Statement& r) { return r.col_i64(0); }));
      answers_.emplace(key, nulls == 0);
      return nulls == 0;
    }
    return false;
  }

 private:
  struct Column {
    std::int64_t cid = 0;
    std::int64_t pk = 0;
    std::int64_t not_null = 0;
    std::string name;
  };
  struct Table {
    std::string name;
    std::vector<std::string> not_null;
  };
  static constexpr std::uint64_t kSqliteDefaultLines = 100;
  static constexpr std::uint64_t kLineBudgetCap = 2'000'000'000;
  std::vector<Table> tables_;
  std::uint64_t possible_false_lines_ = 0;
  std::map<std::string, bool> answers_;
};

// Runs integrity_check; the first line that is not "ok" and not a disproved
// false report, or nothing when the file holds together.
DbResult<std::optional<std::string>> first_integrity_fault(Connection& conn) {
  KAVRO_TRY(OddShapeTables odd, OddShapeTables::find(conn));
  KAVRO_TRY(auto st, conn.prepare("PRAGMA integrity_check(" + std::to_string(odd.line_limit()) + ")"));
  std::uint64_t set_aside = 0;
  bool answered = false;
  for (;;) {
    KAVRO_TRY(bool row, st.step());
    if (!row) break;
    answered = true;
    const std::string_view text = st.text_view(0);
    // One answer row may carry several lines (the page checks join theirs).
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line == "ok") continue;
      KAVRO_TRY(bool false_report, odd.disproves(conn, line));
      if (!false_report) return std::optional<std::string>(std::string(line));
      ++set_aside;
    }
  }
  if (!answered) return std::optional<std::string>("no answer");
  if (set_aside > 0) {
    spdlog::info("[kavro_db::backup] integrity check: {} report(s) of a NULL set aside, no such NULL is stored",
                 set_aside);
  }
  return std::optional<std::string>();
}

}  // namespace

DbResult<BackupContents> backup_verify(const std::filesystem::path& path, DbKey key) {
  KAVRO_TRY(Connection conn, connection_open(path, key, kVerifyFlags));
  {
    auto fault = first_integrity_fault(conn);
    if (!fault) return std::unexpected(damaged(fault.error().display()));
    if (*fault) return std::unexpected(damaged(**fault));
  }
  BackupContents out;
  {
    KAVRO_TRY(auto st, conn.prepare("PRAGMA user_version"));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::no_row());
    KAVRO_TRY(out.schema_version, st.col_i64(0));
  }
  if (out.schema_version > SCHEMA_VERSION) {
    return std::unexpected(DbError::schema_too_new(out.schema_version, SCHEMA_VERSION));
  }
  if (out.schema_version == 0) return std::unexpected(DbError::integrity("schema assente"));
  KAVRO_TRY(out.accounts, count_rows(conn, "accounts"));
  KAVRO_TRY(out.executions, count_rows(conn, "executions"));
  KAVRO_TRY(out.trades, count_rows(conn, "trades"));
  KAVRO_TRY(out.journal_entries, count_rows(conn, "journal_entries"));
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(DbError::io(ec));
  out.bytes = size;
  conn.close();
  return out;
}

DbResult<BackupContents> backup_write(Connection& source, const std::filesystem::path& dest,
                                      std::string_view passphrase) {
  std::array<std::uint8_t, 16> salt{};
  if (getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size())) {
    return std::unexpected(DbError::io(errno));
  }
  auto derived = security::derive_backup_key(passphrase, salt);
  if (!derived) return std::unexpected(DbError::from_security(std::move(derived).error()));
  const security::SecretKey key = std::move(*derived);

  const auto staging = staging_path(dest);
  KAVRO_TRY_VOID(backup_copy_into(source, staging, key.bytes()));
  KAVRO_TRY(BackupContents contents, backup_verify(staging, key.bytes()));

  // The new backup is assembled beside the destination and renamed over it
  // only when complete and flushed, so a failure never costs the previous one.
  const std::filesystem::path part(staging.native() + ".part");
  {
    Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.ok()) return std::unexpected(DbError::io(errno));
    KAVRO_TRY_VOID(write_all(out.get(), kBackupMagic.data(), kBackupMagic.size()));
    KAVRO_TRY_VOID(write_all(out.get(), salt.data(), salt.size()));
    Fd in(::open(staging.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return std::unexpected(DbError::io(errno));
    KAVRO_TRY_VOID(copy_rest(in.get(), out.get()));
    if (::fsync(out.get()) != 0) return std::unexpected(DbError::io(errno));
    if (out.close_now() != 0) return std::unexpected(DbError::io(errno));
  }
  if (::rename(part.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return std::unexpected(DbError::io(err));
  }
  KAVRO_TRY_VOID(sync_dir(dest.parent_path()));
  std::error_code ec;
  if (!std::filesystem::remove(staging, ec) && ec) return std::unexpected(DbError::io(ec));
  return contents;
}

DbResult<BackupCandidate> backup_open_candidate(const std::filesystem::path& path, std::string_view passphrase,
                                                const std::filesystem::path& work) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return std::unexpected(DbError::io(errno));
  std::array<char, 8> magic{};
  auto got = read_exact(in.get(), magic.data(), magic.size());
  if (!got || !*got) return std::unexpected(DbError::integrity("file di backup troppo corto"));
  if (std::string_view(magic.data(), magic.size()) != kBackupMagic) {
    return std::unexpected(DbError::integrity("non è un backup Kavro"));
  }
  std::array<std::uint8_t, 16> salt{};
  KAVRO_TRY(bool full, read_exact(in.get(), salt.data(), salt.size()));
  if (!full) {
    spdlog::warn("[kavro_db::backup] {}: the file ends inside the salt", path.string());
    return std::unexpected(DbError::integrity("file di backup troppo corto"));
  }
  auto derived = security::derive_backup_key(passphrase, salt);
  if (!derived) return std::unexpected(DbError::from_security(std::move(derived).error()));

  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  if (ec) return std::unexpected(DbError::io(ec));
  BackupCandidate candidate{work / "restore-candidate.db", std::move(*derived), {}};
  // Companions left by an earlier candidate would be taken for its journal.
  KAVRO_TRY_VOID(remove_companions(candidate.path));
  {
    Fd out(::open(candidate.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.ok()) return std::unexpected(DbError::io(errno));
    KAVRO_TRY_VOID(copy_rest(in.get(), out.get()));
    if (out.close_now() != 0) return std::unexpected(DbError::io(errno));
  }
  auto contents = backup_verify(candidate.path, candidate.key.bytes());
  if (!contents) {
    if (contents.error().kind == DbError::Kind::WrongKey) {
      return std::unexpected(DbError::integrity("passphrase errata o backup danneggiato"));
    }
    return std::unexpected(std::move(contents).error());
  }
  // The pages say where the database ends; bytes after that are not part of
  // any backup this program writes (SQLite itself would ignore them).
  {
    KAVRO_TRY(Connection conn, connection_open(candidate.path, candidate.key.bytes(), kVerifyFlags));
    KAVRO_TRY(auto pages, conn.prepare("PRAGMA page_count"));
    KAVRO_TRY(bool row1, pages.step());
    KAVRO_TRY(auto count, row1 ? pages.col_i64(0) : DbResult<std::int64_t>(0));
    KAVRO_TRY(auto size_st, conn.prepare("PRAGMA page_size"));
    KAVRO_TRY(bool row2, size_st.step());
    KAVRO_TRY(auto page_size, row2 ? size_st.col_i64(0) : DbResult<std::int64_t>(0));
    if (count <= 0 || page_size <= 0 || static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(page_size) !=
                                             contents->bytes) {
      return std::unexpected(DbError::integrity("dati in eccesso dopo la fine del backup"));
    }
  }
  candidate.contents = *contents;
  return candidate;
}

}  // namespace kavro::db
