// The body of the insights request: the view's dataset, its two lookup
// tables and zone, handed to the insights generator. Blocking (it loads
// data): run it on a blocking thread.
#pragma once

#include <expected>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::app {

// The generator's cards in its order; a view without trades gives the one
// small-sample card. A zone outside the table is invalid_input with
// "invalid timezone '<name>'"; a dataset that cannot be loaded gives the
// loader's error.
[[nodiscard]] std::expected<std::vector<intel::Insight>, AppError> compute_insights_for_view(
    AppContext& ctx, const core::ViewContext& view);

}  // namespace kavro::app
