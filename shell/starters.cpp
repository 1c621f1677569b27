/*
 * Keeps one shared set of start-up callbacks that registrations fill in; a later one for the same
 * slot replaces the earlier.
 */
#include "shell/starters.hpp"

namespace kavro::shell {

Starters& background_starters() {
  // Built on the first call, so registrations can run during static initialisation in whatever
  // order the files come.
  static Starters s;
  return s;
}

StarterRegistration::StarterRegistration(Slot slot, std::function<void(std::shared_ptr<app::AppContext>)> fn) {
  auto& s = background_starters();
  switch (slot) {
    case Slot::WatchMtExports: s.watch_mt_exports = std::move(fn); break;
    case Slot::RunScheduler: s.run_scheduler = std::move(fn); break;
    case Slot::StartupRebuildJob: s.startup_rebuild_job = std::move(fn); break;
  }
}

StarterRegistration::StarterRegistration(std::function<void(const core::SemVer&)> clean_update_installers) {
  background_starters().clean_update_installers = std::move(clean_update_installers);
}

}  // namespace kavro::shell
