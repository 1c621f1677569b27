// The report data as tables, in the report's one language. build_report_tables
// gives the ordered list the CSV and XLSX exports write: the header, then one
// or more tables per present section in a fixed order, then the notes and
// formulas; sheet names made valid and unique. The builders compute nothing
// new: they choose, label and format the values of the report data, and an
// absent value is an Empty cell (never a zero).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/reports/report_records.hpp"
#include "kavro/reports/table_model.hpp"

namespace kavro::reports {

// Every table of the report, in order. Never fails: at least the header and
// the notes-and-formulas tables.
[[nodiscard]] std::vector<ReportTable> build_report_tables(const ReportData& report);

// ---- overview tables
[[nodiscard]] ReportTable header_table(const TableContext& ctx, const ReportMeta& meta);
[[nodiscard]] ReportTable summary_table(const TableContext& ctx, const ReportSummary& summary);
[[nodiscard]] ReportTable capital_table(const TableContext& ctx, const ReportCapital& capital);
[[nodiscard]] ReportTable capital_by_account_table(const TableContext& ctx, const ReportCapital& capital);
[[nodiscard]] ReportTable curve_table(const TableContext& ctx, const ReportCurve& curve);

// ---- analysis tables
[[nodiscard]] ReportTable accounts_table(const TableContext& ctx, std::span<const ReportAccountRow> accounts);
[[nodiscard]] ReportTable breakdown_table(const TableContext& ctx, const ReportBreakdown& breakdown);
// The drawdown summary, then the episodes.
[[nodiscard]] std::vector<ReportTable> drawdown_tables(const TableContext& ctx, const ReportDrawdowns& drawdowns);
// The prop evaluation, then the rule checks.
[[nodiscard]] std::vector<ReportTable> prop_tables(const TableContext& ctx, std::span<const ReportPropEntry> prop);
[[nodiscard]] ReportTable notes_and_formulas_table(const TableContext& ctx, const ReportMethodology& methodology);

// ---- section tables
// The trade list; `report` gives the language, currency and time zone.
[[nodiscard]] ReportTable trade_list_table(const ReportData& report, std::span<const ReportTradeRow> trades);
[[nodiscard]] ReportTable fee_table(const TableContext& ctx, const FeeRow& totals, std::string name,
                                    std::string first_header, std::span<const FeeRow> rows);
[[nodiscard]] ReportRow fee_row_cells(const FeeRow& row);
// `name` is the granularity's label (also the sheet name).
[[nodiscard]] ReportTable period_table(const TableContext& ctx, engine::PeriodKind granularity,
                                       std::span<const ReportPeriodRow> rows, std::string name);
[[nodiscard]] std::vector<ReportColumn> statistics_columns(const TableContext& ctx, std::string first_header);
[[nodiscard]] ReportRow statistics_row(ReportLang lang, std::string label, const engine::BreakdownGroup& stats);

}  // namespace kavro::reports
