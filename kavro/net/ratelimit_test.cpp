/*
 * Tests bucket creation, pricing, refilling and sharing. Apart from the last test, which really
 * sleeps on the system timer, the tests that take tokens use a FakeTimer, so a wait of 100 seconds
 * is recorded rather than spent. An empty sleeps() list is the proof that a call was paid from the
 * balance at once.
 */
#include "kavro/net/ratelimit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "kavro/net/testing/fake_timer.hpp"

namespace kavro::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimer;

TEST(TokenBucketTest, CreationClampsCapacityAndRate) {
  const struct {
    double rate;
    std::uint32_t burst;
    double want_rate, want_capacity;
  } cases[] = {
      {2.0, 5, 2.0, 5.0},
      {20.0, 0, 20.0, 1.0},
      {0.0, 3, 0.01, 3.0},
      {-4.0, 3, 0.01, 3.0},
      {0.01, 3, 0.01, 3.0},
      {std::numeric_limits<double>::quiet_NaN(), 3, 0.01, 3.0},
  };
  for (const auto& c : cases) {
    auto b = new_token_bucket(c.rate, c.burst, 0ns);
    EXPECT_DOUBLE_EQ(b->rate, c.want_rate) << c.rate;
    EXPECT_DOUBLE_EQ(b->capacity, c.want_capacity);
    EXPECT_DOUBLE_EQ(b->tokens, c.want_capacity);  // starts full
  }
}

TEST(TokenBucketTest, CostIsWeightBetweenOneAndCapacity) {
  auto b = new_token_bucket(1.0, 10, 0ns);
  EXPECT_DOUBLE_EQ(token_cost(*b, 0), 1.0);
  EXPECT_DOUBLE_EQ(token_cost(*b, 7), 7.0);
  EXPECT_DOUBLE_EQ(token_cost(*b, 20), 10.0);
  EXPECT_DOUBLE_EQ(token_cost(*b, 18000), 10.0);
}

TEST(TokenBucketTest, FirstRequestNeverWaitsAndSixthWaitsHalfASecond) {
  FakeTimer timer;
  auto b = new_token_bucket(2.0, 5, timer.now());
  // Five tokens pay for five calls. The sixth finds 0 and waits 1 / 2.0 = 0.5 s.
  for (int i = 0; i < 5; ++i) take_tokens(*b, 1.0, timer);
  EXPECT_TRUE(timer.sleeps().empty());
  take_tokens(*b, 1.0, timer);
  EXPECT_NEAR(std::chrono::duration<double>(timer.slept()).count(), 0.5, 1e-6);

  FakeTimer t2;
  auto full = new_token_bucket(0.33, 15, t2.now());
  take_tokens(*full, token_cost(*full, 18000), t2);  // costs the whole bucket, no wait
  EXPECT_TRUE(t2.sleeps().empty());
  take_tokens(*full, 1.0, t2);
  EXPECT_NEAR(std::chrono::duration<double>(t2.slept()).count(), 1.0 / 0.33, 1e-6);
}

TEST(TokenBucketTest, FloorRateRefillsOneTokenInAHundredSeconds) {
  FakeTimer timer;
  // Burst 0 becomes capacity 1 and rate 0 becomes 0.01, so the second call waits 1 / 0.01 = 100 s.
  auto b = new_token_bucket(0.0, 0, timer.now());
  take_tokens(*b, 1.0, timer);
  take_tokens(*b, 1.0, timer);
  EXPECT_NEAR(std::chrono::duration<double>(timer.slept()).count(), 100.0, 1e-6);
}

TEST(TokenBucketTest, IdleTimeNeverFillsBeyondCapacity) {
  FakeTimer timer;
  auto b = new_token_bucket(10.0, 4, timer.now());
  take_tokens(*b, 4.0, timer);
  // A day at 10 tokens per second would add 864000, but the balance stops at 4. The next take
  // empties it again, and the last one waits 1 / 10 = 0.1 s.
  timer.advance(std::chrono::hours(24));
  take_tokens(*b, 4.0, timer);
  EXPECT_TRUE(timer.sleeps().empty());
  take_tokens(*b, 1.0, timer);
  EXPECT_NEAR(std::chrono::duration<double>(timer.slept()).count(), 0.1, 1e-6);
}

TEST(TokenBucketTest, BucketsAreKeptPerHostText) {
  FakeTimer timer;
  BucketMap map;
  auto main = bucket_for_host(map, "api.example", 1.0, 2, timer);
  auto demo = bucket_for_host(map, "demo.example", 1.0, 2, timer);
  EXPECT_NE(main, demo);
  EXPECT_EQ(bucket_for_host(map, "api.example", 99.0, 99, timer), main);  // parameters fixed at creation
  // Keys are compared byte for byte, so another letter case means another bucket.
  EXPECT_NE(bucket_for_host(map, "API.example", 1.0, 2, timer), main);
  take_tokens(*main, 2.0, timer);
  take_tokens(*demo, 2.0, timer);
  EXPECT_TRUE(timer.sleeps().empty());
}

TEST(TokenBucketTest, ConcurrentTakersShareOneBucket) {
  FakeTimer timer;
  // The burst exceeds the 24000 tokens taken in total, so no thread has to sleep and the fake
  // clock adds no refill.
  auto b = new_token_bucket(1.0, 100000, timer.now());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) take_tokens(*b, 3.0, timer);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(timer.sleeps().empty());
  // Leaves 76000. A lost update between threads would leave more; whole numbers of this size are
  // exact in a double.
  EXPECT_DOUBLE_EQ(b->tokens, 100000.0 - 8 * 1000 * 3.0);
}

TEST(TokenBucketTest, SystemTimerIsMonotonic) {
  auto timer = system_timer();
  const auto a = timer->now();
  timer->sleep(1ms);
  EXPECT_GE(timer->now() - a, 1ms);
}

}  // namespace
}  // namespace kavro::net
