/*
 * Checks account drafts, turns them into records, and updates, unlinks or deletes stored accounts.
 * account_from_draft does no checking itself, so validate_account_draft has to run before it;
 * update_account_record passes its input through the same validation. Unlinking and deleting both
 * remove the stored credentials before they touch the account's data, so a failed removal leaves
 * that data in place. Each successful change of a stored account ends with a data-changed notice.
 */
#include "kavro/app/accounts/accounts.hpp"

#include <string>
#include <string_view>

#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/storage/disk_space.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::app {
namespace {

// Settings that update_account_record copies from the stored account over the incoming ones, so an
// edit does not replace the stored values.
constexpr std::string_view kSettingsKeysKept[] = {"connectorId", "verifiedPermissions", "verifiedAt"};

// Unicode scalar values of valid UTF-8 text (continuation bytes not counted).
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx. For "è", bytes C3 A8, C3 masks to C0 and counts,
    // A8 masks to 80 and does not, which gives 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Plain range tests, independent of the locale and defined for negative char values, unlike
// std::isalnum.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool blank(std::string_view s) { return core::trim_white_space(s).empty(); }

// Replaces anything that is not an object with an empty one, so callers can use as_object() on the
// result without a null test.
core::json::Value settings_object(const core::json::Value& v) {
  return v.is_object() ? v : core::json::Value::object();
}

}  // namespace

// Stops at the first broken rule, so the order of the checks decides which message the user sees.
// The draft is not changed; trimming here serves only the measurement.
std::expected<void, AppError> validate_account_draft(const core::AccountDraft& draft) {
  const auto name = core::trim_white_space(draft.name);
  const auto name_len = scalar_count(name);
  if (name_len < 1 || name_len > 80) return std::unexpected(AppError::invalid_input(text::kAccountNameLength));

  const auto currency = core::trim_white_space(draft.base_currency);
  // The size is in bytes, which equals characters once each one has passed the ASCII test. Lower
  // case is accepted: " usdt " trims to four characters and passes, and account_from_draft stores
  // it as "USDT".
  bool currency_ok = currency.size() >= 3 && currency.size() <= 6;
  for (char c : currency) currency_ok = currency_ok && is_ascii_alnum(c);
  if (!currency_ok) return std::unexpected(AppError::invalid_input("valuta del conto non valida"));

  if (draft.kind == core::AccountKind::PropChallenge || draft.kind == core::AccountKind::PropFunded) {
    if (!draft.nominal_capital || !draft.nominal_capital->is_positive()) {
      return std::unexpected(AppError::invalid_input("per i conti prop firm indica il capitale nominale"));
    }
  }

  // Counts the tags as given, before account_from_draft drops blank ones: 21 tags with one blank
  // are refused.
  bool tags_ok = draft.tags.size() <= 20;
  for (const auto& t : draft.tags) tags_ok = tags_ok && scalar_count(t) <= 40;
  if (!tags_ok) return std::unexpected(AppError::invalid_input("tag non validi (max 20, 40 caratteri ciascuno)"));

  if (draft.color) {
    const auto& c = *draft.color;
    // The size test comes first, so c[0] is never read from an empty string. "#1a2B3c" passes,
    // "#fff" fails with size 4.
    bool ok = c.size() == 7 && c[0] == '#';
    for (std::size_t i = 1; ok && i < c.size(); ++i) ok = is_hex(c[i]);
    if (!ok) return std::unexpected(AppError::invalid_input("colore non valido"));
  }

  if (draft.provider == core::ProviderId::Demo || draft.provider == core::ProviderId::ReferenceData) {
    return std::unexpected(AppError::invalid_input("provider non utilizzabile per un conto"));
  }

  // An absent or null rule is accepted. Otherwise the value must first parse as a rule and then
  // satisfy the engine, whose own message is passed on.
  if (const auto* be = draft.settings.find("breakeven"); be != nullptr && !be->is_null()) {
    auto rule = core::read_breakeven_rule(*be);
    if (!rule) return std::unexpected(AppError::invalid_input(text::kAccountBreakevenInvalid));
    if (auto why = engine::validate_breakeven_rule(*rule)) return std::unexpected(AppError::invalid_input(*why));
  }
  return {};
}

