// Background work without a click: the scheduler (FX rates, scheduled
// syncs), the MetaTrader export watcher, the start-up rebuild and the
// clean-up of folders left by earlier updates.
//
// Each loop is a plain tick function over injected services and clocks,
// driven by run_ticks on a thread of its own. run_ticks waits on absolute
// deadlines (first = start + delay, then + k·period), so a tick that ran
// long is followed at once by the ticks that fell due meanwhile, one at a
// time, until the grid is reached again; nothing drifts and nothing is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/fx/fx_update.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/semver.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"

namespace spdlog {
class logger;
}

namespace kavro::app {
class AppContext;
}

namespace kavro::shell::background {

using Monotonic = std::chrono::steady_clock;

// ---- the driver ----------------------------------------------------------------

struct TickClock {
  std::function<Monotonic::time_point()> now;
  // Waits until the deadline or a stop request; false when stopped.
  std::function<bool(std::stop_token, Monotonic::time_point)> sleep_until;
};
[[nodiscard]] TickClock real_tick_clock();

// Runs tick at start + delay + k·period for k = 0, 1, … until stopped.
void run_ticks(std::stop_token stop, const TickClock& clock, std::chrono::nanoseconds delay,
               std::chrono::nanoseconds period, const std::function<void()>& tick);

// ---- scheduler -----------------------------------------------------------------------

inline constexpr std::chrono::seconds kSchedulerDelay{20};
inline constexpr std::chrono::seconds kSchedulerPeriod{60};
inline constexpr std::chrono::seconds kFxInterval{43'200};

struct SchedulerServices {
  std::function<bool(std::int64_t now_ms)> device_token_refresh_due;
  std::function<std::expected<void, app::AppError>()> refresh_device_token;
  std::function<void()> start_web_copy_job;
  std::function<core::AppSettings()> settings;
  std::function<std::expected<app::FxUpdateResult, app::AppError>()> update_ecb_rates;
  std::function<std::expected<app::FxUpdateResult, app::AppError>()> update_crypto_closes;
  // The accounts holding the assets that got closes, but those the update rebuilt.
  std::function<void(const app::FxUpdateResult&)> rebuild_accounts_with_currencies;
  std::function<std::expected<std::vector<db::Account>, std::string>()> read_active_accounts;
  std::function<bool(const core::Uuid&)> is_sync_running;
  std::function<std::expected<void, app::AppError>(const core::Uuid&)> start_scheduled_sync;
  std::function<std::int64_t()> now_ms;  // wall clock, UTC milliseconds
  std::function<Monotonic::time_point()> monotonic;
  std::shared_ptr<spdlog::logger> log;   // kavro::commands::scheduler
};

struct SchedulerState {
  std::optional<Monotonic::time_point> last_fx_run;
};

// Whether step D starts a sync of the account now.
[[nodiscard]] bool scheduled_sync_due(const db::Account& account, std::int64_t now_ms, std::uint32_t auto_sync_minutes);
// Steps A to D of one tick.
void scheduler_tick(const SchedulerServices& s, SchedulerState& state);
[[nodiscard]] SchedulerServices scheduler_services(const std::shared_ptr<app::AppContext>& ctx);

// ---- export watcher ------------------------------------------------------------------------

inline constexpr std::chrono::seconds kWatcherPeriod{15};

struct WatcherServices {
  // (account, export time) of every active bridge account whose export can
  // be read; an error drops the tick.
  std::function<std::expected<std::vector<std::pair<core::Uuid, std::int64_t>>, std::string>()> scan;
  std::function<bool(const core::Uuid&)> is_sync_running;
  std::function<std::expected<void, app::AppError>(const core::Uuid&)> start_bridge_sync;
  std::shared_ptr<spdlog::logger> log;
};

using SeenExportTimes = std::map<core::Uuid, std::int64_t>;
void watcher_tick(const WatcherServices& s, SeenExportTimes& seen);

// Where an account's account.json lies, for MetaTrader bridge accounts;
// set by the bridge code, none until then.
using BridgeJsonPathFn = std::function<std::optional<std::filesystem::path>(const db::Account&)>;
void set_bridge_account_json_path(BridgeJsonPathFn fn);
[[nodiscard]] WatcherServices watcher_services(const std::shared_ptr<app::AppContext>& ctx);

// ---- shutdown -------------------------------------------------------------------------------

// Asks every loop and job started at start-up to stop and waits up to
// `grace` for them. False when one is still busy (a long update or
// rebuild): the caller then ends the process without running the static
// destructors those threads may still be using.
[[nodiscard]] bool stop_background_work(std::chrono::milliseconds grace);

// ---- one-shot jobs -----------------------------------------------------------------------------

// Rebuilds every account once when the stored reconstruction revision is old.
void startup_rebuild_job(const std::function<std::expected<std::optional<std::uint64_t>, app::AppError>()>& rebuild,
                         const std::shared_ptr<spdlog::logger>& log);

// Removes installer folders of earlier updates from `tmp`: only directories
// (never a link) owned by this user, removed without following links met
// inside. Returns how many were removed.
std::size_t clean_update_installers_in(const std::filesystem::path& tmp, const core::SemVer& running,
                                       std::chrono::system_clock::time_point now);
// The same in $TMPDIR (else the system's temporary folder), with the log line.
void clean_update_installers(const core::SemVer& running);

}  // namespace kavro::shell::background
