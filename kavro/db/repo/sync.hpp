// Sync bookkeeping: one row per synchronisation run of an account, the
// connectors' per-account resume cursors, and one row per imported file
// (import batches), through which a whole import can be undone.
//
// Unreadable stored JSON never fails a read: a run's summary and a batch's
// report read as null, a run's warnings as an empty list, a cursor as none.
// Every operation is one statement without a transaction of its own, except
// delete_import_batch, which runs in its own transaction and must therefore be
// given a connection that is not inside one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// ---- runs
// Records a running run; returns its id.
[[nodiscard]] DbResult<std::int64_t> sync_run_start(Connection& conn, const core::Uuid& account,
                                                    std::string_view trigger, std::int64_t started_at);
// Writes the outcome; an id that names no run changes nothing.
[[nodiscard]] DbResult<void> sync_run_finish(Connection& conn, std::int64_t run_id, std::string_view status,
                                             std::int64_t finished_at, const JsonValue& summary,
                                             const std::optional<std::string>& error,
                                             std::span<const std::string> warnings);
// Newest first; a negative limit means no limit.
[[nodiscard]] DbResult<std::vector<SyncRun>> sync_runs_list(Connection& conn, const core::Uuid& account,
                                                            std::int64_t limit);
// Closes every run still marked running (of every account) as an error
// interrupted by the application's shutdown.
[[nodiscard]] DbResult<void> sync_runs_mark_interrupted(Connection& conn, std::int64_t now);

// ---- cursors
[[nodiscard]] DbResult<std::optional<JsonValue>> sync_cursor_get(Connection& conn, const core::Uuid& account,
                                                                 std::string_view key);
[[nodiscard]] DbResult<void> sync_cursor_set(Connection& conn, const core::Uuid& account, std::string_view key,
                                             const JsonValue& value);
[[nodiscard]] DbResult<void> sync_cursors_clear(Connection& conn, const core::Uuid& account);

// ---- import batches
// True when the account already has a batch of a file with that hash.
[[nodiscard]] DbResult<bool> import_batch_exists(Connection& conn, const core::Uuid& account,
                                                 std::string_view file_hash);
// A new batch with all counts 0; returns its id.
[[nodiscard]] DbResult<std::int64_t> import_batch_insert(Connection& conn, const core::Uuid& account,
                                                         std::string_view importer, std::string_view file_name,
                                                         std::string_view file_hash, const JsonValue& report);
// An id that names no batch changes nothing.
[[nodiscard]] DbResult<void> import_batch_set_counts(Connection& conn, std::int64_t batch_id, std::int64_t rows_total,
                                                     std::int64_t rows_imported, std::int64_t rows_duplicate,
                                                     std::int64_t rows_rejected);
// Newest first.
[[nodiscard]] DbResult<std::vector<ImportBatch>> import_batches_list(Connection& conn, const core::Uuid& account);
// Deletes the batch's fills, its ledger rows and the batch row, all or
// nothing, in a transaction of its own.
[[nodiscard]] DbResult<void> delete_import_batch(Connection& conn, std::int64_t batch_id);

}  // namespace kavro::db
