// Sync bookkeeping: one row per synchronisation run of an account, the
// connectors' per-account resume cursors, and one row per imported file
// (import batches), through which a whole import can be undone.
//
// Unreadable stored JSON never fails a read: a run's summary and a batch's
// report read as null, a run's warnings as an empty list, a cursor as none.
// Every operation runs without a transaction of its own (the batch writers
// inside the caller's), except delete_import_batch, which runs in its own
// transaction and must therefore be given a connection that is not inside one.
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

class InstrumentResolver;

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
// Replaces the batch's report (a batch stored while its file is read gets it
// at the end).
[[nodiscard]] DbResult<void> import_batch_set_report(Connection& conn, std::int64_t batch_id, const JsonValue& report);
// Newest first.
[[nodiscard]] DbResult<std::vector<ImportBatch>> import_batches_list(Connection& conn, const core::Uuid& account);
// A batch's holds: the rows it delivered that another batch had stored
// first (a sync's rows and the batch's own are not held). Undoing the
// storing batch then hands such a row to the newest batch holding it.
[[nodiscard]] DbResult<void> import_batch_hold_executions(Connection& conn, std::int64_t batch_id,
                                                          const core::Uuid& account,
                                                          std::span<const Execution> executions);
// The same holds for executions known by row id (those the batch found
// already stored): each run of consecutive ids is held by one statement
// over the range.
[[nodiscard]] DbResult<void> import_batch_hold_execution_rows(Connection& conn, std::int64_t batch_id,
                                                              std::vector<std::int64_t> row_ids);
[[nodiscard]] DbResult<void> import_batch_hold_ledger(Connection& conn, std::int64_t batch_id,
                                                      const core::Uuid& account, std::span<const LedgerEntry> entries);
// orders_upsert for a batch: orders new to the account are marked as the
// batch's, the others it delivered are held.
[[nodiscard]] DbResult<void> import_batch_upsert_orders(Connection& conn, std::int64_t batch_id,
                                                        const core::Uuid& account, InstrumentResolver& resolver,
                                                        std::span<const Order> orders);
// Stores the equity snapshots a batch delivered and links each to the batch
// with the file's own figures, so undoing the batch can take back those no
// other batch delivered and give a shared one the other file's figures. A
// snapshot another file reported too shows the latest statement's figures
// (import_batch_show_latest_figures): the report time and the positions'
// time the batch keeps decide, so they are stored first.
[[nodiscard]] DbResult<void> import_batch_put_snapshots(Connection& conn, std::int64_t batch_id,
                                                        const core::Uuid& account,
                                                        std::span<const EquitySnapshot> snapshots);
// Records what tells the batch's snapshots apart from another file's: a
// statement's report time (from = to) or its period, in UTC milliseconds.
[[nodiscard]] DbResult<void> import_batch_set_reported(Connection& conn, std::int64_t batch_id, std::int64_t from,
                                                       std::int64_t to);
// The batch whose saved positions (import_batch_positions_insert) the
// account's `stream` shows: its latest statement still imported, by the
// report time kept with the batch, else by the time the positions are as of;
// of equal times the newest batch. None when no batch saved any.
[[nodiscard]] DbResult<std::optional<std::int64_t>> import_batch_latest_positions(Connection& conn,
                                                                                const core::Uuid& account,
                                                                                std::string_view stream);
// Shows the positions batch_id saved as the account's `stream`, in place of
// those shown.
[[nodiscard]] DbResult<void> import_batch_show_positions(Connection& conn, std::int64_t batch_id,
                                                         const core::Uuid& account, std::string_view stream);
// Records that batch_id's file said nothing is open in the account's
// `stream` as of `as_of`: it takes part in import_batch_latest_positions as a
// statement whose positions are none. `by_figures`: the file lists no open
// positions and only its figures say so (statement_nothing_open_by_figures):
// it then takes part only while the account's trades leave nothing open at
// `as_of`.
[[nodiscard]] DbResult<void> import_batch_nothing_open(Connection& conn, std::int64_t batch_id,
                                                       const core::Uuid& account, std::string_view stream,
                                                       std::int64_t as_of, bool by_figures);
// Whether a trade of the account is open at the time of the
// import_batch_nothing_open row named `n`: a word read from figures alone
// then says nothing (SQL, for a WHERE clause).
inline constexpr std::string_view kTradeOpenAtWordSql =
    "EXISTS (SELECT 1 FROM trades t WHERE t.account_id = n.account_id AND t.open_time <= n.as_of "
    "AND (t.status = 'open' OR t.close_time > n.as_of))";
// Shows the positions of (account, stream)'s latest statement
// (import_batch_latest_positions), none when there is none.
[[nodiscard]] DbResult<void> import_batch_show_latest_positions(Connection& conn, const core::Uuid& account,
                                                                std::string_view stream);
// Chooses the account's shown imported positions again where a statement's
// figures alone said nothing is open: that word stands on the account's
// trades, so it is judged again whenever they are rebuilt.
[[nodiscard]] DbResult<void> import_batch_positions_follow_trades(Connection& conn, const core::Uuid& account);
// Gives snapshot_id the figures of the latest statement (as
// import_batch_latest_positions orders them) that surely reported it and
// kept its own, leaving `except` out; unchanged when there is none.
[[nodiscard]] DbResult<void> import_batch_show_latest_figures(Connection& conn, std::int64_t snapshot_id,
                                                              std::optional<std::int64_t> except);
// Undoes a batch, all or nothing, in a transaction of its own: of its fills,
// ledger rows and orders, those another batch holds pass to the oldest such
// batch (whose counts then include them; a fill takes the values that batch
// delivered, see import_batch_fill_values) and the rest are deleted; when its
// positions are the ones shown, those of the latest other statement that
// brought any or said none are open replace them
// (import_batch_latest_positions; none when there is no such batch); a
// snapshot another batch surely delivered takes that file's figures, the
// equity snapshots no other batch surely delivered are deleted (a snapshot whose
// files could not be told apart goes with any of them); then the batch row
// goes with its holds, saved positions and snapshot links.
[[nodiscard]] DbResult<void> delete_import_batch(Connection& conn, std::int64_t batch_id);

}  // namespace kavro::db
