// Encrypted backup files: "KAVROBK1", a 16-byte random salt, then a complete
// database in journal mode DELETE encrypted like the live one under the key
// Argon2id derives from the user's passphrase and that salt.
//
//   backup_verify          checks a database file (integrity, version, counts)
//   backup_write           writes a backup of an open database; the old file
//                          at the destination is replaced only by a complete,
//                          flushed new one (written beside it, then renamed)
//   backup_open_candidate  copies a backup's database out into a work folder
//                          as restore-candidate.db (still under the backup key)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::db {

inline constexpr std::string_view kBackupMagic = "KAVROBK1";
inline constexpr std::size_t kBackupHeaderSize = 24;

struct BackupContents {
  std::int64_t schema_version = 0;
  std::int64_t accounts = 0;
  std::int64_t executions = 0;
  std::int64_t trades = 0;
  std::int64_t journal_entries = 0;
  // Size of the checked database file (for a backup: without its header).
  std::uint64_t bytes = 0;

  friend bool operator==(const BackupContents&, const BackupContents&) = default;
};

// {"schemaVersion":…,"accounts":…,"executions":…,"trades":…,"journalEntries":…,"bytes":…}
[[nodiscard]] std::string backup_contents_json(const BackupContents& contents);

struct BackupCandidate {
  std::filesystem::path path;
  // The backup key; zeroed when the candidate is destroyed.
  security::SecretKey key;
  BackupContents contents;
};

// Opens the file read-only under the key: integrity_check must say "ok"
// (else Integrity "il file è danneggiato"; SQLite's report goes to the log),
// except that its report of a NULL in a WITHOUT ROWID table stored in another
// column order than declared counts only when a query finds that NULL
// (SQLite 3.40 reports one for every row of such a table, e.g. fx_rates
// before schema 15); a version past SCHEMA_VERSION is SchemaTooNew, 0 is
// Integrity "schema assente"; then the row counts and the file size.
[[nodiscard]] DbResult<BackupContents> backup_verify(const std::filesystem::path& path, DbKey key);

// Writes a backup of the source (the pool's writer, under its lock) to dest.
// The staging copy is dest with its extension replaced by "staging.db".
[[nodiscard]] DbResult<BackupContents> backup_write(Connection& source, const std::filesystem::path& dest,
                                                    std::string_view passphrase);

// Reads a backup file into <work>/restore-candidate.db and checks it. A wrong
// passphrase is Integrity "passphrase errata o backup danneggiato"; a file that
// ends inside the magic or the salt is Integrity "file di backup troppo corto".
[[nodiscard]] DbResult<BackupCandidate> backup_open_candidate(const std::filesystem::path& path,
                                                              std::string_view passphrase,
                                                              const std::filesystem::path& work);

}  // namespace kavro::db
