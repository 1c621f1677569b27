// The risk report body: the view's trade figures, the exposure of the open
// positions of the view's accounts and, when asked, the risk of ruin.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/records/risk_report.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/engine/risk/exposure.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/risk/tail_concentration.hpp"

namespace kavro::app {

// Instrument id -> instrument, for every position's instrument; the first
// failed read ends it.
[[nodiscard]] db::DbResult<std::unordered_map<std::int64_t, core::Instrument>> load_instrument_map(
    AppContext& ctx, const std::vector<db::StoredOpenPosition>& positions);

[[nodiscard]] std::expected<RiskReport, AppError> build_risk_report(AppContext& ctx, const core::ViewContext& view,
                                                                    const std::optional<core::Decimal>& capital,
                                                                    const std::optional<core::RiskOfRuinOptions>& ruin,
                                                                    std::int64_t now_ms);

}  // namespace kavro::app
