// Time and time zones.
//
// Every instant is an int64_t count of milliseconds since 1970-01-01 00:00:00
// UTC ("UTC ms"); finer parts are cut off, never rounded. Local calendar
// values are derived only when needed, in a zone of the IANA time-zone
// database (the system tzdata, read through Howard Hinnant's date/tz).
//
// The supported calendar is the proleptic Gregorian one, years -262,143 to
// 262,142. A UTC instant whose day lies outside it is read as the Unix epoch
// itself, without an error.
//
// Zone data: the date/tz reader takes the transitions stored in the tzdata
// files, which list daylight-saving changes up to 2037; from 2038 on a zone
// keeps the offset of its last stored transition.
//
// Weekday numbers are 0 = Monday ... 6 = Sunday.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/enums.hpp"
#include "kavro/core/error.hpp"

namespace date {
class time_zone;
}  // namespace date

namespace kavro::core {

inline constexpr std::int32_t kMinYear = -262'143;
inline constexpr std::int32_t kMaxYear = 262'142;

// A calendar date without a zone.
struct NaiveDate {
  std::int32_t year = 1970;
  std::int32_t month = 1;  // 1 to 12
  std::int32_t day = 1;    // 1 to the month's length

  friend auto operator<=>(const NaiveDate&, const NaiveDate&) = default;
};

// A calendar date and time of day without a zone.
struct NaiveDateTime {
  NaiveDate date;
  std::int32_t hour = 0;        // 0 to 23
  std::int32_t minute = 0;      // 0 to 59
  std::int32_t second = 0;      // 0 to 59
  std::int32_t nanosecond = 0;  // 0 to 999,999,999

  friend auto operator<=>(const NaiveDateTime&, const NaiveDateTime&) = default;
};

// Checked construction: nothing when a field is out of range, the day does not
// exist in that month, or the year is outside the supported calendar.
[[nodiscard]] std::optional<NaiveDate> make_date(std::int32_t year, std::int32_t month, std::int32_t day);
[[nodiscard]] std::optional<NaiveDateTime> make_date_time(NaiveDate date, std::int32_t hour, std::int32_t minute,
                                                          std::int32_t second, std::int32_t nanosecond = 0);
[[nodiscard]] bool is_valid(const NaiveDate& date);
[[nodiscard]] bool is_valid(const NaiveDateTime& date_time);

// Days since 1970-01-01 and back. The functions below that take a NaiveDate or
// NaiveDateTime expect a valid one (make_date / make_date_time) and abort on
// anything else, as for any broken precondition.
[[nodiscard]] std::int64_t days_from_civil(const NaiveDate& date);
[[nodiscard]] NaiveDate civil_from_days(std::int64_t days);
[[nodiscard]] int weekday_of(const NaiveDate& date);

// "%Y-%m-%d": the day key of the analysis buckets. Years 0 to 9999 take four
// digits; other years carry a sign ("+10000-01-01", "-0001-01-01").
[[nodiscard]] std::string format_day_key(const NaiveDate& date);
// "YYYY-MM-DD HH:MM:SS", followed by a fraction of 3, 6 or 9 digits when the
// time has one (the shortest of those that is exact).
[[nodiscard]] std::string format_date_time(const NaiveDateTime& date_time);

// A zone of the IANA database, found by its identifier in the zone table.
// Cheap to copy; the zone data it refers to live as long as the program.
class TimeZone {
 public:
  // "Europe/London" and every other identifier of the zone table (links
  // included). Anything else, the machine's own "localtime" alias included,
  // is CoreError::InvalidTimezone carrying the name.
  [[nodiscard]] static std::expected<TimeZone, CoreError> from_name(std::string_view name);
  // The zone "UTC".
  [[nodiscard]] static TimeZone utc();

  // The zone's IANA identifier.
  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] const date::time_zone& native() const { return *zone_; }

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.zone_ == b.zone_; }

 private:
  explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_;
};

// The system wall clock, in whole UTC milliseconds.
[[nodiscard]] std::int64_t now_ms();

// The naive UTC date-time of an instant (the epoch for an instant outside the
// supported calendar).
[[nodiscard]] NaiveDateTime utc_ms_to_naive(std::int64_t ms);
// The instant of a naive date-time read as UTC (nanoseconds cut to ms).
[[nodiscard]] std::int64_t naive_utc_to_ms(const NaiveDateTime& utc);

