/*
 * Carries out the key changes behind web access: joining an existing data key, creating a new one,
 * rewrapping it after a password reset, and replacing the recovery key. Joining and rewrapping
 * finish in one call; the other two park a change in a per-context slot, and the confirmation
 * later posts it. A pending change has two halves, the slot and ctx.pending_activation, tied by
 * the same creation time, and it counts only while both agree. Each flow holds the publish permit
 * across its service calls, so no scheduled publication runs in between.
 */
#include "kavro/app/web_sync/key_commands.hpp"

#include <array>
#include <map>
#include <mutex>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/web_access/web_access.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/app/web_access/web_state_changes.hpp"
#include "kavro/core/time.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app::web_sync {

namespace {

using reply::TextReader;
using namespace key_text;  // NOLINT(google-build-using-namespace)

template <class T, class U>
ReadResult<void> put(ReadResult<T> v, U& slot) {
  if (!v) return std::unexpected(v.error());
  slot = std::move(*v);
  return {};
}

// Gives the permit back on each way out of a flow, early error returns included. It is built right
// after acquire() and must not be copied, since each copy would release once more.
struct Permit {
  std::binary_semaphore* lock = nullptr;
  ~Permit() {
    if (lock != nullptr) lock->release();
  }
};

AppError web_no_pending(std::string_view text) { return AppError("web_no_pending", std::string(text)); }
AppError web_password_again(std::string_view text) { return AppError("web_password_again", std::string(text)); }

class AccountKeyService final : public KeyService {
 public:
  explicit AccountKeyService(AppContext& ctx) : ctx_(ctx) {}

  // More than a read: the key state from the reply is written to the stored account, together with
  // the publisher already held there. If that write fails the call fails, although the service
  // answered.
  std::expected<KeysView, AppError> fetch_keys_view() override {
    AccountRequest req{net::RequestMethod::Get, "/api/v1/keys", {}, std::nullopt};
    auto v = call_account_endpoint<KeysView>(ctx_, req, read_keys_view, false);
    if (!v) return std::unexpected(std::move(v.error()));
    auto publisher = ctx_.stored_account.read([](const core::StoredAccount& a) -> std::optional<std::string> {
      return a.session ? a.session->publisher : std::nullopt;
    });
    if (auto k = set_account_key_state(ctx_, v->key_state, publisher); !k) return std::unexpected(std::move(k.error()));
    return v;
  }
  std::expected<FreshSignIn, AppError> sign_in(security::SecretString password,
                                               const std::optional<std::string>& email_code) override {
    // The flows come here with the publish permit held, so the order is permit first, then account
    // lock; taking them the other way round elsewhere could deadlock.
    std::lock_guard lock(ctx_.account_lock);
    return app::sign_in(ctx_, std::move(password), email_code);
  }
  std::expected<void, AppError> post_keys_init(const std::string& body) override {
    return post("/api/v1/keys/init", body);
  }
  std::expected<void, AppError> post_keys_wrap(const std::string& body) override {
    return post("/api/v1/keys/wrap", body);
  }

 private:
  std::expected<void, AppError> post(std::string_view path, const std::string& body) {
    AccountRequest req{net::RequestMethod::Post, path, {}, body};
    auto ok = call_account_endpoint<OkResponse>(ctx_, req, read_ok_response, false);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return {};
  }
  AppContext& ctx_;
};

// The recovery secret of the change, as the web-access status and the kit
// see it.
void show_pending(AppContext& ctx, const PendingKeyChange& c) {
  std::lock_guard lock(ctx.pending_activation_mutex);
  ctx.pending_activation.reset();
  ctx.pending_activation.emplace();
  ctx.pending_activation->kind = c.kind == KeyChangeKind::NewDataKey ? "activate" : "recovery";
  ctx.pending_activation->secret = security::SecretBytes(c.recovery_secret.span());
  // This is the link that still_pending compares, so it must be the change's own created_at and
  // not a new clock reading.
  ctx.pending_activation->started_at = c.created_at;
}

// The change is still pending when the status still shows it: an abort
// clears what the status shows.
bool still_pending(AppContext& ctx, const PendingKeyChange* c) {
  // False when the slot is empty, when the shown half was cleared, or when that half belongs to a
  // change with another creation time. The mutex is taken here from inside slot.with, so the slot
  // must not be entered while the mutex is held.
  if (c == nullptr) return false;
  std::lock_guard lock(ctx.pending_activation_mutex);
  return ctx.pending_activation && ctx.pending_activation->started_at == c->created_at;
}

void drop_pending(AppContext& ctx) {
  pending_key_change(ctx).clear();
  std::lock_guard lock(ctx.pending_activation_mutex);
  ctx.pending_activation.reset();
}

}  // namespace

