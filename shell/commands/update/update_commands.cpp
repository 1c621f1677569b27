// update_check and update_install. Both build a fresh updater per call with
// a 30 s time-out; the feed request and the download block, so they run on
// the blocking pool. The check stores and emits nothing; the installation
// refuses while a sync runs or another installation runs, installs only the
// version the user confirmed, and reports each received block.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/call.hpp"
#include "shell/commands/update/updater.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"
#include "shell/logging.hpp"

namespace kavro::shell::commands {
namespace {

using update::Updater;
constexpr std::chrono::seconds kTimeout{30};

// One flag for the whole process. update_install sets it before queueing its job, and the job's
// FlagReset clears it.
std::atomic<bool> g_update_in_progress{false};

// Without an offer the text is {"currentVersion":"1.4.0","available":null}. With one, "available"
// is an object whose "date" and "notes" may be null. Strings go through write_string, so quotes
// and line breaks in the notes cannot break the JSON.
std::string check_result_json(const std::string& current, const std::optional<update::OfferedRelease>& offered) {
  std::string out = "{\"currentVersion\":";
  core::json::write_string(out, current);
  out += ",\"available\":";
  if (!offered) {
    out += "null}";
    return out;
  }
  out += "{\"version\":";
  core::json::write_string(out, offered->version);
  out += ",\"date\":";
  if (offered->pub_date) {
    core::json::write_string(out, *offered->pub_date);
  } else {
    out += "null";
  }
  out += ",\"notes\":";
  // Notes that are empty or hold only white space, such as "\n ", are reported as null, which
  // spares the interface an empty notes box.
  const bool blank = offered->notes.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  if (blank) {
    out += "null";
  } else {
    core::json::write_string(out, offered->notes);
  }
  out += "}}";
  return out;
}

void update_check(Call& call) {
  std::move(call).blocking([]() -> Outcome {
    const auto settings = update::configured_update_settings();
    auto updater = Updater::build(settings, kTimeout);
    // A failed build leaves no updater to ask for its host, hence the blank host name; build's
    // errors are of the kind Other, whose message does not use it.
    if (!updater) return Outcome::error(update::updater_error_text(updater.error(), ""));
    auto offered = updater->check();
    if (!offered) return Outcome::error(update::updater_error_text(offered.error(), updater->service_host()));
    return Outcome::value(check_result_json(settings.current_version, *offered));
  });
}

bool any_sync_running(app::AppContext& ctx) {
  // The set is read under its own mutex, which is released on return: the answer describes that
  // moment.
  std::lock_guard lock(ctx.running_syncs_mutex);
  return !ctx.running_syncs.empty();
}

// Clears the installation flag whatever the outcome.
struct FlagReset {
  // The release store pairs with the acquiring exchange in update_install, so the next
  // installation sees all that this one did before ending.
  ~FlagReset() { g_update_in_progress.store(false, std::memory_order_release); }
};

// Refusals that need no network come first, on the calling thread; the rest runs as one blocking
// job: build, check, compare the version, download, verify, install, exit.
void update_install(Call& call) {
  auto version = call.arg(0, args::read_text);
  if (!version) {
    call.refuse(version.error().to_json());
    return;
  }
  // Without a context (start-up failed) there are no syncs to wait for.
  if (auto ctx = call.context(); ctx && any_sync_running(**ctx)) {
    call.refuse(app::AppError(
        "busy", "sincronizzazione in corso: attendi che finisca (o interrompila) e riprova"));
    return;
  }
  // Test and set in one step: of two simultaneous calls only one reads false and goes on. It comes
  // after the other refusals because only the job clears the flag; a refusal placed below it would
  // leave the flag set.
  if (g_update_in_progress.exchange(true, std::memory_order_acq_rel)) {
    call.refuse(app::AppError("busy", "aggiornamento già in corso"));
    return;
  }
  // Taken before the call is moved from, since the job needs the host for progress events and for
  // the exit.
  ShellHost* host = &call.host();
  std::move(call).blocking([confirmed = std::move(*version), host]() -> Outcome {
    // Declared first in the job, so each return below clears the flag.
    FlagReset reset;
    const auto settings = update::configured_update_settings();
    auto updater = Updater::build(settings, kTimeout);
    if (!updater) return Outcome::error(update::updater_error_text(updater.error(), ""));
    const std::string& service = updater->service_host();
    // The feed is asked again instead of relying on the earlier update_check. If the user
    // confirmed 1.5.0 and the feed now offers 1.6.0, the comparison below stops before the
    // download.
    auto offered = updater->check();
    if (!offered) return Outcome::error(update::updater_error_text(offered.error(), service));
    if (!*offered) return Outcome::error(app::AppError("update", "nessun aggiornamento disponibile"));
    const auto& release = **offered;
    if (release.version != confirmed) {
      return Outcome::error(app::AppError(
          "update", "nel frattempo è uscita la versione " + release.version + ": verifica di nuovo gli aggiornamenti"));
    }
    auto log = logger("kavro::commands::update");
    log->info("installing update from={} to={}", log_quote(settings.current_version), log_quote(release.version));
    // Sent for each block with the running total, for example {"downloaded":65536,"total":null}
    // when the reply announces no usable length.
    auto package = updater->download(release, [host](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      std::string payload = "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":";
      payload += total ? std::to_string(*total) : "null";
      payload += "}";
      host->emit("kavro://update-progress", std::move(payload));
    });
    if (!package) return Outcome::error(update::updater_error_text(package.error(), service));
    // The package is still only in memory here. Verification has to precede install_package, which
    // writes the bytes to disk and starts them.
    if (auto ok = updater->verify(release, *package); !ok) {
      return Outcome::error(update::updater_error_text(ok.error(), service));
    }
    log->info("update downloaded, signature verified");
    const auto strategy = update::install_strategy(settings.bundle_type);
    if (auto ok = update::install_package(strategy, release, std::move(*package)); !ok) {
      return Outcome::error(update::updater_error_text(ok.error(), service));
    }
    // The new copy runs: this one ends.
    host->exit(0);
    return Outcome::null();
  });
}

}  // namespace

KAVRO_SHELL_ASYNC(update_check, update_check);
KAVRO_SHELL_ASYNC(update_install, update_install);

}  // namespace kavro::shell::commands
