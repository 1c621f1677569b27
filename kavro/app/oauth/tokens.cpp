// The code exchange and the token refresh at cTrader's token endpoint.
#include <chrono>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/connectors/providers/ctrader/oauth.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::app::oauth {

namespace {

namespace ct = connectors::ctrader;

// Milliseconds since the epoch, from the injected clock when there is one. Stored expiries use the
// same unit, so they can be compared directly.
std::int64_t now_of(const TokenOptions& o) {
  if (o.now_ms) return o.now_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds the client for the token endpoint; base_url replaces the default address, which lets the
// tests point it at a local server. A failure is already mapped to an AppError here.
std::expected<net::NetClient, AppError> token_client(const TokenOptions& o) {
  auto client = ct::ctrader_token_client(o.base_url ? std::optional<std::string_view>(*o.base_url) : std::nullopt);
  if (!client) return std::unexpected(sync_remediation(client.error()));
  return std::move(*client);
}

// Turns a lifetime in seconds into an absolute time in milliseconds: now 5,000 and expires_in 10
// give 15,000. No lifetime gives no expiry rather than a guessed one.
std::optional<std::int64_t> expiry(std::int64_t now, std::optional<std::int64_t> expires_in) {
  if (!expires_in) return std::nullopt;
  return now + *expires_in * 1000;
}

// Two days: 48 * 3,600 * 1,000 ms. A token is renewed once its expiry is this close.
constexpr std::int64_t kDueWindowMs = 172'800'000;

}  // namespace

// Trades the authorization code for tokens and returns them as a credential set. Nothing is stored
// here; the caller receives the set. The keys written are the ones refreshed_ctrader_set reads
// later.
std::expected<ExchangeResult, AppError> exchange_ctrader_code(std::string_view client_id,
                                                              std::string_view client_secret,
                                                              std::string_view code_or_url,
                                                              std::string_view redirect_uri,
                                                              const TokenOptions& options) {
  auto code = oauth_code_from_redirect(code_or_url);
  // An empty code would be sent as no code at all.
  if (!code || code->empty()) return std::unexpected(AppError::invalid_input("codice di autorizzazione mancante"));
  // The secret copy must be made before the next line overwrites the plain one with zeros. From
  // here on the code is read through secret_code only.
  security::SecretString secret_code(*code);
  std::fill(code->begin(), code->end(), '\0');
  auto client = token_client(options);
  if (!client) return std::unexpected(client.error());
  auto token = ct::request_ctrader_token(*client, ct::AuthorizationCodeGrant{secret_code.view(), redirect_uri,
                                                                            client_id, client_secret});
  if (!token) return std::unexpected(sync_remediation(token.error()));
  ExchangeResult r;
  r.credentials.set("clientId", client_id);
  r.credentials.set("clientSecret", client_secret);
  r.credentials.set("accessToken", token->access_token.view());
  // A reply may lack a refresh token. The key is then left out, and refreshed_ctrader_set will
  // answer that there is nothing to renew.
  if (token->refresh_token) r.credentials.set("refreshToken", token->refresh_token->view());
  r.expires_at = expiry(now_of(options), token->expires_in);
  // With no lifetime in the reply expiresAt stays unset, and such a set is never seen as due.
  if (r.expires_at) r.credentials.set("expiresAt", std::string_view(std::to_string(*r.expires_at)));
  return r;
}

// Has three outcomes: an error when the request fails, an empty optional when nothing is due or
// the set cannot be renewed, and a full new set otherwise. It never writes to the store, so the
// caller decides when the old set is replaced.
std::expected<std::optional<security::CredentialMap>, AppError> refreshed_ctrader_set(
    const security::CredentialMap& stored, const TokenOptions& options) {
  // Read once, before the request, and used for both the due check and the new expiry. Time spent
  // on the network therefore makes the recorded expiry slightly early, not late.
  const std::int64_t now = now_of(options);
  const security::SecretString* expires = stored.get("expiresAt");
  if (expires == nullptr) return std::optional<security::CredentialMap>{};
  auto at = connectors::parse_i64_text(expires->view());
  // An expiry exactly 172,800,000 ms ahead is due, one millisecond more is not, and one already
  // past is due too. Text that is not a number counts as not due.
  if (!at || *at > now + kDueWindowMs) return std::optional<security::CredentialMap>{};
  // Treats an empty value like a missing one. The pointers lead into stored, so they hold as long
  // as the caller's set does.
  auto nonempty = [&](std::string_view k) -> const security::SecretString* {
    const auto* v = stored.get(k);
    return (v != nullptr && v->size() > 0) ? v : nullptr;
  };
  const auto* id = nonempty("clientId");
  const auto* secret = nonempty("clientSecret");
  const auto* refresh = nonempty("refreshToken");
  if (id == nullptr || secret == nullptr || refresh == nullptr) return std::optional<security::CredentialMap>{};
  auto client = token_client(options);
  if (!client) return std::unexpected(client.error());
  auto token = ct::request_ctrader_token(*client, ct::RefreshTokenGrant{refresh->view(), id->view(), secret->view()});
  if (!token) return std::unexpected(sync_remediation(token.error()));
  // Starts from a copy so that keys not renewed here, such as clientId and clientSecret, carry
  // over.
  security::CredentialMap updated = stored;
  updated.set("accessToken", token->access_token.view());
  // When the reply brings no new refresh token, the stored one is kept.
  if (token->refresh_token) updated.set("refreshToken", token->refresh_token->view());
  if (auto e = expiry(now, token->expires_in)) updated.set("expiresAt", std::string_view(std::to_string(*e)));
  return std::optional<security::CredentialMap>(std::move(updated));
}

// Reads the account's stored set, has refreshed_ctrader_set renew it, and writes the result back
// under the same target. Failures before the write leave the store untouched.
std::expected<RefreshOutcome, AppError> refresh_ctrader_token(AppContext& ctx, const core::Uuid& account,
                                                              const TokenOptions& options) {
  auto target = read_credential_target(ctx, account);
  if (!target) return std::unexpected(AppError::from_db(target.error()));
  // An account with no credential target has nothing to renew, which is not an error.
  if (!*target) return RefreshOutcome::NotDue;
  auto* store = ctx.credentials();
  if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio credenziali non disponibile"));
  auto stored = store->read(**target);
  if (!stored) return std::unexpected(AppError::from_security(stored.error()));
  auto updated = refreshed_ctrader_set(*stored, options);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return RefreshOutcome::NotDue;
  // cTrader has already invalidated the old tokens: losing the new ones means
  // authorising again, so a failed write is tried once more.
  auto written = store->write(**target, **updated);
  // Only the write is repeated, with the same set. If this one fails too, its error is the one
  // reported.
  if (!written) written = store->write(**target, **updated);
  if (!written)
    return std::unexpected(AppError::from_security(written.error())
                               .with_remediation("Il token rinnovato non è stato salvato: autorizza di nuovo Kavro "
                                                 "per questo conto."));
  // Reached only after a write has held, so the audit log never reports a renewal that was not
  // stored. The entry names the account and carries no token.
  write_audit_entry(ctx, "credentials", "token cTrader rinnovato", account.to_string());
  return RefreshOutcome::Refreshed;
}

}  // namespace kavro::app::oauth