ReadResult<KeysView> read_keys_view(std::string_view body) {
  return reply::whole<KeysView>(body, [](TextReader& r) -> ReadResult<KeysView> {
    // A name's position is the index the switch receives and its bit in the mask: 0b0011 covers
    // key_state and adk_version, the two fields that are not optional. Reordering the names means
    // changing all three together.
    static constexpr std::array<std::string_view, 4> keys{"key_state", "adk_version", "password_wrap",
                                                          "recovery_wrap"};
    KeysView v;
    auto d = reply::object(r, keys, 0b0011, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      switch (i) {
        case 0: return put(reply::text(rd), v.key_state);
        case 1: return put(reply::i64(rd), v.adk_version);
        case 2: return put(reply::opt_text(rd), v.password_wrap);
        default: return put(reply::opt_text(rd), v.recovery_wrap);
      }
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

std::unique_ptr<KeyService> account_key_service(AppContext& ctx) { return std::make_unique<AccountKeyService>(ctx); }

// One slot per context address, made on first use. The mutex covers just the lookup; the reference
// stays valid afterwards because the slot sits behind a unique_ptr and entries are not erased.
PendingKeyChangeSlot& pending_key_change(AppContext& ctx) {
  static std::mutex mutex;
  static std::map<const AppContext*, std::unique_ptr<PendingKeyChangeSlot>> slots;
  std::lock_guard lock(mutex);
  auto& slot = slots[&ctx];
  if (!slot) slot = std::make_unique<PendingKeyChangeSlot>();
  return *slot;
}

// Picks one of two roads from the service's key state and the key versions known on both sides.
// Join opens the existing key with the password and stores it at once. The other road prepares a
// key that is neither stored nor sent until confirm_web_activation.
std::expected<WebKeyResult, AppError> start_web_activation(AppContext& ctx, KeyService& service,
                                                           security::SecretString password,
                                                           const std::optional<std::string>& email_code) {
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  // Waits for a running publication to end, unlike the scheduled tick, which gives up when the
  // permit is taken.
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  auto view = service.fetch_keys_view();
  if (!view) return std::unexpected(std::move(view.error()));
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto held = data_key_for_account(std::move(*loaded), account->account_id);
  auto road = decide_activation(view->key_state, view->adk_version,
                                held ? std::optional<std::uint32_t>(held->version) : std::nullopt,
                                key_version_floor(web_state_snapshot(ctx), account->account_id));
  held.reset();
  if (!road) return std::unexpected(std::move(road.error()));

  WebKeyResult result;
  if (road->kind == ActivationRoad::Kind::Join) {
    if (!view->password_wrap) return std::unexpected(AppError("web_key_elsewhere", std::string(kNoPasswordWrap)));
    auto fresh = service.sign_in(std::move(password), email_code);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto envelope = decode_reply_bytes(*view->password_wrap);
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    auto key = open_password_wrap(fresh->export_key.span(), account->account_id, *envelope, view->adk_version);
    if (!key) return std::unexpected(std::move(key.error()));
    // The order is key, rows, web state, and an error returns at once with the earlier steps left
    // in place. Once this save succeeds the PC holds the key, even if the call later reports a
    // failure.
    if (auto s = save_data_key(ctx, account->account_id, key->version, key->key.span()); !s) {
      return std::unexpected(std::move(s.error()));
    }
    if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(AppError::from_db(c.error()));
    // With no publisher stored, or one that differs from this account's handle, the PC joins
    // without becoming the publisher.
    const bool publishes = account->publisher && *account->publisher == account->handle;
    if (auto w = web_state_after_join(ctx, account->account_id, key->version, publishes); !w) {
      return std::unexpected(std::move(w.error()));
    }
    write_audit_entry(ctx, "account", "accesso web: chiave dei dati sbloccata con la password su questo PC",
                      std::nullopt);
    emit_web_access_event(ctx, "joined");
    result.joined = true;
  } else {
    auto fresh = service.sign_in(std::move(password), email_code);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto prepared = prepare_new_data_key(fresh->export_key.span(), account->account_id,
                                         security::SecretString(fresh->ticket), road->new_version,
                                         road->after_reset, core::now_ms());
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The change must be shown before the next line moves it into the slot. The recovery key is a
    // separate member of prepared and can still be read below.
    show_pending(ctx, prepared->change);
    pending_key_change(ctx).replace(std::move(prepared->change));
    emit_web_access_event(ctx, "pending");
    result.recovery_key = std::string(prepared->recovery_key.view());
    result.reset = road->after_reset;
  }
  auto status = web_access_view(ctx);
  if (!status) return std::unexpected(std::move(status.error()));
  result.status = std::move(*status);
  return result;
}

namespace {

// Copies the time of the reset instead of setting a flag: with a reset at 1000 acknowledged as
// 1000, a later one at 2000 no longer matches. Without a session nothing changes.
std::expected<void, AppError> ack_password_reset(AppContext& ctx) {
  return update_stored_account(ctx, [](core::StoredAccount& a) {
    if (a.session) a.session->reset_ack = a.session->password_reset_at;
  });
}

}  // namespace

std::expected<WebAccessStatus, AppError> rewrap_data_key(AppContext& ctx, KeyService& service,
                                                         security::SecretString password,
                                                         const std::optional<std::string>& email_code) {
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto key = data_key_for_account(std::move(*loaded), account->account_id);
  if (!key) return std::unexpected(web_not_enabled_error());
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  auto view = service.fetch_keys_view();
  if (!view) return std::unexpected(std::move(view.error()));
  auto step = decide_rewrap(view->key_state, key->version, view->adk_version);
  if (!step) return std::unexpected(std::move(step.error()));
  // The reset is acknowledged although nothing was wrapped; the password is not used on this path.
  if (*step == RewrapStep::NotNeeded) {
    if (auto a = ack_password_reset(ctx); !a) return std::unexpected(std::move(a.error()));
    emit_web_access_event(ctx, "rewrap_not_needed");
    return web_access_view(ctx);
  }
  auto fresh = service.sign_in(std::move(password), email_code);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  // The data key and its version stay the same; what is renewed is the wrap around it, made with
  // the export key of this login. Only the password wrap is sent.
  auto wraps = wrap_data_key(fresh->export_key.span(), key->key.span(), std::nullopt, key->account, key->version);
  if (!wraps) return std::unexpected(std::move(wraps.error()));
  auto body = keys_wrap_body("password", key->version, wraps->password_wrap, key->key.span(), key->account,
                             fresh->ticket);
  if (!body) return std::unexpected(std::move(body.error()));
  if (auto posted = service.post_keys_wrap(*body); !posted) return std::unexpected(std::move(posted.error()));
  // The service has accepted the wrap, so the stored state may become active. The account is read
  // again because the fetch and the login ran since the first read; if it is gone, no publisher is
  // passed.
  const auto publisher = signed_in_account(ctx);
  if (auto k = set_account_key_state(ctx, "active", publisher ? publisher->publisher : std::nullopt); !k) {
    return std::unexpected(std::move(k.error()));
  }
  if (auto a = ack_password_reset(ctx); !a) return std::unexpected(std::move(a.error()));
  write_audit_entry(ctx, "account", "accesso web: chiave dei dati protetta con la nuova password", std::nullopt);
  emit_web_access_event(ctx, "rewrapped");
  return web_access_view(ctx);
}

// Wraps the data key already held here under a new recovery secret and keeps its version. Apart
// from the login nothing is sent yet, so giving up before the confirmation leaves the service's
// key record as it was.
std::expected<WebKeyResult, AppError> start_new_recovery_key(AppContext& ctx, KeyService& service,
                                                             security::SecretString password,
                                                             const std::optional<std::string>& email_code) {
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  auto loaded = load_data_key(ctx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto key = data_key_for_account(std::move(*loaded), account->account_id);
  if (!key) return std::unexpected(web_not_enabled_error());
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  auto fresh = service.sign_in(std::move(password), email_code);
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  auto prepared = prepare_new_recovery_key(key->account, security::SecretString(fresh->ticket), key->key.span(),
                                           key->version, core::now_ms());
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  show_pending(ctx, prepared->change);
  pending_key_change(ctx).replace(std::move(prepared->change));
  emit_web_access_event(ctx, "pending");
  WebKeyResult result;
  result.recovery_key = std::string(prepared->recovery_key.view());
  auto status = web_access_view(ctx);
  if (!status) return std::unexpected(std::move(status.error()));
  result.status = std::move(*status);
  return result;
}

// The slot is entered for short steps and left during service calls: copy the facts, renew an old
// login, build the request, post it, drop the change. An abort may come in between, so each step
// that builds on the change asks still_pending again.
std::expected<WebAccessStatus, AppError> confirm_web_activation(AppContext& ctx, KeyService& service,
                                                                std::string_view group,
                                                                std::optional<security::SecretString> password,
                                                                const std::optional<std::string>& email_code,
                                                                std::int64_t now) {
  ctx.web_publish_lock.acquire();
  Permit permit{&ctx.web_publish_lock};
  PendingKeyChangeSlot& slot = pending_key_change(ctx);
  struct Copied {
    std::string account_id;
    KeyChangeKind kind = KeyChangeKind::NewDataKey;
    std::uint32_t version = 0;
    std::int64_t password_at = 0;
    bool matches = false;
  };
  auto copied = slot.with([&](PendingKeyChange* c) -> std::optional<Copied> {
    if (!still_pending(ctx, c)) return std::nullopt;
    return Copied{c->account_id, c->kind, c->adk_version, c->password_at,
                  confirm_group_matches(group, c->recovery_secret.span())};
  });
  if (!copied) return std::unexpected(web_no_pending(kNoPendingStart));
  if (!copied->matches) return std::unexpected(group_mismatch_error());
  auto account = signed_in_account(ctx);
  if (!account) return std::unexpected(signed_out_error());
  // A change belongs to the account it was started for. After a switch of account it is dropped,
  // whereas being signed out, just above, leaves it in the slot.
  if (account->account_id != copied->account_id) {
    drop_pending(ctx);
    return std::unexpected(signed_out_error());
  }

  // A login that is too old is renewed before a key request is sent. If no password came with the
  // call, the caller is asked for one and the change stays pending.
  if (!password_still_fresh(now, copied->password_at)) {
    if (!password || password->size() == 0) return std::unexpected(web_password_again(kPasswordAgain));
    auto fresh = service.sign_in(std::move(*password), email_code);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto updated = slot.with([&](PendingKeyChange* c) -> std::expected<void, AppError> {
      if (!still_pending(ctx, c)) return std::unexpected(web_no_pending(kNoPending));
      // A new data key needs its password wrap rebuilt with the export key of this login. A
      // recovery key change sends no password wrap, so renewing the ticket is enough.
      if (c->kind == KeyChangeKind::NewDataKey) {
        auto wraps = wrap_data_key(fresh->export_key.span(), c->data_key.span(), std::nullopt, c->account_id,
                                   c->adk_version);
        if (!wraps) return std::unexpected(std::move(wraps.error()));
        c->password_wrap = std::move(wraps->password_wrap);
      }
      // Set after the wrap succeeded, so an error above leaves the old ticket and time. The clock
      // is read here instead of using now, because the login took place in between.
      c->ticket = security::SecretString(fresh->ticket);
      c->password_at = core::now_ms();
      return {};
    });
    if (!updated) return std::unexpected(std::move(updated.error()));
  }

  std::expected<void, AppError> step;
  if (copied->kind == KeyChangeKind::NewRecoveryKey) {
    auto body = slot.with([&](PendingKeyChange* c) -> std::expected<std::string, AppError> {
      if (!still_pending(ctx, c)) return std::unexpected(web_no_pending(kNoPending));
      return keys_wrap_body("recovery", c->adk_version, c->recovery_wrap, c->data_key.span(), c->account_id,
                            c->ticket.view());
    });
    if (!body) return std::unexpected(std::move(body.error()));
    step = service.post_keys_wrap(*body);
    if (step) write_audit_entry(ctx, "account", "accesso web: nuova chiave di recupero", std::nullopt);
  } else {
    struct InitCopy {
      std::string body;
      security::SecretBytes key;
      std::uint32_t version = 0;
      bool after_reset = false;
    };
    auto init = slot.with([&](PendingKeyChange* c) -> std::expected<InitCopy, AppError> {
      if (!still_pending(ctx, c)) return std::unexpected(web_no_pending(kNoPending));
      auto b = keys_init_body(*c);
      if (!b) return std::unexpected(std::move(b.error()));
      return InitCopy{std::move(*b), security::SecretBytes(c->data_key.span()), c->adk_version, c->after_reset};
    });
    if (!init) return std::unexpected(std::move(init.error()));
    // Saved before the post: if this PC cannot store the key, the service is not told about it.
    if (auto s = save_data_key(ctx, account->account_id, init->version, init->key.span()); !s) {
      return std::unexpected(std::move(s.error()));
    }
    step = service.post_keys_init(init->body);
    if (!step) {
      // The post failed, so the saved key is taken back. NotFound counts as removed; another
      // removal error replaces the service's error in step. The pending change keeps its own copy,
      // which a new confirmation saves again.
      if (security::CredentialStore* store = ctx.credentials(); store != nullptr) {
        auto removed = store->remove(data_key_target(ctx));
        if (!removed && removed.error().kind != security::SecurityError::Kind::NotFound) {
          step = std::unexpected(AppError::from_security(removed.error()));
        }
      }
    } else {
      if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(AppError::from_db(c.error()));
      if (auto w = web_state_after_activation(ctx, account->account_id, init->version); !w) {
        return std::unexpected(std::move(w.error()));
      }
      if (auto k = set_account_key_state(ctx, "active", account->handle); !k) {
        return std::unexpected(std::move(k.error()));
      }
      // Makes the activation look like a data change so that the scheduled job picks it up: a
      // change at T counts as settled from T + 60'000 ms.
      ctx.last_data_change_at.store(core::now_ms());
      ctx.web_dirty.store(true);
      write_audit_entry(ctx, "account",
                        init->after_reset ? "accesso web: nuova chiave dei dati dopo la reimpostazione dal sito"
                                          : "accesso web attivato: chiave dei dati creata su questo PC",
                        std::nullopt);
    }
  }
  if (!step) {
    // A rejected ticket does not end the change. Zero puts the password time far in the past, so
    // the next confirmation goes through the login step and gets a new ticket.
    if (step.error().code() == "account_ticket_invalid") {
      slot.with([](PendingKeyChange* c) {
        if (c != nullptr) c->password_at = 0;
      });
      return std::unexpected(web_password_again(kTicketExpired));
    }
    return std::unexpected(std::move(step.error()));
  }
  // Reached only on success; after a failed post the change stays for another try. Dropping it
  // before the event means that a listener reading the status no longer finds it pending.
  drop_pending(ctx);
  emit_web_access_event(ctx, "confirmed");
  return web_access_view(ctx);
}

}  // namespace kavro::app::web_sync
