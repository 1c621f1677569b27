// Turning web access on: the start (a new data key kept pending, or joining
// the key the service already holds) and the confirmation of a pending key
// change. The service is reached through `KeyService`, so that tests bring
// their own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/account_flows.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/app/web_access/web_access_views.hpp"
#include "kavro/app/web_sync/keys.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

// GET /api/v1/keys.
struct KeysView {
  std::string key_state;
  std::int64_t adk_version = 0;
  std::optional<std::string> password_wrap;
  std::optional<std::string> recovery_wrap;
};
[[nodiscard]] ReadResult<KeysView> read_keys_view(std::string_view body);

class KeyService {
 public:
  virtual ~KeyService() = default;
  // The key record; its key state is stored with the publisher held now.
  virtual std::expected<KeysView, AppError> fetch_keys_view() = 0;
  // The password login of the signed-in user (takes the account lock).
  virtual std::expected<FreshSignIn, AppError> sign_in(security::SecretString password,
                                                       const std::optional<std::string>& email_code) = 0;
  virtual std::expected<void, AppError> post_keys_init(const std::string& body) = 0;
  virtual std::expected<void, AppError> post_keys_wrap(const std::string& body) = 0;
};

[[nodiscard]] std::unique_ptr<KeyService> account_key_service(AppContext& ctx);

// The pending key change of a context (at most one).
[[nodiscard]] PendingKeyChangeSlot& pending_key_change(AppContext& ctx);

[[nodiscard]] std::expected<WebKeyResult, AppError> start_web_activation(AppContext& ctx, KeyService& service,
                                                                        security::SecretString password,
                                                                        const std::optional<std::string>& email_code);
// After a password reset from the web site: the data key wrapped under the
// new password (nothing to do unless the service waits for it).
[[nodiscard]] std::expected<WebAccessStatus, AppError> rewrap_data_key(AppContext& ctx, KeyService& service,
                                                                      security::SecretString password,
                                                                      const std::optional<std::string>& email_code);
// A new recovery key for the data key held here, pending until confirmed.
[[nodiscard]] std::expected<WebKeyResult, AppError> start_new_recovery_key(
    AppContext& ctx, KeyService& service, security::SecretString password,
    const std::optional<std::string>& email_code);
[[nodiscard]] std::expected<WebAccessStatus, AppError> confirm_web_activation(
    AppContext& ctx, KeyService& service, std::string_view group, std::optional<security::SecretString> password,
    const std::optional<std::string>& email_code, std::int64_t now);

}  // namespace kavro::app::web_sync
