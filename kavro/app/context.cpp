#include "kavro/app/context.hpp"

#include <spdlog/spdlog.h>

#include <functional>
#include <thread>

#include "kavro/app/backup/backup.hpp"
#include "kavro/app/backup/pc_state.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/app/platform_texts.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/stored_state.hpp"
#include "kavro/core/time.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/keystore.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro::app {

namespace fs = std::filesystem;

namespace {

std::size_t this_thread_mark() {
  const std::size_t h = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return h == 0 ? 1 : h;
}

}  // namespace

RestoreOutcome apply_staged_restore(const fs::path& data_dir, std::span<const std::uint8_t, 32> key) {
  // Files of backups and restores a crash interrupted are dropped first.
  (void)backup::remove_data_dir_leftovers(data_dir);
  // The full outcome stays with the backup code for backup_status.
  const auto applied = backup::apply_staged_restore(data_dir, key);
  RestoreOutcome out;
  if (!applied) return out;
  out.kind = applied->error ? RestoreOutcome::Kind::NotApplied : RestoreOutcome::Kind::Applied;
  out.source_name = applied->source_file.value_or("");
  out.reason = applied->error.value_or("");
  return out;
}

AppContext::WriterOwnerMark::WriterOwnerMark(AppContext& c) : ctx(c) {
  ctx.writer_owner_.store(this_thread_mark(), std::memory_order_relaxed);
}
AppContext::WriterOwnerMark::~WriterOwnerMark() { ctx.writer_owner_.store(0, std::memory_order_relaxed); }

bool AppContext::writer_held_by_this_thread() const {
  return writer_owner_.load(std::memory_order_relaxed) == this_thread_mark();
}

