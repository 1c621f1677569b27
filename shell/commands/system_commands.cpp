// The settings and system commands: settings, application information,
// the audit trail, the provider and metric catalogues, the FX rate and
// backup status, discarding a staged restore,
// the interface's first route, and opening a data folder or a page of the
// website with the desktop's opener.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "kavro/app/backup/backup.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/db/repo/audit.hpp"
#include "kavro/engine/catalogue.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/generated/version.hpp"
#include "shell/results/system_results.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::sync_commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFullName = "Kavro — diario di trading";

Outcome get_settings(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  return result(app::app_settings_snapshot(*ctx));
}

// A change of the breakeven rule or of the stablecoin parity changes every
// trade's figures: the trades are rebuilt in the background.
bool needs_rebuild(const core::AppSettings& before, const core::AppSettings& after) {
  // Only these four fields count: saving a changed demo_mode alone starts no rebuild.
  return before.breakeven.mode != after.breakeven.mode || before.breakeven.amount != after.breakeven.amount ||
         before.breakeven.r != after.breakeven.r || before.stablecoin_parity != after.stablecoin_parity;
}

// Rebuilds every account on the blocking pool; its outcome goes nowhere
// (a finished rebuild announces itself with data-changed "rebuild").
void settings_rebuild_job(const std::shared_ptr<app::AppContext>& ctx) {
  // Without a runtime nothing is scheduled; the settings saved just before stay saved and the
  // figures are not recalculated here. The job captures the shared pointer by value, which keeps
  // the context alive until the rebuild ends.
  app::Runtime* runtime = ctx->runtime();
  if (runtime == nullptr) return;
  (void)runtime->spawn(app::Runtime::Executor::Blocking, [ctx] { (void)app::rebuild_all_accounts(*ctx); });
}

// The argument is read twice. The first reading refuses a bad document before the context is asked
// for; its result is then replaced by the second, which lays the same document over the current
// settings.
Outcome save_settings(Call& call) {
  KAVRO_TRY_ARG(auto settings, call.arg(0, args::read_app_settings));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Taken before the save because it serves twice: as the base for a partial document and as the
  // old side of the rebuild comparison.
  const core::AppSettings before = app::app_settings_snapshot(*ctx);
  // A partial document changes only what it names.
  KAVRO_TRY_ARG(settings, call.arg(0, [&](const core::json::Value& v) { return args::read_app_settings_over(before, v); }));
  KAVRO_TRY_APP(auto stored, app::save_app_settings(*ctx, settings));
  // The comparison uses what the save returned, not what was asked for, so the rebuild follows the
  // settings now in force.
  if (needs_rebuild(before, stored)) settings_rebuild_job(ctx);
  return result(stored);
}

// Joins three sources: the settings snapshot, the figures read from the database and the build's
// constants. A database error fails the whole answer; no half-filled record is sent.
Outcome app_info(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  const core::AppSettings settings = app::app_settings_snapshot(*ctx);
  KAVRO_TRY_DB(auto figures, app::with_reader_database_info(*ctx));
  results::AppInfo info;
  info.name = kProductName;
  info.full_name = kFullName;
  info.version = kVersion;
  info.data_dir = ctx->data_dir().string();
  info.database_path = app::database_file_path(ctx->data_dir()).string();
  info.schema_version = figures.user_version;
  info.database_encrypted = true;
  info.onboarding_completed = settings.onboarding_completed;
  info.demo_mode = settings.demo_mode;
  info.accounts = figures.accounts;
  info.trades = figures.trades;
  info.executions = figures.executions;
  return result(info);
}

Outcome audit_log(Call& call) {
  KAVRO_TRY_ARG(auto limit, call.opt(0, args::read_usize));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // 200 without a limit, never more than 2,000 (and no overflow on the way).
  std::optional<std::int64_t> rows;
  // The cap is applied while the value is still unsigned: 5000 becomes 2000, and so does
  // 18446744073709551615, which a cast made first would turn into -1. A limit of 0 is passed on as
  // 0, not as a missing limit.
  if (limit) rows = static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, 2000));
  KAVRO_TRY_DB(auto entries, app::read_audit_log(*ctx, rows));
  return result(entries);
}

// The two catalogues take nothing from the call or its context, so they answer even when
// call.context() would fail.
Outcome provider_catalog(Call&) { return result(connectors::all_connectors()); }

Outcome metric_catalog(Call&) { return result(engine::metric_catalogue()); }

Outcome dev_initial_route(Call&) { return Outcome::null(); }

Outcome fx_status(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto status, app::fx_status_report(*ctx));
  return result(status);
}

// The caller names a kind, not a path: "data", "logs" and "backups" map to folders under the
// context's data directory, and other text is refused before anything is created or started.
Outcome reveal_folder(Call& call) {
  KAVRO_TRY_ARG(auto kind, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  fs::path dir;
  if (kind == "data") {
    dir = ctx->data_dir();
  } else if (kind == "logs") {
    dir = app::logs_dir(ctx->data_dir());
  } else if (kind == "backups") {
    dir = app::backups_dir(ctx->data_dir());
  } else {
    return Outcome::error(app::AppError::invalid_input("cartella non prevista"));
  }
  std::error_code ec;
  // The logs or backups folder may not exist yet, and the opener needs one to show. A folder
  // already there leaves ec clear, so repeating the command is harmless.
  fs::create_directories(dir, ec);
  if (ec) return Outcome::error(app::AppError::from_io(ec));
  auto started = launch({"xdg-open", dir.string()});
  // This covers only a failure to start the opener. Since launch does not wait, an opener that
  // starts and then fails still gets the null answer below.
  if (!started) return Outcome::error(app::AppError(app::code::kIo, "impossibile aprire la cartella: " + started.error()));
  return Outcome::null();
}

// The page goes through the allow-list first, so the opener receives an address built from the
// site origin and not the caller's text alone.
Outcome open_website(Call& call) {
  KAVRO_TRY_ARG(auto page, call.arg(0, args::read_text));
  KAVRO_TRY_APP(auto address, site_page_allowed(page));
  auto started = launch({"xdg-open", address});
  if (!started) return Outcome::error(app::AppError(app::code::kIo, "impossibile aprire il browser: " + started.error()));
  return Outcome::null();
}

Outcome backup_status(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  return result(app::backup::read_backup_status(*ctx));
}

Outcome backup_restore_discard(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto discarded, app::backup::discard_staged_restore(*ctx));
  // Outcome::value takes JSON text, so the flag is written as a bare literal, without quotes.
  return Outcome::value(discarded ? "true" : "false");
}

KAVRO_SHELL_SYNC(backup_status, backup_status);
KAVRO_SHELL_SYNC(backup_restore_discard, backup_restore_discard);
KAVRO_SHELL_SYNC(get_settings, get_settings);
KAVRO_SHELL_SYNC(save_settings, save_settings);
KAVRO_SHELL_SYNC(app_info, app_info);
KAVRO_SHELL_SYNC(audit_log, audit_log);
KAVRO_SHELL_SYNC(provider_catalog, provider_catalog);
KAVRO_SHELL_SYNC(metric_catalog, metric_catalog);
KAVRO_SHELL_SYNC(dev_initial_route, dev_initial_route);
KAVRO_SHELL_SYNC(fx_status, fx_status);
KAVRO_SHELL_SYNC(reveal_folder, reveal_folder);
KAVRO_SHELL_SYNC(open_website, open_website);

}  // namespace
}  // namespace kavro::shell::sync_commands
