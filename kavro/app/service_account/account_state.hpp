// The changes of the stored service-account state (StoredAccount): each is
// one update_stored_account (copy under the read lock, store under the
// writer lock, swap under the write lock). All but store_new_session act
// only when a session is stored; signed out, the unchanged record is stored
// again.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/core/codec/service_state.hpp"

namespace kavro::app {

class AppContext;

// The session of a fresh registration: e-mail, the reply's account id and
// handle, signed_in_at; every other field empty; `ended` cleared.
[[nodiscard]] std::expected<void, AppError> store_new_session(AppContext& ctx, std::string email,
                                                              const DeviceTokenResponse& reply,
                                                              std::int64_t signed_in_at);
// The reply's handle, account and flags into the session, times at t. Only
// into the session that was stored when the call began (same handle and
// signed_in_at): a reply that comes back after a sign-out and a new sign-in
// stores nothing. Signed out: nothing stored.
[[nodiscard]] std::expected<void, AppError> apply_device_reply(AppContext& ctx, const DeviceTokenResponse& reply,
                                                               std::int64_t t, std::int64_t session_signed_in_at);
[[nodiscard]] std::expected<void, AppError> record_refresh_failure(AppContext& ctx, const AppError& error,
                                                                   std::int64_t t);
[[nodiscard]] std::expected<void, AppError> set_require_pc_approval(AppContext& ctx, bool value);
[[nodiscard]] std::expected<void, AppError> approve_browser_locally(AppContext& ctx, std::string_view handle);
// No handle: every new browser; else the entries with exactly that handle.
[[nodiscard]] std::expected<void, AppError> remove_browsers_locally(AppContext& ctx,
                                                                    const std::optional<std::string>& handle);

// The code with every leading "account_" removed.
[[nodiscard]] std::string strip_account_prefix(std::string_view code);

}  // namespace kavro::app
