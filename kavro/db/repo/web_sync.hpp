// Bookkeeping of the encrypted web copy: which partitions were uploaded (with
// their blob id, content hash, generation and verification time) and the
// SHA-256 of each screenshot attachment, so a publication sends only what
// changed and does not hash images again. No operation opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// Every row, by label.
[[nodiscard]] DbResult<std::vector<WebSyncEntry>> web_sync_rows(Connection& conn);
// Never-verified rows first, then by verification time, ties by label; at most `limit`.
[[nodiscard]] DbResult<std::vector<WebSyncEntry>> web_sync_least_verified(Connection& conn, std::int64_t limit);
// Replaces the whole row of the label.
[[nodiscard]] DbResult<void> web_sync_put(Connection& conn, const WebSyncEntry& entry);
// Returns the number of rows deleted.
[[nodiscard]] DbResult<std::int64_t> web_sync_clear(Connection& conn);
[[nodiscard]] DbResult<void> web_sync_delete(Connection& conn, std::string_view label);
[[nodiscard]] DbResult<void> web_sync_mark_verified(Connection& conn, std::string_view label, std::int64_t time);
// source is 'journal' or 'day'.
[[nodiscard]] DbResult<std::optional<std::string>> web_sync_image_hash(Connection& conn, std::string_view source,
                                                                       std::int64_t attachment);
[[nodiscard]] DbResult<void> web_sync_image_put(Connection& conn, std::string_view source, std::int64_t attachment,
                                                std::string_view sha256);

}  // namespace kavro::db
