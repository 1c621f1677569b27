// Accounts and account groups.
//
// Reads run on any connection; every write runs on the writer while the
// caller holds it. account_delete opens no transaction: the caller runs it
// inside one and rolls back on failure. account_group_save is atomic on its
// own (a savepoint, which nests inside a caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/enums.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// The 21 columns every account select reads, in this order.
inline constexpr std::string_view kAccountColumns =
    "id, name, provider, connection, kind, base_currency, markets, position_mode, external_ref, tags, color, "
    "nominal_capital, status, last_sync_at, last_sync_error, archived, credential_target, created_at, settings, "
    "notes, is_demo";

// Maps one row selecting kAccountColumns (by column name).
[[nodiscard]] DbResult<Account> account_from_row(const Statement& row);

// NotFound "account <id>" when there is none.
[[nodiscard]] DbResult<Account> account_by_id(Connection& conn, const core::Uuid& id);
// By sort position, then creation time; archived accounts only when asked.
[[nodiscard]] DbResult<std::vector<Account>> accounts_list(Connection& conn, bool include_archived);
// Inserts the complete record at the end of the user's list.
[[nodiscard]] DbResult<void> account_insert(Connection& conn, const Account& account,
                                            const std::optional<std::string>& credential_target);
// Updates the user-editable columns; NotFound when no row has the id.
[[nodiscard]] DbResult<void> account_update(Connection& conn, const Account& account);
// With a time: status, last sync time and error; without: status and error.
// An absent error clears the stored one.
[[nodiscard]] DbResult<void> account_set_sync_state(Connection& conn, const core::Uuid& id, core::SyncStatus status,
                                                    std::optional<std::int64_t> last_sync_at,
                                                    const std::optional<std::string>& error);
// The name of the account's entry in the credential store (never a secret).
[[nodiscard]] DbResult<std::optional<std::string>> account_credential_target(Connection& conn, const core::Uuid& id);
[[nodiscard]] DbResult<void> account_set_credential_target(Connection& conn, const core::Uuid& id,
                                                           const std::optional<std::string>& target);
// Unlinks: archived, no credential target, status disabled; history stays.
[[nodiscard]] DbResult<void> account_archive(Connection& conn, const core::Uuid& id);
// Re-activates: not archived, status idle (the credential target is left alone).
[[nodiscard]] DbResult<void> account_unarchive(Connection& conn, const core::Uuid& id);
// Deletes the account with everything that hangs on it: the journal of its
// trades, then the account row (the foreign keys remove its imports, fills,
// orders, positions, snapshots, ledger, levels, trades, warnings, runs,
// cursors, rule sets and memberships), then the instruments of its own
// namespace that no fill uses. Trade marks, field times, day notes, the audit
// log and the web-copy bookkeeping stay.
[[nodiscard]] DbResult<void> account_delete(Connection& conn, const core::Uuid& id);

// Stores the group (a new one when id <= 0) with exactly the given members;
// returns its id. Either everything is stored or nothing changes.
[[nodiscard]] DbResult<std::int64_t> account_group_save(Connection& conn, const AccountGroup& group);
// Every group by name (byte order), each with its members.
[[nodiscard]] DbResult<std::vector<AccountGroup>> account_groups_list(Connection& conn);

}  // namespace kavro::db
