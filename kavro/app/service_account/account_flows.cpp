/*
 * Carries out the account operations of the desktop client as short sequences: check the input,
 * send JSON requests to the service, then change the stored account, write an audit entry and emit
 * an event, as far as the flow needs them. Registration and sign-in take different routes to a
 * one-time ticket and meet in register_device, which creates the device key and the local session.
 * The password login lives in login_exchange, shared by sign_in_account and sign_in. The flows
 * share ctx.stored_account and token_refresh_started; account_lock is taken by the public flows
 * that need it, while the helpers and sign_in run without taking it, so a caller already holding
 * it can use them.
 */
#include "kavro/app/service_account/account_flows.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/service_account/account_state.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/e2e/opaque.hpp"
#include "kavro/e2e/random.hpp"

namespace kavro::app {

namespace {

using net::RequestMethod;

e2e::Bytes secret_bytes(const security::SecretString& s) { return e2e::text_bytes(s.view()); }

// The lambda returns the session by value, so callers work on a snapshot and hold no access to the
// stored account during a network call. Later changes to the stored state do not show up in it;
// read again where the current value matters.
std::optional<core::Session> session_copy(const AppContext& ctx) {
  return ctx.stored_account.read([](const core::StoredAccount& a) { return a.session; });
}

// Guards register_start, register_account and sign_in_account, the flows that lead to a new
// session. The error names the current account in masked form, so the full address does not reach
// the message.
std::expected<void, AppError> ensure_signed_out(const AppContext& ctx) {
  auto s = session_copy(ctx);
  if (!s) return {};
  return std::unexpected(AppError("account_signed_in", "Questo PC è già collegato all'account " + mask_email(s->email) + ".")
                             .with_remediation("Esci da questo account prima di accedere con un altro."));
}

// The typed password in form C; empty is refused.
std::expected<security::SecretString, AppError> prepare_password(security::SecretString typed) {
  if (typed.empty()) return std::unexpected(AppError::invalid_input(kEmptyPassword));
  // OPAQUE works on bytes, so the same visible password must always give the same bytes: "é" typed
  // as one code point or as "e" plus a combining accent becomes one form here. register_account
  // applies the same step, and a password normalized on one side only could fail to log in. The
  // view points into typed, hence the clear comes after this call.
  auto normal = nfc_secret(typed.view());
  typed.clear();
  return normal;
}

// Two levels of result: the outer error means a code was given but is malformed, while an empty
// inner optional means no code. A missing code and one of blanks only, such as "   ", both give
// the empty optional, which login_finish_body sends as null.
std::expected<std::optional<std::string>, AppError> prepare_code(const std::optional<std::string>& code) {
  if (!code) return std::optional<std::string>();
  const std::string_view t = core::trim_white_space(*code);
  if (t.empty()) return std::optional<std::string>();
  auto digits = validate_email_code(t);
  if (!digits) return std::unexpected(std::move(digits.error()));
  return std::optional<std::string>(std::move(*digits));
}

// The context and the stretching function enter the key computation, so both must agree with the
// other side. The ksf comes from the same setting that register_account uses; a different one
// would make a correct password fail exactly like a wrong one.
e2e::OpaqueOptions login_options(const std::string& context) {
  e2e::OpaqueOptions o;
  o.context = e2e::text_bytes(context);
  o.ksf = service_config().ksf;
  return o;
}

// The values given to json_object are raw JSON, so text goes through json_text while false and
// null are written bare. Real and random finalizations share this body, so both forms of the
// request have the same fields.
std::string login_finish_body(std::string_view login_id, std::span<const std::uint8_t> finalization,
                              const std::optional<std::string>& code) {
  return json_object({{"login_id", json_text(login_id)},
                      {"finalization", json_text(base64url_encode(finalization))},
                      {"client", json_text("desktop")},
                      {"remember", "false"},
                      {"email_code", code ? json_text(*code) : std::string("null")}});
}

// Steps 5 to 10 of the login: KE1, KE2, KE3, the ticket.
std::expected<FreshSignIn, AppError> login_exchange(AppContext& ctx, std::string_view email,
                                                    const security::SecretString& password,
                                                    const std::optional<std::string>& code) {
  // The password itself is never sent: ke1 is a blinded message, and the local state kept in start
  // is needed again to finish. That state is moved into the finish call, so one start serves one
  // login attempt.
  auto start = e2e::opaque_login_start(secret_bytes(password));
  if (!start) return std::unexpected(auth_exchange_error());
  AccountRequest req{RequestMethod::Post, "/api/v1/account/login/start", {},
                     json_object({{"email", json_text(email)}, {"request", json_text(base64url_encode(start->ke1))}})};
  auto started = call_account_endpoint<LoginStartResponse>(ctx, req, read_login_start_response, true);
  if (!started) return std::unexpected(std::move(started.error()));
  auto ke2 = decode_reply_bytes(started->response);
  if (!ke2) return std::unexpected(std::move(ke2.error()));
  const std::string context = opaque_context();
  auto finished = e2e::opaque_login_finish(std::move(start->state), secret_bytes(password), *ke2, login_options(context));
  if (!finished) {
    // InvalidLogin is the one failure treated as a wrong password; it is found on this PC, from
    // the service's reply. Every other kind is reported as an exchange error, so a protocol
    // problem is not blamed on the user's typing.
    if (finished.error().kind != e2e::E2eErrorKind::InvalidLogin) return std::unexpected(auth_exchange_error());
    // A wrong password still ends the exchange, so that the service sees the
    // attempt close; the finalization is random.
    std::array<std::uint8_t, 64> noise{};
    if (!e2e::random_bytes(noise)) return std::unexpected(auth_exchange_error());
    AccountRequest fin{RequestMethod::Post, "/api/v1/account/login/finish", {},
                       login_finish_body(started->login_id, noise, code)};
    // call_account keeps two kinds of failure apart: the outer error is returned as it is, while
    // the inner one holds the service's answer for this flow to inspect. call_account_endpoint
    // folds both into one AppError, which would be too coarse for the check that follows.
    auto out = call_account<TicketResponse>(ctx, fin, read_ticket_response);
    if (!out) return std::unexpected(std::move(out.error()));
    // A demand for step-up is passed on even though the password was wrong, with the service's own
    // text. Any other answer to the random finalization, whatever it holds, ends as
    // InvalidCredentials below.
    if (!*out && out->error().is_refusal(ServiceErrorCode::StepUpRequired)) {
      return std::unexpected(service_refusal_error(ServiceErrorCode::StepUpRequired, out->error().text));
    }
    return std::unexpected(service_refusal_error(ServiceErrorCode::InvalidCredentials, "Email o password non corretti."));
  }
  AccountRequest fin{RequestMethod::Post, "/api/v1/account/login/finish", {},
                     login_finish_body(started->login_id, finished->ke3, code)};
  auto ticket = call_account_endpoint<TicketResponse>(ctx, fin, read_ticket_response, true);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  // The ticket is what register_device spends to add this PC; the export key is derived on this
  // side and does not come from the service. Both are moved out, so the result is their owner from
  // here on.
  return FreshSignIn{std::move(ticket->ticket), std::move(finished->export_key)};
}

// This PC joins the account with a one-time ticket (the caller holds
// account_lock).
std::expected<AccountStatusView, AppError> register_device(AppContext& ctx, std::string_view ticket,
                                                           const std::string& email) {
  // Taken once, before the request, and used for the new session as well as for applying the
  // reply, so both carry the same time.
  const std::int64_t t = core::now_ms();
  // The key pair starts as a fresh local seed for each registration. The request carries the
  // public key alone; the seed stays on this PC.
  auto seed = new_device_seed();
  if (!seed) return std::unexpected(AppError::internal("generatore casuale non disponibile"));
  const auto public_key = device_public_key(seed->span());
  auto device_id = installation_device_id(ctx);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  AccountRequest req{RequestMethod::Post, "/api/v1/device/register", {},
                     json_object({{"ticket", json_text(ticket)},
                                  {"device_id", json_text(*device_id)},
                                  {"device_name", json_text(current_device_name(ctx))},
                                  {"public_key", json_text(base64url_encode(public_key))},
                                  {"app_version", json_text(kAppVersion)}})};
  auto reply = call_account_endpoint<DeviceTokenResponse>(ctx, req, read_device_token_response, false);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The seed is stored after the service accepted the public key and before the session is
  // written. A failure here returns with no new session stored, so a session is not created
  // without the key its later requests are signed with.
  if (auto k = store_device_key(ctx, seed->span()); !k) return std::unexpected(std::move(k.error()));
  if (auto s = store_new_session(ctx, email, *reply, t); !s) return std::unexpected(std::move(s.error()));
  write_audit_entry(ctx, "account", "PC collegato all'account Kavro " + mask_email(email), std::nullopt);
  // Joining already brought a fresh device token, so the first refresh of this run counts as
  // started. Without this, device_token_refresh_due would call the token stale at once, whatever
  // last_ok_at says.
  ctx.token_refresh_started.store(true);
  if (auto a = apply_device_reply(ctx, *reply, t, t); !a) return std::unexpected(std::move(a.error()));
  emit_account_event(ctx, "signed_in");
  return account_status_view(ctx);
}

// True while a password reset is newer than this sign-in and not yet acknowledged. With
// signed_in_at 400 and a reset at 500 it is true; after reset_ack becomes 500 it is false; a
// further reset at 600 makes it true again. A reset at or before the sign-in never counts, since
// the user signed in after it.
bool pending_reset(const core::Session& s) {
  return s.password_reset_at && *s.password_reset_at > s.signed_in_at &&
         (!s.reset_ack || *s.reset_ack < *s.password_reset_at);
}

}  // namespace

AccountStatusView account_status_view(const AppContext& ctx) {
  // Session and ended are taken in one read, so they describe the same moment; two reads could mix
  // the state before and after a sign-out.
  auto [session, ended] = ctx.stored_account.read(
      [](const core::StoredAccount& a) { return std::pair{a.session, a.ended}; });
  AccountStatusView v;
  v.device_name = current_device_name(ctx);
  v.ended = std::move(ended);
  v.available = service_available();
  // Signed out, the view holds just the device name, the ended notice and the availability; the
  // remaining fields keep their defaults.
  if (!session) return v;
  v.signed_in = true;
  v.email = mask_email(session->email);
  v.device_handle = session->handle;
  v.signed_in_at = session->signed_in_at;
  v.last_check_at = session->last_ok_at;
  v.last_attempt_at = session->last_attempt_at;
  v.last_error = session->last_error;
  v.require_pc_approval = session->require_pc_approval;
  // Dismissal hides a browser from the status without removing it from the session's list. With
  // new browsers A and B and A dismissed, the view shows B.
  for (const auto& b : session->new_browsers) {
    const auto& d = session->dismissed_browsers;
    if (std::find(d.begin(), d.end(), b.handle) == d.end()) v.new_browsers.push_back(b);
  }
  if (pending_reset(*session)) v.password_reset_at = session->password_reset_at;
  return v;
}

// Marks one notice as seen and returns the new status. The handle counts for "new_browser" alone
// and is ignored, unparsed, with the other notices. All input is checked before the stored account
// is touched, so an unknown notice changes nothing.
std::expected<AccountStatusView, AppError> dismiss_account_notice(AppContext& ctx, std::string_view notice,
                                                                  const std::optional<std::string>& handle) {
  std::optional<std::string> h;
  if (notice == "new_browser" && handle) {
    auto parsed = parse_handle(*handle, "ws");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    h = std::move(*parsed);
  } else if (notice != "new_browser" && notice != "password_reset" && notice != "ended") {
    return std::unexpected(AppError::invalid_input("avviso non valido"));
  }
  auto stored = update_stored_account(ctx, [&](core::StoredAccount& a) {
    // Handled before the session check because this notice must be dismissible while signed out,
    // when there is no session to edit.
    if (notice == "ended") {
      a.ended.reset();
      return;
    }
    if (!a.session) return;
    auto& s = *a.session;
    if (notice == "password_reset") {
      // Copies the reset's own time rather than the current one, so pending_reset goes quiet for
      // this reset and speaks up again for a later one.
      s.reset_ack = s.password_reset_at;
    } else if (h) {
      if (std::find(s.dismissed_browsers.begin(), s.dismissed_browsers.end(), *h) == s.dismissed_browsers.end()) {
        s.dismissed_browsers.push_back(*h);
      }
    } else {
      // Without a handle the dismissed list is rebuilt from the browsers known now, which also
      // drops old handles. With new browsers A and B and dismissed A and X, the list becomes A and
      // B; a browser C that arrives later is still shown.
      s.dismissed_browsers.clear();
      for (const auto& b : s.new_browsers) s.dismissed_browsers.push_back(b.handle);
    }
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  emit_account_event(ctx, "notice");
  return account_status_view(ctx);
}

// Decides whether a background refresh should run; it changes nothing. A refresh is due when the
// token is stale and no failure is recent. Last success 25 hours ago (90,000,000 ms) with no error
// gives true; the same with an error recorded 20 minutes ago (1,200,000 ms) gives false.
bool device_token_refresh_due(const AppContext& ctx, std::int64_t now_ms) {
  auto s = session_copy(ctx);
  if (!s) return false;
  // After a failure, one hour (3,600,000 ms) must pass since the last attempt. An error without an
  // attempt time does not hold the refresh back.
  const bool no_recent_failure = !s->last_error || !s->last_attempt_at || now_ms - *s->last_attempt_at >= 3'600'000;
  // Stale means no refresh has started in this run, none has ever succeeded, or the last success
  // is at least 24 hours old (86,400,000 ms). The first case makes each start of the app check in
  // once, even with a recent success.
  const bool stale = !ctx.token_refresh_started.load() || !s->last_ok_at || now_ms - *s->last_ok_at >= 86'400'000;
  return no_recent_failure && stale;
}

std::expected<void, AppError> register_start(AppContext& ctx, std::string_view email) {
  if (auto s = ensure_signed_out(ctx); !s) return std::unexpected(std::move(s.error()));
  auto address = validate_email(email);
  if (!address) return std::unexpected(std::move(address.error()));
  // Taken after the input checks, so a malformed address is refused at once instead of waiting
  // behind another account flow.
  std::lock_guard lock(ctx.account_lock);
  AccountRequest req{RequestMethod::Post, "/api/v1/account/register/start", {},
                     json_object({{"email", json_text(*address)}})};
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, true);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// Creates the account in three requests (verify the code, start OPAQUE, finish it) and then joins
// this PC. Any failing step returns immediately, and nothing is stored locally before
// register_device.
std::expected<AccountStatusView, AppError> register_account(AppContext& ctx, std::string_view email,
                                                            std::string_view code, security::SecretString password) {
  if (auto s = ensure_signed_out(ctx); !s) return std::unexpected(std::move(s.error()));
  auto address = validate_email(email);
  if (!address) return std::unexpected(std::move(address.error()));
  auto digits = validate_email_code(code);
  if (!digits) return std::unexpected(std::move(digits.error()));
  // The rules are checked against the password as typed, together with the address. The normalized
  // copy is made next, and the typed one is cleared whether or not that worked.
  if (auto p = validate_password(password.view(), *address); !p) return std::unexpected(std::move(p.error()));
  auto normal = nfc_secret(password.view());
  password.clear();
  if (!normal) return std::unexpected(std::move(normal.error()));

  std::lock_guard lock(ctx.account_lock);
  AccountRequest verify{RequestMethod::Post, "/api/v1/account/register/verify", {},
                        json_object({{"email", json_text(*address)}, {"code", json_text(*digits)}, {"token", "null"}})};
  // This ticket proves the code was accepted and goes with both OPAQUE requests below. The
  // password is not used in any computation until the service has granted it.
  auto reg_ticket = call_account_endpoint<TicketResponse>(ctx, verify, read_ticket_response, true);
  if (!reg_ticket) return std::unexpected(std::move(reg_ticket.error()));
  auto start = e2e::opaque_registration_start(secret_bytes(*normal));
  if (!start) return std::unexpected(auth_exchange_error());
  AccountRequest ostart{RequestMethod::Post, "/api/v1/account/register/opaque/start", {},
                        json_object({{"ticket", json_text(reg_ticket->ticket)},
                                     {"request", json_text(base64url_encode(start->request))}})};
  auto response = call_account_endpoint<OpaqueResponse>(ctx, ostart, read_opaque_response, true);
  if (!response) return std::unexpected(std::move(response.error()));
  auto response_bytes = decode_reply_bytes(response->response);
  if (!response_bytes) return std::unexpected(std::move(response_bytes.error()));
  e2e::OpaqueOptions options;
  options.ksf = service_config().ksf;
  auto finished = e2e::opaque_registration_finish(std::move(start->state), secret_bytes(*normal), *response_bytes,
                                                  options);
  // Cleared after its second and last use, and before the result is checked, so the failure path
  // drops it too.
  normal->clear();
  if (!finished) return std::unexpected(auth_exchange_error());
  finished->export_key.clear();  // only the upload leaves this step
  AccountRequest ofinish{RequestMethod::Post, "/api/v1/account/register/opaque/finish", {},
                         json_object({{"ticket", json_text(reg_ticket->ticket)},
                                      {"upload", json_text(base64url_encode(finished->upload))},
                                      {"client", json_text("desktop")},
                                      {"remember", "false"}})};
  // The finish answers with a second ticket, of the kind a login yields, so the PC can join
  // without asking for the password again.
  auto sign_in_ticket = call_account_endpoint<TicketResponse>(ctx, ofinish, read_ticket_response, true);
  if (!sign_in_ticket) return std::unexpected(std::move(sign_in_ticket.error()));
  // Written before the PC joins, because the account exists from this point even if
  // register_device fails. The user can then go on with sign_in_account.
  write_audit_entry(ctx, "account", "account Kavro creato dall'app (" + mask_email(*address) + ")", std::nullopt);
  return register_device(ctx, sign_in_ticket->ticket, *address);
}

std::expected<AccountStatusView, AppError> sign_in_account(AppContext& ctx, std::string_view email,
                                                           security::SecretString password,
                                                           const std::optional<std::string>& email_code) {
  if (auto s = ensure_signed_out(ctx); !s) return std::unexpected(std::move(s.error()));
  auto address = validate_email(email);
  if (!address) return std::unexpected(std::move(address.error()));
  auto normal = prepare_password(std::move(password));
  if (!normal) return std::unexpected(std::move(normal.error()));
  auto code = prepare_code(email_code);
  if (!code) return std::unexpected(std::move(code.error()));
  std::lock_guard lock(ctx.account_lock);
  auto login = login_exchange(ctx, *address, *normal, *code);
  // Cleared before the result is looked at, so a failed login does not keep the password any
  // longer than a good one.
  normal->clear();
  if (!login) return std::unexpected(std::move(login.error()));
  login->export_key.clear();  // the sign-in itself never uses it
  return register_device(ctx, login->ticket, *address);
}

// Repeats the password login for the account already stored here: the address comes from the
// session, so the caller cannot log in as someone else. It registers no device and leaves the
// stored account alone; ticket and export key go to the caller.
std::expected<FreshSignIn, AppError> sign_in(AppContext& ctx, security::SecretString password,
                                             const std::optional<std::string>& email_code) {
  auto session = session_copy(ctx);
  if (!session) return std::unexpected(signed_out_error());
  auto normal = prepare_password(std::move(password));
  if (!normal) return std::unexpected(std::move(normal.error()));
  auto code = prepare_code(email_code);
  if (!code) return std::unexpected(std::move(code.error()));
  return login_exchange(ctx, session->email, *normal, *code);
}

// Renews the device token. The manual flag decides how trouble is shown: a user's request gets the
// error, while a background run gets the current status for a missing session, a missing key, a
// revoked device or a failed call. Errors in reading the device id or writing the state are
// returned in both cases.
std::expected<AccountStatusView, AppError> refresh_device_token(AppContext& ctx, bool manual) {
  std::lock_guard lock(ctx.account_lock);
  // Set before anything can fail, so an attempt that ends early still counts as this run's first
  // one. The previous value is not needed.
  ctx.token_refresh_started.exchange(true);
  auto session = session_copy(ctx);
  if (!session) {
    if (manual) return std::unexpected(signed_out_error());
    return account_status_view(ctx);
  }
  const std::int64_t t = core::now_ms();
  auto key = device_key_or_sign_out(ctx, *session);
  if (!key) {
    if (manual) return std::unexpected(std::move(key.error()));
    return account_status_view(ctx);
  }
  auto device_id = installation_device_id(ctx);
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  AccountRequest req{RequestMethod::Post, "/api/v1/device/token", {},
                     json_object({{"device_id", json_text(*device_id)}, {"app_version", json_text(kAppVersion)}}),
                     &*key};
  auto outcome = call_account<DeviceTokenResponse>(ctx, req, read_device_token_response);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::optional<AppError> failure;
  if (*outcome) {
    auto applied = apply_device_reply(ctx, **outcome, t, session->signed_in_at);
    if (applied) {
      emit_account_event(ctx, "refreshed");
      return account_status_view(ctx);
    }
    // A reply that arrived but could not be applied is handled like a failed call and goes through
    // the same recording below.
    failure = std::move(applied.error());
  } else if (outcome->error().is_refusal(ServiceErrorCode::DeviceRevoked)) {
    // Revocation is final, so it ends the local session with a StateIssue carrying the service's
    // text and skips the failure recording. If the local sign-out fails, that error is returned
    // first, even in a background run.
    auto out = sign_out_locally(
        ctx, core::StateIssue{"device_revoked", outcome->error().text, core::now_ms()}, "device_revoked");
    if (!out) return std::unexpected(std::move(out.error()));
    if (manual) return std::unexpected(service_refusal_error(ServiceErrorCode::DeviceRevoked, outcome->error().text));
    return account_status_view(ctx);
  } else {
    failure = map_call_error(outcome->error(), false);
  }
  // The failure is stored before the event goes out, so a listener that reads the status on
  // "refresh_failed" finds it already there.
  if (auto stored = record_refresh_failure(ctx, *failure, t); !stored) return std::unexpected(std::move(stored.error()));
  emit_account_event(ctx, "refresh_failed");
  if (manual) return std::unexpected(std::move(*failure));
  return account_status_view(ctx);
}

std::expected<SignOutResult, AppError> sign_out(AppContext& ctx) {
  std::lock_guard lock(ctx.account_lock);
  auto session = session_copy(ctx);
  if (!session) return std::unexpected(signed_out_error());
  // Three outcomes: a read error stops the sign-out with the session intact; an empty optional
  // means the key is gone, so the service cannot be told and a warning says so; a key signs the
  // request.
  auto key = load_device_key(ctx, *session);
  if (!key) return std::unexpected(std::move(key.error()));
  SignOutResult result;
  if (!*key) {
    result.warning =
        "La chiave di questo PC non era più disponibile: rimuovilo dall'elenco dei dispositivi da un altro PC o dal "
        "sito.";
  } else {
    AccountRequest req{RequestMethod::Post, "/api/v1/device/signout", {}, std::nullopt, &**key};
    auto outcome = call_account<OkResponse>(ctx, req, read_ok_response);
    // An outer error returns before sign_out_locally, so this PC stays signed in. An inner error,
    // the one examined below, does not stop the local sign-out.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome) {
      result.server_confirmed = (*outcome)->ok;
    } else {
      const auto& e = outcome->error();
      // These refusals count as confirmation: the service no longer accepts this device, so the
      // user needs no advice to remove it elsewhere.
      result.server_confirmed = e.is_refusal(ServiceErrorCode::DeviceAuth) ||
                                e.is_refusal(ServiceErrorCode::DeviceRevoked) || e.is_refusal(ServiceErrorCode::NotFound);
    }
    // The request holds a pointer into this key, so it is released after the call and not before;
    // nothing uses the request from here on.
    key->reset();
    if (!result.server_confirmed) {
      result.warning = "Sei uscito su questo PC, ma " + service_host() +
                       " non l'ha confermato: il PC potrebbe risultare ancora collegato. Rimuovilo dall'elenco dei "
                       "dispositivi da un altro PC o dal sito.";
    }
  }
  if (auto out = sign_out_locally(ctx, std::nullopt, "signed_out"); !out) return std::unexpected(std::move(out.error()));
  result.status = account_status_view(ctx);
  return result;
}

std::expected<AccountOverview, AppError> account_overview(AppContext& ctx) {
  AccountRequest req{RequestMethod::Get, "/api/v1/account/me", {}, std::nullopt};
  auto view = call_account_endpoint<AccountView>(ctx, req, read_account_view, false);
  if (!view) return std::unexpected(std::move(view.error()));
  // The service's value replaces the local copy, so account_status_view agrees with what this
  // overview shows. If it cannot be stored, the overview fails as a whole.
  if (auto s = set_require_pc_approval(ctx, view->require_pc_approval); !s) return std::unexpected(std::move(s.error()));
  AccountOverview o;
  o.email = mask_email(view->email);
  // Handles and names are moved out of the reply, so view->devices must not be read after this
  // loop.
  for (auto& pc : view->devices) {
    o.devices.push_back(PcEntry{std::move(pc.handle), std::move(pc.name), std::move(pc.app_version), pc.created_at,
                                pc.last_seen, pc.current});
  }
  o.browsers = std::move(view->browsers);
  o.require_pc_approval = view->require_pc_approval;
  return o;
}

std::expected<AccountStatusView, AppError> set_browser_approval(AppContext& ctx, bool required) {
  AccountRequest req{RequestMethod::Post, "/api/v1/account/settings", {},
                     json_object({{"require_pc_approval", required ? "true" : "false"}})};
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, false);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto s = set_require_pc_approval(ctx, required); !s) return std::unexpected(std::move(s.error()));
  write_audit_entry(ctx, "account",
                    required ? "approvazione dei nuovi browser dal PC attivata"
                             : "approvazione dei nuovi browser dal PC disattivata",
                    std::nullopt);
  emit_account_event(ctx, "settings");
  return account_status_view(ctx);
}

