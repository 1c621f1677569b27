/*
 * Keeps the records of syncs and file imports in SQLite: runs, per-account cursors, and import
 * batches that can be undone. An import inserts its batch row first, since the other batch calls
 * take its id, then leaves holds on rows another batch stored and links to the snapshot figures it
 * delivered. Undoing a batch reads these back to pass shared rows to a remaining batch and to
 * choose again which statement's positions and figures are shown. Of the functions here only the
 * undo begins a Transaction itself; the others run in whatever transaction the caller has open.
 */
#include "kavro/db/repo/sync.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/core.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/codec.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::db {

namespace json = core::json;
using core::Uuid;

namespace {

// Text that does not parse becomes a default JsonValue instead of an error, so one damaged summary
// or report does not take the whole list down with it.
JsonValue json_or_null(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return JsonValue();
  return std::move(*v);
}

}  // namespace

// ---- runs

DbResult<std::int64_t> sync_run_start(Connection& conn, const Uuid& account, std::string_view trigger,
                                      std::int64_t started_at) {
  // The row starts as 'running' with no finish time. That status is what
  // sync_runs_mark_interrupted later looks for, so a run that never reaches sync_run_finish can
  // still be closed.
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT INTO sync_runs (account_id, trigger, started_at, status) "
                              "VALUES (?1, ?2, ?3, 'running')"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, trigger));
  KAVRO_TRY_VOID(st.bind_i64(3, started_at));
  KAVRO_TRY_VOID(st.run());
  // This is the connection's latest insert, so it has to be read before anything else is inserted
  // on the same connection.
  return conn.last_insert_rowid();
}

// Overwrites all the result columns at once, whatever they held before. An id that matches no row
// changes nothing, which SQLite does not treat as an error.
DbResult<void> sync_run_finish(Connection& conn, std::int64_t run_id, std::string_view status, std::int64_t finished_at,
                               const JsonValue& summary, const std::optional<std::string>& error,
                               std::span<const std::string> warnings) {
  const std::string summary_text = json::to_text(summary);
  const std::string warnings_text = string_list_to_json(warnings);
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE sync_runs SET finished_at = ?2, status = ?3, summary = ?4, error = ?5, "
                              "warnings = ?6 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_i64(1, run_id));
  KAVRO_TRY_VOID(st.bind_i64(2, finished_at));
  KAVRO_TRY_VOID(st.bind_text(3, status));
  KAVRO_TRY_VOID(st.bind_text(4, summary_text));
  // A run without an error binds NULL explicitly, so a text left there by an earlier finish of the
  // same run is cleared too.
  if (error) {
    KAVRO_TRY_VOID(st.bind_text(5, *error));
  } else {
    KAVRO_TRY_VOID(st.bind_null(5));
  }
  KAVRO_TRY_VOID(st.bind_text(6, warnings_text));
  return st.run();
}

// Gives the runs with the latest start first. Columns are looked up by name because the query
// selects *, so the order of columns in the table does not matter, but a renamed column fails the
// list. SQLite takes a negative limit as no limit.
DbResult<std::vector<SyncRun>> sync_runs_list(Connection& conn, const Uuid& account, std::int64_t limit) {
  return conn.query_map(
      "SELECT * FROM sync_runs WHERE account_id = ?1 ORDER BY started_at DESC LIMIT ?2",
      [&account](const Statement& r) -> DbResult<SyncRun> {
        SyncRun run;
        run.account_id = account;
        KAVRO_TRY(int c, r.index_of("summary"));
        KAVRO_TRY(std::string summary, r.col_text(c));
        KAVRO_TRY(c, r.index_of("warnings"));
        KAVRO_TRY(std::string warnings, r.col_text(c));
        KAVRO_TRY(c, r.index_of("id"));
        KAVRO_TRY(run.id, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("trigger"));
        KAVRO_TRY(run.trigger, r.col_text(c));
        KAVRO_TRY(c, r.index_of("started_at"));
        KAVRO_TRY(run.started_at, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("finished_at"));
        KAVRO_TRY(run.finished_at, r.col_opt_i64(c));
        KAVRO_TRY(c, r.index_of("status"));
        KAVRO_TRY(run.status, r.col_text(c));
        run.summary = json_or_null(summary);
        KAVRO_TRY(c, r.index_of("error"));
        KAVRO_TRY(run.error, r.col_opt_text(c));
        // Warnings that do not read back as a list of strings leave the field at its default, in
        // the same lenient way as the summary; a failed column read above still fails the whole
        // list.
        if (auto list = string_list_from_json(warnings)) run.warnings = std::move(*list);
        return run;
      },
      account.to_string(), limit);
}

// Closes every run still marked 'running', for all accounts and without looking at its age. It
// must therefore be called while no sync is under way, or a live run would be recorded as
// interrupted. The doubled quote in the SQL is one apostrophe in the stored text.
DbResult<void> sync_runs_mark_interrupted(Connection& conn, std::int64_t now) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE sync_runs SET status = 'error', finished_at = ?1, "
                              "error = 'Interrotta (chiusura dell''applicazione)' WHERE status = 'running'"));
  KAVRO_TRY_VOID(st.bind_i64(1, now));
  return st.run();
}

