// The trading-day clock of a challenge: days cut at a local reset time.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kavro/core/time.hpp"
#include "kavro/db/repo/prop.hpp"
#include "kavro/engine/prop/prop_rules.hpp"

namespace kavro::engine {

namespace {

// A gap of up to three hours is crossed: the first try and 180 more.
constexpr int kGapAttempts = 181;

// Does no checking of its own: text must hold digits only, which is_reset_time has settled before
// reset_clock_of calls this.
int digits_value(std::string_view text) {
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

// The date goes through a day number, so 23:59 on the last day of a month or year rolls over
// correctly.
core::NaiveDateTime plus_one_minute(core::NaiveDateTime t) {
  if (++t.minute < 60) return t;
  t.minute = 0;
  if (++t.hour < 24) return t;
  t.hour = 0;
  t.date = core::civil_from_days(core::days_from_civil(t.date) + 1);
  return t;
}

}  // namespace

std::optional<ResetClock> reset_clock_of(std::string_view zone, std::string_view time) {
  auto z = core::TimeZone::from_name(zone);
  // This check must come first, because the split below relies on a colon being present.
  if (!z || !db::is_reset_time(time)) return std::nullopt;
  const std::size_t colon = time.find(':');
  ResetClock clock;
  clock.zone = *z;
  clock.hour = digits_value(time.substr(0, colon));
  clock.minute = digits_value(time.substr(colon + 1));
  return clock;
}

ResetDay reset_day_of_ms(const ResetClock& clock, std::int64_t ms) {
  const core::NaiveDateTime local = core::local_date_time_of_ms(ms, clock.zone);
  const auto time_of_day = [](std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t ns) {
    return ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1'000'000'000 + ns;
  };
  // Equality counts as after: with a reset at 17:00, 17:00:00 opens the new day and 16:59:59.999
  // still belongs to the one before.
  const bool after = time_of_day(local.hour, local.minute, local.second, local.nanosecond) >=
                     time_of_day(clock.hour, clock.minute, clock.second, clock.nanosecond);
  if (after) return {local.date, true};
  return {core::civil_from_days(core::days_from_civil(local.date) - 1), false};
}

std::int64_t local_reset_to_utc_ms(const ResetClock& clock, const core::NaiveDate& day) {
  const core::NaiveDateTime first{day, clock.hour, clock.minute, clock.second, clock.nanosecond};
  core::NaiveDateTime t = first;
  for (int attempt = 0; attempt < kGapAttempts; ++attempt) {
    // An empty result means that this local time does not exist, so the next minute is tried;
    // 02:30 in a gap that ends at 03:00 succeeds on try 31.
    if (auto ms = core::local_to_utc_ms_checked(t, clock.zone)) return *ms;
    t = plus_one_minute(t);
  }
  // Reached when all tries fail: the reset time is then read as if it were UTC, so the caller
  // still gets a number.
  return core::naive_utc_to_ms(first);
}

}  // namespace kavro::engine
