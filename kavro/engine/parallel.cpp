/*
 * Spreads numbered pieces of work over the calling thread and its helpers through one shared
 * counter: whoever is free takes the next index until none is left. The caller works too, waits
 * until the count of ended pieces reaches the total, and then rethrows the first stored failure,
 * if there is one.
 */
#include "kavro/engine/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kavro/core/cancel.hpp"

namespace kavro::engine {

namespace {

// Shared with the helpers, which may start only after the work is done: a
// late helper finds no piece left and never touches `piece`.
struct Pieces {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* piece = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> ended{0};
  std::mutex m;
  std::condition_variable all_ended;
  std::exception_ptr failure;
  // The caller's cancellation state, which the pieces on helpers ask too.
  core::CancelState cancel;

  void help() {
    const core::CancelStateScope scope(cancel);
    work();
  }

  void work() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*piece)(i);
      } catch (...) {
        const std::lock_guard lock(m);
        if (!failure) failure = std::current_exception();
      }
      // A piece that threw is counted too, or the caller would wait forever. The release half
      // pairs with the acquire load in run_pieces, so the caller sees what the pieces wrote.
      if (ended.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        // Taking the mutex keeps the notification from falling between the caller's check and its
        // sleep.
        const std::lock_guard lock(m);
        all_ended.notify_all();
      }
    }
  }
};

}  // namespace

unsigned helper_threads(unsigned cap) {
  const unsigned hw = std::thread::hardware_concurrency();
  // A machine that reports 0 (unknown) must not reach hw - 1, which would wrap to a huge number.
  return hw <= 1 ? 0 : std::min(hw - 1, cap);
}

void run_pieces(std::size_t count, const std::function<void(std::size_t)>& piece, const TaskSpawner& spawn,
                unsigned helpers) {
  if (count == 0) return;
  auto state = std::make_shared<Pieces>();
  state->count = count;
  state->piece = &piece;
  state->cancel = core::cancel_state();
  // The caller takes pieces as well: 3 pieces with 8 helpers allowed start 2.
  const std::size_t wanted = std::min<std::size_t>(helpers, count - 1);
  std::vector<std::jthread> own;
  for (std::size_t h = 0; h < wanted; ++h) {
    if (spawn) {
      if (!spawn([state] { state->help(); })) break;
    } else {
      own.emplace_back([state] { state->help(); });
    }
  }
  state->work();
  {
    std::unique_lock lock(state->m);
    state->all_ended.wait(lock, [&] { return state->ended.load(std::memory_order_acquire) == count; });
  }
  for (std::jthread& t : own) t.join();
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace kavro::engine
