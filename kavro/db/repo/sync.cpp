#include "kavro/db/repo/sync.hpp"

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/codec.hpp"

namespace kavro::db {

namespace json = core::json;
using core::Uuid;

namespace {

JsonValue json_or_null(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return JsonValue();
  return std::move(*v);
}

}  // namespace

// ---- runs

DbResult<std::int64_t> sync_run_start(Connection& conn, const Uuid& account, std::string_view trigger,
                                      std::int64_t started_at) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT INTO sync_runs (account_id, trigger, started_at, status) "
                              "VALUES (?1, ?2, ?3, 'running')"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, trigger));
  KAVRO_TRY_VOID(st.bind_i64(3, started_at));
  KAVRO_TRY_VOID(st.run());
  return conn.last_insert_rowid();
}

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
  if (error) {
    KAVRO_TRY_VOID(st.bind_text(5, *error));
  } else {
    KAVRO_TRY_VOID(st.bind_null(5));
  }
  KAVRO_TRY_VOID(st.bind_text(6, warnings_text));
  return st.run();
}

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
        if (auto list = string_list_from_json(warnings)) run.warnings = std::move(*list);
        return run;
      },
      account.to_string(), limit);
}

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
  if (!v) return std::optional<JsonValue>{};
  return std::optional<JsonValue>(std::move(*v));
}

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

DbResult<void> sync_cursors_clear(Connection& conn, const Uuid& account) {
  KAVRO_TRY(Statement st, conn.prepare("DELETE FROM sync_cursors WHERE account_id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  return st.run();
}

// ---- import batches

DbResult<bool> import_batch_exists(Connection& conn, const Uuid& account, std::string_view file_hash) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM import_batches WHERE account_id = ?1 AND file_hash = ?2"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, file_hash));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::no_row());
  KAVRO_TRY(std::int64_t n, st.col_i64(0));
  return n > 0;
}

DbResult<std::int64_t> import_batch_insert(Connection& conn, const Uuid& account, std::string_view importer,
                                           std::string_view file_name, std::string_view file_hash,
                                           const JsonValue& report) {
  const std::string report_text = json::to_text(report);
  const std::int64_t created_at = core::now_ms();
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT INTO import_batches (account_id, importer, file_name, file_hash, report, "
                              "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  KAVRO_TRY_VOID(st.bind_text(1, account.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, importer));
  KAVRO_TRY_VOID(st.bind_text(3, file_name));
  KAVRO_TRY_VOID(st.bind_text(4, file_hash));
  KAVRO_TRY_VOID(st.bind_text(5, report_text));
  KAVRO_TRY_VOID(st.bind_i64(6, created_at));
  KAVRO_TRY_VOID(st.run());
  return conn.last_insert_rowid();
}

DbResult<void> import_batch_set_counts(Connection& conn, std::int64_t batch_id, std::int64_t rows_total,
                                       std::int64_t rows_imported, std::int64_t rows_duplicate,
                                       std::int64_t rows_rejected) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE import_batches SET rows_total = ?2, rows_imported = ?3, rows_duplicate = ?4, "
                              "rows_rejected = ?5 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_all(batch_id, rows_total, rows_imported, rows_duplicate, rows_rejected));
  return st.run();
}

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

DbResult<void> delete_import_batch(Connection& conn, std::int64_t batch_id) {
  KAVRO_TRY(Transaction tx, Transaction::begin(conn));
  for (std::string_view sql : {std::string_view("DELETE FROM executions WHERE import_batch_id = ?1"),
                               std::string_view("DELETE FROM ledger WHERE import_batch_id = ?1"),
                               std::string_view("DELETE FROM import_batches WHERE id = ?1")}) {
    KAVRO_TRY(Statement st, conn.prepare(sql));
    KAVRO_TRY_VOID(st.bind_i64(1, batch_id));
    KAVRO_TRY_VOID(st.run());
  }
  // The destructor of an uncommitted Transaction rolls back, so every early
  // return above leaves the three tables as they were.
  return tx.commit();
}

}  // namespace kavro::db
