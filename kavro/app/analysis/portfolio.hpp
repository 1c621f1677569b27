// The portfolio body: the accounts of the view (demo-provider accounts only
// in demo mode) with their latest equity, ledger movements and open
// positions, evaluated as one book.
#pragma once

#include <cstdint>
#include <expected>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/engine/risk/portfolio.hpp"

namespace kavro::app {

// now_ms is the as-of time of the evaluation and the conversion day.
[[nodiscard]] std::expected<engine::PortfolioResult, AppError> build_portfolio_report(AppContext& ctx,
                                                                                     const core::ViewContext& view,
                                                                                     std::int64_t now_ms);

}  // namespace kavro::app
