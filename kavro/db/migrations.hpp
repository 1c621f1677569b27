// Schema versions: user_version names the last fully applied script. A new
// file goes 0 → SCHEMA_VERSION with no copy; an older one gets a complete
// encrypted pre-migration copy beside it first; a newer one is refused
// untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/pool.hpp"

namespace kavro::db {

inline constexpr std::int64_t SCHEMA_VERSION = 25;

struct Migration {
  std::uint64_t version;
  std::string_view script;
  // What a script cannot say, run after it in the step's transaction.
  DbResult<void> (*code)(Connection&) = nullptr;
};

// The scripts, versions 1 to SCHEMA_VERSION in order.
[[nodiscard]] std::span<const Migration> migrations();

// PRAGMA user_version.
[[nodiscard]] DbResult<std::int64_t> schema_version(Connection& conn);

// Brings the writer's database to SCHEMA_VERSION: SchemaTooNew past it; for
// an older version first the copy "<file name>.pre-v<v>-<UTC %Y%m%d-%H%M%S>.bak"
// (through backup_copy_into, so a crash never leaves a partial copy under
// that name; half-written ".bak.part" files of earlier runs are removed)
// beside the database (same key, journal mode DELETE) and the INFO log line
// "migrating database"; then each step in its own transaction. A finished
// copy of the same version already there that holds what the database
// holds (a start cut short before its first step committed) stands for the
// copy: no second one is written. The first step notes the copy in the same
// transaction, so a start after a stop part-way ("resuming the interrupted
// database update") finishes the steps under that copy and writes none of
// its own. Once the last step has committed, only the copies of the two
// newest updates stay (by their stamp): older files with a copy's exact
// name are removed and logged ("older pre-update copies removed"); nothing
// else in the folder is touched, and a failed update removes nothing.
[[nodiscard]] DbResult<void> run_migrations(Connection& writer, const std::filesystem::path& path, DbKey key);

// Applies the scripts for versions 1…target only (test fixtures of old
// versions). No copy, no check of the current version beyond skipping
// applied steps.
[[nodiscard]] DbResult<void> migrate_to(Connection& conn, std::int64_t target);

// Test hook: when set to N, the step to version N fails as if its script
// had failed (0 = off). Process-wide; tests only.
void set_failing_migration_for_test(std::uint64_t version);

}  // namespace kavro::db