// Signs out one browser, or all of them when no handle is given. A handle sends its text with
// "all" false; no handle sends null with "all" true. A malformed handle is an error and never
// turns into the request for all. The number returned is the service's count, not one taken from
// the local list.
std::expected<std::uint32_t, AppError> revoke_browsers(AppContext& ctx, const std::optional<std::string>& handle) {
  std::optional<std::string> h;
  if (handle) {
    auto parsed = parse_handle(*handle, "ws");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    h = std::move(*parsed);
  }
  AccountRequest req{RequestMethod::Post, "/api/v1/account/browsers/revoke", {},
                     json_object({{"handle", h ? json_text(*h) : std::string("null")}, {"all", h ? "false" : "true"}})};
  auto revoked = call_account_endpoint<RevokedResponse>(ctx, req, read_revoked_response, false);
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  if (auto s = remove_browsers_locally(ctx, h); !s) return std::unexpected(std::move(s.error()));
  write_audit_entry(ctx, "account", fmt::format("browser scollegati dall'account da questo PC: {}", revoked->revoked),
                    std::nullopt);
  emit_account_event(ctx, "browsers_revoked");
  return revoked->revoked;
}

std::expected<AccountStatusView, AppError> approve_browser(AppContext& ctx, std::string_view handle) {
  auto h = parse_handle(handle, "ws");
  if (!h) return std::unexpected(std::move(h.error()));
  AccountRequest req{RequestMethod::Post, "/api/v1/account/browsers/approve", {},
                     json_object({{"handle", json_text(*h)}})};
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, false);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto s = approve_browser_locally(ctx, *h); !s) return std::unexpected(std::move(s.error()));
  write_audit_entry(ctx, "account", "browser approvato da questo PC", std::nullopt);
  emit_account_event(ctx, "browser_approved");
  return account_status_view(ctx);
}

