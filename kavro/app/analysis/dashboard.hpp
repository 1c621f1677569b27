// The dashboard, breakdowns and day-detail request bodies over the view
// dataset, and the accounts a view shows.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/capital/dashboard.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::app {

// One requested dimension and its groups.
struct DimensionBreakdown {
  engine::Dimension dimension = engine::Dimension::HourOfDay;
  std::vector<engine::BreakdownGroup> groups;
  // Closed trades of the view that no group holds, for want of a rate.
  std::uint32_t excluded_trades = 0;
  std::vector<engine::MissingRate> missing_rates;
};
using BreakdownsResult = std::vector<DimensionBreakdown>;

struct DayDetail {
  std::string date;  // as sent
  std::string currency;
  engine::StatsSummary metrics;
  std::vector<db::Trade> trades;
  std::vector<engine::AnalysisTrade> converted;
  std::vector<engine::BreakdownGroup> by_account;
  std::vector<engine::BreakdownGroup> by_symbol;
  std::vector<engine::BreakdownGroup> by_direction;
  std::vector<engine::EquityPoint> intraday;
};

// The dataset's accounts the view shows; a failed read of the groups counts
// as no groups.
[[nodiscard]] std::vector<db::Account> load_view_accounts(AppContext& ctx, const capital::ViewDataset& dataset);

[[nodiscard]] std::expected<capital::DashboardFigures, AppError> build_dashboard(AppContext& ctx,
                                                                                 const core::ViewContext& view,
                                                                                 std::int64_t now_ms);
[[nodiscard]] std::expected<BreakdownsResult, AppError> compute_breakdowns(AppContext& ctx,
                                                                           const core::ViewContext& view,
                                                                           std::span<const engine::Dimension> dims);
[[nodiscard]] std::expected<DayDetail, AppError> load_day_detail(AppContext& ctx, const core::ViewContext& view,
                                                                 std::string_view day);

// An error of the view computations, with its own code and message.
[[nodiscard]] inline AppError from_capital(const capital::CapitalError& e) {
  return AppError::from_coded(e.code, e.message);
}

}  // namespace kavro::app
