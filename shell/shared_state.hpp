// State the shell registers before the first command, handed to command
// bodies as managed values: AppState (the context or its start-up error),
// ExportLog (files exported in this run) and PrintJobs (report print jobs).
// ExportLog and PrintJobs start empty; the export and print commands fill
// them, each under its own mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"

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

struct ExportLog {
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
};

struct PrintJobs {
  std::mutex mutex;
  std::uint64_t next_job = 1;
  // Job number -> whatever the print path keeps for it.
  std::map<std::uint64_t, std::shared_ptr<void>> jobs;
};

}  // namespace kavro::shell
