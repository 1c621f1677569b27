// The report and trade-list files as bytes: the CSV writer (one buffer, BOM,
// CR LF, quoting only where needed, spreadsheet formulas defused) and the
// XLSX workbook writer (one sheet per table). Saving the bytes is the
// caller's; nothing here touches the destination.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/time.hpp"
#include "kavro/reports/report_records.hpp"
#include "kavro/reports/table_model.hpp"

namespace kavro::reports {

// The failure of an export writer.
struct ExportError {
  enum class Kind : std::uint8_t { Xlsx, Csv };
  Kind kind = Kind::Csv;
  std::string message;
};

// The report's zone by its exact IANA name; UTC when the name is unknown.
[[nodiscard]] core::TimeZone report_time_zone(const ReportMeta& meta);

// ---- CSV
// Every table of the report, one block each after the title line.
[[nodiscard]] std::expected<std::string, ExportError> report_csv_bytes(const ReportData& report,
                                                                       const core::CsvOptions& options);
// Only the trade list: BOM, header, one record per trade.
[[nodiscard]] std::expected<std::string, ExportError> trades_csv_bytes(const ReportData& report,
                                                                       std::span<const ReportTradeRow> trades,
                                                                       const core::CsvOptions& options);
[[nodiscard]] std::expected<std::string, ExportError> write_report_csv(std::string_view title,
                                                                       std::span<const ReportTable> tables,
                                                                       const core::TimeZone& zone,
                                                                       const core::CsvOptions& options);
[[nodiscard]] std::expected<std::string, ExportError> write_table_csv(const ReportTable& table,
                                                                      const core::TimeZone& zone,
                                                                      const core::CsvOptions& options);
void append_csv_cell_text(std::string& out, const ReportCell& cell, const core::TimeZone& zone,
                          const core::CsvOptions& options);
[[nodiscard]] std::string csv_cell_text(const ReportCell& cell, const core::TimeZone& zone,
                                        const core::CsvOptions& options);
// An apostrophe in front of a text a spreadsheet would read as a formula.
[[nodiscard]] std::string csv_text_field(std::string_view text);

// ---- XLSX
// The workbook is written by the library to a private file under `tmp_dir`
// (created 0700 when missing), read back and removed on every path.
[[nodiscard]] std::expected<std::string, ExportError> report_xlsx_bytes(const ReportData& report,
                                                                        const std::filesystem::path& tmp_dir);
[[nodiscard]] std::expected<std::string, ExportError> write_report_xlsx(std::string_view title,
                                                                        std::string_view comment,
                                                                        std::span<const ReportTable> tables,
                                                                        const core::TimeZone& zone,
                                                                        const std::filesystem::path& tmp_dir);
// "{appName} {appVersion} — {periodLabel} — {currency}".
[[nodiscard]] std::string workbook_comment(const ReportMeta& meta);

// The number a Money or Number cell holds: the double nearest the decimal.
[[nodiscard]] double xlsx_number(const core::Decimal& d);
// A Percent cell's decimal (percent units) as the fraction the cell holds.
[[nodiscard]] core::Decimal hundredth(const core::Decimal& percent);
// The text the XLSX library writes for a number ("%.16G"), locale-free.
[[nodiscard]] std::string xlsx_number_text(double value);
// The double for `d` when the library's text of it reads back to exactly
// `d`; none when it would be rounded (the cell then holds the digits).
[[nodiscard]] std::optional<double> exact_xlsx_number(const core::Decimal& d);

}  // namespace kavro::reports
