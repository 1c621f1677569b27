// The changes of the stored web-copy state (WebState), each one
// update_web_state. The three that start a fresh record carry
// high_generation and the key-version floor over from the record they
// replace, read inside the update: no concurrent change can lower them. The
// floor rises to the key's version; after an activation (a key this PC
// made) it is that version.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/app/web_access/web_access.hpp"
#include "kavro/app/web_access/web_access_views.hpp"

namespace kavro::app {

class AppContext;

[[nodiscard]] std::expected<void, AppError> web_state_after_status(AppContext& ctx, const SyncStatus& status);
[[nodiscard]] std::expected<void, AppError> web_state_after_local_delete(AppContext& ctx);
[[nodiscard]] std::expected<void, AppError> web_state_after_activation(AppContext& ctx, std::string_view account_id,
                                                                       std::uint32_t version);
[[nodiscard]] std::expected<void, AppError> web_state_after_join(AppContext& ctx, std::string_view account_id,
                                                                 std::uint32_t version, bool is_publisher);
[[nodiscard]] std::expected<void, AppError> web_state_after_take_over(AppContext& ctx);
[[nodiscard]] std::expected<void, AppError> web_state_rebind_to_key(AppContext& ctx, std::string_view account_id,
                                                                    std::uint32_t version);
[[nodiscard]] std::expected<void, AppError> web_state_after_manifest(AppContext& ctx, std::uint64_t generation,
                                                                     bool adopted);
[[nodiscard]] std::expected<void, AppError> web_state_after_conflict(AppContext& ctx, std::uint64_t generation);
[[nodiscard]] std::expected<void, AppError> web_state_after_commit(AppContext& ctx, std::uint64_t generation);
[[nodiscard]] std::expected<void, AppError> web_state_record_run_success(AppContext& ctx, std::int64_t started_at,
                                                                         const PublishResult& result);
[[nodiscard]] std::expected<void, AppError> web_state_record_run_failure(AppContext& ctx, std::int64_t started_at,
                                                                         const AppError& error);

}  // namespace kavro::app
