// The setup step: opens the application context in the data folder, keeps
// the outcome in AppState and starts the background work.
//
// setup_app, on the main executor before the first command:
//   1. the credential store and key protector (open_secrets) and the
//      ShellEventEmitter;
//   2. open_app_context;
//   3. on success: watch_mt_exports, run_scheduler, startup_rebuild_job, in
//      this order, each with its own handle to the context (each starter
//      spawns its task and returns at once);
//   4. on failure: "startup failed: <message>" at error, target kavro;
//   5. AppState holds the context or the error; after a failure of the
//      credential store or the user key, later calls try 2 and 3 again
//      (require_app_context);
//   6. start_installer_cleanup with the program's version, either way.
// The starters are parameters so that the background issues supply them and
// tests can record their order.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/core/semver.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {

class ShellHost;

struct Starters {
  std::function<void(std::shared_ptr<app::AppContext>)> watch_mt_exports;
  std::function<void(std::shared_ptr<app::AppContext>)> run_scheduler;
  std::function<void(std::shared_ptr<app::AppContext>)> startup_rebuild_job;
  // Runs once on its own thread with the running version.
  std::function<void(const core::SemVer&)> clean_update_installers;
};

using OpenContextFn =
    std::function<std::expected<std::shared_ptr<app::AppContext>, app::AppError>(app::OpenOptions)>;

// The shell's EventEmitter: hands every event to the host, from any thread,
// without blocking; failures are dropped.
class ShellEventEmitter final : public app::EventEmitter {
 public:
  explicit ShellEventEmitter(ShellHost* host) : host_(host) {}
  std::expected<void, std::string> emit(std::string_view name, const core::json::Value& payload) override;

 private:
  ShellHost* host_;
};

struct SetupOptions {
  std::filesystem::path data_dir;
  ShellHost* host = nullptr;
  std::shared_ptr<app::Runtime> runtime;
  Starters starters;
  // open_secrets + open_app_context unless replaced (tests).
  OpenContextFn open_context;
  std::string_view version;
};

[[nodiscard]] AppState setup_app(SetupOptions options);

// Starts the clean-up thread when the version text is a semantic version.
// A thread that cannot start is logged at warn and start-up goes on.
void start_installer_cleanup(std::string_view version_text,
                             const std::function<void(const core::SemVer&)>& clean_update_installers);

// Whether a temporary-folder entry is an installer folder of an earlier
// (or abandoned newer) update: "Kavro-<semver>-updater-...", lower or equal
// to the running version, or newer and more than one day old.
[[nodiscard]] bool is_stale_installer(std::string_view name, const core::SemVer& current,
                                      std::optional<std::chrono::nanoseconds> age);

}  // namespace kavro::shell
