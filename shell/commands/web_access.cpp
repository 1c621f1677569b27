// The web-access commands of this PC's journal copy that need no key work:
// the status, deleting the web copy, the notices, dropping a pending
// activation, and saving the recovery kit.
#include <string>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/args/values.hpp"
#include "kavro/app/web_access/web_access.hpp"
#include "kavro/app/web_sync/sync_run.hpp"
#include "shell/call.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/logging.hpp"
#include "shell/results/service_results.hpp"

namespace kavro::shell::commands {

namespace {

Outcome status_outcome(const std::expected<app::WebAccessStatus, app::AppError>& r) {
  if (!r) return Outcome::error(r.error());
  return Outcome::value(results::web_access_status_json(*r));
}

void web_access_delete(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string confirm) { return app::delete_web_copy(ctx, confirm); },
      [](const app::WebAccessStatus& s) { return results::web_access_status_json(s); });
}

// A key change a crash cut short is settled with the service first, so the
// status, publishing and activating tell one story (only then does the
// status reach the service).
void web_access_status(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](app::AppContext& ctx) {
        auto settled = app::web_sync::settle_interrupted_key_change(ctx, *app::web_sync::account_sync_service(ctx));
        if (!settled) {
          logger("kavro::commands::web_access")->warn("interrupted key change not settled: {}", settled.error().message());
        }
        return app::web_access_view(ctx);
      },
      [](const app::WebAccessStatus& s) { return results::web_access_status_json(s); });
}

Outcome web_access_activate_abort(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  return status_outcome(app::abort_web_activation(*ctx));
}

Outcome web_access_dismiss_deleted(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  return status_outcome(app::dismiss_web_deleted_notice(*ctx));
}

Outcome web_access_save_recovery_kit(Call& call) {
  KAVRO_TRY_ARG(auto path, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  if (auto saved = app::save_recovery_kit(*ctx, path); !saved) return Outcome::error(saved.error());
  return Outcome::null();
}

}  // namespace

KAVRO_SHELL_ASYNC(web_access_delete, web_access_delete);
KAVRO_SHELL_ASYNC(web_access_status, web_access_status);
KAVRO_SHELL_SYNC(web_access_activate_abort, web_access_activate_abort);
KAVRO_SHELL_SYNC(web_access_dismiss_deleted, web_access_dismiss_deleted);
KAVRO_SHELL_SYNC(web_access_save_recovery_kit, web_access_save_recovery_kit);

}  // namespace kavro::shell::commands
