// Whether the request a thread works for is still wanted. The command layer
// sets, around each job it runs, a test of whether the caller is still there
// (its connection open); long reads ask it at their cancellation points and
// stop with kRequestCancelled. Work that writes does not ask: it finishes.
// (The mechanism lives in kavro/core/cancel.hpp, so the engine's
// computations can stop too.)
#pragma once

#include <string_view>

#include "kavro/core/cancel.hpp"

namespace kavro::app {

inline constexpr std::string_view kRequestCancelled = "richiesta annullata: la pagina che l'aveva chiesta non c'è più";

using CancelScope = core::CancelScope;

// True when this thread's request has lost its caller; false outside a scope.
[[nodiscard]] inline bool request_cancelled() { return core::cancel_requested(); }

}  // namespace kavro::app
