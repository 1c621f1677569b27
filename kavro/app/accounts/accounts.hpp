// Account operations behind the account commands: the draft check, the
// pending-authorisation lookup among credential fields, the record of a new
// account, and update, unlink (history kept) and delete (everything goes).
//
// Each database step takes its own reader or the writer for that step only;
// no lock is held across a credential-store call or an event. Failures are
// AppErrors; audit and data-changed steps never fail an operation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

// The reserved credential field that carries a pending grant's handle.
inline constexpr std::string_view kOAuthHandleField = "__oauthHandle";

// Nothing, or "invalid_input" with the first failed check's text.
[[nodiscard]] std::expected<void, AppError> validate_account_draft(const core::AccountDraft& draft);

// With the handle field: the pending grant replaces every given field
// (taken when `take`, else only looked at). Otherwise the non-blank fields,
// trimmed.
[[nodiscard]] std::expected<security::CredentialMap, AppError> resolve_draft_oauth_handle(
    PendingOAuth& pending, const security::CredentialMap& fields, bool take);
[[nodiscard]] std::expected<security::CredentialMap, AppError> resolve_draft_oauth_handle(
    AppContext& ctx, const security::CredentialMap& fields, bool take);

// The new account of a validated draft; cannot fail.
[[nodiscard]] db::Account account_from_draft(const core::AccountDraft& draft, const core::Uuid& id,
                                             std::int64_t now);
[[nodiscard]] db::Account account_from_draft(const core::AccountDraft& draft, const core::Uuid& id);

// The stored account after the update; values stored as sent, provider and
// connection kept, connectorId / verifiedPermissions / verifiedAt kept from
// the stored settings.
[[nodiscard]] std::expected<db::Account, AppError> update_account_record(AppContext& ctx,
                                                                         const db::Account& account);
// Asks a running sync to stop, removes the credentials, archives.
[[nodiscard]] std::expected<void, AppError> unlink_account_record(AppContext& ctx, const core::Uuid& id);

// Tests: called by delete_account_record while it holds the account's place
// in the running-sync map, before the credentials go.
struct DeleteHooks {
  std::function<void()> while_reserved;
};
// "busy" while a sync runs; otherwise the credentials and every row of the
// account go. The account's place in the running-sync map is held for the
// whole deletion, so a sync started meanwhile answers "busy".
[[nodiscard]] std::expected<void, AppError> delete_account_record(AppContext& ctx, const core::Uuid& id,
                                                                  const DeleteHooks& hooks = {});

}  // namespace kavro::app
