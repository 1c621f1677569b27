// The report data of a report request: the checks that need no database,
// then the analysis bodies the sections need (each only for its sections),
// assembled into one ReportData in the report's one language. Runs on a
// blocking thread; keeps no state.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/prop/prop_records.hpp"
#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/records/risk_report.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::app {

// The analysis bodies build_report_data calls; the tests wrap them to see
// which ran.
struct ReportBodies {
  std::function<std::expected<capital::DashboardFigures, AppError>(AppContext&, const core::ViewContext&,
                                                                   std::int64_t)>
      dashboard;
  std::function<std::expected<SharedViewDataset, AppError>(AppContext&, const core::ViewContext&)> dataset;
  std::function<db::DbResult<std::vector<db::AccountGroup>>(AppContext&)> groups;
  std::function<std::expected<RiskReport, AppError>(AppContext&, const core::ViewContext&, std::int64_t)> risk;
  // The risk figures' capital base alone: all a curve without the drawdown
  // section needs.
  std::function<std::expected<CapitalBase, AppError>(AppContext&, const core::ViewContext&, std::int64_t)>
      capital_base;
  std::function<std::expected<BreakdownsResult, AppError>(AppContext&, const core::ViewContext&,
                                                          std::span<const engine::Dimension>)>
      breakdowns;
  std::function<std::expected<std::vector<PropOverviewEntry>, AppError>(AppContext&)> prop;
};

[[nodiscard]] ReportBodies default_report_bodies();

// The report of `spec`, its trade list cut to `trade_limit` rows when given
// (the preview and the print page: 2000; file exports: none). Errors, in
// this order and before any database work: the reference currency
// (invalid_input "valuta di riferimento non valida"), the time zone, kind
// account without an account ("seleziona il conto del report"); then the
// bodies' errors unchanged, and not_found "conto non trovato o escluso dai
// filtri" for an account report whose account is not in the view.
[[nodiscard]] std::expected<reports::ReportData, AppError> build_report_data(
    AppContext& ctx, const core::ReportSpec& spec, std::optional<std::size_t> trade_limit);
[[nodiscard]] std::expected<reports::ReportData, AppError> build_report_data(
    AppContext& ctx, const core::ReportSpec& spec, std::optional<std::size_t> trade_limit,
    const ReportBodies& bodies);

// What build_report_data refuses before it reads any trade: its checks that
// need no database, and an account of the request that does not exist. A
// PDF export asks this before it starts a browser.
[[nodiscard]] std::expected<void, AppError> check_report_spec(AppContext& ctx, const core::ReportSpec& spec);

// The dataset's trades by open time, then id; the first `limit` when given;
// total counts them all. The rows a loaded dataset no longer holds are read
// again (a database error ends it).
[[nodiscard]] std::expected<reports::ReportTrades, AppError> order_report_trades(
    const capital::ViewDataset& dataset, std::optional<std::size_t> limit);

}  // namespace kavro::app