std::expected<void, AppError> remove_device(AppContext& ctx, std::string_view handle) {
  auto h = parse_handle(handle, "pc");
  if (!h) return std::unexpected(std::move(h.error()));
  // This PC is refused before any request, because removal here would leave the local session and
  // key in place; sign_out is the flow that clears them. With no session there is nothing to
  // compare, and the request goes ahead.
  if (auto s = session_copy(ctx); s && same_handle(s->handle, *h)) {
    return std::unexpected(AppError::invalid_input("Per scollegare questo PC usa «Esci»."));
  }
  AccountRequest req{RequestMethod::Post, "/api/v1/account/devices/remove", {},
                     json_object({{"handle", json_text(*h)}})};
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, false);
  if (!ok) return std::unexpected(std::move(ok.error()));
  write_audit_entry(ctx, "account", "PC rimosso dall'account Kavro da questo PC", std::nullopt);
  emit_account_event(ctx, "device_removed");
  return {};
}

std::expected<void, AppError> rename_device(AppContext& ctx, std::string_view handle, std::string_view name) {
  auto h = parse_handle(handle, "pc");
  if (!h) return std::unexpected(std::move(h.error()));
  // The normalized name is both sent and stored, so the service and this PC hold the same text.
  auto normal = normalize_device_name(name);
  if (!normal) return std::unexpected(std::move(normal.error()));
  AccountRequest req{RequestMethod::Post, "/api/v1/account/devices/rename", {},
                     json_object({{"handle", json_text(*h)}, {"name", json_text(*normal)}})};
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, false);
  if (!ok) return std::unexpected(std::move(ok.error()));
  // The local device name changes just when the handle is this PC's own; renaming another PC
  // leaves local settings as they are and still emits the event.
  if (auto s = session_copy(ctx); s && same_handle(s->handle, *h)) {
    if (auto set = set_device_name(ctx, *normal); !set) return std::unexpected(std::move(set.error()));
  }
  emit_account_event(ctx, "device_renamed");
  return {};
}

}  // namespace kavro::app
