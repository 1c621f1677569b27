// Figures that scan every trade (an account's counts and first and last
// times, the filter options' symbols, the database counts) are read once per
// data version: every write that changes trades or executions announces it
// (notify_data_changed), as the view datasets rely on too. The version is
// read before the figure, so one read across a change is never served after
// it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kavro/app/context.hpp"
#include "kavro/core/cancel.hpp"

namespace kavro::app {

// compute() gives an expected-like value of T; its error is returned as it is.
template <class T, class Compute>
auto cached_figure(AppContext& ctx, std::string_view key, Compute compute)
    -> std::expected<std::shared_ptr<const T>, typename decltype(compute())::error_type> {
  const std::uint64_t version = ctx.data_version.load();
  {
    std::lock_guard lock(ctx.figure_cache_mutex);
    for (const auto& e : ctx.figure_cache) {
      if (e.version == version && e.view_key == key) return std::static_pointer_cast<const T>(e.dataset);
    }
  }
  auto made = compute();
  if (!made) return std::unexpected(std::move(made).error());
  auto shared = std::make_shared<const T>(std::move(*made));
  // Made for a caller that has gone, it may have stopped part way.
  if (core::should_abandon()) return shared;
  std::lock_guard lock(ctx.figure_cache_mutex);
  std::erase_if(ctx.figure_cache, [&](const ViewDatasetEntry& e) { return e.version != version || e.view_key == key; });
  ctx.figure_cache.push_back({std::string(key), version, shared});
  return shared;
}

}  // namespace kavro::app
