#include "kavro/engine/local_clock.hpp"

#include <algorithm>

#include <date/tz.h>

namespace kavro::engine {

namespace {

// Well inside the calendar the core supports: within it, the UTC reading of
// an instant moved by the offset is the local reading of the instant.
constexpr std::int64_t kMsPerDay = 86'400'000;
const std::int64_t kSafeFromMs = core::days_from_civil({1800, 1, 1}) * kMsPerDay;
const std::int64_t kSafeToMs = core::days_from_civil({2400, 1, 1}) * kMsPerDay;

}  // namespace

bool LocalClock::cover(std::int64_t ms) {
  if (ms >= from_ms_ && ms < to_ms_) return true;
  if (ms < kSafeFromMs || ms >= kSafeToMs) return false;
  // Whole seconds, as the zone table counts them.
  const std::int64_t seconds = ms >= 0 ? ms / 1'000 : -((-ms + 999) / 1'000);
  const date::sys_info info = zone_.native().get_info(date::sys_seconds{std::chrono::seconds{seconds}});
  // The stretch may reach the ends of time: clamp it in seconds first.
  const std::int64_t begin = std::clamp<std::int64_t>(info.begin.time_since_epoch().count(), kSafeFromMs / 1'000,
                                                      kSafeToMs / 1'000);
  const std::int64_t end = std::clamp<std::int64_t>(info.end.time_since_epoch().count(), kSafeFromMs / 1'000,
                                                    kSafeToMs / 1'000);
  from_ms_ = begin * 1'000;
  to_ms_ = end * 1'000;
  offset_ms_ = static_cast<std::int64_t>(info.offset.count()) * 1'000;
  return true;
}

core::NaiveDateTime LocalClock::date_time_of_ms(std::int64_t ms) {
  if (!cover(ms)) return core::local_date_time_of_ms(ms, zone_);
  return core::utc_ms_to_naive(ms + offset_ms_);
}

std::int64_t LocalClock::day_number_of_ms(std::int64_t ms) {
  if (!cover(ms)) return core::days_from_civil(core::local_date_of_ms(ms, zone_));
  const std::int64_t local = ms + offset_ms_;
  return local >= 0 ? local / kMsPerDay : -((-local + kMsPerDay - 1) / kMsPerDay);
}

int LocalClock::hour_of_ms(std::int64_t ms) {
  if (!cover(ms)) return core::local_date_time_of_ms(ms, zone_).hour;
  const std::int64_t local = ms + offset_ms_;
  const std::int64_t in_day = local % kMsPerDay;
  return static_cast<int>((in_day < 0 ? in_day + kMsPerDay : in_day) / 3'600'000);
}

}  // namespace kavro::engine