// ---- cursors

DbResult<std::optional<JsonValue>> sync_cursor_get(Connection& conn, const Uuid& account, std::string_view key) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT value FROM sync_cursors WHERE account_id = ?1 AND key = ?2"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, key));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::optional<JsonValue>{};
  KAVRO_TRY(std::string text, st.col_text(0));
  auto v = json::parse(text);
  // A stored text that does not parse gives the same empty result as a missing row, so the caller
  // can't tell the two apart and goes on as if no cursor had been saved.
  if (!v) return std::optional<JsonValue>{};
  return std::optional<JsonValue>(std::move(*v));
}

// Keeps one value per account and key: the conflict branch replaces the value and its time. This
// needs a unique key over exactly (account_id, key), without which SQLite rejects the statement.
DbResult<void> sync_cursor_set(Connection& conn, const Uuid& account, std::string_view key, const JsonValue& value) {
  const std::string text = json::to_text(value);
  const std::int64_t now = core::now_ms();
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT INTO sync_cursors (account_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value, "
                              "updated_at = excluded.updated_at"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, key));
  KAVRO_TRY_VOID(st.bind_text(3, text));
  KAVRO_TRY_VOID(st.bind_i64(4, now));
  return st.run();
}

// Drops all keys of this account and no others, after which sync_cursor_get finds nothing for it
// until a new cursor is set.
DbResult<void> sync_cursors_clear(Connection& conn, const Uuid& account) {
  KAVRO_TRY(Statement st, conn.prepare("DELETE FROM sync_cursors WHERE account_id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  return st.run();
}

// ---- import batches

DbResult<bool> import_batch_exists(Connection& conn, const Uuid& account, std::string_view file_hash) {
  // The hash is compared within one account, so the same file imported under another account does
  // not count as present.
  KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM import_batches WHERE account_id = ?1 AND file_hash = ?2"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, file_hash));
  KAVRO_TRY(bool row, st.step());
  // A count without GROUP BY yields one row even when nothing matches, so a missing row is an
  // error here and not an answer of false.
  if (!row) return std::unexpected(DbError::no_row());
  KAVRO_TRY(std::int64_t n, st.col_i64(0));
  return n > 0;
}

DbResult<std::int64_t> import_batch_insert(Connection& conn, const Uuid& account, std::string_view importer,
                                           std::string_view file_name, std::string_view file_hash,
                                           const JsonValue& report) {
  const std::string report_text = json::to_text(report);
  const std::int64_t created_at = core::now_ms();
  // The id is one past the highest ever given, so the id of an undone batch
  // (possibly the last one) is never handed out again.
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT INTO import_batches (id, account_id, importer, file_name, file_hash, report, "
                              "created_at) VALUES (max(coalesce((SELECT high FROM import_batch_seq WHERE id = 1), 0), "
                              "coalesce((SELECT max(id) FROM import_batches), 0)) + 1, ?1, ?2, ?3, ?4, ?5, ?6)"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, importer));
  KAVRO_TRY_VOID(st.bind_text(3, file_name));
  KAVRO_TRY_VOID(st.bind_text(4, file_hash));
  KAVRO_TRY_VOID(st.bind_text(5, report_text));
  KAVRO_TRY_VOID(st.bind_i64(6, created_at));
  KAVRO_TRY_VOID(st.run());
  // The id is taken before the next statement, because the first insert into import_batch_seq
  // would turn last_insert_rowid into 1, the id of that row.
  const std::int64_t id = conn.last_insert_rowid();
  // Raises the mark that the insert above reads. With high at 7 and batches up to 5 left after
  // some undos, the new id is max(7, 5) + 1 = 8 and high becomes 8; with both tables empty the id
  // is 1. The two writes belong together, so the caller's transaction should cover them: otherwise
  // a failure here leaves the batch row without a raised mark.
  KAVRO_TRY_VOID(conn.execute("INSERT INTO import_batch_seq (id, high) VALUES (1, ?1) "
                              "ON CONFLICT (id) DO UPDATE SET high = max(high, excluded.high)",
                              id));
  return id;
}

// These figures can change later without this call: when another batch is undone,
// delete_import_batch moves the rows that pass to this batch from the duplicate count to the
// imported one.
DbResult<void> import_batch_set_counts(Connection& conn, std::int64_t batch_id, std::int64_t rows_total,
                                       std::int64_t rows_imported, std::int64_t rows_duplicate,
                                       std::int64_t rows_rejected) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE import_batches SET rows_total = ?2, rows_imported = ?3, rows_duplicate = ?4, "
                              "rows_rejected = ?5 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_all(batch_id, rows_total, rows_imported, rows_duplicate, rows_rejected));
  return st.run();
}

