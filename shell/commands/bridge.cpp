// The MetaTrader bridge commands: the terminals of this user, installing the
// bridge Expert Advisor into one, saving an embedded program where the user
// chooses, and the export folders a platform's programs wrote. File, process
// and dialog work runs on the blocking pool; only bridge_scan needs the
// context (it marks the exports that an account already reads).
#include <tuple>

#include "kavro/app/bridge/exports.hpp"
#include "kavro/app/bridge/terminals.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/time.hpp"
#include "shell/background/background.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dialogs/dialog_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppError;

void bridge_terminals(Call& call) {
  run_stateless_command(
      call, std::tuple{}, []() -> std::expected<std::vector<app::BridgeTerminal>, AppError> { return app::scan_terminals(); },
      [](const std::vector<app::BridgeTerminal>& list) { return results::to_json(list); });
}

void bridge_install(Call& call) {
  run_stateless_command(
      call, std::tuple{arg(0, args::read_text)},
      [](std::string data_dir) { return app::install_bridge(data_dir); },
      [](const app::BridgeInstallResult& r) { return results::to_json(r); });
}

// The save dialog for one program: its name proposed, one filter of its
// extension, the terminals' folder to start in when it is there.
DialogRequest script_request(std::string title, const app::BridgeScript& script) {
  const std::string_view name = script.file_name;
  const std::string_view ext = name.substr(name.rfind('.') + 1);
  DialogRequest r = dialogs::save_request(std::move(title), name, ext);
  if (auto root = app::terminal_data_root()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*root, ec)) r.start_folder = *root;
  }
  return r;
}

void bridge_script_save(Call& call) {
  auto read = read_args(call, std::tuple{arg(0, args::read_text), arg(1, args::read_text), arg(2, args::read_boolean)});
  if (!read) {
    call.refuse(read.error().to_json());
    return;
  }
  auto [platform_text, title, expert] = std::move(*read);
  auto platform = app::parse_mt_platform(platform_text);
  if (!platform) {
    call.refuse(platform.error());
    return;
  }
  const app::BridgeScript script = expert ? app::bridge_ea_source(*platform) : app::export_script_source(*platform);
  ShellHost* host = &call.host();
  DialogRequest request = script_request(std::move(title), script);
  std::move(call).blocking_with([host, request = std::move(request), script](Call& c) {
    auto answer = host->show_dialog(request);
    if (!answer) {
      c.refuse(answer.error().unsupported ? AppError::from_coded("unsupported", answer.error().message).with_remediation(kNoDialogFix)
                                          : AppError::internal(answer.error().message));
      return;
    }
    if (!*answer) {
      c.finish(Outcome::null());
      return;
    }
    // The dialog has answered: the file is written back on the command's task.
    std::string path = (*answer)->string();
    std::move(c).workers_with([script, path = std::move(path)](Call& w) {
      auto saved = app::save_bridge_script(script, path);
      if (!saved) {
        w.refuse(saved.error());
        return;
      }
      w.finish(Outcome::value(dialogs::chosen_path_json(*saved)));
    });
  });
}

void bridge_scan(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string platform,
         std::optional<std::string> folder) -> std::expected<app::BridgeScan, AppError> {
        auto scan = app::read_bridge_account(platform, folder, core::now_ms());
        if (!scan) return std::unexpected(std::move(scan.error()));
        auto accounts = app::read_all_accounts(ctx);
        if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
        app::mark_linked_bridge_exports(*scan, *accounts);
        return std::move(*scan);
      },
      [](const app::BridgeScan& s) { return results::to_json(s); });
}

// The export watcher asks where each bridge account's account.json lies.
[[maybe_unused]] const bool kWatcherHook = [] {
  background::set_bridge_account_json_path(
      [](const db::Account& account) { return app::bridge_account_json_path(account); });
  return true;
}();

}  // namespace

KAVRO_SHELL_ASYNC(bridge_terminals, bridge_terminals);
KAVRO_SHELL_ASYNC(bridge_install, bridge_install);
KAVRO_SHELL_ASYNC(bridge_script_save, bridge_script_save);
KAVRO_SHELL_ASYNC(bridge_scan, bridge_scan);

}  // namespace kavro::shell::commands
