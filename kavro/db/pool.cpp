#include "kavro/db/pool.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <string>
#include <system_error>

#include "kavro/core/cancel.hpp"
#include "kavro/db/cipher_vfs.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/security/backup_key.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::db {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY && kOpenReadWrite == SQLITE_OPEN_READWRITE &&
              kOpenCreate == SQLITE_OPEN_CREATE && kOpenUri == SQLITE_OPEN_URI && kOpenNoMutex == SQLITE_OPEN_NOMUTEX);

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr std::uintmax_t kDatabasePageSize = 4096;
constexpr const char* kKeyFailure = "impostazione della chiave non riuscita";

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

DbError handle_error(sqlite3* db, int rc) {
  if (db == nullptr) return DbError::sqlite(rc, sqlite3_errstr(rc));
  int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return DbError::sqlite(code, sqlite3_errmsg(db));
}

// Prepares one statement, refuses parameters, steps it to the end.
DbResult<void> run_setup(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, &tail);
  if (rc != SQLITE_OK) return std::unexpected(handle_error(db, rc));
  if (st == nullptr) return std::unexpected(DbError::binding("empty statement"));
  if (sqlite3_bind_parameter_count(st) != 0) {
    sqlite3_finalize(st);
    return std::unexpected(DbError::binding("statement has parameters"));
  }
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    DbError e = handle_error(db, rc);
    sqlite3_finalize(st);
    return std::unexpected(std::move(e));
  }
  sqlite3_finalize(st);
  return {};
}

// The key statement. Prepared with the legacy interface so SQLite keeps no
// copy of its text; never cached; our buffer is wiped on return; failures
// carry a fixed text.
DbResult<void> run_key_statement(sqlite3* db, DbKey key) {
  security::SecretString sql("PRAGMA key = \"");
  sql += security::sqlcipher_key_literal(key).view();
  sql += "\"";
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc == SQLITE_OK && st != nullptr) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  } else if (rc == SQLITE_OK) {
    rc = SQLITE_ERROR;
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return std::unexpected(DbError::sqlite(rc, kKeyFailure));
  return {};
}

bool is_key_or_format_failure(int rc) {
  return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT || rc == SQLITE_IOERR_DATA;
}

DbResult<void> key_check(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) rc = SQLITE_OK;
  }
  int ext = rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db);
  DbError other = rc == SQLITE_OK ? DbError{} : handle_error(db, rc);
  sqlite3_finalize(st);
  if (rc == SQLITE_OK) return {};
  if (is_key_or_format_failure(rc) || is_key_or_format_failure(ext)) return std::unexpected(DbError::wrong_key());
  return std::unexpected(std::move(other));
}

// Removes a file left by an earlier copy; a folder under that name is not
// ours to remove (Io).
DbResult<void> remove_if_exists(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  if (ec || !std::filesystem::exists(st)) return {};
  if (std::filesystem::is_directory(st)) return std::unexpected(DbError::io(EISDIR));
  if (!std::filesystem::remove(p, ec) && ec) return std::unexpected(DbError::io(ec));
  return {};
}

std::filesystem::path copy_part_path(const std::filesystem::path& dest) {
  return std::filesystem::path(dest.native() + ".part");
}

DbResult<void> remove_with_companions(const std::filesystem::path& p) {
  KAVRO_TRY_VOID(remove_if_exists(p));
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    KAVRO_TRY_VOID(remove_if_exists(std::filesystem::path(p.native() + suffix)));
  }
  return {};
}

