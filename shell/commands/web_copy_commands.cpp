// The web-access commands that publish: the take-over (this PC becomes the
// one that publishes) and publish-now. Each runs as the frame's blocking job
// and holds the publish lock while it works.
#include <expected>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/app/web_sync/sync_run.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/service_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

void web_access_take_over(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](AppContext& ctx) {
        auto service = app::web_sync::account_sync_service(ctx);
        return app::web_sync::take_over_publishing(ctx, *service);
      },
      [](const app::WebAccessStatus& v) { return results::web_access_status_json(v); });
}

void web_access_publish_now(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](AppContext& ctx) {
        auto service = app::web_sync::account_sync_service(ctx);
        return app::web_sync::publish_web_copy_now(ctx, *service);
      },
      [](const app::PublishResult& v) { return results::publish_result_json(v); });
}

}  // namespace

KAVRO_SHELL_ASYNC(web_access_take_over, web_access_take_over);
KAVRO_SHELL_ASYNC(web_access_publish_now, web_access_publish_now);

}  // namespace kavro::shell::commands
