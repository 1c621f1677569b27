// Where web access stands on this PC, and the housekeeping around it: the
// status view, the key-state check against the service's status, the
// notices, the recovery kit, the due checks of the scheduler, and deleting
// the web copy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/app/web_access/web_access_views.hpp"
#include "kavro/app/web_access/web_keys.hpp"

namespace kavro::app {

class AppContext;

// The signed-in session as the web-copy code needs it.
struct SignedInAccount {
  std::optional<std::int64_t> pending_password_reset;
  std::string email;
  std::string account_id;
  std::string handle;
  std::string key_state;
  std::optional<std::string> publisher;
};
[[nodiscard]] std::optional<SignedInAccount> signed_in_account(const AppContext& ctx);

// The key state and publisher the service reported; kavro://account
// "key_state" when either changed. Stored on every call.
[[nodiscard]] std::expected<void, AppError> set_account_key_state(AppContext& ctx, std::string_view key_state,
                                                                  const std::optional<std::string>& publisher);

// GET /api/v1/sync/status.
struct SyncStatus {
  std::string key_state;
  std::int64_t adk_version = 0;
  std::optional<std::string> publisher;
  std::uint64_t generation = 0;
  std::optional<std::int64_t> updated_at;
  std::int64_t used = 0;
  std::int64_t quota = 0;
  std::int64_t uploaded_today = 0;
  std::int64_t daily_budget = 0;
  std::optional<std::int64_t> delete_after;
  std::int64_t inbox = 0;
};
[[nodiscard]] ReadResult<SyncStatus> read_sync_status(std::string_view body);

[[nodiscard]] AppError web_not_enabled_error();
[[nodiscard]] AppError web_not_publisher_error();
[[nodiscard]] AppError web_deleted_error();
[[nodiscard]] AppError web_key_reset_error();
[[nodiscard]] AppError web_stale_key_error();
// The service names an older data key than the one this PC holds: logged,
// and refused with web_key_rollback.
[[nodiscard]] AppError key_rollback_refused(std::int64_t service_version, std::uint32_t held_version);

// In order: reset; none (forget, deleted_at := now); an older key version
// than this PC's key or than any it held for the account (refused and
// logged, nothing changed: a service cannot roll the key back); a newer one
// (forget, logged with both versions, so the join road adopts it); another
// publisher (publisher := false); else passes.
[[nodiscard]] std::expected<void, AppError> check_web_key_state(AppContext& ctx, const SignedInAccount& account,
                                                                const StoredDataKey& key, const SyncStatus& status);
// reset_seen_at follows the account's key state "reset".
[[nodiscard]] std::expected<void, AppError> note_web_key_reset(AppContext& ctx, const SignedInAccount& account);

[[nodiscard]] std::expected<WebAccessStatus, AppError> web_access_view(AppContext& ctx);
[[nodiscard]] std::expected<WebAccessStatus, AppError> abort_web_activation(AppContext& ctx);
[[nodiscard]] std::expected<WebAccessStatus, AppError> dismiss_web_deleted_notice(AppContext& ctx);
[[nodiscard]] std::expected<void, AppError> handle_web_deleted_elsewhere(AppContext& ctx);

// The kit: CRLF lines, no byte-order mark; English when language is "en".
[[nodiscard]] security::SecretString recovery_kit_text(std::string_view recovery_key, std::int64_t started_at,
                                                       std::string_view language);
// Writes the kit of the pending activation to an absolute path that ends in
// a file name: 0600, through a unique temporary beside it, fsync, rename.
[[nodiscard]] std::expected<void, AppError> save_recovery_kit(AppContext& ctx, std::string_view path);

// web_access_delete: "ELIMINA" (trimmed), then the service deletes the
// copy and its keys, then this PC forgets it.
[[nodiscard]] std::expected<WebAccessStatus, AppError> delete_web_copy(AppContext& ctx, std::string_view confirm);

}  // namespace kavro::app
