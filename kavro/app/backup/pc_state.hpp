// What describes this PC rather than the journal, kept across a restore:
// its sign-in to the Kavro account, its web-copy role (publisher, key
// version and its floor, generations) and its name. They sit beside the
// device and data keys, which live in the credential store and are not in a
// backup; a backup's copy of them (made before the sign-in, or from another
// PC) would sign this PC out or leave the phone copy behind.
//
// At start, before a staged restore is installed, the settings rows are read
// from the database in use; once the restored database is open and
// migrated, they replace its own rows, the publication bookkeeping is
// cleared and the web copy is marked for a whole republication, so the
// phone shows the restored data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/pool.hpp"

namespace kavro::app::backup {

struct PcState {
  // The stored texts, absent when the row is.
  std::optional<std::string> account_state;
  std::optional<std::string> web_state;
  std::optional<std::string> device_name;
};

// The rows of the database at `path`; an error when it cannot be opened or
// read (the caller then keeps the restored database's own rows).
[[nodiscard]] db::DbResult<PcState> read_pc_state(const std::filesystem::path& path, db::DbKey key);

// Into the (restored) database on the writer, one transaction: every row of
// `state` (an absent one deleted), the web state marked for a whole
// republication, the publication bookkeeping cleared.
[[nodiscard]] db::DbResult<void> carry_pc_state(db::Connection& writer, const PcState& state);

}  // namespace kavro::app::backup