// fsync of a file, or of a folder so a rename in it is durable.
DbResult<void> fsync_path(const std::filesystem::path& p, bool folder) {
  const char* name = p.empty() ? "." : p.c_str();
  int fd = ::open(name, (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(DbError::io(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(DbError::io(err));
  return {};
}

}  // namespace

DbResult<Connection> connection_open(const std::filesystem::path& path, DbKey key, int flags) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return std::unexpected(DbError::binding("nul byte in path"));
  if (!valid_utf8(native)) return std::unexpected(DbError::binding("invalid path: not valid Unicode"));
  if (native.size() >= 5 && sqlite3_strnicmp(native.c_str(), "file:", 5) == 0) {
    // Debian's SQLite reads such names as URIs whatever the flags, and a URI
    // could pick another VFS or change locking.
    return std::unexpected(DbError::binding("invalid path: URI file names are not accepted"));
  }
  {
    // A file cut off inside its first page is damaged, whatever the key:
    // neither another key's database nor, as SQLite would take it, an
    // empty one to start afresh.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0 && size < kDatabasePageSize) {
      return std::unexpected(
          DbError::integrity("file del database più corto di una pagina (" + std::to_string(size) + " byte)"));
    }
  }
  int rc = register_cipher_vfs();
  if (rc != SQLITE_OK) return std::unexpected(DbError::sqlite(rc, sqlite3_errstr(rc)));

  sqlite3* raw = nullptr;
  rc = sqlite3_open_v2(native.c_str(), &raw, flags & ~SQLITE_OPEN_URI, kCipherVfsName);
  if (rc != SQLITE_OK) {
    DbError e = handle_error(raw, rc);
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(e));
  }
  Connection conn(raw);
  sqlite3_extended_result_codes(raw, 1);
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA cipher = 'sqlcipher'"));
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA legacy = 4"));
  KAVRO_TRY_VOID(run_key_statement(raw, key));
  // The IV and HMAC live in 80 reserved bytes of every page; this must be in
  // place before the first page of a new file is written.
  int reserve = 80;
  sqlite3_file_control(raw, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  // Before the key check, so a file busy in recovery waits instead of
  // passing for a wrong key.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  KAVRO_TRY_VOID(key_check(raw));
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA foreign_keys = ON"));
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA busy_timeout = 10000"));
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA temp_store = MEMORY"));
  KAVRO_TRY_VOID(run_setup(raw, "PRAGMA cache_size = -32768"));
  return conn;
}

DbResult<void> backup_copy_into(Connection& source, const std::filesystem::path& dest, DbKey key) {
  // The copy is built under a temporary name and renamed over the
  // destination only once it is complete, closed and flushed: a copy cut
  // short by a crash must never leave at the destination a file that a
  // journal rollback turns into a valid, empty database.
  const std::filesystem::path part = copy_part_path(dest);
  KAVRO_TRY_VOID(remove_with_companions(part));
  {
    KAVRO_TRY(Connection target, connection_open(part, key, kCopyTargetFlags));
    sqlite3_backup* b = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (b == nullptr) return std::unexpected(target.last_error());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc = SQLITE_OK;
    for (;;) {
      rc = sqlite3_backup_step(b, 256);
      if (rc == SQLITE_OK) continue;
      if (rc == SQLITE_DONE) break;
      if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        sqlite3_sleep(5);
        continue;
      }
      break;
    }
    if (rc != SQLITE_DONE) {
      DbError e = DbError::sqlite(rc, sqlite3_errstr(rc));
      sqlite3_backup_finish(b);
      return std::unexpected(std::move(e));
    }
    rc = sqlite3_backup_finish(b);
    if (rc != SQLITE_OK) return std::unexpected(target.last_error());
    KAVRO_TRY_VOID(run_setup(target.handle(), "PRAGMA journal_mode = DELETE"));
    target.close();
  }
  KAVRO_TRY_VOID(fsync_path(part, false));
  // Companions of an earlier file of that name would be replayed into the
  // new copy once it takes the name.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    KAVRO_TRY_VOID(remove_if_exists(std::filesystem::path(dest.native() + suffix)));
  }
  if (::rename(part.c_str(), dest.c_str()) != 0) return std::unexpected(DbError::io(errno));
  return fsync_path(dest.parent_path(), true);
}

namespace {
// Virtual-machine steps between two questions: well under a millisecond.
constexpr int kAbandonCheckSteps = 20'000;
}  // namespace

DbResult<Pool> pool_open(const std::filesystem::path& path, DbKey key, std::size_t reader_count) {
  std::error_code ec;
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(DbError::io(ec));
  }
  Pool pool;
  pool.path_ = path;
  pool.created_ = !std::filesystem::exists(std::filesystem::status(path, ec));
  KAVRO_TRY(Connection writer, connection_open(path, key, kWriterFlags));
  // A newer database is refused before the WAL pragma could rewrite its header.
  KAVRO_TRY(std::int64_t version, schema_version(writer));
  if (version > SCHEMA_VERSION) return std::unexpected(DbError::schema_too_new(version, SCHEMA_VERSION));
  // A new file gives deleted rows' pages back on request (incremental
  // vacuum); an existing one changes only through a VACUUM.
  if (version == 0) KAVRO_TRY_VOID(run_setup(writer.handle(), "PRAGMA auto_vacuum = INCREMENTAL"));
  KAVRO_TRY_VOID(run_setup(writer.handle(), "PRAGMA journal_mode = WAL"));
  // A log cut back by a checkpoint keeps at most this much of its file.
  KAVRO_TRY_VOID(run_setup(writer.handle(), "PRAGMA journal_size_limit = 67108864"));
  KAVRO_TRY_VOID(run_setup(writer.handle(), "PRAGMA synchronous = NORMAL"));
  KAVRO_TRY_VOID(run_setup(writer.handle(), "PRAGMA cache_size = -131072"));
  KAVRO_TRY_VOID(run_migrations(writer, path, key));
  pool.writer_ = std::make_unique<Pool::Slot>(std::move(writer));
  const std::size_t n = reader_count == 0 ? 1 : reader_count;
  for (std::size_t i = 0; i < n; ++i) {
    KAVRO_TRY(Connection reader, connection_open(path, key, kReaderFlags));
    KAVRO_TRY_VOID(run_setup(reader.handle(), "PRAGMA query_only = ON"));
    // A read for a computation whose caller has gone stops (SQLITE_INTERRUPT)
    // instead of scanning on for nobody; see kavro/core/cancel.hpp.
    sqlite3_progress_handler(reader.handle(), kAbandonCheckSteps,
                             [](void*) -> int { return core::should_abandon() ? 1 : 0; }, nullptr);
    pool.readers_.push_back(std::make_unique<Pool::Slot>(std::move(reader)));
  }
  return pool;
}

}  // namespace kavro::db
