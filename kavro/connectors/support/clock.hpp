// The connectors' wall clock. Request timestamps, nonces, clock skews,
// snapshot times and last-sync marks read it, so tests and the developer
// tool can fix "now" without touching the machine's clock.
#pragma once

#include <cstdint>
#include <functional>

namespace kavro::connectors {

// UTC milliseconds. An empty clock reads the system clock.
using WallClock = std::function<std::int64_t()>;

[[nodiscard]] std::int64_t system_now_ms();
[[nodiscard]] inline std::int64_t now_ms(const WallClock& clock) { return clock ? clock() : system_now_ms(); }

}  // namespace kavro::connectors
