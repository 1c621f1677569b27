// The dashboard of a view: summary metrics, the capital block, the equity,
// daily, monthly and drawdown series, one row per account with its share of
// the result, the distribution of results, the win/loss split, holding
// times, the weekday-by-hour grid, missing rates and open trades.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/capital/accounts.hpp"
#include "kavro/capital/error.hpp"
#include "kavro/capital/view_dataset.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::capital {

struct DashboardAccountRow {
  core::Uuid account_id;
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  core::ProviderId provider = core::ProviderId::Manual;
  std::optional<std::string> color;
  std::uint32_t color_slot = 0;
  // The closed trades with a result in the reference currency; those left
  // out for want of one are counted beside them, so the rows add up to the
  // view's figures and, with the left out, to its closed trades.
  engine::BreakdownGroup stats;
  std::optional<core::Decimal> contribution_pct;
  std::uint32_t excluded_trades = 0;
};

struct DashboardFigures {
  std::string currency;
  engine::StatsSummary metrics;
  CapitalOverview capital;
  std::vector<engine::EquityPoint> cumulative;
  std::vector<engine::PeriodRow> daily;
  std::vector<engine::PeriodRow> monthly;
  std::vector<engine::DrawdownPoint> drawdown;
  std::vector<DashboardAccountRow> accounts;
  engine::Histogram distribution;
  engine::OutcomeTotals win_loss;
  std::vector<engine::DurationBucket> durations;
  std::vector<engine::WeekdayHourCell> heatmap;
  // The rates the view's closed trades left out lack (view_exclusions).
  std::vector<engine::MissingRate> missing_rates;
  std::uint32_t open_trades = 0;
};

// Errors: an unknown zone name ("invalid_input", the core text), an
// overflow of the account shares ("internal").
[[nodiscard]] std::expected<DashboardFigures, CapitalError> build_dashboard_capital(
    const ViewDataset& dataset, std::span<const db::Account> view_accounts, const CapitalInputs& inputs,
    const engine::FxConverter& fx, const core::Decimal& risk_free_rate, std::int64_t now_ms);

// The share of part in whole in percent at 2 places, half to even; absent
// when whole is 0 or on overflow.
[[nodiscard]] std::optional<core::Decimal> contribution_pct(const core::Decimal& part, const core::Decimal& whole);

// The view's zone, or the core's "invalid timezone '<name>'" as invalid_input.
[[nodiscard]] std::expected<core::TimeZone, CapitalError> view_zone(std::string_view name);

// Trades that are open or have no close time.
[[nodiscard]] std::uint32_t open_trade_count(std::span<const engine::AnalysisTrade> trades);

}  // namespace kavro::capital
