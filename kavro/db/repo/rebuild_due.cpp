#include "kavro/db/repo/rebuild_due.hpp"

#include "kavro/core/result.hpp"

namespace kavro::db {

DbResult<void> rebuild_due_mark(Connection& conn, const core::Uuid& account) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO rebuild_due (account_id, mark) VALUES (?1, 1) "
                         "ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1"));
  KAVRO_TRY_VOID(st->bind_text(1, account.to_string()));
  auto ran = st->run();
  auto reset = st->reset();
  if (!ran) return std::unexpected(std::move(ran).error());
  return reset;
}

DbResult<std::optional<std::int64_t>> rebuild_due_read(Connection& conn, const core::Uuid& account) {
  return conn.query_optional("SELECT mark FROM rebuild_due WHERE account_id = ?1",
                             [](const Statement& r) { return r.col_i64(0); }, account.to_string());
}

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
    if (auto id = core::Uuid::parse(text)) out.push_back(*id);
  }
  return out;
}

}  // namespace kavro::db
