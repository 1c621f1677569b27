// Starting helper programs (xdg-open, the browser) without waiting.
//
// posix_spawnp with an argv array (never a shell), a new session, stdio on
// /dev/null and every descriptor from 3 up closed in the child, so a
// browser started through xdg-open never keeps our listener or instance
// lock after we exit. A detached reaper thread collects the exit status.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kavro::shell {

// `on_exit`, when given, is called on the reaper thread with the child's
// wait status.
[[nodiscard]] std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                               std::function<void(int)> on_exit = {});

}  // namespace kavro::shell
