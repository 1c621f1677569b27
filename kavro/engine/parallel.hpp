// Independent pieces of one computation run side by side: the calling
// thread takes pieces too, so the work finishes even when no other thread
// is free, and the pieces' results never depend on who ran them.
#pragma once

#include <cstddef>
#include <functional>

namespace kavro::engine {

// Hands a task to another thread; false when it cannot take work.
using TaskSpawner = std::function<bool(std::function<void()>)>;

// Runs piece(0) .. piece(count - 1), each exactly once, on the calling thread
// and on up to `helpers` other threads (from `spawn`, or threads of its own
// when there is none); returns when every piece has ended. A piece that
// throws lets the others end, then its exception is rethrown here. The
// helpers ask the caller's cancellation state (kavro/core/cancel.hpp).
void run_pieces(std::size_t count, const std::function<void(std::size_t)>& piece, const TaskSpawner& spawn,
                unsigned helpers);

// The helpers worth asking for on this machine: one less than its hardware
// threads, at most `cap`.
[[nodiscard]] unsigned helper_threads(unsigned cap);

}  // namespace kavro::engine
