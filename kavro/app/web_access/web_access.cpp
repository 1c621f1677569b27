/*
 * Combines the stored account, the local web state and the held data key into the one view that
 * the settings page shows, and carries out the actions that change them. A status from the service
 * is parsed by read_sync_status and judged by check_web_key_state, which may forget the key or
 * clear the publisher flag. Actions store their change first, then emit an event, then return a
 * fresh view. The recovery kit is made only while an activation is pending, whose secret is
 * guarded by its own mutex.
 */
#include "kavro/app/web_access/web_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/web_access/web_state_changes.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/e2e/recovery.hpp"

namespace kavro::app {

namespace {

using reply::TextReader;

// Moves a good value into its slot or passes the error on, so that each field of a reply is
// handled by a single return.
template <class T, class U>
ReadResult<void> put(ReadResult<T> v, U& slot) {
  if (!v) return std::unexpected(v.error());
  slot = std::move(*v);
  return {};
}

}  // namespace

// Copies the fields out inside the read callback, so the result stays valid when the stored
// account changes later. Without a session the result is nullopt.
std::optional<SignedInAccount> signed_in_account(const AppContext& ctx) {
  return ctx.stored_account.read([](const core::StoredAccount& a) -> std::optional<SignedInAccount> {
    if (!a.session) return std::nullopt;
    const core::Session& s = *a.session;
    SignedInAccount out;
    // A password reset is pending when it came after the sign-in and has not been acknowledged
    // since. Signed in at 100 and reset at 200, it is pending with no acknowledgement or one at
    // 150, but not with one at 200.
    if (s.password_reset_at && *s.password_reset_at > s.signed_in_at &&
        (!s.reset_ack || *s.reset_ack < *s.password_reset_at)) {
      out.pending_password_reset = s.password_reset_at;
    }
    out.email = s.email;
    out.account_id = s.account_id;
    out.handle = s.handle;
    out.key_state = s.key_state;
    out.publisher = s.publisher;
    return out;
  });
}

std::expected<void, AppError> set_account_key_state(AppContext& ctx, std::string_view key_state,
                                                    const std::optional<std::string>& publisher) {
  // Compared before the update, which overwrites the old values; the event below goes out only
  // when something really differs.
  const bool changed = ctx.stored_account.read([&](const core::StoredAccount& a) {
    return a.session && (a.session->key_state != key_state || a.session->publisher != publisher);
  });
  // Without a session nothing is written into the account, and changed is false as well, so no
  // event follows.
  auto stored = update_stored_account(ctx, [&](core::StoredAccount& a) {
    if (!a.session) return;
    a.session->key_state = std::string(key_state);
    a.session->publisher = publisher;
  });
  if (!stored) return stored;
  if (changed) {
    core::json::Object payload;
    payload.insert("reason", core::json::Value::string("key_state"));
    (void)ctx.emitter().emit(kAccountEvent, core::json::Value::object(std::move(payload)));
  }
  return {};
}

ReadResult<SyncStatus> read_sync_status(std::string_view body) {
  return reply::whole<SyncStatus>(body, [](TextReader& r) -> ReadResult<SyncStatus> {
    // The position of a key here is its bit in the required mask and its case in the switch; the
    // three must change together.
    static constexpr std::array<std::string_view, 11> keys{"key_state", "adk_version", "publisher", "generation",
                                                           "updated_at", "used",       "quota",     "uploaded_today",
                                                           "daily_budget", "delete_after", "inbox"};
    // Read from the right, bit 0 is key_state. Bits 0, 1, 3, 5, 6, 7 and 8 are set, so publisher,
    // updated_at, delete_after and inbox may be absent; an absent field keeps its default in
    // SyncStatus.
    constexpr std::uint64_t required = 0b00111101011;
    SyncStatus v;
    auto d = reply::object(r, keys, required, [&](std::size_t i, TextReader& rd) -> ReadResult<void> {
      switch (i) {
        case 0: return put(reply::text(rd), v.key_state);
        case 1: return put(reply::i64(rd), v.adk_version);
        case 2: return put(reply::opt_text(rd), v.publisher);
        case 3: return put(reply::u64(rd), v.generation);
        case 4: return put(reply::opt_i64(rd), v.updated_at);
        case 5: return put(reply::i64(rd), v.used);
        case 6: return put(reply::i64(rd), v.quota);
        case 7: return put(reply::i64(rd), v.uploaded_today);
        case 8: return put(reply::i64(rd), v.daily_budget);
        case 9: return put(reply::opt_i64(rd), v.delete_after);
        default: return put(reply::i64(rd), v.inbox);
      }
    });
    if (!d) return std::unexpected(d.error());
    return v;
  });
}

AppError web_not_enabled_error() {
  return AppError("web_not_enabled", "L'accesso web non è attivo su questo PC.")
      .with_remediation("Attivalo da " + std::string(kSettingsWebPath) + ".");
}

AppError web_not_publisher_error() {
  return AppError("web_not_publisher", "Questo PC non è quello che pubblica i dati sul web.")
      .with_remediation(
          "Per pubblicare da qui usa «Pubblica da questo PC»: la copia sul web viene sostituita con i dati di questo "
          "PC.");
}

AppError web_deleted_error() {
  return AppError("web_deleted", "I dati sul web sono stati eliminati: l'accesso web è disattivato su questo PC.")
      .with_remediation("Puoi riattivarlo quando vuoi: Kavro creerà una nuova chiave e ricaricherà i dati.");
}

AppError web_key_reset_error() {
  return AppError("web_key_reset", "La cifratura dell'accesso web è stata reimpostata dal sito.")
      .with_remediation("Crea la nuova chiave da " + std::string(kSettingsWebPath) +
                        ": Kavro ricarica i tuoi dati e ti mostra una nuova chiave di recupero.");
}

AppError web_stale_key_error() {
  return AppError("web_stale_key", "La chiave dei dati sul web è stata cambiata da un altro PC.")
      .with_remediation("Inserisci la password in «Accesso web e telefono» per usarla anche qui.");
}

// Only builds the error and logs both versions; the key itself is left untouched.
AppError key_rollback_refused(std::int64_t service_version, std::uint32_t held_version) {
  spdlog::warn("[kavro_app::web_access] key rollback refused: the service names version {}, this PC holds {}",
               service_version, held_version);
  return AppError("web_key_rollback",
                  "Il servizio indica una chiave dei dati più vecchia di quella di questo PC: la chiave di questo PC "
                  "resta in uso.")
      .with_remediation("Riprova più tardi. Se l'avviso resta, scrivi all'assistenza.");
}

// The order of the checks matters: the rollback test must come before the version mismatch,
// because a mismatch forgets the key and an older number from the service would otherwise cost
// this PC its newer one. Success means that the key is current and this PC is the publisher.
std::expected<void, AppError> check_web_key_state(AppContext& ctx, const SignedInAccount& account,
                                                  const StoredDataKey& key, const SyncStatus& status) {
  if (status.key_state == "reset") return std::unexpected(web_key_reset_error());
  // The key held now counts as held (forgetting it records it as the floor).
  const std::uint32_t floor = std::max(key.version, key_version_floor(web_state_snapshot(ctx), key.account));
  // The key goes first, and the deletion time is stored only once that has worked. The caller gets
  // an error even when both succeed, so it does not go on to publish.
  if (status.key_state == "none") {
    spdlog::info("[kavro_app::web_access] data key forgotten: the web copy was deleted; this PC held version {}",
                 key.version);
    if (auto f = forget_web_access(ctx); !f) return std::unexpected(std::move(f.error()));
    const std::int64_t now = core::now_ms();
    if (auto s = update_web_state(ctx, [&](core::WebState& w) { w.deleted_at = now; }); !s) {
      return std::unexpected(std::move(s.error()));
    }
    return std::unexpected(web_deleted_error());
  }
  // Compared as signed 64-bit: a negative version is older, an oversized one newer.
  if (status.adk_version < static_cast<std::int64_t>(floor)) {
    return std::unexpected(key_rollback_refused(status.adk_version, floor));
  }
  if (status.adk_version != static_cast<std::int64_t>(key.version)) {
    spdlog::warn("[kavro_app::web_access] data key forgotten: the service names version {}, this PC held {}",
                 status.adk_version, key.version);
    if (auto f = forget_web_access(ctx); !f) return std::unexpected(std::move(f.error()));
    return std::unexpected(web_stale_key_error());
  }
  // Losing the publisher role clears only the local flag; the key stays, so this PC can still take
  // the role back without entering the password again.
  if (!status.publisher || *status.publisher != account.handle) {
    if (auto s = update_web_state(ctx, [](core::WebState& w) { w.publisher = false; }); !s) {
      return std::unexpected(std::move(s.error()));
    }
    return std::unexpected(web_not_publisher_error());
  }
  return {};
}

// Keeps the time at which a reset was first noticed. It is cleared once the account leaves the
// reset state, so a later reset gets a time of its own.
std::expected<void, AppError> note_web_key_reset(AppContext& ctx, const SignedInAccount& account) {
  const auto seen = ctx.web_state.read([](const core::WebState& w) { return w.reset_seen_at; });
  if (account.key_state == "reset" && !seen) {
    const std::int64_t now = core::now_ms();
    return update_web_state(ctx, [&](core::WebState& w) {
      // Tested again because the earlier read and this update are separate steps; a time stored in
      // between must survive.
      if (!w.reset_seen_at) w.reset_seen_at = now;
    });
  }
  if (account.key_state != "reset" && seen) {
    return update_web_state(ctx, [](core::WebState& w) { w.reset_seen_at.reset(); });
  }
  return {};
}

std::expected<WebAccessStatus, AppError> web_access_view(AppContext& ctx) {
  auto account = signed_in_account(ctx);
  auto key = load_data_key(ctx);
  if (!key) return std::unexpected(std::move(key.error()));
  bool has_key = false;
  if (account) {
    // Must run before the snapshot below, so that a reset noticed just now already has its time in
    // the view.
    if (auto n = note_web_key_reset(ctx, *account); !n) return std::unexpected(std::move(n.error()));
    // A key that belongs to another account does not count as held.
    has_key = *key && (*key)->account == account->account_id;
  }
  const core::WebState web = web_state_snapshot(ctx);
  WebAccessStatus v;
  if (account) {
    const std::string& ks = account->key_state;
    if (ks == "active") {
      // The same service state reads differently with and without the key: "active" without it
      // means that this PC can join, and "rewrap_pending" without it means locked.
      v.state = has_key ? WebAccessState::Active : WebAccessState::Join;
    } else if (ks == "rewrap_pending") {
      v.state = has_key ? WebAccessState::Rewrap : WebAccessState::Locked;
    } else if (ks == "reset") {
      v.state = WebAccessState::Reset;
    } else {
      // Covers "none", an empty state and any value not named above.
      v.state = WebAccessState::Off;
    }
    if (!ks.empty()) v.key_state = ks;
    v.has_key = has_key;
    // When the account names no publisher, the local flag alone decides; the next line needs a
    // named one that differs, so both can be false but never both true.
    v.publisher = has_key && web.publisher && (!account->publisher || *account->publisher == account->handle);
    v.other_publisher = has_key && account->publisher && *account->publisher != account->handle;
    v.email = mask_email(account->email);
  }
  v.last_publish_at = web.last_publish_at;
  v.last_attempt_at = web.last_attempt_at;
  v.last_error = web.last_error;
  v.last_upload = web.last_upload;
  v.usage = web.usage;
  v.images_skipped = web.images_skipped;
  {
    // A publication is running exactly while it reports its progress; the
    // publish lock is also held by the key commands, which publish nothing.
    std::lock_guard progress(ctx.publish_progress_mutex);
    v.progress = ctx.publish_progress;
    v.publishing = v.progress.has_value();
    // Taken while the progress mutex is still held. Code that needs both must lock them in this
    // order, or two threads can block each other.
    std::lock_guard pending(ctx.pending_activation_mutex);
    if (ctx.pending_activation) {
      v.pending = ctx.pending_activation->kind == "recovery" ? PendingKey::Recovery : PendingKey::Activate;
    }
  }
  // The current time is used only if the stored mark is absent from the snapshot.
  if (v.state == WebAccessState::Reset) v.reset_at = web.reset_seen_at ? *web.reset_seen_at : core::now_ms();
  if (v.state == WebAccessState::Rewrap && account) v.password_reset_at = account->pending_password_reset;
  v.deleted_at = web.deleted_at;
  return v;
}

std::expected<WebAccessStatus, AppError> abort_web_activation(AppContext& ctx) {
  {
    // The inner scope frees this mutex before web_access_view locks it again on the same thread.
    std::lock_guard lock(ctx.pending_activation_mutex);
    ctx.pending_activation.reset();
  }
  emit_web_access_event(ctx, "aborted");
  return web_access_view(ctx);
}

std::expected<WebAccessStatus, AppError> dismiss_web_deleted_notice(AppContext& ctx) {
  // Clears only the notice; the key and the account's state are not touched.
  if (auto s = update_web_state(ctx, [](core::WebState& w) { w.deleted_at.reset(); }); !s) {
    return std::unexpected(std::move(s.error()));
  }
  emit_web_access_event(ctx, "notice");
  return web_access_view(ctx);
}

// Makes the same local changes as the "none" case of check_web_key_state, but announces them with
// an event and reports success.
std::expected<void, AppError> handle_web_deleted_elsewhere(AppContext& ctx) {
  if (auto f = forget_web_access(ctx); !f) return f;
  const std::int64_t now = core::now_ms();
  if (auto s = update_web_state(ctx, [&](core::WebState& w) { w.deleted_at = now; }); !s) return s;
  emit_web_access_event(ctx, "deleted_elsewhere");
  return {};
}

security::SecretString recovery_kit_text(std::string_view recovery_key, std::int64_t started_at,
                                         std::string_view language) {
  std::string date;
  {
    // Rounds down for times before 1970 too: -1 ms gives second -1, hence 1969-12-31, where plain
    // division would give 1970-01-01. The date is in UTC.
    const std::time_t secs = static_cast<std::time_t>(started_at / 1000 - (started_at % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    // A year that does not fit in four digits leaves the date empty, and the kit is still
    // produced.
    if (gmtime_r(&secs, &tm) != nullptr && tm.tm_year + 1900 >= 0 && tm.tm_year + 1900 <= 9999) {
      date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
  }
  const std::string host = service_host();
  // Text that contains the key is gathered in a SecretString, never in an ordinary string.
  security::SecretString out;
  auto line = [&](std::string_view text) {
    out.append(text);
    out.append("\r\n");
  };
  // Any language other than "en" gets the Italian text.
  if (language == "en") {
    line("Kavro — Web access recovery kit");
    line("");
    line("Recovery key:");
    line("");
    // Appended without a line ending, so that the indent and the key share one line.
    out.append("    ");
    line(recovery_key);
    line("");
    line("Created on " + date + ".");
    line("");
    line("If you forget your password and do not have this PC, it is the only way to see your data on the web "
         "again. Kavro does not know it and cannot generate it again.");
    line("Keep it away from the PC (printed, or in a password manager). It is not a \"seed phrase\" and it is good "
         "for nothing else.");
    line("");
    line("To use it: " + host + " → Sign in → \"Forgot your password?\" → \"Use the recovery key\".");
  } else {
    line("Kavro — Kit di recupero dell'accesso web");
    line("");
    line("Chiave di recupero:");
    line("");
    out.append("    ");
    line(recovery_key);
    line("");
    line("Creata il " + date + ".");
    line("");
    line("Se dimentichi la password e non hai questo PC, è l'unico modo per rivedere i tuoi dati sul web. Kavro non "
         "la conosce e non può rigenerarla.");
    line("Conservala lontano dal PC (stampata, o in un gestore di password). Non è una «seed phrase» e non serve a "
         "nient'altro.");
    line("");
    line("Per usarla: " + host + " → Accedi → «Password dimenticata?» → «Usa la chiave di recupero».");
  }
  return out;
}

std::expected<void, AppError> save_recovery_kit(AppContext& ctx, std::string_view path_text) {
  security::SecretString kit;
  {
    // Held only while the kit text is made from the pending secret; the slower file work runs
    // after it is released.
    std::lock_guard lock(ctx.pending_activation_mutex);
    if (!ctx.pending_activation) {
      return std::unexpected(AppError("web_no_pending", "Non c'è una chiave di recupero da salvare."));
    }
    security::SecretString key = e2e::format_recovery_key(ctx.pending_activation->secret.span());
    kit = recovery_kit_text(key.view(), ctx.pending_activation->started_at, app_settings_snapshot(ctx).language);
  }
  // An absolute path (from the save dialog) ending in a normal file name.
  const std::filesystem::path path{std::string(path_text)};
  const auto name = path.filename();
  // A path that ends in a slash has an empty file name and is refused, as is one that names an
  // existing directory.
  if (!path.is_absolute() || name.empty() || name == "." || name == ".." ||
      std::filesystem::is_directory(path)) {
    return std::unexpected(AppError::invalid_input("percorso del file non valido"));
  }
  std::random_device rd;
  // The temporary file sits in the target's own folder so that the rename stays within one file
  // system. "kit.txt" becomes something like ".kit.txt.0000abcd.kavro-tmp".
  const std::filesystem::path tmp =
      path.parent_path() / fmt::format(".{}.{:08x}.kavro-tmp", name.string(), rd());
  // O_EXCL makes the call fail if the name exists instead of writing into that file, and mode 0600
  // lets only the owner read the key.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(AppError::from_errno(errno));
  const std::string_view bytes = kit.view();
  bool ok = true;
  // write may take fewer bytes than asked, so the loop continues from the count done so far.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The data is flushed before the rename, so the final name does not come to point at contents
  // still waiting to be written.
  if (ok) ok = ::fsync(fd) == 0;
  // Saved at once because close and unlink may overwrite errno; it is used only when a step
  // failed.
  int err = errno;
  ::close(fd);
  // Replaces an existing file of that name in one step; until then the old kit stays whole.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(AppError::from_errno(err));
  }
  return {};
}

std::expected<WebAccessStatus, AppError> delete_web_copy(AppContext& ctx, std::string_view confirm) {
  // Surrounding white space is ignored but case is not: " ELIMINA " passes and "elimina" does not.
  if (core::trim_white_space(confirm) != "ELIMINA") {
    return std::unexpected(AppError::invalid_input("Per eliminare i dati dal web scrivi ELIMINA."));
  }
  // Taken after the confirmation check and held until return; the guard below releases it on each
  // path out, errors included.
  ctx.web_publish_lock.acquire();
  struct Release {
    AppContext& c;
    ~Release() { c.web_publish_lock.release(); }
  } release{ctx};
  AccountRequest req{net::RequestMethod::Post, "/api/v1/sync/delete-all", {},
                     json_object({{"confirm", json_text("ELIMINA")}})};
  // The service deletes first. If it refuses or cannot be reached, the local key and state stay as
  // they were.
  auto ok = call_account_endpoint<OkResponse>(ctx, req, read_ok_response, false);
  if (!ok) return std::unexpected(std::move(ok.error()));
  // From here the copy on the web is already gone, so a failure reports an error with only part of
  // the local clean-up done.
  if (auto f = forget_web_access(ctx); !f) return std::unexpected(std::move(f.error()));
  if (auto s = web_state_after_local_delete(ctx); !s) return std::unexpected(std::move(s.error()));
  // Stored without waiting for the next status read, so that the view returned below already shows
  // web access as off.
  if (auto k = set_account_key_state(ctx, "none", std::nullopt); !k) return std::unexpected(std::move(k.error()));
  write_audit_entry(ctx, "account", "accesso web: dati eliminati dal web da questo PC", std::nullopt);
  emit_web_access_event(ctx, "deleted");
  return web_access_view(ctx);
}

}  // namespace kavro::app