// Replaces the whole report given at the insert; nothing of the old one is merged in.
DbResult<void> import_batch_set_report(Connection& conn, std::int64_t batch_id, const JsonValue& report) {
  KAVRO_TRY_VOID(conn.execute("UPDATE import_batches SET report = ?2 WHERE id = ?1", batch_id, json::to_text(report)));
  return {};
}

// Gives the newest batch first; batches with the same created_at have no fixed order among
// themselves. A report that does not parse comes back as a default JsonValue and its batch is
// still listed.
DbResult<std::vector<ImportBatch>> import_batches_list(Connection& conn, const Uuid& account) {
  return conn.query_map(
      "SELECT * FROM import_batches WHERE account_id = ?1 ORDER BY created_at DESC",
      [&account](const Statement& r) -> DbResult<ImportBatch> {
        ImportBatch b;
        b.account_id = account;
        KAVRO_TRY(int c, r.index_of("report"));
        KAVRO_TRY(std::string report, r.col_text(c));
        KAVRO_TRY(c, r.index_of("id"));
        KAVRO_TRY(b.id, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("importer"));
        KAVRO_TRY(b.importer, r.col_text(c));
        KAVRO_TRY(c, r.index_of("file_name"));
        KAVRO_TRY(b.file_name, r.col_text(c));
        KAVRO_TRY(c, r.index_of("file_hash"));
        KAVRO_TRY(b.file_hash, r.col_text(c));
        KAVRO_TRY(c, r.index_of("rows_total"));
        KAVRO_TRY(b.rows_total, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("rows_imported"));
        KAVRO_TRY(b.rows_imported, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("rows_duplicate"));
        KAVRO_TRY(b.rows_duplicate, r.col_i64(c));
        KAVRO_TRY(c, r.index_of("rows_rejected"));
        KAVRO_TRY(b.rows_rejected, r.col_i64(c));
        b.report = json_or_null(report);
        KAVRO_TRY(c, r.index_of("created_at"));
        KAVRO_TRY(b.created_at, r.col_i64(c));
        return b;
      },
      account.to_string());
}

namespace {

// Adds a hold of `batch_id` on the row of `table` with the account, stream and
// external id, when another batch stored that row. Rows stored by a sync (no
// batch) or by this batch itself get none.
DbResult<void> hold_row(Connection& conn, std::string_view sql, std::int64_t batch_id, const std::string& account,
                        std::string_view stream, std::string_view external_id) {
  // The three hold statements below share this parameter order: batch, account, stream, external
  // id. A new one has to keep it. When no row matches, the SELECT is empty and nothing is
  // inserted, which is not an error.
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(st->bind_i64(1, batch_id));
  KAVRO_TRY_VOID(st->bind_text(2, account));
  KAVRO_TRY_VOID(st->bind_text(3, stream));
  KAVRO_TRY_VOID(st->bind_text(4, external_id));
  return st->run();
}

// The kind letter in each statement has to be the one delete_import_batch pairs with the same
// table, or the holds are not found on undo. OR IGNORE lets the same file name a row twice without
// failing on the hold that is already there. The check for NULL is spelled out for the reader's
// sake, since NULL <> ?1 would not be true either.
constexpr std::string_view kHoldExecution =
    "INSERT OR IGNORE INTO import_batch_holds (kind, row_id, batch_id) SELECT 'e', id, ?1 FROM executions "
    "WHERE account_id = ?2 AND stream = ?3 AND external_id = ?4 AND import_batch_id IS NOT NULL "
    "AND import_batch_id <> ?1";
constexpr std::string_view kHoldLedger =
    "INSERT OR IGNORE INTO import_batch_holds (kind, row_id, batch_id) SELECT 'l', id, ?1 FROM ledger "
    "WHERE account_id = ?2 AND stream = ?3 AND external_id = ?4 AND import_batch_id IS NOT NULL "
    "AND import_batch_id <> ?1";
constexpr std::string_view kHoldOrder =
    "INSERT OR IGNORE INTO import_batch_holds (kind, row_id, batch_id) SELECT 'o', id, ?1 FROM orders "
    "WHERE account_id = ?2 AND stream = ?3 AND external_id = ?4 AND import_batch_id IS NOT NULL "
    "AND import_batch_id <> ?1";

}  // namespace

// Works on rows that are already in the table: a fill with no stored row gets no hold, so the call
// belongs after the fills have been stored.
DbResult<void> import_batch_hold_executions(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                            std::span<const Execution> executions) {
  const std::string account_text = account.to_string();
  for (const Execution& e : executions) {
    KAVRO_TRY_VOID(hold_row(conn, kHoldExecution, batch_id, account_text, e.stream, e.external_id));
  }
  return {};
}

