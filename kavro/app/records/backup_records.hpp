// What the backup service reports: the summary of a database or backup
// file, a restore staged for the next start, the outcome of a staged
// restore at this start, the backup status and a backup just written. The
// backup bodies fill these records; the result writers only write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro::app {

struct BackupContents {
  std::int64_t schema_version = 0;
  std::int64_t accounts = 0;
  std::int64_t executions = 0;
  std::int64_t trades = 0;
  std::int64_t journal_entries = 0;
  std::uint64_t bytes = 0;  // size of the checked database file
};

struct PendingRestore {
  std::string source_file;
  std::int64_t staged_at = 0;  // UTC ms
  BackupContents contents;
};

struct AppliedRestore {
  std::int64_t applied_at = 0;  // UTC ms
  // Absent when the staged descriptor could not be read.
  std::optional<std::string> source_file;
  std::optional<std::string> previous_database;
  std::optional<BackupContents> contents;
  std::optional<std::string> error;  // absent on success
};

struct BackupStatus {
  std::optional<PendingRestore> pending;
  std::optional<AppliedRestore> applied_at_startup;
  std::string backups_dir;
  std::string suggested_file_name;  // "Kavro-backup-%Y%m%d-%H%M.kavrobak"
};

struct BackupCreated {
  std::string path;
  std::string file_name;
  BackupContents contents;
  bool verified = true;  // a mismatch is an error, never a false here
  std::int64_t created_at = 0;
};

}  // namespace kavro::app
