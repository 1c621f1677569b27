#include "kavro/db/repo/accounts.hpp"


#include "kavro/core/json/print.hpp"
#include "kavro/db/codec.hpp"

namespace kavro::db {

namespace json = core::json;
using core::Uuid;

namespace {

DbError account_not_found(const Uuid& id) { return DbError::not_found("account " + id.to_string()); }

std::string account_select(std::string_view tail) {
  std::string sql = "SELECT ";
  sql.append(kAccountColumns).append(" FROM accounts").append(tail);
  return sql;
}

DbResult<void> bind_opt_text(Statement& st, int index, const std::optional<std::string>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_text(index, *v);
}

}  // namespace

DbResult<Account> account_from_row(const Statement& r) {
  Account a;
  KAVRO_TRY(int c, r.index_of("id"));
  KAVRO_TRY(a.id, row_uuid_at(r, c));
  KAVRO_TRY(c, r.index_of("name"));
  KAVRO_TRY(a.name, r.col_text(c));
  KAVRO_TRY(a.provider, row_provider(r));
  KAVRO_TRY(a.connection, row_connection(r));
  KAVRO_TRY(a.kind, row_account_kind(r));
  KAVRO_TRY(c, r.index_of("base_currency"));
  KAVRO_TRY(a.base_currency, r.col_text(c));
  KAVRO_TRY(a.markets, row_markets(r));
  KAVRO_TRY(a.position_mode, row_position_mode(r));
  KAVRO_TRY(c, r.index_of("external_ref"));
  KAVRO_TRY(a.external_ref, r.col_opt_text(c));
  KAVRO_TRY(a.tags, row_string_list(r, "tags"));
  KAVRO_TRY(c, r.index_of("color"));
  KAVRO_TRY(a.color, r.col_opt_text(c));
  KAVRO_TRY(a.nominal_capital, row_opt_decimal(r, "nominal_capital"));
  KAVRO_TRY(a.status, row_sync_status(r));
  KAVRO_TRY(c, r.index_of("last_sync_at"));
  KAVRO_TRY(a.last_sync_at, r.col_opt_i64(c));
  KAVRO_TRY(c, r.index_of("last_sync_error"));
  KAVRO_TRY(a.last_sync_error, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("archived"));
  KAVRO_TRY(std::int64_t archived, r.col_i64(c));
  a.archived = archived != 0;
  KAVRO_TRY(c, r.index_of("credential_target"));
  a.has_credentials = !r.is_null(c);
  KAVRO_TRY(c, r.index_of("created_at"));
  KAVRO_TRY(a.created_at, r.col_i64(c));
  KAVRO_TRY(a.settings, row_settings_json(r));
  KAVRO_TRY(c, r.index_of("notes"));
  KAVRO_TRY(a.notes, r.col_opt_text(c));
  return a;
}

DbResult<Account> account_by_id(Connection& conn, const Uuid& id) {
  KAVRO_TRY(std::optional<Account> a,
            conn.query_optional(account_select(" WHERE id = ?1"), account_from_row, id.to_string()));
  if (!a) return std::unexpected(account_not_found(id));
  return std::move(*a);
}

DbResult<std::vector<Account>> accounts_list(Connection& conn, bool include_archived) {
  return conn.query_map(
      account_select(include_archived ? " ORDER BY sort_order, created_at" : " WHERE archived = 0 ORDER BY sort_order, created_at"),
      account_from_row);
}

DbResult<void> account_insert(Connection& conn, const Account& a, const std::optional<std::string>& credential_target) {
  std::int64_t sort_order = 0;
  {
    KAVRO_TRY(Statement st, conn.prepare("SELECT coalesce(max(sort_order), 0) + 1 FROM accounts"));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::no_row());
    KAVRO_TRY(sort_order, st.col_i64(0));
  }
  const std::string settings = json::to_text(a.settings);
  KAVRO_TRY(Statement st, conn.prepare(std::string("INSERT INTO accounts (")
                                           .append(kAccountColumns)
                                           .append(", sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                                                   "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)")));
  KAVRO_TRY_VOID(st.bind_text(1, a.id.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, a.name));
  KAVRO_TRY_VOID(bind_code(st, 3, a.provider));
  KAVRO_TRY_VOID(bind_code(st, 4, a.connection));
  KAVRO_TRY_VOID(bind_code(st, 5, a.kind));
  KAVRO_TRY_VOID(st.bind_text(6, a.base_currency));
  KAVRO_TRY_VOID(st.bind_text(7, markets_to_json(a.markets)));
  KAVRO_TRY_VOID(bind_opt_code(st, 8, a.position_mode));
  KAVRO_TRY_VOID(bind_opt_text(st, 9, a.external_ref));
  KAVRO_TRY_VOID(st.bind_text(10, string_list_to_json(a.tags)));
  KAVRO_TRY_VOID(bind_opt_text(st, 11, a.color));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 12, a.nominal_capital));
  KAVRO_TRY_VOID(bind_code(st, 13, a.status));
  KAVRO_TRY_VOID(st.bind(14, a.last_sync_at));
  KAVRO_TRY_VOID(bind_opt_text(st, 15, a.last_sync_error));
  KAVRO_TRY_VOID(st.bind_i64(16, a.archived ? 1 : 0));
  KAVRO_TRY_VOID(bind_opt_text(st, 17, credential_target));
  KAVRO_TRY_VOID(st.bind_i64(18, a.created_at));
  KAVRO_TRY_VOID(st.bind_text(19, settings));
  KAVRO_TRY_VOID(bind_opt_text(st, 20, a.notes));
  KAVRO_TRY_VOID(st.bind_i64(21, a.provider == core::ProviderId::Demo ? 1 : 0));
  KAVRO_TRY_VOID(st.bind_i64(22, sort_order));
  return st.run();
}