// Does the same as import_batch_hold_executions for a caller that already knows the row ids. The
// list is taken by value because it is sorted in place.
DbResult<void> import_batch_hold_execution_rows(Connection& conn, std::int64_t batch_id,
                                                std::vector<std::int64_t> row_ids) {
  if (row_ids.empty()) return {};
  // std::unique drops only equal neighbours, so the sort has to come first. The loop below counts
  // on both steps: a repeated id would end a run of consecutive ids too early.
  std::sort(row_ids.begin(), row_ids.end());
  row_ids.erase(std::unique(row_ids.begin(), row_ids.end()), row_ids.end());
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT OR IGNORE INTO import_batch_holds (kind, row_id, batch_id) SELECT 'e', id, ?1 "
                         "FROM executions WHERE id BETWEEN ?2 AND ?3 AND import_batch_id IS NOT NULL "
                         "AND import_batch_id <> ?1"));
  // Joins consecutive ids into ranges to run fewer statements. From {7, 3, 4, 5, 4} the steps
  // above make {3, 4, 5, 7}; the first pass binds 3 to 5, the second 7 to 7. A range ends at the
  // first gap, so BETWEEN never reaches a row whose id was not in the list.
  for (std::size_t begin = 0; begin < row_ids.size();) {
    std::size_t end = begin + 1;
    while (end < row_ids.size() && row_ids[end] == row_ids[end - 1] + 1) ++end;
    KAVRO_TRY_VOID(st->bind_i64(1, batch_id));
    KAVRO_TRY_VOID(st->bind_i64(2, row_ids[begin]));
    KAVRO_TRY_VOID(st->bind_i64(3, row_ids[end - 1]));
    auto ran = st->run();
    // The reset runs even after a failed run, because SQLite refuses new bindings on a statement
    // that was stepped and not reset. The error of the run is reported first, since it is the
    // cause and the reset may just repeat it.
    auto reset = st->reset();
    if (!ran) return std::unexpected(std::move(ran).error());
    if (!reset) return std::unexpected(std::move(reset).error());
    begin = end;
  }
  return {};
}

// Ledger rows follow the rule for fills: each entry must already be stored, and it is found by its
// stream and external id within the account.
DbResult<void> import_batch_hold_ledger(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                        std::span<const LedgerEntry> entries) {
  const std::string account_text = account.to_string();
  for (const LedgerEntry& l : entries) {
    KAVRO_TRY_VOID(hold_row(conn, kHoldLedger, batch_id, account_text, l.stream, l.external_id));
  }
  return {};
}

DbResult<void> import_batch_upsert_orders(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                          InstrumentResolver& resolver, std::span<const Order> orders) {
  if (orders.empty()) return {};
  const std::string account_text = account.to_string();
  // Which orders are new: those the batch stores (and takes with it on undo).
  std::vector<bool> fresh(orders.size(), false);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    KAVRO_TRY(auto known, conn.query_optional(
                              "SELECT id FROM orders WHERE account_id = ?1 AND stream = ?2 AND external_id = ?3",
                              [](const Statement& r) { return r.col_i64(0); }, account_text, orders[i].stream,
                              orders[i].external_id));
    // This has to be settled before orders_upsert runs, because afterwards a new order is found in
    // the table just like an old one.
    fresh[i] = !known.has_value();
  }
  KAVRO_TRY_VOID(orders_upsert(conn, account, resolver, orders));
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (fresh[i]) {
      // An order listed twice is fresh both times. The first update sets the batch, and the NULL
      // check makes the second one match nothing.
      KAVRO_TRY_VOID(conn.execute("UPDATE orders SET import_batch_id = ?1 WHERE account_id = ?2 AND stream = ?3 "
                                  "AND external_id = ?4 AND import_batch_id IS NULL",
                                  batch_id, account_text, orders[i].stream, orders[i].external_id));
    } else {
      // A known order that came from a sync has no batch, so hold_row adds nothing for it and
      // undoing this batch leaves it alone.
      KAVRO_TRY_VOID(hold_row(conn, kHoldOrder, batch_id, account_text, orders[i].stream, orders[i].external_id));
    }
  }
  return {};
}

// The end time is the first choice in kStatementTime, so setting it can change which batch counts
// as the latest. Nothing shown is refreshed here; that takes a later call such as
// import_batch_show_latest_positions.
DbResult<void> import_batch_set_reported(Connection& conn, std::int64_t batch_id, std::int64_t from,
                                         std::int64_t to) {
  KAVRO_TRY_VOID(conn.execute("UPDATE import_batches SET reported_from = ?2, reported_to = ?3 WHERE id = ?1", batch_id,
                              from, to));
  return {};
}

