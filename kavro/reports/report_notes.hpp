// The blocks of the report data that the report itself writes: the summary
// block, the fee section, and the methodology (criteria and the definitions
// of the metrics the sections show). Each text comes in the report's one
// language. Infallible and pure.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/catalogue.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/stats.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::reports {

using core::ReportLang;

[[nodiscard]] ReportSummary report_summary_block(const engine::StatsSummary& summary);

// The fee section over the trades that the statistics use (closed, with a
// close time and a known converted net): totals, by account (name, else the
// id), by symbol and by local month (of the close, or of the open with the
// open-time day basis); exact sums. A trade whose converted fee total is
// absent is counted in a note; its absent amounts count as zero. A closed
// trade without a converted net adds to no sum but marks its rows partial,
// or leaves their amounts unknown when no trade of the row remains.
[[nodiscard]] FeesSection build_fee_report(std::span<const engine::AnalysisTrade> trades,
                                           const core::TimeZone& zone, core::DayBasis day_basis,
                                           const std::unordered_map<core::Uuid, std::string>& account_names,
                                           ReportLang lang);
// total × 100 ÷ gross at 4 places (ties to even), trailing zeros removed;
// none unless gross is positive (a share of a loss is no cost share), or on
// overflow.
[[nodiscard]] std::optional<core::Decimal> pct_of_gross(const core::Decimal& total, const core::Decimal& gross);

// Eight criteria, and a ninth when the quality is not complete.
[[nodiscard]] std::vector<std::string> report_criteria(const ReportMeta& meta);

// The metric keys each section shows.
[[nodiscard]] std::span<const std::string_view> section_metric_keys(core::ReportSection section);
// The catalogue entries of the sections' metrics, in catalogue order, once each.
[[nodiscard]] std::vector<engine::MetricDef> report_metric_definitions(std::span<const core::ReportSection> sections);

}  // namespace kavro::reports
