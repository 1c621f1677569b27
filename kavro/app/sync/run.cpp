#include "kavro/app/sync/run.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/platform_texts.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/connectors/connector/factory.hpp"
#include "kavro/connectors/support/scrub.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/rebuild_due.hpp"
#include "kavro/db/repo/sync.hpp"

namespace kavro::app {
namespace {

std::string unread_aside_warning(std::size_t n) {
  return n == 1 ? std::string(text::kUnreadAsideOne)
                : std::to_string(n) + std::string(text::kUnreadAsideMany);
}

std::mutex g_hooks_mutex;
SyncHooks& hooks_slot() {
  static SyncHooks h;
  return h;
}

SyncHooks completed(SyncHooks h) {
  if (!h.connector_factory) {
    h.connector_factory = [](core::ProviderId p, std::string_view id) { return connectors::connector_by_id(p, id); };
  }
  if (!h.wall_clock) h.wall_clock = [] { return core::now_ms(); };
  if (!h.steady_clock) h.steady_clock = steady_now_ms;
  // cTrader tokens expire: renew them before the run reads the credentials.
  if (!h.refresh_ctrader_token) {
    h.refresh_ctrader_token = [](AppContext& c, const core::Uuid& id) -> std::expected<void, AppError> {
      auto r = oauth::refresh_ctrader_token(c, id);
      if (!r) return std::unexpected(std::move(r).error());
      return {};
    };
  }
  return h;
}

bool method_syncs(core::ConnectionMethod m) {
  using M = core::ConnectionMethod;
  return m == M::ApiKey || m == M::Oauth || m == M::ReportToken || m == M::LocalBridge;
}

// The account's status at the end: an account unlinked during the run stays
// disabled.
db::DbResult<core::SyncStatus> end_status(db::Connection& c, const core::Uuid& id, core::SyncStatus wanted) {
  KAVRO_TRY(auto archived, c.query_row("SELECT archived FROM accounts WHERE id = ?1",
                                       [](const db::Statement& s) { return s.col_i64(0); }, id.to_string()));
  return archived != 0 ? core::SyncStatus::Disabled : wanted;
}

db::DbResult<std::int64_t> begin_sync_run(AppContext& ctx, const core::Uuid& id, std::string_view trigger,
                                          std::int64_t started) {
  return pool_write(ctx, [&](db::Connection& c) -> db::DbResult<std::int64_t> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY_VOID(db::account_set_sync_state(c, id, core::SyncStatus::Running, std::nullopt, std::nullopt));
    KAVRO_TRY(auto run, db::sync_run_start(c, id, trigger, started));
    KAVRO_TRY_VOID(txn.commit());
    return run;
  });
}

db::DbResult<void> finish_sync_run(AppContext& ctx, std::int64_t run, std::string_view status, std::int64_t finished,
                                   const core::json::Value& summary, const std::vector<std::string>& warnings,
                                   const core::Uuid& id) {
  return pool_write(ctx, [&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY_VOID(db::sync_run_finish(c, run, status, finished, summary, std::nullopt, warnings));
    KAVRO_TRY(auto st, end_status(c, id, status == "ok" ? core::SyncStatus::Ok : core::SyncStatus::Partial));
    KAVRO_TRY_VOID(db::account_set_sync_state(c, id, st, finished, std::nullopt));
    return txn.commit();
  });
}

db::DbResult<void> fail_sync_run(AppContext& ctx, std::int64_t run, bool cancelled, std::int64_t finished,
                                 const std::string& message, const core::Uuid& id) {
  return pool_write(ctx, [&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY_VOID(db::sync_run_finish(c, run, cancelled ? "cancelled" : "error", finished,
                                       core::json::Value::object(), message, {}));
    KAVRO_TRY(auto st, end_status(c, id, cancelled ? core::SyncStatus::Idle : core::SyncStatus::Error));
    KAVRO_TRY_VOID(db::account_set_sync_state(c, id, st, finished,
                                              cancelled ? std::nullopt : std::optional<std::string>(message)));
    return txn.commit();
  });
}

struct PhaseOutcome {
  std::optional<connectors::SyncStats> stats;
  std::optional<AppError> error;
};

PhaseOutcome connector_phase(AppContext& ctx, const db::Account& account, std::int64_t run,
                             const std::shared_ptr<std::atomic<bool>>& cancel, bool full, const SyncHooks& hooks) {
  const auto* cid = account.settings.find("connectorId");
  if (cid == nullptr || !cid->is_string()) return {{}, AppError(code::kConfig, text::kConnectorNotConfigured)};
  auto connector = hooks.connector_factory(account.provider, *cid->as_string());
  if (!connector) {
    return {{},
            AppError(code::kUnsupported,
                     std::string(text::kConnectorUnavailablePrefix) + *cid->as_string() +
                         std::string(text::kConnectorUnavailableSuffix))};
  }
  if (account.provider == core::ProviderId::Ctrader && hooks.refresh_ctrader_token) {
    if (auto r = hooks.refresh_ctrader_token(ctx, account.id); !r) return {{}, r.error()};
  }
  auto creds = load_sync_credentials(ctx, account.id);
  if (!creds) return {{}, creds.error()};
  if (full) {
    auto cleared = pool_write(ctx, [&](db::Connection& c) { return db::sync_cursors_clear(c, account.id); });
    if (!cleared) return {{}, AppError::from_db(cleared.error())};
  }
  // Runs never set a history start; the full flag travels with the request.
  connectors::SyncRequest request;
  request.account = account;
  request.credentials = std::move(*creds);
  request.full = full;

  RunSink sink(ctx, account, run, cancel, hooks.steady_clock);
  auto result = connector->sync(request, sink);
  // Texts built from replies may echo what was sent: the run's own values
  // are masked in every one of them before it is stored, logged or shown.
  const connectors::CredentialScrubber scrub =
      request.credentials ? connectors::CredentialScrubber(*request.credentials) : connectors::CredentialScrubber();
  request.credentials.reset();  // the values are wiped as the map goes
  if (!result) {
    (void)sink.finish();
    auto error = std::move(result).error();
    error.text = scrub(error.text);
    error.code = scrub(error.code);
    error.net.text = scrub(error.net.text);
    error.log_detail = scrub(error.log_detail);
    // The client's English words and reply excerpts stay in the log only.
    if (auto detail = error.log_text(); !detail.empty()) {
      spdlog::warn("[kavro_app::sync] connector error: {} ({}) account={}", error.display(), detail,
                   account.id.to_string());
    }
    return {{}, sync_remediation(error)};
  }
  if (auto flushed = sink.flush(std::nullopt); !flushed) return {{}, flushed.error()};
  auto stats = std::move(*result);
  stats.warnings.insert(stats.warnings.end(), sink.warnings().begin(), sink.warnings().end());
  // A fill set aside by an earlier run is not asked for again by a normal
  // sync (its page lies behind the cursor): while one stays unread the run
  // says so, and what mends it.
  if (auto unread = pool_read(ctx, [&](db::Connection& c) { return db::set_aside_fills_unread(c, account.id); });
      unread && !unread->empty()) {
    stats.warnings.push_back(unread_aside_warning(unread->size()));
  }
  stats.notices.insert(stats.notices.end(), sink.notices().begin(), sink.notices().end());
  for (auto* list : {&stats.warnings, &stats.notices}) {
    scrub.scrub_all(*list);
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // What was new to the store, not what the venue delivered: a rerun that
  // brings nothing new says so.
  stats.executions = sink.stored().executions;
  stats.orders = sink.stored().orders;
  stats.ledger = sink.stored().ledger;
  return {std::move(stats), std::nullopt};
}

// `partial` means some data was not read: fixed notices alone leave a run `ok`.
bool some_data_unread(const connectors::SyncStats& stats) {
  return std::any_of(stats.warnings.begin(), stats.warnings.end(), [&](const std::string& w) {
    return !std::binary_search(stats.notices.begin(), stats.notices.end(), w);
  });
}

// Runs the rebuild on the blocking executor and waits for it.
std::expected<std::uint64_t, AppError> rebuild_on_blocking(const std::shared_ptr<AppContext>& ctx,
                                                           const core::Uuid& id) {
  auto* runtime = ctx->runtime();
  if (runtime == nullptr) return std::unexpected(AppError(code::kInternal, text::kNoRuntime));
  auto promise = std::make_shared<std::promise<std::expected<std::uint64_t, AppError>>>();
  auto future = promise->get_future();
  // Only the job holds the promise: a job dropped unrun breaks it.
  const bool queued = runtime->spawn(Runtime::Executor::Blocking, [ctx, id, promise = std::move(promise)] {
    try {
      promise->set_value(rebuild_after_sync(*ctx, id));
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(AppError::task_failed(e.what())));
    }
  });
  if (!queued) return std::unexpected(AppError::task_failed("il runtime non accetta altri lavori"));
  try {
    return future.get();
  } catch (const std::future_error& e) {
    // The job was dropped without running.
    return std::unexpected(AppError::task_failed(e.what()));
  }
}

SyncProgress progress_of(const core::Uuid& id, std::int64_t run, std::string status, std::string stage) {
  SyncProgress p;
  p.account_id = id;
  p.run_id = run;
  p.status = std::move(status);
  p.stage = std::move(stage);
  return p;
}

}  // namespace