namespace {

// The time of the statement batch `b` stands for, by which the latest one is
// chosen: its report time or period end, else the time its positions (or its
// word that none are open) are as of. Positions and shared snapshot figures
// are chosen by this one order, so both come from the same file.
constexpr std::string_view kStatementTime =
    "coalesce(b.reported_to, (SELECT max(p.updated_at) FROM import_batch_positions p WHERE p.batch_id = b.id), "
    "(SELECT n.as_of FROM import_batch_nothing_open n WHERE n.batch_id = b.id))";

// The batch whose positions (account, stream) shows, leaving `except` out:
// the latest statement by the report time kept with its batch, else by the
// time its positions are as of (a statement's report time, or the latest
// time its own rows show when it states none); of equal times the newest
// batch. A statement that said nothing is open takes part as one whose
// positions are none; one whose figures alone said so
// (import_batch_nothing_open's `by_figures`) only while the account's trades
// leave nothing open at that time.
DbResult<std::optional<std::int64_t>> latest_positions_batch(Connection& conn, const std::string& account,
                                                             std::string_view stream,
                                                             std::optional<std::int64_t> except) {
  // IS NOT is used because ?3 may be NULL: it then lets every batch through, where <> would let
  // none. Say batch 4 reports to 1000 and batch 6 has no report time but positions as of 900: 4 is
  // chosen, and with 4 left out, 6. kStatementTime refers to the batch as b, so a query that uses
  // it must give import_batches that alias.
  return conn.query_optional(
      "SELECT b.id FROM import_batches b WHERE b.account_id = ?1 AND b.id IS NOT ?3 AND ("
      "EXISTS (SELECT 1 FROM import_batch_positions p WHERE p.batch_id = b.id AND p.stream = ?2) OR "
      "EXISTS (SELECT 1 FROM import_batch_nothing_open n WHERE n.batch_id = b.id AND n.stream = ?2 AND "
      "(n.by_figures = 0 OR NOT " + std::string(kTradeOpenAtWordSql) + "))) "
      "ORDER BY " + std::string(kStatementTime) + " DESC, b.id DESC LIMIT 1",
      [](const Statement& r) { return r.col_i64(0); }, account, stream, except);
}

// Shows the positions `batch` saved as (account, stream)'s, or none.
DbResult<void> show_positions(Connection& conn, const std::string& account, std::string_view stream,
                              std::optional<std::int64_t> batch) {
  // Clears first, then copies, so the caller's transaction has to cover both or a failure between
  // them leaves the stream empty. The copy selects by batch alone and takes account and stream
  // from the saved rows, which relies on a batch having positions for a single account and stream.
  // A batch that said nothing is open has no saved rows, so the copy adds none and the stream
  // stays empty.
  KAVRO_TRY_VOID(conn.execute("DELETE FROM open_positions WHERE account_id = ?1 AND stream = ?2", account, stream));
  if (!batch) return {};
  KAVRO_TRY_VOID(conn.execute(
      "INSERT INTO open_positions (account_id, stream, instrument_id, position_external_id, direction, qty, "
      "entry_price, mark_price, unrealized_pnl, pnl_asset, leverage, margin, liquidation_price, sl, tp, "
      "opened_at, updated_at, source) SELECT account_id, stream, instrument_id, position_external_id, "
      "direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset, leverage, margin, "
      "liquidation_price, sl, tp, opened_at, updated_at, source FROM import_batch_positions WHERE batch_id = "
      "?1 ORDER BY rowid",
      *batch));
  return {};
}

}  // namespace

DbResult<std::optional<std::int64_t>> import_batch_latest_positions(Connection& conn, const Uuid& account,
                                                                  std::string_view stream) {
  return latest_positions_batch(conn, account.to_string(), stream, std::nullopt);
}

// Shows this batch's positions without asking whether it is the latest statement;
// import_batch_show_latest_positions is the call that makes that choice.
DbResult<void> import_batch_show_positions(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                           std::string_view stream) {
  return show_positions(conn, account.to_string(), stream, batch_id);
}

