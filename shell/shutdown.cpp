/*
 * Cancels the work of an open context and runs a stop step on a detached thread, waiting no longer
 * than a deadline.
 */
#include "shell/shutdown.hpp"

#include <future>
#include <memory>
#include <thread>

#include "kavro/app/sync/running.hpp"
#include "shell/logging.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {

void begin_shutdown(const AppState& state) {
  // Reading state.context alone would miss a context opened by a later try.
  const auto context = opened_app_context(state);
  if (!context) return;
  const std::size_t told = app::cancel_work_for_shutdown(*context);
  if (told != 0) logger("kavro")->info("stopping: {} running sync(s) cancelled", told);
}

bool run_until(std::chrono::steady_clock::time_point deadline, std::function<void()> step) {
  // Shared with the thread, which may still fulfil it after this function has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([step = std::move(step), done] {
    set_thread_name("stop");
    step();
    done->set_value();
  }).detach();
  return finished.wait_until(deadline) == std::future_status::ready;
}

}  // namespace kavro::shell