// The zone's total offset (standard plus daylight saving) at the instant, in
// seconds east of UTC.
[[nodiscard]] std::int32_t utc_offset_seconds_of_ms(std::int64_t ms, const TimeZone& zone);
// The local date-time of the instant in the zone.
[[nodiscard]] NaiveDateTime local_date_time_of_ms(std::int64_t ms, const TimeZone& zone);
[[nodiscard]] NaiveDate local_date_of_ms(std::int64_t ms, const TimeZone& zone);
// 0 to 23.
[[nodiscard]] int local_hour_of_ms(std::int64_t ms, const TimeZone& zone);
// 0 (Monday) to 6 (Sunday), of the local date.
[[nodiscard]] int local_weekday_of_ms(std::int64_t ms, const TimeZone& zone);

// A local date-time to UTC ms. A repeated local time (clocks going back) gives
// the earlier instant; a skipped one (clocks going forward) is
// CoreError::InvalidTimestamp "<date-time> does not exist in <zone> (DST gap)".
[[nodiscard]] std::expected<std::int64_t, CoreError> local_to_utc_ms_checked(const NaiveDateTime& local,
                                                                             const TimeZone& zone);
// The start of a local day: local midnight, or, where midnight is skipped, the
// first existing minute up to 03:00; failing all, the date's midnight read as
// UTC.
[[nodiscard]] std::int64_t local_to_utc_ms(const NaiveDate& local, const TimeZone& zone);

// Whether the local time of `utc` in the zone lies on a local Monday to Friday
// and its minute of day is in [start_hour:00, end_hour:end_minute). Seconds do
// not count.
[[nodiscard]] bool in_weekday_window(const NaiveDateTime& utc, const TimeZone& zone, int start_hour, int end_hour,
                                     int end_minute);

// The trading session of an instant, from the London (08:00-16:30
// Europe/London), New York (08:00-17:00 America/New_York) and Tokyo
// (09:00-18:00 Asia/Tokyo) windows, each on its own zone's weekdays.
[[nodiscard]] TradingSession trading_session_of_ms(std::int64_t ms);

// The candle timeframe for showing `span_ms` in about `candles` candles: the
// shortest of 1m ... 1d at least as long as span / candles, 1w beyond a day.
[[nodiscard]] Timeframe timeframe_for_span(std::int64_t span_ms, std::int64_t candles);

// The flexible timestamp reader of the importers and connectors. In order:
// trimmed of Unicode white space; RFC 3339 with a "T", "t" or blank separator
// (the zone is not used); a run of 10 or more ASCII digits as seconds (10),
// milliseconds (13), microseconds (16) or nanoseconds (19), any other such
// length failing at once; then the date-time formats
//   %Y-%m-%d %H:%M:%S%.f   %Y-%m-%dT%H:%M:%S%.f   %Y-%m-%d %H:%M
//   %Y.%m.%d %H:%M:%S%.f   %Y.%m.%d %H:%M         %Y/%m/%d %H:%M:%S
//   %Y/%m/%d %H:%M         %Y%m%d;%H%M%S          %Y%m%d %H%M%S
//   %Y%m%d %H:%M:%S        %Y-%m-%d, %H:%M:%S
// then, with day_first,
//   %d/%m/%Y %H:%M:%S  %d/%m/%Y %H:%M  %d.%m.%Y %H:%M:%S  %d.%m.%Y %H:%M
//   %d-%m-%Y %H:%M:%S
// or without it
//   %m/%d/%Y %H:%M:%S  %m/%d/%Y %H:%M  %m/%d/%Y %I:%M:%S %p  %m/%d/%Y %I:%M %p
//   %m-%d-%Y %H:%M:%S
// and last the dates %Y-%m-%d, %Y.%m.%d, %Y%m%d and %d/%m/%Y (day_first) or
// %m/%d/%Y at local midnight. A format must match the whole text and give a
// valid date and time; the first match is a local time in `zone`, converted by
// local_to_utc_ms_checked, and that result (a gap error included) is final.
//
// How a format matches: %Y takes 1 to 4 digits, the other numeric fields 1 or
// 2 (the longest run that fits); %p is AM or PM in either case; %.f is an
// optional dot and 1 or more digits, of which the first 9 count; a blank takes
// a run of one or more blanks or tabs; any other character matches itself.
//
// Failure: CoreError::InvalidTimestamp carrying the text exactly as given (or
// the gap message).
[[nodiscard]] std::expected<std::int64_t, CoreError> parse_timestamp(std::string_view text, const TimeZone& zone,
                                                                     bool day_first);

}  // namespace kavro::core
