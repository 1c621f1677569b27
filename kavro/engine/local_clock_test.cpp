#include "kavro/engine/local_clock.hpp"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

constexpr std::int64_t kHour = 3'600'000;

std::int64_t utc_ms(int y, int m, int d, int h = 0) {
  return core::days_from_civil({y, m, d}) * 86'400'000 + h * kHour;
}

// The clock must read every instant as the zone table does, whatever order
// the instants come in: across clock changes (both ways, and zones that once
// skipped a whole day), before the first and after the last change, outside
// the calendar stretch it keeps, on both sides of the epoch.
TEST(LocalClock, ReadsInstantsAsTheZoneTableDoes) {
  struct Case {
    const char* zone;
    std::int64_t from;
    std::int64_t to;
    std::int64_t step;
  };
  const Case cases[] = {
      {"Europe/Rome", utc_ms(2024, 3, 30), utc_ms(2024, 4, 1), 60'000 * 7 + 13},
      {"Europe/Rome", utc_ms(2024, 10, 26), utc_ms(2024, 10, 28), 60'000 * 7 + 13},
      {"America/New_York", utc_ms(1969, 12, 30), utc_ms(1970, 1, 2), 999},
      {"Pacific/Apia", utc_ms(2011, 12, 29), utc_ms(2012, 1, 1), 60'000 * 11},
      {"Asia/Kolkata", utc_ms(1941, 9, 30), utc_ms(1942, 6, 1), 3 * kHour + 1},
      {"UTC", utc_ms(1799, 12, 31), utc_ms(1800, 1, 2), kHour - 1},
      {"Australia/Lord_Howe", utc_ms(2399, 12, 31), utc_ms(2400, 1, 2), kHour + 1},
      {"Europe/London", utc_ms(1500, 1, 1), utc_ms(1500, 1, 2), kHour},
      {"Europe/London", utc_ms(2600, 6, 1), utc_ms(2600, 6, 2), kHour},
  };
  for (const Case& c : cases) {
    const core::TimeZone zone = *core::TimeZone::from_name(c.zone);
    LocalClock clock(zone);
    for (std::int64_t ms = c.from; ms < c.to; ms += c.step) {
      const core::NaiveDateTime want = core::local_date_time_of_ms(ms, zone);
      ASSERT_EQ(clock.date_time_of_ms(ms), want) << c.zone << " at " << ms;
      ASSERT_EQ(clock.day_number_of_ms(ms), core::days_from_civil(want.date)) << c.zone << " at " << ms;
      ASSERT_EQ(clock.hour_of_ms(ms), want.hour) << c.zone << " at " << ms;
    }
  }
  // Out of order: jumps between years, each change of stretch looked up again.
  const core::TimeZone rome = *core::TimeZone::from_name("Europe/Rome");
  LocalClock clock(rome);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> any(utc_ms(1900, 1, 1), utc_ms(2100, 1, 1));
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t ms = any(rng);
    ASSERT_EQ(clock.date_time_of_ms(ms), core::local_date_time_of_ms(ms, rome)) << ms;
    ASSERT_EQ(clock.date_time_of_ms(ms + 1), core::local_date_time_of_ms(ms + 1, rome)) << ms;
    ASSERT_EQ(clock.hour_of_ms(ms), core::local_hour_of_ms(ms, rome)) << ms;
  }
}

}  // namespace
}  // namespace kavro::engine
