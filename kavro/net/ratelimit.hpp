// Per-host token buckets: each client spaces its requests per host so that a
// connector paging through a venue's history stays within the venue's
// published weights. Waits happen outside every lock and form no queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kavro::net {

// The monotonic clock and the sleep of the client. The system one is used in
// production; tests put in a clock that sleeps by moving itself forward.
class NetTimer {
 public:
  virtual ~NetTimer() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// steady_clock and std::this_thread::sleep_for.
[[nodiscard]] std::shared_ptr<NetTimer> system_timer();

struct TokenBucket {
  std::mutex mutex;
  double tokens = 0;                  // available now
  std::chrono::nanoseconds last{0};   // when tokens was last brought up to date
  double rate = 0;                    // tokens added per second
  double capacity = 0;                // most tokens held
};

// A full bucket: capacity max(burst, 1), rate rate_per_sec or 0.01 when that
// is not above 0.01 (zero, negative and NaN included).
[[nodiscard]] std::shared_ptr<TokenBucket> new_token_bucket(double rate_per_sec, std::uint32_t burst,
                                                            std::chrono::nanoseconds now);

// The cost of one call of an endpoint of `weight`: min(capacity, max(weight, 1)).
[[nodiscard]] double token_cost(const TokenBucket& bucket, std::uint32_t weight);

// Takes `cost` tokens, sleeping on `timer` until the bucket holds them.
void take_tokens(TokenBucket& bucket, double cost, NetTimer& timer);

// Host text (byte for byte) → its bucket; buckets live as long as the map.
struct BucketMap {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TokenBucket>, std::less<>> buckets;
};

// The host's bucket, created full on first use.
[[nodiscard]] std::shared_ptr<TokenBucket> bucket_for_host(BucketMap& map, std::string_view host,
                                                           double rate_per_sec, std::uint32_t burst, NetTimer& timer);

}  // namespace kavro::net
