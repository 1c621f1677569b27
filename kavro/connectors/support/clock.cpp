/*
 * Reads the system clock as whole milliseconds since the Unix epoch, fraction dropped.
 */
#include "kavro/connectors/support/clock.hpp"

#include <chrono>

namespace kavro::connectors {

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kavro::connectors