void set_sync_hooks(SyncHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  hooks_slot() = std::move(hooks);
}
SyncHooks sync_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return completed(hooks_slot());
}

std::expected<std::optional<security::CredentialMap>, AppError> load_sync_credentials(AppContext& ctx,
                                                                                     const core::Uuid& account) {
  auto target = read_credential_target(ctx, account);
  if (!target) return std::unexpected(AppError::from_db(target.error()));
  if (!*target) return std::optional<security::CredentialMap>{};
  auto* store = ctx.credentials();
  if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio credenziali non disponibile"));
  auto map = store->read(**target);
  if (!map) {
    if (map.error().kind == security::SecurityError::Kind::NotFound) {
      return std::unexpected(AppError(code::kMissingCredentials, platform::kMissingCredentialsMessage.linux_text)
                                 .with_remediation("Apri il conto e inserisci di nuovo le credenziali di sola lettura."));
    }
    return std::unexpected(AppError::from_security(map.error()));
  }
  return std::optional<security::CredentialMap>(std::move(*map));
}

std::expected<void, AppError> start_sync(const std::shared_ptr<AppContext>& ctx, const core::Uuid& account,
                                         std::string trigger, bool full) {
  auto stored = read_account(*ctx, account);
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  if (stored->archived) return std::unexpected(AppError::invalid_input(text::kAccountUnlinked));
  if (!method_syncs(stored->connection)) return std::unexpected(AppError::invalid_input(text::kAccountByImport));
  auto* runtime = ctx->runtime();
  if (runtime == nullptr) return std::unexpected(AppError(code::kInternal, text::kNoRuntime));

  std::shared_ptr<std::atomic<bool>> cancel;
  const std::string key = account.to_string();
  {
    std::lock_guard lock(ctx->running_syncs_mutex);
    if (ctx->running_syncs.contains(key)) return std::unexpected(AppError(code::kBusy, text::kSyncBusy));
    cancel = std::make_shared<std::atomic<bool>>(false);
    ctx->running_syncs.emplace(key, cancel);
  }
  auto hooks = sync_hooks();
  const bool queued = runtime->spawn(Runtime::Executor::Sync, [ctx, acc = std::move(*stored),
                                                               trig = std::move(trigger), cancel, full, hooks] {
    auto r = run_sync(ctx, acc, trig, cancel, full, hooks);
    (void)r;
  });
  if (!queued) {
    std::lock_guard lock(ctx->running_syncs_mutex);
    ctx->running_syncs.erase(key);
    return std::unexpected(AppError(code::kInternal, text::kNoRuntime));
  }
  return {};
}

