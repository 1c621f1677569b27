// The account-side short commands: the account list, deleting an account
// by its typed name and unlinking it, sync run history, stopping a running
// sync, reconstruction warnings, prop rule versions, account groups and saved filter presets.
// Writes hold the pool's writer only for their own statements; the
// data-changed event follows the write.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/settings.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/system_results.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::sync_commands {
namespace {

constexpr std::size_t kMaxGroupNameChars = 60;

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Outcome sync_runs(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_DB(auto runs, app::read_sync_runs(*ctx, id));
  return result(runs);
}

Outcome cancel_sync(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  // The run sees the flag at its next check and ends as cancelled.
  bool found = false;
  {
    std::lock_guard lock(ctx->running_syncs_mutex);
    auto it = ctx->running_syncs.find(id.to_string());
    if (it != ctx->running_syncs.end() && it->second) {
      it->second->store(true);
      found = true;
    }
  }
  return Outcome::value(found ? "true" : "false");
}

Outcome reconstruction_warnings(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_APP(auto rows, app::list_reconstruction_warnings(*ctx, id, app::kReconstructionWarningsLimit));
  return result(rows);
}

Outcome list_accounts(Call& call) {
  KAVRO_TRY_ARG(auto include_archived, call.opt(0, args::read_boolean));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Absent or null lists the archived accounts too.
  KAVRO_TRY_APP(auto items, app::list_account_views(*ctx, include_archived.value_or(true)));
  return result(items);
}

Outcome delete_account(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto confirm, call.arg(1, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_DB(auto stored, app::read_account(*ctx, id));
  // The typed name, trimmed, must equal the stored name byte for byte.
  if (core::trim_white_space(confirm) != stored.name) {
    return Outcome::error(app::AppError::invalid_input("per confermare digita esattamente il nome del conto"));
  }
  if (auto done = app::delete_account_record(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

Outcome unlink_account(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  if (auto done = app::unlink_account_record(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

// The account's stored prop rule sets, oldest version first.
Outcome prop_rule_versions(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_DB(auto versions, app::read_prop_rule_sets(*ctx, id));
  return result(versions);
}

Outcome list_groups(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto groups, app::read_account_groups(*ctx));
  return result(groups);
}

Outcome save_group(Call& call) {
  KAVRO_TRY_ARG(auto group, call.arg(0, args::read_account_group_arg));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Judged on the trimmed name, stored as received.
  const std::size_t chars = code_points(core::trim_white_space(group.name));
  if (chars == 0 || chars > kMaxGroupNameChars) {
    return Outcome::error(app::AppError::invalid_input("nome del gruppo non valido"));
  }
  KAVRO_TRY_DB(auto id, app::pool_write(*ctx, [&](db::Connection& c) { return db::account_group_save(c, group); }));
  app::notify_data_changed(*ctx, "groups");
  return Outcome::value(std::to_string(id));
}

Outcome delete_group(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto n, app::pool_write(*ctx, [&](db::Connection& c) {
                 return c.execute("DELETE FROM account_groups WHERE id = ?1", id);
               }));
  (void)n;
  app::notify_data_changed(*ctx, "groups");
  return Outcome::null();
}

Outcome save_preset(Call& call) {
  KAVRO_TRY_ARG(auto name, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto filter, call.arg(1, args::read_trade_filter));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto id,
               app::pool_write(*ctx, [&](db::Connection& c) { return db::filter_preset_save(c, name, filter); }));
  app::notify_data_changed(*ctx, "presets");
  return Outcome::value(std::to_string(id));
}

Outcome delete_preset(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto n, app::pool_write(*ctx, [&](db::Connection& c) {
                 return c.execute("DELETE FROM filter_presets WHERE id = ?1", id);
               }));
  (void)n;
  app::notify_data_changed(*ctx, "presets");
  return Outcome::null();
}

KAVRO_SHELL_SYNC(sync_runs, sync_runs);
KAVRO_SHELL_SYNC(cancel_sync, cancel_sync);
KAVRO_SHELL_SYNC(reconstruction_warnings, reconstruction_warnings);
KAVRO_SHELL_SYNC(list_accounts, list_accounts);
KAVRO_SHELL_SYNC(delete_account, delete_account);
KAVRO_SHELL_SYNC(unlink_account, unlink_account);
KAVRO_SHELL_SYNC(prop_rule_versions, prop_rule_versions);
KAVRO_SHELL_SYNC(list_groups, list_groups);
KAVRO_SHELL_SYNC(save_group, save_group);
KAVRO_SHELL_SYNC(delete_group, delete_group);
KAVRO_SHELL_SYNC(save_preset, save_preset);
KAVRO_SHELL_SYNC(delete_preset, delete_preset);

}  // namespace
}  // namespace kavro::shell::sync_commands
