// NetStats: the counters of one client, shared with whoever holds them.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavro::net {

struct NetStats {
  std::atomic<std::uint64_t> requests{0};      // attempts sent, after the rate bucket granted them
  std::atomic<std::uint64_t> retries{0};       // retries scheduled
  std::atomic<std::uint64_t> blocked{0};       // requests refused by the read-only guard
  std::atomic<std::uint64_t> rate_limited{0};  // replies with status 418 or 429
};

}  // namespace kavro::net
