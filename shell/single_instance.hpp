// One running copy per data folder and session.
//
// The lock is $XDG_RUNTIME_DIR/app.kavro.desktop-<h>.lock (<h>: the first
// 16 hex digits of SHA-256 of the data folder's real path), else
// <data>/.instance.lock: opened O_CLOEXEC 0600 and flock'ed. The holder
// listens on the matching .sock (0600) and answers only peers of its own
// uid: {"op":"activate"} brings the interface up again, {"op":"url"} answers
// a fresh address for `kavro --open-url`.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kavro::shell {

class InstanceHolder {
 public:
  using UrlFn = std::function<std::string()>;
  using ActivateFn = std::function<void()>;
  ~InstanceHolder();
  // Serves the socket on its own thread.
  void serve(UrlFn url, ActivateFn activate);
  // The stop has begun: the socket goes (a new start then waits for the
  // lock instead of handing over to a copy that is going away); the lock
  // stays until the holder is destroyed.
  void stop_answering();

  struct Impl;
  explicit InstanceHolder(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};
[[nodiscard]] InstancePaths instance_paths(const std::filesystem::path& data_dir);

// The holder when this copy is the first; nullptr when another copy holds
// the lock; an error text when the lock cannot be made at all.
[[nodiscard]] std::expected<std::unique_ptr<InstanceHolder>, std::string> acquire_instance(
    const std::filesystem::path& data_dir);

// acquire_instance again and again until this copy holds the lock or
// `limit` has passed (nullptr then): for a start that found the running
// copy stopping.
[[nodiscard]] std::expected<std::unique_ptr<InstanceHolder>, std::string> wait_for_instance(
    const std::filesystem::path& data_dir, std::chrono::milliseconds limit);

// Sends an op to the running copy (retrying for up to 2 s); its answer line.
[[nodiscard]] std::expected<std::string, std::string> send_instance_op(const std::filesystem::path& data_dir,
                                                                       const std::string& op);

}  // namespace kavro::shell
