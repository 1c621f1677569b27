// fx_update and rebuild_all. Both updates block on the network, so the
// whole of fx_update is one job on the blocking pool, the two downloads
// one after the other on it, then the rebuild; no worker ever waits for a
// download or a rebuild.
#include "shell/commands/fx_commands.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/net/policies.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/import_results.hpp"

namespace kavro::shell::commands {

app::FxUpdateEnv fx_update_env() {
  app::FxUpdateEnv env = app::fx_update_env_default();
#if KAVRO_TEST_HOOKS
  if (const char* url = std::getenv("KAVRO_TEST_ECB_URL"); url != nullptr && *url != '\0') {
    app::fx_update_env_ecb_at(env, url);
  }
  if (const char* url = std::getenv("KAVRO_TEST_MARKET_URL"); url != nullptr && *url != '\0') {
    app::fx_update_env_candles_at(env, url);
  }
#endif
  return env;
}

FxUpdateSteps fx_update_steps(app::FxUpdateEnv env) {
  auto shared = std::make_shared<const app::FxUpdateEnv>(std::move(env));
  return FxUpdateSteps{
      [shared](app::AppContext& ctx) { return app::update_ecb_rates(ctx, *shared); },
      [shared](app::AppContext& ctx) { return app::update_crypto_closes(ctx, *shared); },
  };
}

std::expected<std::vector<app::FxUpdateResult>, app::AppError> run_fx_update(app::AppContext& ctx,
                                                                            const FxUpdateSteps& steps) {
  auto ecb = steps.ecb(ctx);
  if (!ecb) return std::unexpected(std::move(ecb.error()));
  auto crypto = steps.crypto(ctx);
  if (!crypto) return std::unexpected(std::move(crypto.error()));
  // The updates rebuilt the accounts whose left-out costs the rates now
  // reach; here the others holding the assets that got closes.
  if (!crypto->assets_updated.empty()) {
    const std::vector<std::string> assets = crypto->assets_updated;
    auto rebuilt = app::rebuild_accounts_with_currencies(ctx, assets, crypto->rebuilt_accounts);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  }
  std::vector<app::FxUpdateResult> out;
  out.push_back(std::move(*ecb));
  out.push_back(std::move(*crypto));
  return out;
}

namespace {

void fx_update(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](app::AppContext& ctx) { return run_fx_update(ctx, fx_update_steps(fx_update_env())); },
      [](const std::vector<app::FxUpdateResult>& r) { return results::fx_update_json(r); });
}

void rebuild_all(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks, [](app::AppContext& ctx) { return app::rebuild_all_accounts(ctx); },
      [](std::uint64_t n) { return std::to_string(n); });
}

KAVRO_SHELL_ASYNC(fx_update, fx_update);
KAVRO_SHELL_ASYNC(rebuild_all, rebuild_all);

}  // namespace
}  // namespace kavro::shell::commands
