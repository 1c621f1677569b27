// A clock for tests that sleeps by moving itself forward, recording each sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "kavro/net/ratelimit.hpp"

namespace kavro::net::testing {

// Time starts at one second and moves only through sleep() and advance(). The mutex guards just
// the list of sleeps; the clock is atomic, so now() takes no lock.
class FakeTimer final : public NetTimer {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(now_.load()); }
  void sleep(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    now_.fetch_add(d.count());
  }
  // Moves the clock without recording anything, so slept() leaves this time out.
  void advance(std::chrono::nanoseconds d) { now_.fetch_add(d.count()); }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::chrono::nanoseconds slept() const {
    std::chrono::nanoseconds total{0};
    // sleeps() takes the lock and hands back a copy, so the sum runs without holding it.
    for (auto d : sleeps()) total += d;
    return total;
  }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000};
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace kavro::net::testing
