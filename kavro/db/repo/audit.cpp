/*
 * Appends audit entries, redacting the message and stamping the current time on the way in, and
 * maps them back into records by column position, so the SELECT list and the indexes must change
 * together.
 */
#include "kavro/db/repo/audit.hpp"

#include "kavro/core/time.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::db {

DbResult<void> audit_insert(Connection& conn, std::string_view category, std::string_view message,
                            const std::optional<core::Uuid>& account_id) {
  const std::string redacted = security::redact_secrets(message);
  std::optional<std::string> account;
  // Without an account the optional stays empty and the column is stored as NULL.
  if (account_id) account = account_id->to_string();
  KAVRO_TRY_VOID(conn.execute("INSERT INTO audit_log(time, category, message, account_id) VALUES (?1, ?2, ?3, ?4)",
                              core::now_ms(), category, redacted, account));
  return {};
}

DbResult<std::vector<AuditEntry>> audit_list(Connection& conn, std::int64_t limit) {
  // Sorting by id instead of time keeps the order right when entries share a millisecond or the
  // clock is set back.
  return conn.query_map(
      "SELECT id, time, category, message, account_id FROM audit_log ORDER BY id DESC LIMIT ?1",
      [](const Statement& r) -> DbResult<AuditEntry> {
        AuditEntry e;
        KAVRO_TRY(e.id, r.col_i64(0));
        KAVRO_TRY(e.time, r.col_i64(1));
        KAVRO_TRY(e.category, r.col_text(2));
        KAVRO_TRY(e.message, r.col_text(3));
        KAVRO_TRY(e.account_id, r.col_opt_text(4));
        return e;
      },
      limit);
}

}  // namespace kavro::db