// Only records the word. The shown positions change when the latest batch is next chosen and
// shown, and a second word under the same key replaces the time and the flag of the first.
DbResult<void> import_batch_nothing_open(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                         std::string_view stream, std::int64_t as_of, bool by_figures) {
  KAVRO_TRY_VOID(conn.execute(
      "INSERT OR REPLACE INTO import_batch_nothing_open (batch_id, account_id, stream, as_of, by_figures) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      batch_id, account.to_string(), stream, as_of, std::int64_t{by_figures ? 1 : 0}));
  return {};
}

DbResult<void> import_batch_show_latest_positions(Connection& conn, const Uuid& account, std::string_view stream) {
  const std::string id = account.to_string();
  KAVRO_TRY(auto latest, latest_positions_batch(conn, id, stream, std::nullopt));
  // Positions already shown as the latest statement saved them stay as they
  // are (their rows keep their ids).
  constexpr std::string_view kColumns =
      "instrument_id, position_external_id, direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset, "
      "leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source";
  // Adds up three differences: the row counts, shown rows not saved, and saved rows not shown.
  // EXCEPT compares sets, so the counts are needed for repeats: shown {A, A, B} against saved {A,
  // B} gives 1 + 0 + 0. It also takes two NULLs as equal, which = would not. Without a latest
  // batch ?3 is NULL and matches no batch's rows, so only rows still shown differ. A column copied
  // by show_positions but left out of kColumns could change unnoticed.
  KAVRO_TRY(const std::int64_t differing,
            conn.query_row(fmt::format("SELECT abs((SELECT count(*) FROM open_positions WHERE account_id = ?1 AND "
                                       "stream = ?2) - (SELECT count(*) FROM import_batch_positions WHERE batch_id IS ?3)) "
                                       "+ (SELECT count(*) FROM (SELECT {0} FROM open_positions WHERE account_id = ?1 "
                                       "AND stream = ?2 EXCEPT SELECT {0} FROM import_batch_positions WHERE batch_id IS "
                                       "?3)) + (SELECT count(*) FROM (SELECT {0} FROM import_batch_positions WHERE "
                                       "batch_id IS ?3 EXCEPT SELECT {0} FROM open_positions WHERE account_id = ?1 AND "
                                       "stream = ?2))",
                                       kColumns),
                           [](const Statement& r) { return r.col_i64(0); }, id, stream, latest));
  if (differing == 0) return {};
  return show_positions(conn, id, stream, latest);
}

// Only a word given by figures depends on the trades, so only streams with such a word are chosen
// again. Call it once the account's trades have changed, for instance after the rebuild that
// follows an undo: a trade now open at that time takes the word out of the choice, and an earlier
// statement can come back.
DbResult<void> import_batch_positions_follow_trades(Connection& conn, const Uuid& account) {
  KAVRO_TRY(auto streams, conn.query_map("SELECT DISTINCT stream FROM import_batch_nothing_open WHERE account_id = ?1 "
                                         "AND by_figures = 1 ORDER BY stream",
                                         [](const Statement& r) { return r.col_text(0); }, account.to_string()));
  for (const std::string& stream : streams) KAVRO_TRY_VOID(import_batch_show_latest_positions(conn, account, stream));
  return {};
}

DbResult<void> import_batch_show_latest_figures(Connection& conn, std::int64_t snapshot_id,
                                                std::optional<std::int64_t> except) {
  // The EXISTS repeats the conditions of the inner SELECT and has to stay in step with it. Without
  // it, a snapshot with no usable link would get NULL in all six columns, as an empty row subquery
  // yields NULLs. Say batches 3 and 8 both surely link to the snapshot, with report times 500 and
  // 400: the figures of 3 are shown, and those of 8 once 3 is passed as `except`.
  KAVRO_TRY_VOID(conn.execute(
      "UPDATE equity_snapshots SET (currency, balance, equity, margin_used, unrealized_pnl, quality) = ("
      "SELECT l.currency, l.balance, l.equity, l.margin_used, l.unrealized_pnl, l.quality "
      "FROM import_batch_snapshots l JOIN import_batches b ON b.id = l.batch_id "
      "WHERE l.snapshot_id = ?1 AND l.batch_id IS NOT ?2 AND l.certain = 1 AND l.currency IS NOT NULL "
      "ORDER BY " + std::string(kStatementTime) + " DESC, b.id DESC LIMIT 1) "
      "WHERE id = ?1 AND EXISTS (SELECT 1 FROM import_batch_snapshots l WHERE l.snapshot_id = ?1 AND "
      "l.batch_id IS NOT ?2 AND l.certain = 1 AND l.currency IS NOT NULL)",
      snapshot_id, except));
  return {};
}

namespace {

// The fill columns a batch's own values replace when a fill passes to it.
constexpr std::string_view kFillValueColumns =
    "instrument_id, order_external_id, position_external_id, side, position_side, entry, qty, price, quote_qty, fee, "
    "fee_asset, is_maker, realized_pnl, pnl_asset, swap, sl, tp, time, source, quality, raw";

// Fill `row` passes from `undone` to `owner`: when the owner delivered other
// values, the fill takes them, and the other batches still holding it keep
// the values they delivered (those of the fill until now).
DbResult<void> take_fill_values(Connection& conn, std::int64_t row, std::int64_t owner, std::int64_t undone) {
  KAVRO_TRY(auto own, conn.query_optional("SELECT 1 FROM import_batch_fill_values WHERE row_id = ?1 AND batch_id = ?2",
                                          [](const Statement& r) { return r.col_i64(0); }, row, owner));
  // With no values kept for the owner, the fill already stands for what it delivered and stays as
  // it is.
  if (!own) return {};
  // This copy must come before the update, which overwrites the values the other holders relied
  // on. Say batch 2 is undone, 5 becomes the owner and 7 holds the fill too: 7 gets a copy of the
  // present values, unless it has its own, which OR IGNORE keeps. The list with the e. prefix must
  // name the same columns in the same order as kFillValueColumns, since the insert matches them by
  // position.
  KAVRO_TRY_VOID(conn.execute(
      fmt::format("INSERT OR IGNORE INTO import_batch_fill_values (row_id, batch_id, {0}) SELECT h.row_id, h.batch_id, "
                  "{1} FROM import_batch_holds h JOIN executions e ON e.id = h.row_id WHERE h.kind = 'e' AND "
                  "h.row_id = ?1 AND h.batch_id NOT IN (?2, ?3)",
                  kFillValueColumns,
                  "e.instrument_id, e.order_external_id, e.position_external_id, e.side, e.position_side, e.entry, "
                  "e.qty, e.price, e.quote_qty, e.fee, e.fee_asset, e.is_maker, e.realized_pnl, e.pnl_asset, e.swap, "
                  "e.sl, e.tp, e.time, e.source, e.quality, e.raw"),
      row, owner, undone));
  KAVRO_TRY_VOID(conn.execute(fmt::format("UPDATE executions SET ({0}) = (SELECT {0} FROM import_batch_fill_values "
                                          "WHERE row_id = ?1 AND batch_id = ?2) WHERE id = ?1",
                                          kFillValueColumns),
                              row, owner));
  // The fill itself now carries the owner's values, so the separate copy is dropped; an entry here
  // stands for values that differ from the fill.
  KAVRO_TRY_VOID(conn.execute("DELETE FROM import_batch_fill_values WHERE row_id = ?1 AND batch_id = ?2", row, owner));
  return {};
}

// Hands each row of `table` stored by `batch_id` that another batch holds to
// the oldest such batch — the one that would have stored it had the undone
// file never been imported — and deletes the rest. Returns how many rows
// passed to each batch.
DbResult<std::vector<std::pair<std::int64_t, std::int64_t>>> pass_or_delete(Connection& conn, std::string_view kind,
                                                                            std::string_view table,
                                                                            std::int64_t batch_id) {
  // The smallest batch id is the oldest batch, as import_batch_insert gives rising ids. The table
  // name is formatted into the text because SQL can't bind one; kind and batch are bound.
  const std::string held = fmt::format(
      "SELECT t.id, min(h.batch_id) FROM {0} t JOIN import_batch_holds h ON h.kind = ?1 AND h.row_id = t.id "
      "AND h.batch_id <> ?2 WHERE t.import_batch_id = ?2 GROUP BY t.id",
      table);
  KAVRO_TRY(auto moves, conn.query_map(
                            held,
                            [](const Statement& r) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
                              KAVRO_TRY(auto id, r.col_i64(0));
                              KAVRO_TRY(auto owner, r.col_i64(1));
                              return std::pair{id, owner};
                            },
                            kind, batch_id));
  std::map<std::int64_t, std::int64_t> passed;
  const std::string update = fmt::format("UPDATE {} SET import_batch_id = ?1 WHERE id = ?2", table);
  // Say row 40 was stored by batch 2 and is held by 5 and 7. It goes to 5, whose hold is then
  // removed because a batch holds only rows stored by another; the hold of 7 stays, so undoing 5
  // later passes the row on to 7.
  for (const auto& [id, owner] : moves) {
    KAVRO_TRY_VOID(conn.execute(update, owner, id));
    if (kind == "e") KAVRO_TRY_VOID(take_fill_values(conn, id, owner, batch_id));
    KAVRO_TRY_VOID(conn.execute("DELETE FROM import_batch_holds WHERE kind = ?1 AND row_id = ?2 AND batch_id = ?3",
                                kind, id, owner));
    ++passed[owner];
  }
  // Has to follow the loop: the rows passed on no longer carry this batch id, so only those no
  // other batch holds are deleted.
  KAVRO_TRY_VOID(conn.execute(fmt::format("DELETE FROM {} WHERE import_batch_id = ?1", table), batch_id));
  return std::vector<std::pair<std::int64_t, std::int64_t>>(passed.begin(), passed.end());
}

}  // namespace

DbResult<void> import_batch_put_snapshots(Connection& conn, std::int64_t batch_id, const Uuid& account,
                                          std::span<const EquitySnapshot> snapshots) {
  std::vector<std::int64_t> ids;
  for (const EquitySnapshot& s : snapshots) {
    // The upsert puts the file's figures into the shared row, and the statement after it copies
    // them from there into the link. Nothing may change the row in between, or the link would keep
    // figures this file did not report.
    KAVRO_TRY(const std::int64_t id, equity_snapshot_upsert(conn, account, s));
    // The link keeps the file's own figures: another file's snapshot of the
    // same time (a corrected statement) takes the row, not these.
    KAVRO_TRY_VOID(conn.execute(
        "INSERT INTO import_batch_snapshots (batch_id, snapshot_id, currency, balance, equity, margin_used, "
        "unrealized_pnl, quality) SELECT ?1, id, currency, balance, equity, margin_used, unrealized_pnl, quality "
        "FROM equity_snapshots WHERE id = ?2 ON CONFLICT (batch_id, snapshot_id) DO UPDATE SET "
        "currency = excluded.currency, balance = excluded.balance, equity = excluded.equity, "
        "margin_used = excluded.margin_used, unrealized_pnl = excluded.unrealized_pnl, quality = excluded.quality",
        batch_id, id));
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // The upserts above let this file's figures win even when it is an older statement, so each row
  // is now set to the figures of the latest one. The ids were made unique first because one file
  // can report the same snapshot more than once.
  for (std::int64_t id : ids) KAVRO_TRY_VOID(import_batch_show_latest_figures(conn, id, std::nullopt));
  return {};
}

// Undoes one import as a whole. The batch row goes last, because the steps before it read the
// holds, saved positions and snapshot links that disappear with it. An id without a batch matches
// nothing in any step and still ends in a commit.
DbResult<void> delete_import_batch(Connection& conn, std::int64_t batch_id) {
  KAVRO_TRY(Transaction tx, Transaction::begin(conn));
  // The account's trades are rebuilt after this; until then they are due.
  KAVRO_TRY_VOID(conn.execute("INSERT INTO rebuild_due (account_id, mark) SELECT account_id, 1 FROM import_batches "
                              "WHERE id = ?1 ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1",
                              batch_id));
  // Fills and ledger rows count in the batches' imported and duplicate
  // figures: a row that passes is imported by its new batch from now on.
  std::map<std::int64_t, std::int64_t> counted;
  for (auto [kind, table] : {std::pair<std::string_view, std::string_view>{"e", "executions"},
                             std::pair<std::string_view, std::string_view>{"l", "ledger"},
                             std::pair<std::string_view, std::string_view>{"o", "orders"}}) {
    KAVRO_TRY(auto passed, pass_or_delete(conn, kind, table, batch_id));
    // Orders are passed on like the others but are not part of the batches' row counts.
    if (kind == "o") continue;
    for (const auto& [owner, n] : passed) counted[owner] += n;
  }
  for (const auto& [owner, n] : counted) {
    // A batch that takes over 3 fills and 2 ledger rows has n = 5: from 10 imported and 4
    // duplicate it goes to 15 and 0, where max stops the second figure from becoming -1.
    KAVRO_TRY_VOID(conn.execute("UPDATE import_batches SET rows_imported = rows_imported + ?2, "
                                "rows_duplicate = max(rows_duplicate - ?2, 0) WHERE id = ?1",
                                owner, n));
  }

  // The account's imported positions are those of its latest statement
  // still imported; when that is this batch, the latest one left comes back
  // (none when no other batch brought any).
  KAVRO_TRY(auto saved, conn.query_optional(
                            "SELECT account_id, stream FROM import_batch_positions WHERE batch_id = ?1 UNION ALL "
                            "SELECT account_id, stream FROM import_batch_nothing_open WHERE batch_id = ?1 LIMIT 1",
                            [](const Statement& r) -> DbResult<std::pair<std::string, std::string>> {
                              KAVRO_TRY(auto account, r.col_text(0));
                              KAVRO_TRY(auto stream, r.col_text(1));
                              return std::pair{std::move(account), std::move(stream)};
                            },
                            batch_id));
  if (saved) {
    const auto& [account, stream] = *saved;
    KAVRO_TRY(auto shown, latest_positions_batch(conn, account, stream, std::nullopt));
    // When another batch is the one shown, the undone one was not on display and the positions
    // stay untouched. The choice is made while the batch still exists; `shown` may also be empty,
    // which equals no id. Passing the batch as `except` then finds the one that would be shown
    // without it.
    if (shown == batch_id) {
      KAVRO_TRY(auto next, latest_positions_batch(conn, account, stream, batch_id));
      KAVRO_TRY_VOID(show_positions(conn, account, stream, next));
    }
  }
  // A snapshot another file surely reported too shows that file's own
  // figures, the latest such statement's where several did.
  KAVRO_TRY(auto shared, conn.query_map("SELECT snapshot_id FROM import_batch_snapshots WHERE batch_id = ?1",
                                        [](const Statement& r) { return r.col_i64(0); }, batch_id));
  // Where no other batch has a certain link with figures, this changes nothing, and the delete
  // below decides whether the snapshot stays. The undone batch is left out by id because its own
  // links still exist at this point.
  for (std::int64_t id : shared) KAVRO_TRY_VOID(import_batch_show_latest_figures(conn, id, batch_id));
  // The balance and equity the file reported go with it, unless another
  // batch surely delivered the same snapshot. A link that is not certain
  // keeps nothing: where the files that may have reported a snapshot cannot
  // be told apart, undoing any of them takes it back, so the undone file's
  // balance never stays as the account's latest.
  KAVRO_TRY_VOID(conn.execute(
      "DELETE FROM equity_snapshots WHERE id IN (SELECT snapshot_id FROM import_batch_snapshots WHERE batch_id = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM import_batch_snapshots o WHERE o.snapshot_id = equity_snapshots.id AND "
      "o.batch_id <> ?1 AND o.certain = 1)",
      batch_id));
  // Holds, saved positions and snapshot links of the batch go with its row (ON DELETE CASCADE).
  KAVRO_TRY_VOID(conn.execute("DELETE FROM import_batches WHERE id = ?1", batch_id));
  // The destructor of an uncommitted Transaction rolls back, so every early
  // return above leaves the tables as they were.
  return tx.commit();
}

}  // namespace kavro::db
