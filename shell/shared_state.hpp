// State the shell registers before the first command, handed to command
// bodies as managed values: AppState (the context or its start-up error),
// ExportLog (files exported in this run) and PrintJobs (report print jobs).
// ExportLog and PrintJobs start empty; the export and print commands fill
// them, each under its own mutex.
#pragma once

#include <chrono>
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

// A start that failed for a reason outside the data folder that can pass
// (the user key or the credential store not readable yet): later calls try
// to open the context again, at most once a second, one at a time.
struct ContextRetry {
  using Open = std::function<std::expected<std::shared_ptr<app::AppContext>, app::AppError>()>;
  explicit ContextRetry(Open o) : open(std::move(o)) {}
  std::mutex mutex;
  Open open;  // opens the context and starts its background work
  std::shared_ptr<app::AppContext> context;
  std::optional<app::AppError> error;
  std::chrono::steady_clock::time_point last_try = std::chrono::steady_clock::now();
};

struct AppState {
  std::shared_ptr<app::AppContext> context;
  std::optional<app::AppError> startup_error;
  std::shared_ptr<ContextRetry> retry;  // set only after such a failure
};

// A new handle to the context (the one a later try opened included); else
// the start-up error, or the latest try's; else internal "applicazione non
// inizializzata".
[[nodiscard]] std::expected<std::shared_ptr<app::AppContext>, app::AppError> require_app_context(const AppState& state);
// The context opened, at start or on a later try; null when none is.
[[nodiscard]] std::shared_ptr<app::AppContext> opened_app_context(const AppState& state);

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
