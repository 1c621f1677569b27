// The maintenance commands: encrypted backups (create, inspect, stage a
// restore) and the restart that applies a staged restore.
//
// The passphrase goes from the JSON arguments into a SecretString and from
// there only to the backup body; the dispatcher logs no arguments of any
// command, and nothing here names the passphrase in a log line, an error
// or a result.
#include "shell/commands/maintenance.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/backup/backup.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/uuid.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::commands {

args::ReadResult<security::SecretString> read_passphrase(const core::json::Value& v) {
  if (const std::string* s = v.as_string()) return security::SecretString(*s);
  auto refused = args::read_text(v);  // the reader's own text for a non-string
  if (refused) return std::unexpected(std::string("invalid type: expected a string"));
  return std::unexpected(std::move(refused.error()));
}

void prepare_restart(app::AppContext& ctx) {
  std::vector<std::string> running;
  {
    std::lock_guard lock(ctx.running_syncs_mutex);
    running.reserve(ctx.running_syncs.size());
    for (const auto& [id, flag] : ctx.running_syncs) running.push_back(id);
  }
  // The runs see their flags at their next check; nobody waits for them.
  for (const auto& id : running) {
    if (auto uuid = core::Uuid::parse(id)) (void)app::request_sync_cancel(ctx, *uuid);
  }
  // A failed checkpoint costs nothing: the next start reads the log as usual.
  (void)ctx.with_writer([](db::Connection& conn) { return conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

namespace {

auto path_and_passphrase() { return std::tuple{arg(0, args::read_text), arg(1, read_passphrase)}; }

void backup_create(Call& call) {
  run_async_command(
      call, path_and_passphrase(), no_checks,
      [](app::AppContext& ctx, std::string path, security::SecretString passphrase) {
        return app::backup::create_backup(ctx, path, passphrase);
      },
      [](const app::BackupCreated& r) { return results::to_json(r); });
}

void backup_inspect(Call& call) {
  run_async_command(
      call, path_and_passphrase(), no_checks,
      [](app::AppContext& ctx, std::string path, security::SecretString passphrase) {
        return app::backup::inspect_backup(ctx, path, passphrase);
      },
      [](const app::BackupContents& r) { return results::to_json(r); });
}

void backup_restore(Call& call) {
  run_async_command(
      call, path_and_passphrase(), no_checks,
      [](app::AppContext& ctx, std::string path, security::SecretString passphrase) {
        return app::backup::stage_restore(ctx, path, passphrase);
      },
      [](const app::PendingRestore& r) { return results::to_json(r); });
}

// Runs on a worker: the checkpoint may wait there for a long write to end.
// Never fails: without a context it restarts all the same.
void restart_app(Call& call) {
  if (auto ctx = call.context()) prepare_restart(**ctx);
  call.host().restart();
  call.answer("null");
}

KAVRO_SHELL_ASYNC(backup_create, backup_create);
KAVRO_SHELL_ASYNC(backup_inspect, backup_inspect);
KAVRO_SHELL_ASYNC(backup_restore, backup_restore);
KAVRO_SHELL_ASYNC(restart_app, restart_app);

}  // namespace
}  // namespace kavro::shell::commands