std::expected<void, AppError> run_sync(const std::shared_ptr<AppContext>& ctx, const db::Account& account,
                                       std::string trigger, std::shared_ptr<std::atomic<bool>> cancel, bool full,
                                       const SyncHooks& given_hooks) {
  const SyncHooks hooks = completed(given_hooks);
  const auto& id = account.id;
  const std::string key = id.to_string();
  auto result = [&]() -> std::expected<void, AppError> {
    const std::int64_t started = hooks.wall_clock();
    auto run = begin_sync_run(*ctx, id, trigger, started);
    if (!run) return std::unexpected(AppError::from_db(run.error()));
    send_sync_progress(*ctx, progress_of(id, *run, "running", "Avvio"));

    auto phase = connector_phase(*ctx, account, *run, cancel, full, hooks);

    // A stop of the program ends the run here: no rebuild to wait for.
    const auto stopping = [&] { return ctx->shutting_down.load(std::memory_order_acquire); };
    std::expected<std::uint64_t, AppError> rebuilt = std::unexpected(AppError(code::kInternal, text::kSyncInterrupted));
    if (!stopping()) {
      send_sync_progress(*ctx, progress_of(id, *run, "running", "Ricostruzione operazioni"));
      rebuilt = rebuild_on_blocking(ctx, id);
    }
    const std::int64_t finished = hooks.wall_clock();

    std::expected<void, AppError> outcome;
    bool end_recorded = true;
    if (phase.stats && rebuilt) {
      auto& stats = *phase.stats;
      const std::string status = some_data_unread(stats) ? "partial" : "ok";
      auto summary = write_sync_stats(stats);
      summary.as_object()->insert("trades", core::json::Value::unsigned_integer(*rebuilt));
      auto done = finish_sync_run(*ctx, *run, status, finished, summary, stats.warnings, id);
      if (done) {
        auto p = progress_of(id, *run, status, "Completata");
        p.warnings = stats.warnings;
        p.message = std::to_string(stats.executions) + " esecuzioni nuove, " + std::to_string(stats.ledger) +
                    " movimenti, " + std::to_string(*rebuilt) + " operazioni ricostruite";
        send_sync_progress(*ctx, p);
      } else {
        end_recorded = false;
        outcome = std::unexpected(AppError::from_db(done.error()));
      }
    } else {
      AppError error = phase.error ? *phase.error : rebuilt.error();
      // Whatever the cancelled connector or the refused rebuild said, a run
      // cut short by the stop is recorded as the next start would record it.
      if (stopping()) error = AppError(code::kInternal, text::kSyncInterrupted);
      const bool cancelled = error.code() == code::kCancelled;
      auto done = fail_sync_run(*ctx, *run, cancelled, finished, error.message(), id);
      if (done) {
        if (error.code() == code::kNotReadOnly) {
          write_audit_entry(*ctx, "security", "sincronizzazione bloccata: " + error.message(), key);
        }
        auto p = progress_of(id, *run, cancelled ? "cancelled" : "error", "Interrotta");
        p.message = error.message();
        p.remediation = error.remediation();
        send_sync_progress(*ctx, p);
        outcome = std::unexpected(std::move(error));
      } else {
        end_recorded = false;
        outcome = std::unexpected(AppError::from_db(done.error()));
      }
    }
    if (!end_recorded) {
      // The end could not be recorded: the interface still learns the run is over.
      auto p = progress_of(id, *run, "error", "Interrotta");
      p.message = outcome.error().message();
      send_sync_progress(*ctx, p);
    }
    notify_data_changed(*ctx, "sync");
    return outcome;
  }();

  {
    std::lock_guard lock(ctx->running_syncs_mutex);
    auto it = ctx->running_syncs.find(key);
    if (it != ctx->running_syncs.end() && it->second == cancel) ctx->running_syncs.erase(it);
  }
  if (!result) spdlog::warn("sync failed: {} account={}", result.error().message(), key);
  return result;
}

}  // namespace kavro::app