std::shared_ptr<std::mutex> AppContext::account_rebuild_lock(const std::string& account_id) {
  std::lock_guard lock(rebuild_locks_mutex_);
  auto& slot = rebuild_locks_[account_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

AppContext::~AppContext() {
  // Connections first: nothing may use the key after it is wiped.
  pool_.reset();
  security::wipe(db_key_.data(), security::SecretKey::kSize);
}

std::expected<std::shared_ptr<AppContext>, AppError> open_app_context(OpenOptions options) {
  const fs::path& dir = options.data_dir;
  // 1.
  if (auto made = ensure_data_folders(dir); !made) return std::unexpected(AppError::from_io(made.error()));
  // 2. A database whose key is gone is never given a new key.
  std::error_code ec;
  const bool has_keystore = fs::exists(keystore_file_path(dir), ec);
  if (!has_keystore && fs::exists(database_file_path(dir), ec)) {
    return std::unexpected(AppError(code::kDbLocked, platform::text(platform::kKeyMissingMessage))
                               .with_remediation(text::kKeyMissingHint));
  }
  if (!options.key_protector) return std::unexpected(AppError::internal("protezione della chiave non disponibile"));
  // 3.
  auto loaded = security::load_or_create_db_key(keystore_file_path(dir), *options.key_protector);
  if (!loaded) return std::unexpected(AppError::from_security(loaded.error()));

  std::shared_ptr<AppContext> ctx(new AppContext());
  ctx->db_key_ = loaded->key;
  ctx->key_created_ = loaded->created;
  security::wipe(loaded->key.data(), security::SecretKey::kSize);
  auto fail = [&](AppError e) -> std::expected<std::shared_ptr<AppContext>, AppError> {
    ctx->pool_.reset();
    security::wipe(ctx->db_key_.data(), security::SecretKey::kSize);
    if (options.after_key_wipe) options.after_key_wipe(ctx->db_key_.bytes());
    return std::unexpected(std::move(e));
  };

  // 4. What describes this PC is read from the database in use before a
  // staged restore replaces it, and put back into the restored one below.
  std::optional<backup::PcState> pc_state;
  if (fs::is_regular_file(dir / backup::kPendingDb, ec) && fs::exists(database_file_path(dir), ec)) {
    auto read = backup::read_pc_state(database_file_path(dir), ctx->db_key_.bytes());
    if (read) {
      pc_state = std::move(*read);
    } else {
      spdlog::error("[kavro_app::backup] this PC's sign-in could not be read before the restore: {}",
                    read.error().display());
    }
  }
  ctx->restore_outcome_ = apply_staged_restore(dir, ctx->db_key_.bytes());
  // 5.
  auto open_error = [](const db::DbError& e) {
    if (e.kind == db::DbError::Kind::WrongKey) {
      return AppError(code::kDbLocked, platform::text(platform::kWrongKeyMessage))
          .with_remediation(text::kRestoreBackupHint);
    }
    return AppError::from_db(e);
  };
  auto pool = db::pool_open(database_file_path(dir), ctx->db_key_.bytes(), options.reader_count);
  if (!pool && ctx->restore_outcome_.kind == RestoreOutcome::Kind::Applied) {
    // A restored database that does not open or migrate must not cost the
    // start: it is set aside and the database kept before the restore comes
    // back. When it cannot come back, both stay where they are and the
    // start fails with the opening's error.
    const std::string reason = open_error(pool.error()).message();
    if (backup::undo_staged_restore(dir, reason)) {
      ctx->restore_outcome_.kind = RestoreOutcome::Kind::NotApplied;
      ctx->restore_outcome_.reason = reason;
      pool = db::pool_open(database_file_path(dir), ctx->db_key_.bytes(), options.reader_count);
    }
  }
  if (!pool) return fail(open_error(pool.error()));
  ctx->pool_ = std::make_unique<db::Pool>(std::move(*pool));
  // The restored database is in use now: the older databases moved aside
  // by restores before it may go. A restore undone above removes nothing.
  if (ctx->restore_outcome_.kind == RestoreOutcome::Kind::Applied) backup::remove_older_restore_copies(dir);
  if (pc_state && ctx->restore_outcome_.kind == RestoreOutcome::Kind::Applied) {
    auto carried = ctx->pool_->with_writer([&](db::Connection& c) { return backup::carry_pc_state(c, *pc_state); });
    if (carried) {
      spdlog::info("[kavro_app::backup] this PC's sign-in and web-copy role kept across the restore; the web copy "
                   "is republished whole");
    } else {
      spdlog::error("[kavro_app::backup] this PC's sign-in could not be kept across the restore: {}",
                    carried.error().display());
    }
  }
  // 6.
  auto settings = ctx->pool_->with_reader([](db::Connection& c) { return load_stored_settings(c); });
  if (!settings) return fail(std::move(settings.error()));
  // 7. Runs a previous process left running, and the accounts they marked,
  // end in error together: a sync shown as running that is not is worse
  // than either alone.
  auto closed = ctx->with_writer([](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    const std::int64_t now = core::now_ms();
    KAVRO_TRY_VOID(c.execute("UPDATE sync_runs SET status='error', finished_at=?1, "
                             "error='Interrotta (chiusura dell''applicazione)' WHERE status='running'",
                             now));
    KAVRO_TRY_VOID(c.execute("UPDATE accounts SET status='error', "
                             "last_sync_error='Interrotta (chiusura dell''applicazione)' WHERE status='running'"));
    return txn.commit();
  });
  if (!closed) return fail(AppError::from_db(closed.error()));
  // 8, 9.
  auto account = load_stored_account(*ctx->pool_);
  if (!account) return fail(std::move(account.error()));
  auto web = load_web_state(*ctx->pool_);
  if (!web) return fail(std::move(web.error()));
  ctx->device_name = load_device_name(*ctx->pool_);
  ctx->service_policy.store(service_endpoint_policy());
  ctx->service_base_url = service_config().base_url;
  // 10.
  ctx->data_dir_ = dir;
  ctx->credentials_ = std::move(options.credentials);
  ctx->emitter_ = std::move(options.emitter);
  ctx->runtime_ = std::move(options.runtime);
  if (!ctx->emitter_) return fail(AppError::internal("emettitore di eventi mancante"));
  ctx->settings.update([&](core::AppSettings& s) { s = std::move(*settings); },
                       [](const core::AppSettings&) -> std::expected<void, int> { return {}; });
  ctx->stored_account.update([&](core::StoredAccount& s) { s = std::move(*account); },
                             [](const core::StoredAccount&) -> std::expected<void, int> { return {}; });
  ctx->web_state.update([&](core::WebState& s) { s = std::move(*web); },
                        [](const core::WebState&) -> std::expected<void, int> { return {}; });
  // 11.
  const RestoreOutcome& restore = ctx->restore_outcome_;
  if (restore.kind == RestoreOutcome::Kind::Applied) {
    write_audit_entry(*ctx, "backup",
                      "backup " + restore.source_name + " ripristinato all'avvio; database precedente conservato",
                      std::nullopt);
  } else if (restore.kind == RestoreOutcome::Kind::NotApplied) {
    write_audit_entry(*ctx, "backup",
                      "ripristino del backup " + restore.source_name + " NON applicato: " + restore.reason,
                      std::nullopt);
  }
  // A demo load or an import the previous run was stopped in: the user
  // finds no demo rather than half of one, and no empty account made for
  // an import that never landed. Before anything else reads the data.
  // Either failing costs not the start: its mark stays for the next one.
  if (auto settled = demo::settle_interrupted_demo_change(*ctx); !settled) {
    spdlog::error("[kavro_app] interrupted demo change not settled: {}", settled.error().message());
  }
  if (auto settled = settle_interrupted_imports(*ctx); !settled) {
    spdlog::error("[kavro_app] interrupted import not settled: {}", settled.error().message());
  }
  // 12.
  return ctx;
}

std::expected<std::shared_ptr<AppContext>, AppError> open_app_context_with_secrets(const fs::path& data_dir,
                                                                                   std::shared_ptr<EventEmitter> emitter,
                                                                                   std::shared_ptr<Runtime> runtime) {
  // The folder must exist before the secret back-end records its choice in it.
  if (auto made = ensure_data_folders(data_dir); !made) return std::unexpected(AppError::from_io(made.error()));
  security::SecretsOptions so;
  so.data_dir = data_dir;
  auto secrets = security::open_secrets(so);
  if (!secrets) return std::unexpected(AppError::from_security(secrets.error()));
  OpenOptions o;
  o.data_dir = data_dir;
  o.credentials = std::shared_ptr<security::CredentialStore>(std::move(secrets->credentials));
  o.key_protector = std::shared_ptr<security::KeyProtector>(std::move(secrets->key_protector));
  o.emitter = std::move(emitter);
  o.runtime = std::move(runtime);
  return open_app_context(std::move(o));
}

core::WebState web_state_snapshot(const AppContext& ctx) { return ctx.web_state.snapshot(); }
core::StoredAccount stored_account_snapshot(const AppContext& ctx) { return ctx.stored_account.snapshot(); }

std::expected<void, AppError> update_stored_account(AppContext& ctx,
                                                    const std::function<void(core::StoredAccount&)>& change) {
  return ctx.stored_account.update(change, [&](const core::StoredAccount& copy) -> std::expected<void, AppError> {
    auto r = ctx.with_writer([&](db::Connection& conn) { return save_account_state(conn, copy); });
    if (!r) return std::unexpected(AppError::from_db(r.error()));
    return {};
  });
}

std::expected<void, AppError> update_web_state(AppContext& ctx, const std::function<void(core::WebState&)>& change) {
  return ctx.web_state.update(change, [&](const core::WebState& copy) -> std::expected<void, AppError> {
    auto r = ctx.with_writer([&](db::Connection& conn) { return save_web_state(conn, copy); });
    if (!r) return std::unexpected(AppError::from_db(r.error()));
    return {};
  });
}

bool web_publish_lock_busy(AppContext& ctx) {
  if (!ctx.web_publish_lock.try_acquire()) return true;
  ctx.web_publish_lock.release();
  return false;
}

std::expected<std::shared_ptr<net::NetClient>, AppError> shared_http_client(AppContext& ctx) {
  std::lock_guard lock(ctx.http_client_mutex);
  if (ctx.http_client) return ctx.http_client;
  const net::EndpointPolicy* policy = ctx.service_policy.load();
  if (policy == nullptr) {
    return std::unexpected(
        AppError(code::kNetwork, std::string(text::kNetworkUnavailable) + "servizio non configurato"));
  }
  auto client = net::net_client_new(*policy);
  if (!client) {
    return std::unexpected(AppError(code::kNetwork, std::string(text::kNetworkUnavailable) + client.error().display()));
  }
  // The retries are the client's own; send_service_request narrows them for
  // a call the service may already have applied. A reply larger than any
  // the service sends is refused.
  client->max_reply_bytes = std::uint64_t{8} << 20;
  if (auto timeout = service_config().attempt_timeout) client->attempt_timeout = *timeout;
  if (ctx.service_base_url) {
    auto local = net::client_with_base_url(std::move(*client), *ctx.service_base_url);
    if (!local) {
      return std::unexpected(
          AppError(code::kNetwork, std::string(text::kNetworkUnavailable) + local.error().display()));
    }
    client = std::move(local);
  }
  ctx.http_client = std::make_shared<net::NetClient>(std::move(*client));
  return ctx.http_client;
}

}  // namespace kavro::app
