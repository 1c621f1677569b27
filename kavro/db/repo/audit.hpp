// The audit log: security-relevant and data-changing events, appended and
// listed, never changed or deleted. Messages pass through redact_secrets
// before they are stored, so the log never holds a secret in the clear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

struct AuditEntry {
  std::int64_t id = 0;                      // grows with every insert
  std::int64_t time = 0;                    // UTC ms of the insert
  std::string category;                     // account, backup, credentials, …
  std::string message;                      // redacted
  std::optional<std::string> account_id;    // lower-case hyphenated UUID text
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// Appends one entry stamped now, with the message redacted.
[[nodiscard]] DbResult<void> audit_insert(Connection& conn, std::string_view category, std::string_view message,
                                          const std::optional<core::Uuid>& account_id);
// Up to `limit` entries, newest first (a negative limit means no limit).
[[nodiscard]] DbResult<std::vector<AuditEntry>> audit_list(Connection& conn, std::int64_t limit);

}  // namespace kavro::db
