// Whether the work a thread does is still wanted. The command layer sets,
// around each job, a test of whether its caller is still there (its
// connection open); the test is sticky: once it has said "gone", every
// later question answers gone without asking again.
//
// Two levels:
//   cancel_requested()  the caller has gone. Reads that load data for an
//                       answer ask it at their cancellation points.
//   should_abandon()    the caller has gone and the work is a computation
//                       that writes nothing (an AbandonableScope): it may
//                       stop part way, its half-made result thrown away by
//                       whoever opened the scope. Work that writes never
//                       opens one: it finishes.
// A computation spread over helper threads carries its thread's state to
// them (cancel_state / CancelStateScope).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace kavro::core {

namespace detail {
struct CancelTest;
}

class CancelScope {
 public:
  explicit CancelScope(std::function<bool()> gone);
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

 private:
  std::shared_ptr<detail::CancelTest> test_;
  std::shared_ptr<detail::CancelTest> outer_;
};

// Marks the work on this thread as a computation that may stop part way.
class AbandonableScope {
 public:
  AbandonableScope();
  AbandonableScope(const AbandonableScope&) = delete;
  AbandonableScope& operator=(const AbandonableScope&) = delete;
  ~AbandonableScope();

 private:
  bool outer_;
};

// True when this thread's caller has gone; false outside a CancelScope.
[[nodiscard]] bool cancel_requested();
// True when this thread's caller has gone inside an AbandonableScope.
[[nodiscard]] bool should_abandon();

// This thread's cancellation state, to be set on a helper thread.
struct CancelState {
  std::shared_ptr<void> test;  // opaque
  bool abandonable = false;
};
[[nodiscard]] CancelState cancel_state();
class CancelStateScope {
 public:
  explicit CancelStateScope(const CancelState& state);
  CancelStateScope(const CancelStateScope&) = delete;
  CancelStateScope& operator=(const CancelStateScope&) = delete;
  ~CancelStateScope();

 private:
  CancelState outer_;
};

}  // namespace kavro::core
