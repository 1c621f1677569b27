/*
 * Meters requests with token buckets, one per host text. bucket_for_host finds or creates the
 * bucket, token_cost turns an endpoint's weight into a price the bucket can hold, and take_tokens
 * refills by elapsed time, then pays or sleeps and tries again. The map and each bucket have
 * separate mutexes, so taking from one host's bucket does not block another's.
 */
#include "kavro/net/ratelimit.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kavro::net {
namespace {

class SystemTimer final : public NetTimer {
 public:
  std::chrono::nanoseconds now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<NetTimer> system_timer() {
  static const std::shared_ptr<NetTimer> kTimer = std::make_shared<SystemTimer>();
  return kTimer;
}

std::shared_ptr<TokenBucket> new_token_bucket(double rate_per_sec, std::uint32_t burst, std::chrono::nanoseconds now) {
  auto bucket = std::make_shared<TokenBucket>();
  bucket->capacity = static_cast<double>(std::max<std::uint32_t>(burst, 1));
  bucket->tokens = bucket->capacity;
  bucket->last = now;
  // `>` is false for NaN, so a NaN rate also takes the floor.
  bucket->rate = rate_per_sec > 0.01 ? rate_per_sec : 0.01;
  return bucket;
}

double token_cost(const TokenBucket& bucket, std::uint32_t weight) {
  return std::min(bucket.capacity, std::max(static_cast<double>(weight), 1.0));
}

// `cost` must not exceed the capacity, or the loop never ends; token_cost guarantees that.
void take_tokens(TokenBucket& bucket, double cost, NetTimer& timer) {
  while (true) {
    std::chrono::nanoseconds wait{0};
    {
      std::lock_guard lock(bucket.mutex);
      const auto now = timer.now();
      // A clock reading that is not later than `last` adds nothing instead of draining the bucket.
      const double elapsed = now > bucket.last ? static_cast<double>((now - bucket.last).count()) / 1e9 : 0.0;
      bucket.tokens = std::min(bucket.capacity, bucket.tokens + elapsed * bucket.rate);
      bucket.last = now;
      if (bucket.tokens >= cost) {
        bucket.tokens -= cost;
        return;
      }
      // Rounded up so that a sleep of exactly this length always suffices.
      wait = std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil((cost - bucket.tokens) / bucket.rate * 1e9)));
    }
    // Another thread may take the refill during the sleep, so the loop checks the balance again.
    // With 0 tokens, cost 1 and rate 2, the wait is 0.5 s.
    timer.sleep(wait);
  }
}

std::shared_ptr<TokenBucket> bucket_for_host(BucketMap& map, std::string_view host, double rate_per_sec,
                                             std::uint32_t burst, NetTimer& timer) {
  const auto now = timer.now();
  std::lock_guard lock(map.mutex);
  if (auto it = map.buckets.find(host); it != map.buckets.end()) return it->second;
  auto bucket = new_token_bucket(rate_per_sec, burst, now);
  map.buckets.emplace(std::string(host), bucket);
  return bucket;
}

}  // namespace kavro::net
