// The stop of the program: whatever asked for it (SIGTERM, the last page
// gone, a restart), the running work is told at once and the process ends
// within kStopLimit.
//
// begin_shutdown sets every running sync's cancellation token (their runs
// are recorded "Interrotta (chiusura dell'applicazione)") and marks the
// context, which imports and rebuilds read between their batches and
// instruments: they roll back with the same text. What is still running at
// the limit is not waited for: the process then ends without it, which the
// database's transactions make as safe as a crash.
#pragma once

#include <chrono>
#include <functional>

namespace kavro::shell {

struct AppState;

inline constexpr std::chrono::milliseconds kStopLimit{4'000};

// Cancels the running work of the context, if one is open.
void begin_shutdown(const AppState& state);

// Runs step on a thread of its own and waits for it until the deadline.
// False when it is still running then: it is left behind, and the caller
// must end the process without destroying what step uses.
[[nodiscard]] bool run_until(std::chrono::steady_clock::time_point deadline, std::function<void()> step);

}  // namespace kavro::shell
