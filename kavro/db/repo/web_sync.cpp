/*
 * Keeps two SQLite tables through the caller's connection: web_sync, keyed by label, and
 * web_sync_images, keyed by source and attachment. A statement is prepared, bound and run in turn,
 * and KAVRO_TRY hands the first error straight back, so a failed bind never reaches the run. The
 * two list queries share one row reader and differ only in order and limit.
 */
#include "kavro/db/repo/web_sync.hpp"

namespace kavro::db {

namespace {

// Reads columns by position, so both SELECT lists must keep exactly this order. One unreadable
// column fails the whole query, not just its row. Only verified_at may be NULL, which means never
// verified.
DbResult<WebSyncEntry> web_sync_from_row(const Statement& r) {
  WebSyncEntry e;
  KAVRO_TRY(e.label, r.col_text(0));
  KAVRO_TRY(e.blob_id, r.col_text(1));
  KAVRO_TRY(e.kind, r.col_text(2));
  KAVRO_TRY(e.schema, r.col_i64(3));
  KAVRO_TRY(e.gen, r.col_i64(4));
  KAVRO_TRY(e.sha256, r.col_text(5));
  KAVRO_TRY(e.size, r.col_i64(6));
  KAVRO_TRY(e.rows, r.col_i64(7));
  KAVRO_TRY(e.uploaded_at, r.col_i64(8));
  KAVRO_TRY(e.verified_at, r.col_opt_i64(9));
  return e;
}

}  // namespace

DbResult<std::vector<WebSyncEntry>> web_sync_rows(Connection& conn) {
  return conn.query_map(
      "SELECT label, blob_id, kind, schema, gen, sha256, size, rows, uploaded_at, verified_at FROM web_sync "
      "ORDER BY label",
      web_sync_from_row);
}

// coalesce gives a never-verified row the time 0: with times NULL, 3 and 5 and a limit of 2, the
// NULL row and the 3 come back. A limit of 0 returns nothing; SQLite takes a negative one as no
// limit.
DbResult<std::vector<WebSyncEntry>> web_sync_least_verified(Connection& conn, std::int64_t limit) {
  return conn.query_map(
      "SELECT label, blob_id, kind, schema, gen, sha256, size, rows, uploaded_at, verified_at FROM web_sync "
      "ORDER BY coalesce(verified_at, 0), label LIMIT ?1",
      web_sync_from_row, limit);
}

// Every column comes from e, verified_at included: an entry without it clears the time an earlier
// verification left.
DbResult<void> web_sync_put(Connection& conn, const WebSyncEntry& e) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT OR REPLACE INTO web_sync (label, blob_id, kind, schema, gen, sha256, size, rows, "
                              "uploaded_at, verified_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  KAVRO_TRY_VOID(st.bind_all(e.label, e.blob_id, e.kind, e.schema, e.gen, e.sha256, e.size, e.rows, e.uploaded_at,
                             e.verified_at));
  return st.run();
}

DbResult<std::int64_t> web_sync_clear(Connection& conn) {
  KAVRO_TRY(Statement st, conn.prepare("DELETE FROM web_sync"));
  KAVRO_TRY_VOID(st.run());
  // Counts the rows of the connection's latest change, so no other write may come between the run
  // and this call.
  return conn.changes();
}

DbResult<void> web_sync_delete(Connection& conn, std::string_view label) {
  KAVRO_TRY(Statement st, conn.prepare("DELETE FROM web_sync WHERE label = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, label));
  return st.run();
}

// A label without a row updates nothing and still succeeds, so the result does not tell whether
// the row existed.
DbResult<void> web_sync_mark_verified(Connection& conn, std::string_view label, std::int64_t time) {
  KAVRO_TRY(Statement st, conn.prepare("UPDATE web_sync SET verified_at = ?2 WHERE label = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, label));
  KAVRO_TRY_VOID(st.bind_i64(2, time));
  return st.run();
}

DbResult<std::optional<std::string>> web_sync_image_hash(Connection& conn, std::string_view source,
                                                         std::int64_t attachment) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT sha256 FROM web_sync_images WHERE source = ?1 AND attachment = ?2"));
  KAVRO_TRY_VOID(st.bind_text(1, source));
  KAVRO_TRY_VOID(st.bind_i64(2, attachment));
  KAVRO_TRY(bool row, st.step());
  // No row is a normal answer, kept apart from a database error: the caller gets an empty
  // optional.
  if (!row) return std::optional<std::string>{};
  KAVRO_TRY(std::string sha, st.col_text(0));
  return std::optional<std::string>(std::move(sha));
}

DbResult<void> web_sync_image_put(Connection& conn, std::string_view source, std::int64_t attachment,
                                  std::string_view sha256) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "INSERT OR REPLACE INTO web_sync_images (source, attachment, sha256) VALUES (?1, ?2, ?3)"));
  KAVRO_TRY_VOID(st.bind_text(1, source));
  KAVRO_TRY_VOID(st.bind_i64(2, attachment));
  KAVRO_TRY_VOID(st.bind_text(3, sha256));
  return st.run();
}

}  // namespace kavro::db
