// Report and trade-list files written to a path the user chose: the checks
// of the destination, the all-or-nothing save, the audit line, and the
// blocking bodies of the CSV and XLSX exports.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/reports/export_writers.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::app {

// "csv", "pdf", "xlsx".
[[nodiscard]] std::string_view export_extension(core::ExportFormat format);

// An absolute path ("/..." only; "\" is a file-name character) whose last
// component carries the format's extension (appended when missing), that is
// not a folder and whose parent folder exists. Nothing is created.
[[nodiscard]] std::expected<std::filesystem::path, AppError> validate_export_destination(std::string_view path_text,
                                                                                        core::ExportFormat format);

// The failure points the tests force.
struct SaveFaults {
  std::function<int(int fd, const char* data, std::size_t size)> write;  // returns -1 with errno set to fail
  std::function<int(const char* from, const char* to)> rename;
};

// Writes a unique private temporary file beside the target (never
// following a link, never reusing another export's), syncs it and renames
// it over the target: the target is either the whole new file or untouched.
// On failure only our temporary file is removed.
[[nodiscard]] std::expected<void, AppError> save_export_bytes(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              const SaveFaults* faults = nullptr);

// The result of a written file (its size read back) and its audit line
// "report esportato (CSV): {title}".
[[nodiscard]] std::expected<reports::ExportResult, AppError> record_export(AppContext& ctx,
                                                                           const std::filesystem::path& path,
                                                                           core::ExportFormat format,
                                                                           std::string_view title);

// internal "scrittura CSV non riuscita: …" / "scrittura XLSX non riuscita: …".
[[nodiscard]] AppError map_report_error(const reports::ExportError& error);

// The folder of the writers' own temporary files: <data>/tmp.
[[nodiscard]] std::filesystem::path export_tmp_dir(const AppContext& ctx);
// The same folder under a data folder.
[[nodiscard]] std::filesystem::path export_tmp_dir(const std::filesystem::path& data_dir);

// The blocking bodies of export_trades_csv / export_trades_xlsx and of
// export_report for CSV and XLSX.
[[nodiscard]] std::expected<reports::ExportResult, AppError> export_trades_file(AppContext& ctx,
                                                                                const core::ViewContext& view,
                                                                                core::ExportFormat format,
                                                                                const core::CsvOptions& csv,
                                                                                std::string_view path_text);
[[nodiscard]] std::expected<reports::ExportResult, AppError> export_report_file(AppContext& ctx,
                                                                                const core::ReportSpec& spec,
                                                                                core::ExportFormat format,
                                                                                const core::CsvOptions& csv,
                                                                                std::string_view path_text);

}  // namespace kavro::app
