// A mutex that admits its waiters in the order they came (a ticket lock): a
// sign-out asked for while a refresh runs goes next, never overtaken by a
// later refresh; a rebuild that releases the writer and asks again at once
// goes behind the writes already waiting. Held across network calls, so
// waiters sleep on a condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavro::core {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock lk(mutex_);
    const std::uint64_t ticket = next_++;
    turn_changed_.wait(lk, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard lk(mutex_);
      ++serving_;
    }
    turn_changed_.notify_all();
  }
  // Waiters and the holder (tests that check who waits).
  [[nodiscard]] std::uint64_t queued() {
    std::lock_guard lk(mutex_);
    return next_ - serving_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace kavro::core
