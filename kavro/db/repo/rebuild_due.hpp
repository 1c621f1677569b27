// The rebuild-due marks: an account whose stored history changed after its
// trades were last rebuilt carries one.
//
// A writer that stores rows the trades are built from marks the account in
// its own transaction; a rebuild reads the mark before it loads anything and
// clears it in the transaction that stores the new trades, only when no write
// marked the account again in between. A program stopped between the two
// leaves the mark, and the next start finishes the work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// Marks the account (one row write); call inside the storing transaction.
[[nodiscard]] DbResult<void> rebuild_due_mark(Connection& conn, const core::Uuid& account);
// The account's mark, none when its trades are up to date.
[[nodiscard]] DbResult<std::optional<std::int64_t>> rebuild_due_read(Connection& conn, const core::Uuid& account);
// Removes the mark when it is still `mark`.
[[nodiscard]] DbResult<void> rebuild_due_clear(Connection& conn, const core::Uuid& account, std::int64_t mark);
// Every marked account, in id order.
[[nodiscard]] DbResult<std::vector<core::Uuid>> rebuild_due_accounts(Connection& conn);

// A fill a sync set aside (its row unreadable): the trades of its
// instrument are marked incomplete around its time while it stays unread.
struct SetAsideRow {
  std::string label;
  std::optional<std::string> row_id;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> time;
  // The fill's stream, market (its code) and id scope, when the sync knew
  // them; rows kept before they were recorded have none.
  std::optional<std::string> stream = std::nullopt;
  std::optional<std::string> market = std::nullopt;
  std::optional<std::string> id_scope = std::nullopt;
  friend bool operator==(const SetAsideRow&, const SetAsideRow&) = default;
};

// Keeps the rows (one per label and account; a repeat takes the newer
// values); call inside the storing transaction.
[[nodiscard]] DbResult<void> set_aside_fills_put(Connection& conn, const core::Uuid& account,
                                                 std::span<const SetAsideRow> rows);
// The account's set-aside fills still unread: those that no stored fill of
// the account matches (a later read of the corrected row lifts the mark),
// in time order. A row that knows its stream is matched by stream, id
// scope, id and, when known, the instrument's symbol and market; an older
// row by its id alone, bare or as "<symbol>:<id>".
[[nodiscard]] DbResult<std::vector<SetAsideRow>> set_aside_fills_unread(Connection& conn, const core::Uuid& account);

}  // namespace kavro::db
