// The reply end of calls made by tests: records every answer and lets the
// test wait for a number of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/call.hpp"

namespace kavro::shell::testing {

struct Replies final : ReplySink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> got;
  void reply(bool ok, std::string json) override {
    std::lock_guard lock(m);
    got.emplace_back(ok, std::move(json));
    cv.notify_all();
  }
  // Only a guard against a hang: it returns as soon as n answers are in.
  bool wait_for(std::size_t n, std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, guard, [&] { return got.size() >= n; });
  }
};

}  // namespace kavro::shell::testing
