// Hands the pieces of one analysis to the program's blocking pool.
#pragma once

#include <functional>
#include <utility>

#include "kavro/app/context.hpp"
#include "kavro/engine/parallel.hpp"

namespace kavro::app {

// Empty when the context runs without a pool (tools, tests): the engine then
// uses threads of its own.
[[nodiscard]] inline engine::TaskSpawner blocking_pool_spawner(AppContext& ctx) {
  Runtime* rt = ctx.runtime();
  if (!rt) return {};
  return [rt](std::function<void()> task) { return rt->spawn(Runtime::Executor::Blocking, std::move(task)); };
}

}  // namespace kavro::app
