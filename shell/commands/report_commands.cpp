// report_data and report_job_data: the report document for the report
// preview, and for the hidden print page of a PDF export (by its print
// job). Both build the report on the blocking pool with the trade list cut
// to 2000 rows; the print job keeps only the request, and its report's title
// once the page has fetched the report.
#include <optional>
#include <string>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/app/reports/export_files.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/engine/downsample.hpp"
#include "kavro/reports/report_text.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/export_log.hpp"
#include "shell/print/print_export.hpp"
#include "shell/logging.hpp"
#include "shell/results/report_results.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

constexpr std::string_view kLogTarget = "kavro::commands::reports";

// The preview and the print page draw the curves and print no table of
// them: they get them reduced as the Overview's are (first, last and each
// bucket's extremes, by what the chart draws), so a history of any size
// fits one answer. File exports keep every point.
reports::ReportData drawn_report(reports::ReportData report) {
  if (report.curve) {
    engine::reduce_equity_curve(report.curve->cumulative);
    auto& dd = report.curve->drawdown;
    if (dd.size() > engine::kCurvePoints) {
      const auto keep = engine::min_max_indices(dd.size(), engine::kCurvePoints, [&](std::size_t a, std::size_t b) {
        return -dd[a].drawdown.abs() < -dd[b].drawdown.abs();
      });
      dd = engine::take_points(std::move(dd), keep);
    }
  }
  return report;
}

void report_data(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_report_spec)}, no_checks,
      [](AppContext& ctx, core::ReportSpec spec) -> std::expected<reports::ReportData, app::AppError> {
        auto report = app::build_report_data(ctx, spec, reports::kPreviewTradeLimit);
        if (!report) return report;
        return drawn_report(std::move(*report));
      },
      [](const reports::ReportData& r) { return results::report_data_json(r); });
}

void report_job_data(Call& call) {
  PrintJobs* jobs = &call.print_jobs();  // lives as long as the program
  run_async_command(
      call, std::tuple{arg(0, args::read_u64)},
      // The job is looked up after the context: a closed context answers first.
      [jobs](std::tuple<std::uint64_t>&& v) -> std::expected<std::tuple<std::uint64_t, core::ReportSpec>, app::AppError> {
        const auto job = std::get<0>(v);
        std::optional<core::ReportSpec> spec;
        {
          std::lock_guard lock(jobs->mutex);
          if (auto it = jobs->jobs.find(job); it != jobs->jobs.end()) spec = it->second.spec;
        }
        if (!spec) return std::unexpected(app::AppError::from_coded(app::code::kNotFound, "lavoro di stampa non trovato"));
        logger(kLogTarget)->info("print page requested the report data job={}", job);
        return std::tuple{job, std::move(*spec)};
      },
      [jobs](AppContext& ctx, std::uint64_t job,
             core::ReportSpec spec) -> std::expected<reports::ReportData, app::AppError> {
        auto report = app::build_report_data(ctx, spec, reports::kPreviewTradeLimit);
        if (!report) return report;
        // A job that has meanwhile ended keeps nothing.
        {
          std::lock_guard lock(jobs->mutex);
          if (auto it = jobs->jobs.find(job); it != jobs->jobs.end()) it->second.title = report->meta.title;
        }
        return drawn_report(std::move(*report));
      },
      [](const reports::ReportData& r) { return results::report_data_json(r); });
}

// The file exports: the body on the blocking pool, then the file joins this
// run's export log.
template <class Body>
auto logged_export(ExportLog* log, Body body) {
  return [log, body](AppContext& ctx, auto... values) -> std::expected<reports::ExportResult, app::AppError> {
    auto result = body(ctx, std::move(values)...);
    // A big file's report, tables and bytes are gone now: the heap the
    // program keeps for its own work does not hold on to them.
    core::release_free_heap();
    if (result) record_export(*log, *result);
    return result;
  };
}

const auto export_writer = [](const reports::ExportResult& r) { return results::export_result_json(r); };

void export_trades_csv(Call& call) {
  run_async_command(call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_text),
                                     opt(2, args::read_csv_options)},
                    no_checks,
                    logged_export(&call.export_log(),
                                  [](AppContext& ctx, core::ViewContext view, std::string path,
                                     std::optional<core::CsvOptions> csv) {
                                    return app::export_trades_file(ctx, view, core::ExportFormat::Csv,
                                                                   csv.value_or(core::CsvOptions{}), path);
                                  }),
                    export_writer);
}

void export_trades_xlsx(Call& call) {
  run_async_command(call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_text)}, no_checks,
                    logged_export(&call.export_log(),
                                  [](AppContext& ctx, core::ViewContext view, std::string path) {
                                    return app::export_trades_file(ctx, view, core::ExportFormat::Xlsx,
                                                                   core::CsvOptions{}, path);
                                  }),
                    export_writer);
}

void export_report(Call& call) {
  auto format = call.arg(1, args::read_enum<core::ExportFormat>);
  if (format && *format == core::ExportFormat::Pdf) {
    export_report_pdf(call);
    return;
  }
  run_async_command(call, std::tuple{arg(0, args::read_report_spec), arg(1, args::read_enum<core::ExportFormat>),
                                     arg(2, args::read_text), opt(3, args::read_csv_options)},
                    no_checks,
                    logged_export(&call.export_log(),
                                  [](AppContext& ctx, core::ReportSpec spec, core::ExportFormat fmt, std::string path,
                                     std::optional<core::CsvOptions> csv) {
                                    return app::export_report_file(ctx, spec, fmt, csv.value_or(core::CsvOptions{}),
                                                                   path);
                                  }),
                    export_writer);
}

}  // namespace

KAVRO_SHELL_ASYNC(export_trades_csv, export_trades_csv);
KAVRO_SHELL_ASYNC(export_trades_xlsx, export_trades_xlsx);
KAVRO_SHELL_ASYNC(export_report, export_report);
KAVRO_SHELL_ASYNC(report_data, report_data);
KAVRO_SHELL_ASYNC(report_job_data, report_job_data);

}  // namespace kavro::shell::commands
