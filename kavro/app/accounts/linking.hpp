// Linking, re-keying and editing accounts: the read-only credential check
// every credential goes through, the creation of an account from a draft,
// the replacement of an account's credentials, the edit that rebuilds when
// the breakeven rule changed, and the start of the syncs of all accounts.
//
// A connector's check blocks until the provider answers, so these
// operations block too; the commands run them on the blocking pool. No lock
// is held across a check, a credential-store call or an event.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

inline constexpr std::string_view kNotReadOnlyMessage =
    "Le credenziali consentono operazioni dispositive (trading, prelievi o trasferimenti).";
inline constexpr std::string_view kNotReadOnlyRemediation =
    "Crea una chiave con il solo permesso di lettura: Kavro non accetta chiavi che possono operare sul conto.";
inline constexpr std::string_view kNoReadOnlyCredentials = "inserisci le credenziali di sola lettura";
inline constexpr std::string_view kDuplicateBridgeRemediation =
    "Aprilo dalla pagina Conti; per aggiornarne i dati basta che Kavro Bridge resti attivo nel terminale.";

// api_key, oauth, report_token and local_bridge: the methods synced through a connector.
[[nodiscard]] bool is_connected_method(core::ConnectionMethod method);

// The provider's name as the audit trail writes it ("Interactive Brokers", "MetaTrader 5", ...).
[[nodiscard]] std::string_view provider_display_name(core::ProviderId provider);

// Checks the draft's credentials against the provider without storing
// anything: the draft's checks, a connector for the provider and connector
// id (the sync hooks' factory), the credentials resolved without taking a
// pending grant, a check on a throw-away account. Refuses a key that may
// trade, withdraw or transfer (an explicit true only) with "not_read_only".
// A failed check is logged as a warning naming the connector, never with
// the credentials.
[[nodiscard]] std::expected<connectors::CredentialCheck, AppError> verify_credentials(
    AppContext& ctx, const core::AccountDraft& draft, const security::CredentialMap& credentials);

// The first other account of the same provider, linked through the bridge,
// that reads the export the new account would read (same folder, or same
// login on a server that matches or is unknown). None without a login.
[[nodiscard]] const db::Account* find_duplicate_bridge_account(const db::Account& account,
                                                               std::span<const db::Account> accounts);
// Folder texts compared after trimming, dropping trailing separators,
// turning '/' into '\' and lower-casing ASCII letters.
[[nodiscard]] bool same_bridge_folder(std::string_view a, std::string_view b);

// A new account from a draft, in this order: checks; the credential check
// for the connected methods; a new id and the account, completed from the
// check (an absent login or position mode, empty markets, the verified
// rights with their time); for the bridge, the duplicate test against every
// account, archived ones too; the credentials resolved, taking a pending
// grant; the credentials written; the insert (a failed insert deletes the
// written credentials); the audit entry; "account_created"; the account read
// back; when asked, the first sync ("initial") of a connected account. A
// failure after the insert leaves the account created.
[[nodiscard]] std::expected<db::Account, AppError> create_account_from_draft(
    const std::shared_ptr<AppContext>& ctx, const core::AccountDraft& draft,
    const security::CredentialMap& credentials, bool start_first_sync);

// Checks new credentials for a stored account (unlinked ones too) with the
// connector named in its settings, stores them (always, an empty set too)
// under the account's target, re-links the account, audits, sends
// "credentials" and returns the check.
[[nodiscard]] std::expected<connectors::CredentialCheck, AppError> replace_account_credentials(
    AppContext& ctx, const core::Uuid& id, const security::CredentialMap& credentials);

// Whether the breakeven rules of two states of an account differ: exactly
// one present, or mode, amount or r different.
[[nodiscard]] bool breakeven_rule_changed(const db::Account& before, const db::Account& after);

// update_account_record, then, when the breakeven rule changed, the
// account's trades rebuilt and "rebuild" sent. An error of the rebuild is
// the answer; the edit stays saved.
[[nodiscard]] std::expected<db::Account, AppError> update_account_and_rebuild(AppContext& ctx,
                                                                              const db::Account& account);

// Starts an incremental "manual" sync of every active connected account
// not syncing already, in list order; a refused start is skipped silently.
// The number of runs started, or the list's read error.
[[nodiscard]] std::expected<std::uint64_t, AppError> start_all_syncs(const std::shared_ptr<AppContext>& ctx);

}  // namespace kavro::app