DbResult<void> account_update(Connection& conn, const Account& a) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE accounts SET name = ?2, kind = ?3, base_currency = ?4, markets = ?5, tags = ?6, "
                              "color = ?7, nominal_capital = ?8, settings = ?9, notes = ?10, position_mode = ?11, "
                              "external_ref = ?12 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, a.id.to_string()));
  KAVRO_TRY_VOID(st.bind_text(2, a.name));
  KAVRO_TRY_VOID(bind_code(st, 3, a.kind));
  KAVRO_TRY_VOID(st.bind_text(4, a.base_currency));
  KAVRO_TRY_VOID(st.bind_text(5, markets_to_json(a.markets)));
  KAVRO_TRY_VOID(st.bind_text(6, string_list_to_json(a.tags)));
  KAVRO_TRY_VOID(bind_opt_text(st, 7, a.color));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 8, a.nominal_capital));
  KAVRO_TRY_VOID(st.bind_text(9, json::to_text(a.settings)));
  KAVRO_TRY_VOID(bind_opt_text(st, 10, a.notes));
  KAVRO_TRY_VOID(bind_opt_code(st, 11, a.position_mode));
  KAVRO_TRY_VOID(bind_opt_text(st, 12, a.external_ref));
  KAVRO_TRY_VOID(st.run());
  if (conn.changes() == 0) return std::unexpected(account_not_found(a.id));
  return {};
}

