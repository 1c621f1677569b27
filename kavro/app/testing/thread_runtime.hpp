// A Runtime that runs every job on a thread of its own and joins them all
// when destroyed (or on wait_all). Optionally refuses blocking jobs, or drops
// them without running, to test how callers handle a run time that fails.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "kavro/app/context.hpp"

namespace kavro::app::testing {

class ThreadRuntime final : public Runtime {
 public:
  enum class Blocking { Run, Refuse, Drop };
  explicit ThreadRuntime(Blocking blocking = Blocking::Run) : blocking_(blocking) {}
  ~ThreadRuntime() override { wait_all(); }

  bool spawn(Executor executor, std::function<void()> task) override {
    if (executor == Executor::Blocking && blocking_ == Blocking::Refuse) return false;
    if (executor == Executor::Blocking && blocking_ == Blocking::Drop) {
      task = nullptr;  // destroyed unrun: its promise breaks
      return true;
    }
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
    return true;
  }
  void wait_all() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  Blocking blocking_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace kavro::app::testing
