/*
 * Keeps the current test and the abandonable flag in thread-local variables that scope objects
 * replace and put back, so scopes must end on their own thread, in reverse order of opening. A
 * state handed to a helper thread shares the same test object, so a "gone" seen by one answers for
 * both.
 */
#include "kavro/core/cancel.hpp"

#include <utility>

namespace kavro::core {

namespace detail {
struct CancelTest {
  std::function<bool()> gone;
  std::atomic<bool> seen_gone{false};
  bool ask() {
    // Relaxed order is enough, as the flag guards no other data; threads sharing the test may
    // still call gone at the same time.
    if (seen_gone.load(std::memory_order_relaxed)) return true;
    if (!gone || !gone()) return false;
    seen_gone.store(true, std::memory_order_relaxed);
    return true;
  }
};
}  // namespace detail

namespace {
thread_local std::shared_ptr<detail::CancelTest> t_test;
thread_local bool t_abandonable = false;
}  // namespace

CancelScope::CancelScope(std::function<bool()> gone)
    : test_(std::make_shared<detail::CancelTest>()), outer_(std::move(t_test)) {
  test_->gone = std::move(gone);
  t_test = test_;
}

CancelScope::~CancelScope() { t_test = std::move(outer_); }

AbandonableScope::AbandonableScope() : outer_(t_abandonable) { t_abandonable = true; }
AbandonableScope::~AbandonableScope() { t_abandonable = outer_; }

bool cancel_requested() { return t_test != nullptr && t_test->ask(); }

bool should_abandon() { return t_abandonable && cancel_requested(); }

CancelState cancel_state() { return CancelState{t_test, t_abandonable}; }

CancelStateScope::CancelStateScope(const CancelState& state) : outer_(cancel_state()) {
  // The cast is unchecked, so a non-null test must come from cancel_state.
  t_test = std::static_pointer_cast<detail::CancelTest>(state.test);
  t_abandonable = state.abandonable;
}

CancelStateScope::~CancelStateScope() {
  t_test = std::static_pointer_cast<detail::CancelTest>(outer_.test);
  t_abandonable = outer_.abandonable;
}

}  // namespace kavro::core
