// The background work setup_app starts, supplied by the files that
// implement it (the export watcher, the scheduler, the start-up rebuild and
// the installer clean-up) through StarterRegistration at static
// initialisation. An unset starter is skipped.
#pragma once

#include "shell/setup.hpp"

namespace kavro::shell {

[[nodiscard]] Starters& background_starters();

struct StarterRegistration {
  enum class Slot { WatchMtExports, RunScheduler, StartupRebuildJob };
  StarterRegistration(Slot slot, std::function<void(std::shared_ptr<app::AppContext>)> fn);
  explicit StarterRegistration(std::function<void(const core::SemVer&)> clean_update_installers);
};

}  // namespace kavro::shell
