// Local dates and times of many instants in one zone. The zone's offset is
// looked up once per stretch where it does not change (a year between two
// clock changes) instead of once per instant; the results are those of
// core::local_date_time_of_ms.
#pragma once

#include <cstdint>

#include "kavro/core/time.hpp"

namespace kavro::engine {

class LocalClock {
 public:
  explicit LocalClock(const core::TimeZone& zone) : zone_(zone) {}

  [[nodiscard]] core::NaiveDateTime date_time_of_ms(std::int64_t ms);
  [[nodiscard]] core::NaiveDate date_of_ms(std::int64_t ms) { return date_time_of_ms(ms).date; }
  // core::days_from_civil(date_of_ms(ms)), without forming the date.
  [[nodiscard]] std::int64_t day_number_of_ms(std::int64_t ms);
  // date_time_of_ms(ms).hour, without forming the date.
  [[nodiscard]] int hour_of_ms(std::int64_t ms);

 private:
  // Finds the stretch holding ms; false outside the calendar it serves.
  bool cover(std::int64_t ms);

  core::TimeZone zone_;
  // Instants in [from_ms_, to_ms_) share the offset offset_ms_.
  std::int64_t from_ms_ = 0;
  std::int64_t to_ms_ = 0;
  std::int64_t offset_ms_ = 0;
};

}  // namespace kavro::engine
