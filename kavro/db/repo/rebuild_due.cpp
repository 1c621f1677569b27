/*
 * Keeps two small per-account tables: a counter saying that the trades need a rebuild, and the
 * fills a sync could not read. Writers raise the counter, and a rebuild removes it only if it
 * still has the value read at the start, so a write in between is not lost. Set-aside fills are
 * never deleted here; the unread query leaves out those that a stored fill now matches. No
 * function opens a transaction, so the caller must put marks and rows in the same one as the data
 * they describe.
 */
#include "kavro/db/repo/rebuild_due.hpp"

#include "kavro/core/result.hpp"

namespace kavro::db {

// The first mark stores 1 and each further one adds 1. If a rebuild reads 1 and a writer then
// raises it to 2, rebuild_due_clear with 1 matches no row and the account stays due.
DbResult<void> rebuild_due_mark(Connection& conn, const core::Uuid& account) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO rebuild_due (account_id, mark) VALUES (?1, 1) "
                         "ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1"));
  KAVRO_TRY_VOID(st->bind_text(1, account.to_string()));
  auto ran = st->run();
  // Reset comes before the result is examined, so a failed run does not leave the cached statement
  // active for its next user. The error of the run takes precedence over that of the reset.
  auto reset = st->reset();
  if (!ran) return std::unexpected(std::move(ran).error());
  return reset;
}

DbResult<std::optional<std::int64_t>> rebuild_due_read(Connection& conn, const core::Uuid& account) {
  return conn.query_optional("SELECT mark FROM rebuild_due WHERE account_id = ?1",
                             [](const Statement& r) { return r.col_i64(0); }, account.to_string());
}

// Deleting no row is also a success, so the result does not tell whether the mark was removed;
// rebuild_due_read does.
DbResult<void> rebuild_due_clear(Connection& conn, const core::Uuid& account, std::int64_t mark) {
  KAVRO_TRY_VOID(conn.execute("DELETE FROM rebuild_due WHERE account_id = ?1 AND mark = ?2", account.to_string(), mark));
  return {};
}

DbResult<std::vector<core::Uuid>> rebuild_due_accounts(Connection& conn) {
  KAVRO_TRY(auto ids, conn.query_map("SELECT account_id FROM rebuild_due ORDER BY account_id",
                                     [](const Statement& r) { return r.col_text(0); }));
  std::vector<core::Uuid> out;
  out.reserve(ids.size());
  for (const auto& text : ids) {
    // Text that does not parse as a UUID is passed over without an error.
    if (auto id = core::Uuid::parse(text)) out.push_back(*id);
  }
  return out;
}

// Stores the rows through one statement, run once per row. A repeated label overwrites all the
// other columns, also with NULL where the new row lacks a value. The first failure ends the loop
// with earlier rows already written, so undoing them is up to the caller's transaction.
DbResult<void> set_aside_fills_put(Connection& conn, const core::Uuid& account, std::span<const SetAsideRow> rows) {
  if (rows.empty()) return {};
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO set_aside_fills (account_id, label, row_id, symbol, time, stream, market, "
                         "id_scope) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                         "ON CONFLICT (account_id, label) DO UPDATE SET row_id = excluded.row_id, "
                         "symbol = excluded.symbol, time = excluded.time, stream = excluded.stream, "
                         "market = excluded.market, id_scope = excluded.id_scope"));
  const std::string id = account.to_string();
  for (const auto& r : rows) {
    KAVRO_TRY_VOID(st->bind_text(1, id));
    KAVRO_TRY_VOID(st->bind_text(2, r.label));
    // Absent values are bound as NULL explicitly: SQLite keeps bindings across a reset, so a
    // skipped bind would carry over the previous row's value.
    KAVRO_TRY_VOID(r.row_id ? st->bind_text(3, *r.row_id) : st->bind_null(3));
    KAVRO_TRY_VOID(r.symbol ? st->bind_text(4, *r.symbol) : st->bind_null(4));
    KAVRO_TRY_VOID(r.time ? st->bind_i64(5, *r.time) : st->bind_null(5));
    KAVRO_TRY_VOID(r.stream ? st->bind_text(6, *r.stream) : st->bind_null(6));
    KAVRO_TRY_VOID(r.market ? st->bind_text(7, *r.market) : st->bind_null(7));
    KAVRO_TRY_VOID(r.id_scope ? st->bind_text(8, *r.id_scope) : st->bind_null(8));
    auto ran = st->run();
    // SQLite refuses new bindings on a statement that has run and was not reset, so the next row
    // depends on this.
    auto reset = st->reset();
    if (!ran) return std::unexpected(std::move(ran).error());
    KAVRO_TRY_VOID(reset);
  }
  return {};
}

DbResult<std::vector<SetAsideRow>> set_aside_fills_unread(Connection& conn, const core::Uuid& account) {
  // A row without row_id cannot be matched and is always returned. With a stream, a missing
  // id_scope counts as '', since comparing with NULL would never match. Without one, row_id "7"
  // and symbol "BTC-USDT" match a fill with id "7" or "BTC-USDT:7" on instrument "BTCUSDT",
  // because separators and case are ignored. An absent symbol or market does not restrict the
  // match. Rows without a time come first, as SQLite sorts NULL lowest.
  return conn.query_map(
      "SELECT s.label, s.row_id, s.symbol, s.time, s.stream, s.market, s.id_scope FROM set_aside_fills s "
      "WHERE s.account_id = ?1 AND (s.row_id IS NULL OR (s.stream IS NOT NULL AND NOT EXISTS ("
      "SELECT 1 FROM executions e JOIN instruments i ON i.id = e.instrument_id WHERE e.account_id = ?1 AND "
      "e.stream = s.stream AND e.id_scope = coalesce(s.id_scope, '') AND e.external_id = s.row_id AND "
      "(s.symbol IS NULL OR upper(i.symbol) = upper(s.symbol)) AND (s.market IS NULL OR i.market = s.market))) "
      "OR (s.stream IS NULL AND NOT EXISTS (SELECT 1 FROM executions e JOIN instruments i ON i.id = "
      "e.instrument_id WHERE e.account_id = ?1 AND "
      "(e.external_id = s.row_id OR (s.symbol IS NOT NULL AND e.external_id = s.symbol || ':' || s.row_id)) AND "
      // An older row names its symbol only: the fill must be of that
      // instrument, compared as the rebuild places the row (upper case,
      // without the separators venues write).
      "(s.symbol IS NULL OR upper(replace(replace(replace(replace(i.symbol, '-', ''), '_', ''), '/', ''), '.', '')) "
      "= upper(replace(replace(replace(replace(s.symbol, '-', ''), '_', ''), '/', ''), '.', '')))))) "
      "ORDER BY s.time, s.label",
      [](const Statement& r) -> DbResult<SetAsideRow> {
        // The column numbers follow the order of the SELECT list, so the two must change together.
        SetAsideRow row;
        KAVRO_TRY(row.label, r.col_text(0));
        KAVRO_TRY(row.row_id, r.col_opt_text(1));
        KAVRO_TRY(row.symbol, r.col_opt_text(2));
        KAVRO_TRY(row.time, r.col_opt_i64(3));
        KAVRO_TRY(row.stream, r.col_opt_text(4));
        KAVRO_TRY(row.market, r.col_opt_text(5));
        KAVRO_TRY(row.id_scope, r.col_opt_text(6));
        return row;
      },
      account.to_string());
}

}  // namespace kavro::db