DbResult<void> account_set_sync_state(Connection& conn, const Uuid& id, core::SyncStatus status,
                                      std::optional<std::int64_t> last_sync_at, const std::optional<std::string>& error) {
  if (last_sync_at) {
    KAVRO_TRY(Statement st, conn.prepare(
                                "UPDATE accounts SET status = ?2, last_sync_at = ?3, last_sync_error = ?4 WHERE id = ?1"));
    KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
    KAVRO_TRY_VOID(bind_code(st, 2, status));
    KAVRO_TRY_VOID(st.bind_i64(3, *last_sync_at));
    KAVRO_TRY_VOID(bind_opt_text(st, 4, error));
    return st.run();
  }
  KAVRO_TRY(Statement st, conn.prepare("UPDATE accounts SET status = ?2, last_sync_error = ?3 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
  KAVRO_TRY_VOID(bind_code(st, 2, status));
  KAVRO_TRY_VOID(bind_opt_text(st, 3, error));
  return st.run();
}

DbResult<std::optional<std::string>> account_credential_target(Connection& conn, const Uuid& id) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT credential_target FROM accounts WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::optional<std::string>{};
  return st.col_opt_text(0);
}

DbResult<void> account_set_credential_target(Connection& conn, const Uuid& id, const std::optional<std::string>& target) {
  KAVRO_TRY(Statement st, conn.prepare("UPDATE accounts SET credential_target = ?2 WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
  KAVRO_TRY_VOID(bind_opt_text(st, 2, target));
  return st.run();
}

DbResult<void> account_archive(Connection& conn, const Uuid& id) {
  KAVRO_TRY(Statement st, conn.prepare(
                              "UPDATE accounts SET archived = 1, credential_target = NULL, status = 'disabled' "
                              "WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
  return st.run();
}

DbResult<void> account_unarchive(Connection& conn, const Uuid& id) {
  KAVRO_TRY(Statement st, conn.prepare("UPDATE accounts SET archived = 0, status = 'idle' WHERE id = ?1"));
  KAVRO_TRY_VOID(st.bind_text(1, id.to_string()));
  return st.run();
}

DbResult<void> account_delete(Connection& conn, const Uuid& id) {
  const std::string id_text = id.to_string();
  // The journal rows are found through the account's trades, which the
  // account row's deletion removes, so they go first.
  static constexpr std::string_view kSteps[] = {
      "DELETE FROM journal_attachments WHERE trade_key IN (SELECT key FROM trades WHERE account_id = ?1)",
      "DELETE FROM trade_tags WHERE trade_key IN (SELECT key FROM trades WHERE account_id = ?1)",
      "DELETE FROM journal_entries WHERE trade_key IN (SELECT key FROM trades WHERE account_id = ?1)",
      "DELETE FROM accounts WHERE id = ?1",
      "DELETE FROM instruments WHERE namespace = ?1 AND id NOT IN (SELECT instrument_id FROM executions)",
  };
  for (std::string_view sql : kSteps) {
    KAVRO_TRY(Statement st, conn.prepare(sql));
    KAVRO_TRY_VOID(st.bind_text(1, id_text));
    KAVRO_TRY_VOID(st.run());
  }
  return {};
}

// ---- groups

DbResult<std::int64_t> account_group_save(Connection& conn, const AccountGroup& group) {
  // Without the savepoint a failing member insert would leave the group
  // renamed with an emptied member list.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  std::int64_t group_id = group.id;
  if (group.id <= 0) {
    KAVRO_TRY(Statement st, conn.prepare("INSERT INTO account_groups (name, color) VALUES (?1, ?2)"));
    KAVRO_TRY_VOID(st.bind_text(1, group.name));
    KAVRO_TRY_VOID(bind_opt_text(st, 2, group.color));
    if (auto ran = st.run(); !ran) {
      return std::unexpected(DbError::constraint("gruppo '" + group.name + "': " + ran.error().text));
    }
    group_id = conn.last_insert_rowid();
  } else {
    KAVRO_TRY(Statement st, conn.prepare("UPDATE account_groups SET name = ?2, color = ?3 WHERE id = ?1"));
    KAVRO_TRY_VOID(st.bind_i64(1, group.id));
    KAVRO_TRY_VOID(st.bind_text(2, group.name));
    KAVRO_TRY_VOID(bind_opt_text(st, 3, group.color));
    KAVRO_TRY_VOID(st.run());
  }
  {
    KAVRO_TRY(Statement st, conn.prepare("DELETE FROM account_group_members WHERE group_id = ?1"));
    KAVRO_TRY_VOID(st.bind_i64(1, group_id));
    KAVRO_TRY_VOID(st.run());
  }
  for (const Uuid& member : group.account_ids) {
    KAVRO_TRY(Statement st, conn.prepare(
                                "INSERT OR IGNORE INTO account_group_members (group_id, account_id) VALUES (?1, ?2)"));
    KAVRO_TRY_VOID(st.bind_i64(1, group_id));
    KAVRO_TRY_VOID(st.bind_text(2, member.to_string()));
    KAVRO_TRY_VOID(st.run());
  }
  KAVRO_TRY_VOID(sp.release());
  return group_id;
}

DbResult<std::vector<AccountGroup>> account_groups_list(Connection& conn) {
  KAVRO_TRY(std::vector<AccountGroup> groups,
            conn.query_map("SELECT id, name, color FROM account_groups ORDER BY name",
                           [](const Statement& r) -> DbResult<AccountGroup> {
                             AccountGroup g;
                             KAVRO_TRY(g.id, r.col_i64(0));
                             KAVRO_TRY(g.name, r.col_text(1));
                             KAVRO_TRY(g.color, r.col_opt_text(2));
                             return g;
                           }));
  for (AccountGroup& g : groups) {
    KAVRO_TRY(std::vector<std::string> members,
              conn.query_map("SELECT account_id FROM account_group_members WHERE group_id = ?1",
                             [](const Statement& r) { return r.col_text(0); }, g.id));
    for (const std::string& m : members) {
      if (auto u = Uuid::parse(m)) g.account_ids.push_back(*u);
    }
  }
  return groups;
}

}  // namespace kavro::db
