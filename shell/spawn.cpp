/*
 * Starts a program in its own session and hands its wait status to a callback. The child is set up
 * wholly through posix_spawn file actions and attributes, so none of our code runs between fork
 * and exec; a detached thread then waits for it by pid.
 */
#include "shell/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kavro::shell {

std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, std::function<void(int)> on_exit) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  std::vector<char*> args;
  // The entries point into argv's own strings, which outlive the call; the null entry ends the
  // list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Blocked and ignored signals are inherited across exec, so the mask is emptied and the handlers
  // reset below.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  try {
    std::thread([pid, on_exit = std::move(on_exit)] {
      int status = 0;
      int r = 0;
      while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid && on_exit) on_exit(status);
    }).detach();
  } catch (...) {
    // No reaper: the child becomes a zombie until we exit; nothing else is lost.
  }
  return pid;
}

}  // namespace kavro::shell
