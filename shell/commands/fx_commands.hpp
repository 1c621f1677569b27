// fx_update's order of steps, reachable by the checks with their own
// updates: the ECB rates, then the crypto closes, then a rebuild of the
// accounts that pay fees or settle in the assets that received closes.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/fx/fx_update.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::shell::commands {

struct FxUpdateSteps {
  std::function<std::expected<app::FxUpdateResult, app::AppError>(app::AppContext&)> ecb;
  std::function<std::expected<app::FxUpdateResult, app::AppError>(app::AppContext&)> crypto;
};

// What the updates reach the network through: the real services; in a
// test-hook build, the loopback servers KAVRO_TEST_ECB_URL and
// KAVRO_TEST_MARKET_URL name when set (the command and the scheduler alike).
[[nodiscard]] app::FxUpdateEnv fx_update_env();

// The production updates over `env`.
[[nodiscard]] FxUpdateSteps fx_update_steps(app::FxUpdateEnv env);

// [ECB report, crypto report]. A failing ECB update stops before the crypto
// one; a failing crypto update or rebuild fails the whole (rates already
// stored stay). No rebuild when the crypto report lists no asset.
[[nodiscard]] std::expected<std::vector<app::FxUpdateResult>, app::AppError> run_fx_update(
    app::AppContext& ctx, const FxUpdateSteps& steps);

}  // namespace kavro::shell::commands
