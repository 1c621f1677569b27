/*
 * Checks credentials with a connector, then creates accounts, replaces their credentials, updates
 * them and starts their syncs. For connected accounts a pending grant is only looked at during the
 * check and taken just before the credentials are stored, so a failed check leaves it usable for
 * another try. Creation stores the credentials first and the database row second, and then writes
 * the audit entry, emits the event and may start a first sync. The bridge helpers compare folders
 * and servers to find an account that is already linked.
 */
#include "kavro/app/accounts/linking.hpp"

#include <spdlog/spdlog.h>

#include <string>

#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/bridge/exports.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/connectors/support/scrub.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::app {
namespace {

using core::ConnectionMethod;
using core::ProviderId;

constexpr std::string_view kDuplicateAccountCode = "duplicate_account";

// Null when the settings are not an object or lack the key. The pointer leads into the account's
// own settings, so it must not outlive them or survive a change to them.
const core::json::Value* setting(const db::Account& a, std::string_view key) {
  return a.settings.is_object() ? a.settings.find(key) : nullptr;
}

// A text setting that is not only white space.
std::optional<std::string_view> text_setting(const db::Account& a, std::string_view key) {
  // White space is trimmed only for the emptiness test; the returned view keeps it and points into
  // the account.
  const auto* v = setting(a, key);
  if (v == nullptr || !v->is_string() || core::trim_white_space(*v->as_string()).empty()) return std::nullopt;
  return std::string_view(*v->as_string());
}

// Folds A to Z only: "Broker-Live" equals "broker-live", while bytes outside ASCII have to match
// exactly. It does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Brings a folder path to one spelling: " C:/Data/MT/ " becomes "c:\data\mt". Trimming comes
// first, because a trailing space would hide the slash behind it. This works on text alone and
// never asks the file system, so two different paths to one folder stay different.
std::string folder_key(std::string_view text) {
  std::string s(core::trim_white_space(text));
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  for (char& c : s) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The draft of a stored account, with the connector id of its settings.
core::AccountDraft draft_of(const db::Account& a) {
  core::AccountDraft d;
  d.name = a.name;
  d.provider = a.provider;
  // A connector id that is missing or not text leaves the draft's field at its default.
  if (auto cid = setting(a, "connectorId"); cid != nullptr && cid->is_string()) d.connector_id = *cid->as_string();
  d.connection = a.connection;
  d.kind = a.kind;
  d.base_currency = a.base_currency;
  d.markets = a.markets;
  d.position_mode = a.position_mode;
  d.nominal_capital = a.nominal_capital;
  d.tags = a.tags;
  d.color = a.color;
  d.settings = a.settings;
  d.notes = a.notes;
  d.external_ref = a.external_ref;
  return d;
}

std::expected<void, AppError> write_credentials(AppContext& ctx, const std::string& target,
                                                const security::CredentialMap& map) {
  auto* store = ctx.credentials();
  // A context may have no credential store; that is reported as a security error before anything
  // is written.
  if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio credenziali non disponibile"));
  if (auto w = store->write(target, map); !w) return std::unexpected(AppError::from_security(w.error()));
  return {};
}

}  // namespace

// The methods whose accounts are verified at creation and can be synced; other accounts skip both
// steps. LocalBridge belongs here although it may work without credentials.
bool is_connected_method(ConnectionMethod m) {
  return m == ConnectionMethod::ApiKey || m == ConnectionMethod::Oauth || m == ConnectionMethod::ReportToken ||
         m == ConnectionMethod::LocalBridge;
}

// The switch has no default, so a compiler can warn when a provider is added without a name. The
// empty text after it covers values outside the enumeration.
std::string_view provider_display_name(ProviderId p) {
  switch (p) {
    case ProviderId::Binance: return "Binance";
    case ProviderId::Bybit: return "Bybit";
    case ProviderId::Okx: return "OKX";
    case ProviderId::Kraken: return "Kraken";
    case ProviderId::Coinbase: return "Coinbase";
    case ProviderId::Bitget: return "Bitget";
    case ProviderId::Kucoin: return "KuCoin";
    case ProviderId::InteractiveBrokers: return "Interactive Brokers";
    case ProviderId::Metatrader4: return "MetaTrader 4";
    case ProviderId::Metatrader5: return "MetaTrader 5";
    case ProviderId::Ctrader: return "cTrader";
    case ProviderId::Oanda: return "OANDA";
    case ProviderId::Tradovate: return "Tradovate";
    case ProviderId::Ninjatrader: return "NinjaTrader";
    case ProviderId::GenericImport: return "Import";
    case ProviderId::Manual: return "Manual";
    case ProviderId::Demo: return "Demo";
    case ProviderId::ReferenceData: return "Dati di riferimento";
  }
  return "";
}

// Stores nothing: the draft is turned into a temporary account, handed to the connector together
// with the credentials, and the answer is cleaned of credential values before it is logged or
// returned.
std::expected<connectors::CredentialCheck, AppError> verify_credentials(AppContext& ctx,
                                                                        const core::AccountDraft& draft,
                                                                        const security::CredentialMap& credentials) {
  if (auto ok = validate_account_draft(draft); !ok) return std::unexpected(ok.error());
  auto connector = sync_hooks().connector_factory(draft.provider, draft.connector_id);
  if (!connector) {
    return std::unexpected(AppError(code::kUnsupported, "connettore '" + draft.connector_id + "' non disponibile"));
  }
  // Looks without taking: the caller resolves the same handle again when it stores the
  // credentials, which would fail if the grant were used up here.
  auto resolved = resolve_draft_oauth_handle(ctx, credentials, false);
  if (!resolved) return std::unexpected(resolved.error());
  const auto m = draft.connection;
  // LocalBridge is absent from this list, so a bridge account may go on with an empty map.
  if ((m == ConnectionMethod::ApiKey || m == ConnectionMethod::Oauth || m == ConnectionMethod::ReportToken) &&
      resolved->empty()) {
    return std::unexpected(AppError::invalid_input(kNoReadOnlyCredentials));
  }
  // This id only fills the request; create_account_from_draft draws another one for the account it
  // stores.
  auto id = random_uuid_v4();
  if (!id) return std::unexpected(id.error());

  connectors::SyncRequest request;
  request.account = account_from_draft(draft, *id);
  // An empty map is passed on as no credentials at all, not as an empty set. The move leaves
  // resolved unusable from here on.
  if (!resolved->empty()) request.credentials = std::move(*resolved);
  auto check = connector->check(request);
  connector.reset();
  // A reply may echo the key: the values are masked in every text kept.
  const connectors::CredentialScrubber scrub =
      request.credentials ? connectors::CredentialScrubber(*request.credentials) : connectors::CredentialScrubber();
  // The credentials can go only now, because the scrubber above is built from their values.
  request.credentials.reset();
  if (!check) {
    auto error = std::move(check).error();
    // Masking happens before the log line and before sync_remediation, so both work on the masked
    // text. log_text() is masked once more as a whole.
    error.text = scrub(error.text);
    error.code = scrub(error.code);
    error.net.text = scrub(error.net.text);
    spdlog::warn("[kavro_app::accounts] verifica del conto non riuscita: {} ({}) connector={}", error.display(),
                 scrub(error.log_text()), draft.connector_id);
    return std::unexpected(sync_remediation(error));
  }
  scrub.scrub_all(check->warnings);
  // A key that can do more than read is refused even though the provider accepted it. The test
  // applies when the connector reports permissions.
  if (check->permissions && connectors::allows_more_than_reading(*check->permissions)) {
    return std::unexpected(
        AppError(code::kNotReadOnly, kNotReadOnlyMessage).with_remediation(kNotReadOnlyRemediation));
  }
  return std::move(*check);
}

bool same_bridge_folder(std::string_view a, std::string_view b) { return folder_key(a) == folder_key(b); }

// Looks for an account of the same provider linked through a bridge. The same folder is enough,
// even if the references differ. The same external_ref also matches, unless both accounts name a
// server and the names differ: reference 1001 on servers A and B is two accounts, but 1001 on A
// and 1001 without a server is a duplicate. The result points into accounts, so that storage must
// stay alive.
const db::Account* find_duplicate_bridge_account(const db::Account& n, std::span<const db::Account> accounts) {
  // Without a reference no match is reported, not even for an equal folder.
  if (!n.external_ref || accounts.empty()) return nullptr;
  const auto n_folder = text_setting(n, "bridgeFolder");
  const auto n_server = text_setting(n, "server");
  for (const auto& a : accounts) {
    // Skipping its own id lets an account that is already stored be compared with the full list.
    if (a.id == n.id || a.provider != n.provider || a.connection != ConnectionMethod::LocalBridge) continue;
    const auto a_folder = text_setting(a, "bridgeFolder");
    if (n_folder && a_folder && same_bridge_folder(*n_folder, *a_folder)) return &a;
    if (a.external_ref && *a.external_ref == *n.external_ref) {
      const auto a_server = text_setting(a, "server");
      if (!n_server || !a_server || ascii_iequal(*n_server, *a_server)) return &a;
    }
  }
  return nullptr;
}

std::expected<db::Account, AppError> create_account_from_draft(const std::shared_ptr<AppContext>& ctx,
                                                               const core::AccountDraft& draft,
                                                               const security::CredentialMap& credentials,
                                                               bool start_first_sync) {
  // verify_credentials checks the draft as well, but accounts that are not connected never get
  // there.
  if (auto ok = validate_account_draft(draft); !ok) return std::unexpected(ok.error());
  std::optional<connectors::CredentialCheck> check;
  if (is_connected_method(draft.connection)) {
    auto verified = verify_credentials(*ctx, draft, credentials);
    if (!verified) return std::unexpected(verified.error());
    check = std::move(*verified);
  }

  auto id = random_uuid_v4();
  if (!id) return std::unexpected(id.error());
  // One reading of the time serves as both the creation time and verifiedAt.
  const std::int64_t now = core::now_ms();
  db::Account account = account_from_draft(draft, *id, now);
  if (check) {
    // What the draft says wins; the provider's answer only fills fields left empty.
    if (!account.external_ref) account.external_ref = check->external_ref;
    if (!account.position_mode) account.position_mode = check->position_mode;
    if (account.markets.empty()) account.markets = check->markets;
    if (check->permissions) {
      // Dereferenced without a test below because account_from_draft replaces settings that are
      // not an object.
      auto* settings = account.settings.as_object();
      settings->insert("verifiedPermissions", connectors::key_permissions_value(*check->permissions));
      settings->insert("verifiedAt", core::json::Value::integer(now));
    }
  }

  if (account.connection == ConnectionMethod::LocalBridge) {
    // A draft without a usable server takes the one its export names; an
    // export that cannot be read leaves the settings as sent.
    if (auto* settings = account.settings.as_object(); settings != nullptr && !settings->empty()) {
      const auto* server = settings->find("server");
      const bool usable =
          server != nullptr && server->is_string() && !core::trim_white_space(*server->as_string()).empty();
      const auto* folder = settings->find("bridgeFolder");
      if (!usable && folder != nullptr && folder->is_string()) {
        // The export is read only when the draft has no usable server. It has to happen before the
        // duplicate search, which tells equal references apart by server.
        if (auto identity = read_bridge_export_identity(*folder->as_string()); identity && identity->server) {
          settings->insert("server", core::json::Value::string(*identity->server));
        }
      }
    }
    // Archived accounts can match too if read_all_accounts returns them, so the message names the
    // account that was found.
    auto all = read_all_accounts(*ctx);
    if (!all) return std::unexpected(AppError::from_db(all.error()));
    if (const auto* dup = find_duplicate_bridge_account(account, *all)) {
      return std::unexpected(AppError(kDuplicateAccountCode,
                                      "Questo conto MetaTrader è già collegato in Kavro: «" + dup->name + "».")
                                 .with_remediation(kDuplicateBridgeRemediation));
    }
  }

  // The grant is used up only after the connector and duplicate checks, so those refusals do not
  // cost the user a new login. If it expired in the meantime, creation stops here with nothing
  // stored.
  auto resolved = resolve_draft_oauth_handle(*ctx, credentials, true);
  if (!resolved) return std::unexpected(resolved.error());
  std::optional<std::string> target;
  // With no credentials there is no target either, and the row is inserted without one.
  if (!resolved->empty()) {
    target = security::account_credential_target_name(account.id);
    if (auto w = write_credentials(*ctx, *target, *resolved); !w) return std::unexpected(w.error());
  }

  if (auto inserted = insert_account_record(*ctx, account, target); !inserted) {
    if (target) {
      // Takes back the credentials written above, which no row would refer to. The result is
      // ignored so that the caller gets the database error that caused this.
      if (auto* store = ctx->credentials()) (void)store->remove(*target);
    }
    return std::unexpected(AppError::from_db(inserted.error()));
  }

  write_audit_entry(*ctx, "account",
                    "conto collegato: " + account.name + " (" + std::string(provider_display_name(account.provider)) +
                        ", " + std::string(core::as_str(account.connection)) + ")",
                    account.id.to_string());
  notify_data_changed(*ctx, "account_created");

  auto stored = read_account(*ctx, account.id);
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  if (start_first_sync && is_connected_method(stored->connection)) {
    // The account is stored and announced by now; a refused start is returned as an error without
    // undoing either.
    if (auto started = start_sync(ctx, stored->id, "initial", false); !started) {
      return std::unexpected(started.error());
    }
  }
  return std::move(*stored);
}

std::expected<connectors::CredentialCheck, AppError> replace_account_credentials(
    AppContext& ctx, const core::Uuid& id, const security::CredentialMap& credentials) {
  auto stored = read_account(ctx, id);
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  // Builds a draft from the stored account, so the new credentials are checked against its current
  // provider, connector and connection method. Until this succeeds the old credentials are
  // untouched.
  auto check = verify_credentials(ctx, draft_of(*stored), credentials);
  if (!check) return std::unexpected(check.error());
  auto resolved = resolve_draft_oauth_handle(ctx, credentials, true);
  if (!resolved) return std::unexpected(resolved.error());
  // The target name is derived from the account id, so the new set is written to the same place at
  // every replacement.
  const std::string target = security::account_credential_target_name(id);
  if (auto w = write_credentials(ctx, target, *resolved); !w) return std::unexpected(w.error());
  // The written set already sits under the account's own target, so a
  // failed update leaves nothing stray behind.
  if (auto linked = update_account_credentials_record(ctx, id, target); !linked) {
    return std::unexpected(AppError::from_db(linked.error()));
  }
  write_audit_entry(ctx, "credentials", "credenziali sostituite (verificate in sola lettura)", id.to_string());
  notify_data_changed(ctx, "credentials");
  return std::move(*check);
}

// Compares the rules as loaded, not the settings text, so an edit that leads to the same rule
// causes no rebuild.
bool breakeven_rule_changed(const db::Account& before, const db::Account& after) {
  return load_breakeven_rule(before) != load_breakeven_rule(after);
}

std::expected<db::Account, AppError> update_account_and_rebuild(AppContext& ctx, const db::Account& account) {
  // Has to be read before the update, which overwrites the rule it is compared with.
  auto before = read_account(ctx, account.id);
  if (!before) return std::unexpected(AppError::from_db(before.error()));
  auto updated = update_account_record(ctx, account);
  if (!updated) return std::unexpected(updated.error());
  if (breakeven_rule_changed(*before, *updated)) {
    // The update is already stored at this point: an error from the converter or the rebuild
    // reports trades that were not recomputed, not an update that was undone.
    auto fx = load_fx_converter(ctx);
    if (!fx) return std::unexpected(fx.error());
    if (auto rebuilt = rebuild_account_trades(ctx, account.id, *fx); !rebuilt) {
      return std::unexpected(rebuilt.error());
    }
    // A second event after the one from update_account_record, sent once the trades match the new
    // rule.
    notify_data_changed(ctx, "rebuild");
  }
  return std::move(*updated);
}

std::expected<std::uint64_t, AppError> start_all_syncs(const std::shared_ptr<AppContext>& ctx) {
  auto accounts = cmd_read_active_accounts(*ctx);
  if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
  std::uint64_t started = 0;
  for (const auto& a : *accounts) {
    // Accounts without a connected method and those already syncing are passed over and not
    // counted.
    if (!is_connected_method(a.connection) || is_sync_running(*ctx, a.id)) continue;
    // A refused start (a run begun meanwhile, a missing run time) only
    // lowers the count.
    if (start_sync(ctx, a.id, "manual", false)) ++started;
  }
  // Zero is a valid answer, for example when every account is already syncing; only a failed read
  // of the accounts is an error.
  return started;
}

}  // namespace kavro::app
