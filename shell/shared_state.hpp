// State the shell registers before the first command, handed to command
// bodies as managed values: AppState (the context or its start-up error),
// ExportLog (files exported in this run) and PrintJobs (report print jobs).
// ExportLog and PrintJobs start empty; the export and print commands fill
// them, each under its own mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::shell {

struct AppState {
  std::shared_ptr<app::AppContext> context;
  std::optional<app::AppError> startup_error;
};

// A new handle to the context; else the stored start-up error; else
// internal "applicazione non inizializzata".
[[nodiscard]] std::expected<std::shared_ptr<app::AppContext>, app::AppError> require_app_context(const AppState& state);

// One file exported in this run.
using ExportResult = reports::ExportResult;

// The files exported in this run, oldest first, each path once.
struct ExportLog {
  std::mutex mutex;
  std::vector<ExportResult> entries;
};

// One report waiting for the print page: the request the page's report is
// built from (again at each ask), the one-shot signal its completion sends
// (none when no error), and the report's title once the page has fetched
// the report (the export names the file's report by it, "Report" without).
struct PrintJob {
  core::ReportSpec spec;
  std::function<void(std::optional<std::string> error)> signal;  // empty once used
  std::optional<std::string> title;
};

struct PrintJobs {
  std::mutex mutex;
  std::uint64_t next_job = 1;
  std::map<std::uint64_t, PrintJob> jobs;
};

}  // namespace kavro::shell