// When the handle field is present, the pending grant replaces the whole map and the other fields
// are ignored; an unknown handle is an error, not a fallback to those fields. Without a handle,
// the typed fields are cleaned and returned.
std::expected<security::CredentialMap, AppError> resolve_draft_oauth_handle(PendingOAuth& pending,
                                                                            const security::CredentialMap& fields,
                                                                            bool take) {
  if (const auto* handle = fields.get(kOAuthHandleField); handle != nullptr) {
    auto grant = take ? pending.take(handle->view()) : pending.peek(handle->view());
    if (!grant) return std::unexpected(AppError::invalid_input(text::kOAuthExpired));
    return std::move(*grant);
  }
  security::CredentialMap out;
  for (const auto& [name, value] : fields) {
    // A blank field is left out altogether, so later code sees it as absent and not as an empty
    // value.
    if (blank(value.view())) continue;
    out.set(name, core::trim_white_space(value.view()));
  }
  return out;
}

std::expected<security::CredentialMap, AppError> resolve_draft_oauth_handle(AppContext& ctx,
                                                                            const security::CredentialMap& fields,
                                                                            bool take) {
  return resolve_draft_oauth_handle(pending_oauth(ctx), fields, take);
}

// Id and time come from the caller, so equal input gives an equal record. The new account starts
// idle, not archived and without credentials.
db::Account account_from_draft(const core::AccountDraft& draft, const core::Uuid& id, std::int64_t now) {
  db::Account a;
  a.id = id;
  a.name = std::string(core::trim_white_space(draft.name));
  a.provider = draft.provider;
  a.connection = draft.connection;
  a.kind = draft.kind;
  a.position_mode = draft.position_mode;
  a.markets = draft.markets;
  a.color = draft.color;
  a.nominal_capital = draft.nominal_capital;
  a.base_currency = std::string(core::trim_white_space(draft.base_currency));
  for (char& c : a.base_currency) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& t : draft.tags) {
    auto trimmed = core::trim_white_space(t);
    if (!trimmed.empty()) a.tags.emplace_back(trimmed);
  }
  // Blank text leaves the field unset; other text is stored as given, without trimming.
  if (draft.external_ref && !blank(*draft.external_ref)) a.external_ref = draft.external_ref;
  if (draft.notes && !blank(*draft.notes)) a.notes = draft.notes;
  a.status = core::SyncStatus::Idle;
  a.archived = false;
  a.has_credentials = false;
  a.created_at = now;
  a.settings = settings_object(draft.settings);
  // Written after the settings are copied, since the assignment above replaces the whole object.
  a.settings.as_object()->insert("connectorId", core::json::Value::string(draft.connector_id));
  return a;
}

db::Account account_from_draft(const core::AccountDraft& draft, const core::Uuid& id) {
  return account_from_draft(draft, id, core::now_ms());
}

