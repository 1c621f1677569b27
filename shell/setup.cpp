/*
 * Opens the application context at start, starts the background work on it and gives later calls
 * their way to it. setup_app joins opening and starting in one closure and keeps it in a
 * ContextRetry when the failure may pass; require_app_context runs it again on a later call.
 * Callers hold AppState as const, so a context opened late lives in the retry, under its mutex.
 * The installer clean-up is independent of all this and has a detached thread.
 */
#include "shell/setup.hpp"

#include <thread>

#include <spdlog/spdlog.h>

#include "kavro/core/json/print.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/host.hpp"
#include "shell/logging.hpp"

namespace kavro::shell {

namespace {

constexpr auto kRetryPause = std::chrono::seconds(1);

// Failures of the credential store or of the user key: outside the data
// folder, they may pass while the program runs (another program finishing
// the key file, the secret service coming up). Any other failure stays.
bool worth_retrying(const app::AppError& error) { return error.code() == app::code::kSecurity; }

}  // namespace

// A due try runs inside the call with the mutex held, so the call can block; others arriving
// meanwhile wait and then share the outcome instead of opening a second context.
std::expected<std::shared_ptr<app::AppContext>, app::AppError> require_app_context(const AppState& state) {
  if (state.context) return state.context;
  if (state.retry) {
    ContextRetry& retry = *state.retry;
    std::lock_guard lock(retry.mutex);
    if (retry.context) return retry.context;
    const auto now = std::chrono::steady_clock::now();
    // last_try begins at the retry's construction, so calls in the first second after a failed
    // start get the start-up error without a new try.
    if (retry.open && now - retry.last_try >= kRetryPause) {
      retry.last_try = now;
      auto opened = retry.open();
      if (opened) {
        logger("kavro")->info("application context opened on a later try");
        retry.context = *opened;
        retry.error.reset();
        // Without the closure no later call can run the starters a second time.
        retry.open = nullptr;
        return retry.context;
      }
      retry.error = opened.error();
      // A later try can fail for a lasting reason; its error then stays the answer and nothing is
      // tried again.
      if (!worth_retrying(opened.error())) retry.open = nullptr;
    }
    if (retry.error) return std::unexpected(*retry.error);
  }
  if (!state.startup_error) return std::unexpected(app::AppError::internal("applicazione non inizializzata"));
  return std::unexpected(*state.startup_error);
}

// Never opens anything itself, but waits for a try in progress, which holds the same mutex.
std::shared_ptr<app::AppContext> opened_app_context(const AppState& state) {
  if (state.context || !state.retry) return state.context;
  std::lock_guard lock(state.retry->mutex);
  return state.retry->context;
}

std::expected<void, std::string> ShellEventEmitter::emit(std::string_view name, const core::json::Value& payload) {
  if (host_ == nullptr) return {};
  host_->emit(name, core::json::to_text(payload));
  return {};
}

namespace {
std::expected<std::shared_ptr<app::AppContext>, app::AppError> open_default(app::OpenOptions options) {
  auto secrets = security::open_secrets({.data_dir = options.data_dir, .user_key_file = {}, .first_choice = {}});
  if (!secrets) return std::unexpected(app::AppError::from_security(secrets.error()));
  options.credentials = std::move(secrets->credentials);
  options.key_protector = std::move(secrets->key_protector);
  return app::open_app_context(std::move(options));
}
}  // namespace

AppState setup_app(SetupOptions options) {
  auto emitter = std::make_shared<ShellEventEmitter>(options.host);
  app::OpenOptions open;
  open.data_dir = options.data_dir;
  open.emitter = emitter;
  open.runtime = options.runtime;
  auto opener = options.open_context ? options.open_context : OpenContextFn(open_default);
  // Holds its own copy of the starters, because the retry may call it long after the options are
  // gone.
  const auto start = [starters = options.starters](const std::shared_ptr<app::AppContext>& ctx) {
    if (starters.watch_mt_exports) starters.watch_mt_exports(ctx);
    if (starters.run_scheduler) starters.run_scheduler(ctx);
    if (starters.startup_rebuild_job) starters.startup_rebuild_job(ctx);
  };
  // The opener takes its options by value, so open is still whole for the retry closure to copy.
  auto opened = opener(open);
  AppState state;
  if (opened) {
    start(*opened);
    state.context = *opened;
  } else {
    logger("kavro")->error("startup failed: {}", opened.error().message());
    state.startup_error = opened.error();
    if (worth_retrying(opened.error())) {
      state.retry = std::make_shared<ContextRetry>(
          [opener, open, start]() -> std::expected<std::shared_ptr<app::AppContext>, app::AppError> {
            auto again = opener(open);
            if (!again) return again;
            start(*again);
            return again;
          });
    }
  }
  start_installer_cleanup(options.version, options.starters.clean_update_installers);
  return state;
}

void start_installer_cleanup(std::string_view version_text,
                             const std::function<void(const core::SemVer&)>& clean_update_installers) {
  auto version = core::parse_semver(version_text);
  if (!version || !clean_update_installers) return;
  try {
    // Version and function are copied in, since the detached thread may outlive the caller's. An
    // exception leaving the thread's function would end the process, hence the handler inside.
    std::thread([v = *version, clean_update_installers] {
      try {
        clean_update_installers(v);
      } catch (const std::exception& e) {
        report_panic(e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Start-up goes on without the clean-up; old installers stay for a run.
    logger("kavro")->warn("installer clean-up not started: {}", e.what());
  }
}

bool is_stale_installer(std::string_view name, const core::SemVer& current, std::optional<std::chrono::nanoseconds> age) {
  constexpr std::string_view kPrefix = "Kavro-";
  constexpr std::string_view kMarker = "-updater-";
  if (!name.starts_with(kPrefix)) return false;
  std::string_view rest = name.substr(kPrefix.size());
  // The version ends at the first marker, so a pre-release part belongs to it:
  // Kavro-1.4.0-beta-updater-a1 gives 1.4.0-beta.
  std::size_t at = rest.find(kMarker);
  if (at == std::string_view::npos) return false;
  auto version = core::parse_semver(rest.substr(0, at));
  if (!version) return false;
  if (*version <= current) return true;
  // A newer version of unknown age is kept, as is one of exactly 86,400 seconds.
  if (!age) return false;
  return *age > std::chrono::seconds(86'400);
}

}  // namespace kavro::shell
