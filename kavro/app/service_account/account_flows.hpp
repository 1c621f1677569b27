// The account flows behind the kavro_account_* commands: registration,
// sign-in and this PC's device registration, the token refresh, sign-out,
// the overview, browsers and PCs, and the status with its notices.
//
// Each runs on a blocking thread (the whole command body is one job, the
// Argon2id stretching included); the password and device flows take
// account_lock, in arrival order, for their whole run. A change is recorded
// only after the service accepted it: stored state, audit entry, event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/account_views.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kAppVersion = "1.4.0";

[[nodiscard]] AccountStatusView account_status_view(const AppContext& ctx);
// "new_browser" (optionally with a "ws_" handle), "password_reset", "ended".
[[nodiscard]] std::expected<AccountStatusView, AppError> dismiss_account_notice(AppContext& ctx,
                                                                                std::string_view notice,
                                                                                const std::optional<std::string>& handle);
[[nodiscard]] bool device_token_refresh_due(const AppContext& ctx, std::int64_t now_ms);

// Registration, step one: the service e-mails a code.
[[nodiscard]] std::expected<void, AppError> register_start(AppContext& ctx, std::string_view email);
// Registration, step two: code and password, then this PC joins.
[[nodiscard]] std::expected<AccountStatusView, AppError> register_account(AppContext& ctx, std::string_view email,
                                                                          std::string_view code,
                                                                          security::SecretString password);
[[nodiscard]] std::expected<AccountStatusView, AppError> sign_in_account(AppContext& ctx, std::string_view email,
                                                                         security::SecretString password,
                                                                         const std::optional<std::string>& email_code);

// The password login of the signed-in user (web access): a fresh ticket and
// the OPAQUE export key. The caller holds account_lock.
struct FreshSignIn {
  std::string ticket;
  security::SecretBytes export_key;  // 64 bytes
};
[[nodiscard]] std::expected<FreshSignIn, AppError> sign_in(AppContext& ctx, security::SecretString password,
                                                           const std::optional<std::string>& email_code);

[[nodiscard]] std::expected<AccountStatusView, AppError> refresh_device_token(AppContext& ctx, bool manual);
[[nodiscard]] std::expected<SignOutResult, AppError> sign_out(AppContext& ctx);
[[nodiscard]] std::expected<AccountOverview, AppError> account_overview(AppContext& ctx);
[[nodiscard]] std::expected<AccountStatusView, AppError> set_browser_approval(AppContext& ctx, bool required);
[[nodiscard]] std::expected<std::uint32_t, AppError> revoke_browsers(AppContext& ctx,
                                                                     const std::optional<std::string>& handle);
[[nodiscard]] std::expected<AccountStatusView, AppError> approve_browser(AppContext& ctx, std::string_view handle);
[[nodiscard]] std::expected<void, AppError> remove_device(AppContext& ctx, std::string_view handle);
[[nodiscard]] std::expected<void, AppError> rename_device(AppContext& ctx, std::string_view handle,
                                                          std::string_view name);

}  // namespace kavro::app