// Reads the stored record, merges the settings, validates, writes, then reads again, so the caller
// gets what the database now holds and not its own input back.
std::expected<db::Account, AppError> update_account_record(AppContext& ctx, const db::Account& account) {
  auto stored = read_account(ctx, account.id);
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));

  core::json::Value settings = settings_object(account.settings);
  if (const auto* old = stored->settings.as_object()) {
    for (auto key : kSettingsKeysKept) {
      if (const auto* v = old->find(key)) settings.as_object()->insert(std::string(key), *v);
    }
  }

  // This draft serves only the check. Provider and connection come from the stored record, so
  // validation judges the account by those and not by the incoming values.
  core::AccountDraft draft;
  draft.name = account.name;
  draft.kind = account.kind;
  draft.base_currency = account.base_currency;
  draft.tags = account.tags;
  draft.nominal_capital = account.nominal_capital;
  draft.external_ref = account.external_ref;
  draft.notes = account.notes;
  draft.markets = account.markets;
  draft.color = account.color;
  draft.position_mode = account.position_mode;
  draft.settings = settings;
  draft.provider = stored->provider;
  draft.connection = stored->connection;
  if (auto ok = validate_account_draft(draft); !ok) return std::unexpected(ok.error());

  db::Account updated = account;
  updated.settings = std::move(settings);
  auto written = pool_write(ctx, [&](db::Connection& c) { return db::account_update(c, updated); });
  if (!written) return std::unexpected(AppError::from_db(written.error()));
  notify_data_changed(ctx, "account_updated");

  auto again = read_account(ctx, account.id);
  if (!again) return std::unexpected(AppError::from_db(again.error()));
  return std::move(*again);
}

// Keeps the account's row and archives it, in contrast to delete_account_record. The result of the
// cancel request is ignored, so unlinking goes on whatever it reports.
std::expected<void, AppError> unlink_account_record(AppContext& ctx, const core::Uuid& id) {
  (void)request_sync_cancel(ctx, id);

  auto target = read_credential_target(ctx, id);
  if (!target) return std::unexpected(AppError::from_db(target.error()));
  // Two layers: the outer result tells whether the read worked, the inner one whether the account
  // has a credential target. Without a target, no store is needed.
  if (*target) {
    auto* store = ctx.credentials();
    if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio credenziali non disponibile"));
    if (auto removed = store->remove(**target); !removed) {
      return std::unexpected(AppError::from_security(removed.error()));
    }
  }
  // Reached only once the credentials are gone or there were none, so after a failed removal the
  // account is still unarchived and the call can be repeated.
  auto archived = pool_write(ctx, [&](db::Connection& c) { return db::account_archive(c, id); });
  if (!archived) return std::unexpected(AppError::from_db(archived.error()));

  write_audit_entry(ctx, "account", "conto scollegato: credenziali eliminate, storico conservato", id.to_string());
  notify_data_changed(ctx, "account_unlinked");
  return {};
}

// The reservation is taken before the first read and held through the delete transaction; if it
// cannot be had, the call returns busy with nothing changed.
std::expected<void, AppError> delete_account_record(AppContext& ctx, const core::Uuid& id, const DeleteHooks& hooks) {
  auto place = SyncReservation::acquire(ctx, id);
  if (!place) return std::unexpected(AppError(code::kBusy, text::kDeleteWhileSyncing));
  if (hooks.while_reserved) hooks.while_reserved();

  // Read before the delete because the audit entry needs the name after the row is gone.
  auto account = read_account(ctx, id);
  if (!account) return std::unexpected(AppError::from_db(account.error()));
  auto target = read_credential_target(ctx, id);
  if (!target) return std::unexpected(AppError::from_db(target.error()));

  auto* store = ctx.credentials();
  if (*target) {
    if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio credenziali non disponibile"));
    if (auto removed = store->remove(**target); !removed) {
      return std::unexpected(AppError::from_security(removed.error()));
    }
  }
  // The conventional target too, whatever the row said; a failure here
  // changes nothing for the user.
  if (store != nullptr) (void)store->remove(security::account_credential_target_name(id));

  auto deleted = delete_account_txn(ctx, id);
  if (!deleted) return std::unexpected(AppError::from_db(deleted.error()));
  // Given back as soon as the rows are deleted, so reclaiming pages does not run under the
  // reservation.
  place.release();
  reclaim_free_pages(ctx);

  write_audit_entry(ctx, "account", "conto eliminato con tutti i dati: " + account->name, std::nullopt);
  notify_data_changed(ctx, "account_deleted");
  return {};
}

}  // namespace kavro::app
