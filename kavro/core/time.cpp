/*
 * Converts between UTC milliseconds, calendar dates and local times in a zone, and builds trading
 * sessions, timeframe choice and a tolerant timestamp reader on top. Calendar arithmetic runs on
 * day and second counts from 1970, with the time-zone library asked only for offsets and for how a
 * local time maps to UTC. Reading goes from text through match_format or parse_rfc3339 to a
 * checked date-time and then to UTC. Dates passed in must be valid, since several functions abort
 * otherwise, whereas bad text and nonexistent local times come back as errors.
 */
#include "kavro/core/time.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <date/tz.h>
#include <fmt/core.h>

namespace kavro::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 depend
// on this: floor_div(-1, 1000) is -1 and floor_mod(-1, 1000) is 999, so -1 ms is the last
// millisecond of the previous second.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

constexpr bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table without a check.
constexpr std::int32_t days_in_month(std::int64_t year, std::int32_t month) {
  constexpr std::array<std::int32_t, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the era-based method:
// 400-year eras of 146,097 days, years starting in March).
constexpr std::int64_t civil_days(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the end of the previous year, so the leap day is the last day of
  // the shifted year and needs no special case.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // With March as month 0, this expression gives the days before the month: 0 for March, 31 for
  // April, 61 for May and 306 for January.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves day 0 to 1970-01-01. That date has era 4, year of era 369 and day of year
  // 306, so 584,388 + 135,080 - 719,468 is 0.
  return era * 146'097 + doe - 719'468;
}

// First and last day numbers of the supported years, worked out at compile time. split_instant
// uses them to bound an instant before it is turned into a date.
constexpr std::int64_t kFirstDay = civil_days(kMinYear, 1, 1);
constexpr std::int64_t kLastDay = civil_days(kMaxYear, 12, 31);

// Ends the process, because an invalid date here is a mistake in the calling code and not bad
// input. Text from outside goes through make_date and make_date_time, which return nullopt
// instead.
[[noreturn]] void broken_precondition(const char* what) {
  std::fprintf(stderr, "kavro-core: %s\n", what);
  std::abort();
}

void require_valid(const NaiveDate& d) {
  if (!is_valid(d)) {
    broken_precondition("invalid NaiveDate passed to a time function");
  }
}

void require_valid(const NaiveDateTime& dt) {
  if (!is_valid(dt)) {
    broken_precondition("invalid NaiveDateTime passed to a time function");
  }
}

// Counts seconds from 1970 as if the clock time were UTC. For a local time the caller still has to
// subtract the offset. Nanoseconds are left out and must be added separately.
std::int64_t local_seconds_of(const NaiveDateTime& dt) {
  return days_from_civil(dt.date) * kSecondsPerDay + dt.hour * 3'600 + dt.minute * 60 + dt.second;
}

NaiveDateTime date_time_of_seconds(std::int64_t seconds, std::int32_t nanosecond) {
  // Rounding down keeps the second of the day between 0 and 86,399: -1 second becomes day -1 and
  // 23:59:59.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto sod = static_cast<std::int32_t>(seconds - days * kSecondsPerDay);
  return NaiveDateTime{civil_from_days(days), sod / 3'600, sod / 60 % 60, sod % 60, nanosecond};
}

// Seconds and nanoseconds of an instant, the epoch for one outside the
// calendar.
struct SplitInstant {
  std::int64_t seconds;
  std::int32_t nanosecond;
};

SplitInstant split_instant(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, 1'000);
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  // The check has to precede the calendar conversion, which narrows the year to 32 bits. An
  // instant outside the range is replaced by 1970-01-01 00:00:00, so callers get a valid date and
  // no error.
  if (days < kFirstDay || days > kLastDay) {
    return {0, 0};
  }
  // The remainder is never negative, so -1 ms gives second -1 and 999,000,000 ns.
  return {seconds, static_cast<std::int32_t>(floor_mod(ms, 1'000) * 1'000'000)};
}

// Takes UTC seconds, not local ones, and returns the offset in force at that instant. It is
// positive east of Greenwich, so it is added to get local time and subtracted to get UTC.
std::int32_t offset_at(std::int64_t seconds, const TimeZone& zone) {
  const date::sys_info info = zone.native().get_info(date::sys_seconds{std::chrono::seconds{seconds}});
  return static_cast<std::int32_t>(info.offset.count());
}

std::string format_year(std::int32_t year) {
  if (year >= 0 && year <= 9'999) {
    return fmt::format("{:04}", year);
  }
  // Years outside 0 to 9999 carry a sign: -44 gives "-0044" and 10000 gives "+10000". The year is
  // widened before it is negated, so even the smallest 32-bit value has a positive counterpart.
  return fmt::format("{}{:04}", year < 0 ? '-' : '+', year < 0 ? -static_cast<std::int64_t>(year) : year);
}

// ---- flexible timestamp reader ----

// The White_Space characters of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 encoded white-space character starting at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  // pos must lie inside the text, as both loops of trim_unicode_space ensure.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    return is_unicode_space(b0) ? 1 : 0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2;
    c = b0 & 0x1fU;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3;
    c = b0 & 0x0fU;
  } else {
    return 0;  // no white space needs four bytes
  }
  // A character cut off by the end of the text is not white space, and the check keeps the loop
  // below from reading past the view.
  if (pos + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xc0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 80 89 becomes 0x2, then 0x80, then 0x2009, the thin
    // space.
    c = (c << 6) | (b & 0x3fU);
  }
  return is_unicode_space(c) ? len : 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) {
      break;
    }
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    // Goes back at most three bytes, the longest encoding space_at recognises, and never into the
    // part already trimmed in front.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 3) {
      --start;
    }
    const std::size_t n = space_at(s, start);
    // The character found must end exactly at the current end. Otherwise the bytes behind it are
    // not part of the white space, and trimming stops.
    if (n == 0 || start + n != end) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` exact digits at s[pos].
std::optional<std::int32_t> fixed_digits(std::string_view s, std::size_t& pos, std::size_t count) {
  // On failure pos stays where it was, and it moves only once all the digits are read.
  if (pos + count > s.size()) {
    return std::nullopt;
  }
  std::int32_t v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!is_digit(s[pos + k])) {
      return std::nullopt;
    }
    v = v * 10 + (s[pos + k] - '0');
  }
  pos += count;
  return v;
}

// Reads an optional-dot fraction's digits (at least one), keeping 9.
std::optional<std::int32_t> fraction_digits(std::string_view s, std::size_t& pos) {
  std::int32_t ns = 0;
  std::size_t taken = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    // Digits after the ninth are consumed but dropped without rounding, so the value stays below
    // one billion and fits in 32 bits.
    if (taken < 9) {
      ns = ns * 10 + (s[pos] - '0');
    }
    ++taken;
    ++pos;
  }
  if (taken == 0) {
    return std::nullopt;
  }
  // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied up to 500,000,000.
  for (std::size_t k = taken; k < 9; ++k) {
    ns *= 10;
  }
  return ns;
}

std::optional<NaiveDateTime> assemble(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h,
                                      std::int32_t mi, std::int32_t sec, std::int32_t ns) {
  // The readers above and below check digits only. Ranges are checked here, so 2023-02-29, hour 24
  // and second 60 are all refused.
  auto date = make_date(y, mo, d);
  if (!date) {
    return std::nullopt;
  }
  return make_date_time(*date, h, mi, sec, ns);
}

// RFC 3339 date-time with its offset, as UTC ms.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t p = 0;
  auto take = [&](std::size_t n) { return fixed_digits(s, p, n); };
  auto expect = [&](char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  const auto y = take(4);
  if (!y || !expect('-')) return std::nullopt;
  const auto mo = take(2);
  if (!mo || !expect('-')) return std::nullopt;
  const auto d = take(2);
  if (!d) return std::nullopt;
  // At most one separator is consumed, because the alternatives stop at the first match.
  if (!(expect('T') || expect('t') || expect(' '))) return std::nullopt;
  const auto h = take(2);
  if (!h || !expect(':')) return std::nullopt;
  const auto mi = take(2);
  if (!mi || !expect(':')) return std::nullopt;
  const auto sec = take(2);
  if (!sec) return std::nullopt;
  std::int32_t ns = 0;
  if (expect('.')) {
    const auto f = fraction_digits(s, p);
    if (!f) return std::nullopt;
    ns = *f;
  }
  std::int64_t offset = 0;
  if (expect('Z') || expect('z')) {
    offset = 0;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const bool negative = s[p] == '-';
    ++p;
    const auto oh = take(2);
    if (!oh || !expect(':')) return std::nullopt;
    const auto om = take(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "+05:30" gives 19,800 seconds and "-05:30" gives -19,800.
    offset = (*oh * 3'600 + *om * 60) * (negative ? -1 : 1);
  } else {
    // A date-time without an offset is not accepted here. parse_timestamp then tries its formats,
    // which read the same text as local time in the given zone.
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  const auto dt = assemble(*y, *mo, *d, *h, *mi, *sec, ns);
  if (!dt) return std::nullopt;
  // Local time minus offset is UTC: 12:00 at +02:00 is 10:00 UTC. The fraction is cut to whole
  // milliseconds.
  return (local_seconds_of(*dt) - offset) * 1'000 + ns / 1'000'000;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Matches the whole text against a strftime-style format (see the header for
// the directives and their leniency).
std::optional<NaiveDateTime> match_format(std::string_view s, std::string_view format) {
  // Fields the format does not mention keep these values, so a date-only format yields midnight.
  std::int32_t year = 0, month = 1, day = 1, hour = 0, hour12 = 0, minute = 0, second = 0, ns = 0;
  int meridiem = -1;  // -1 none, 0 AM, 1 PM
  std::size_t p = 0;
  // Takes as many digits as it can up to the limit and needs at least one. "%m" therefore accepts
  // "3" as well as "03", while in an unseparated format it takes two digits whenever they are
  // there.
  auto number = [&](std::size_t max_digits) -> std::optional<std::int32_t> {
    std::int32_t v = 0;
    std::size_t n = 0;
    while (n < max_digits && p < s.size() && is_digit(s[p])) {
      v = v * 10 + (s[p] - '0');
      ++p;
      ++n;
    }
    if (n == 0) return std::nullopt;
    return v;
  };
  for (std::size_t f = 0; f < format.size(); ++f) {
    const char fc = format[f];
    if (fc == ' ') {
      // One space in the format matches one or more spaces or tabs in the text, but not none.
      if (p >= s.size() || !is_blank(s[p])) return std::nullopt;
      while (p < s.size() && is_blank(s[p])) ++p;
      continue;
    }
    if (fc != '%') {
      if (p >= s.size() || s[p] != fc) return std::nullopt;
      ++p;
      continue;
    }
    ++f;
    if (f >= format.size()) return std::nullopt;
    std::optional<std::int32_t> v;
    switch (format[f]) {
      case 'Y': {
        // A four-digit year form never reads "24" as the year 24.
        const std::size_t start = p;
        if (!(v = number(4)) || p - start != 4) return std::nullopt;
        year = *v;
        break;
      }
      case 'y': {
        // Two-digit years as POSIX reads them: 69-99 are 1969-1999, 00-68 are 2000-2068.
        const std::size_t start = p;
        // Exactly two digits are required. For "2024" this takes "20" and leaves "24", so the
        // match fails at the next literal or at the end, and a four-digit year is not read as
        // 2020.
        if (!(v = number(2)) || p - start != 2) return std::nullopt;
        year = *v + (*v >= 69 ? 1900 : 2000);
        break;
      }
      case 'm':
        if (!(v = number(2))) return std::nullopt;
        month = *v;
        break;
      case 'd':
        if (!(v = number(2))) return std::nullopt;
        day = *v;
        break;
      case 'H':
        if (!(v = number(2))) return std::nullopt;
        hour = *v;
        break;
      case 'I':
        if (!(v = number(2))) return std::nullopt;
        hour12 = *v;
        break;
      case 'M':
        if (!(v = number(2))) return std::nullopt;
        minute = *v;
        break;
      case 'S':
        if (!(v = number(2))) return std::nullopt;
        second = *v;
        break;
      case 'p': {
        if (p + 2 > s.size()) return std::nullopt;
        const char a = s[p];
        const char m = s[p + 1];
        if ((a == 'A' || a == 'a') && (m == 'M' || m == 'm')) {
          meridiem = 0;
        } else if ((a == 'P' || a == 'p') && (m == 'M' || m == 'm')) {
          meridiem = 1;
        } else {
          return std::nullopt;
        }
        p += 2;
        break;
      }
      case '.':  // "%.f"
        ++f;
        if (f >= format.size() || format[f] != 'f') return std::nullopt;
        // The fraction is optional, but once there is a point at least one digit must follow it.
        if (p < s.size() && s[p] == '.') {
          ++p;
          if (!(v = fraction_digits(s, p))) return std::nullopt;
          ns = *v;
        }
        break;
      default:
        return std::nullopt;
    }
  }
  // Unread text makes the match fail, so a format without seconds cannot accept a text that has
  // them and silently lose them.
  if (p != s.size()) return std::nullopt;
  if (meridiem >= 0) {
    if (hour12 < 1 || hour12 > 12) return std::nullopt;
    // Taking the hour modulo 12 handles both twelves: 12 AM becomes 0, 12 PM becomes 12 and 3 PM
    // becomes 15.
    hour = hour12 % 12 + (meridiem == 1 ? 12 : 0);
  }
  return assemble(year, month, day, hour, minute, second, ns);
}

// These formats start with a four-digit year, so day and month cannot be confused and the list is
// tried whatever day_first says.
constexpr std::array<std::string_view, 11> kNumericFormats{
    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M", "%Y.%m.%d %H:%M:%S%.f",
    "%Y.%m.%d %H:%M",       "%Y/%m/%d %H:%M:%S",    "%Y/%m/%d %H:%M", "%Y%m%d;%H%M%S",
    "%Y%m%d %H%M%S",        "%Y%m%d %H:%M:%S",      "%Y-%m-%d, %H:%M:%S"};
// Used in place of the month-first list when day_first is set. "05/06/2024 10:00" matches both
// lists, as 5 June here and 6 May there, so only the flag can decide.
constexpr std::array<std::string_view, 9> kDayFirstFormats{
    "%d/%m/%Y %H:%M:%S", "%d/%m/%Y %H:%M", "%d.%m.%Y %H:%M:%S", "%d.%m.%Y %H:%M", "%d-%m-%Y %H:%M:%S",
    "%d/%m/%y %H:%M:%S", "%d/%m/%y %H:%M", "%d.%m.%y %H:%M:%S", "%d.%m.%y %H:%M"};
constexpr std::array<std::string_view, 9> kMonthFirstFormats{
    "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", "%m/%d/%Y %I:%M:%S %p", "%m/%d/%Y %I:%M %p", "%m-%d-%Y %H:%M:%S",
    "%m/%d/%y %H:%M:%S", "%m/%d/%y %H:%M", "%m/%d/%y %I:%M:%S %p", "%m/%d/%y %I:%M %p"};
constexpr std::array<std::string_view, 3> kDateFormats{"%Y-%m-%d", "%Y.%m.%d", "%Y%m%d"};

struct SessionZones {
  TimeZone london;
  TimeZone new_york;
  TimeZone tokyo;
};

// For zones the program itself names and cannot do without. A missing one ends the process, unlike
// TimeZone::from_name, which returns an error for names supplied by a caller.
TimeZone required_zone(std::string_view name) {
  auto zone = TimeZone::from_name(name);
  if (!zone) {
    std::fprintf(stderr, "kavro-core: the time-zone database lacks %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return *zone;
}

const SessionZones& session_zones() {
  // The zones are looked up on the first call and kept for the rest of the run. C++ makes this
  // initialisation happen once even when threads arrive together.
  static const SessionZones zones{required_zone("Europe/London"), required_zone("America/New_York"),
                                  required_zone("Asia/Tokyo")};
  return zones;
}

}  // namespace

// ---- naive dates ----

bool is_valid(const NaiveDate& d) {
  // The order of the tests matters: the month is checked before days_in_month uses it as an index.
  return d.year >= kMinYear && d.year <= kMaxYear && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

bool is_valid(const NaiveDateTime& dt) {
  return is_valid(dt.date) && dt.hour >= 0 && dt.hour <= 23 && dt.minute >= 0 && dt.minute <= 59 &&
         dt.second >= 0 && dt.second <= 59 && dt.nanosecond >= 0 && dt.nanosecond <= 999'999'999;
}

std::optional<NaiveDate> make_date(std::int32_t year, std::int32_t month, std::int32_t day) {
  const NaiveDate d{year, month, day};
  if (!is_valid(d)) {
    return std::nullopt;
  }
  return d;
}

std::optional<NaiveDateTime> make_date_time(NaiveDate date, std::int32_t hour, std::int32_t minute,
                                            std::int32_t second, std::int32_t nanosecond) {
  const NaiveDateTime dt{date, hour, minute, second, nanosecond};
  if (!is_valid(dt)) {
    return std::nullopt;
  }
  return dt;
}

// Aborts on an invalid date, so dates not known to be valid should first go through make_date or
// is_valid.
std::int64_t days_from_civil(const NaiveDate& date) {
  require_valid(date);
  return civil_days(date.year, date.month, date.day);
}

NaiveDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  // Undoes civil_days step by step: first the 400-year era, then the year within it, then the day
  // and month counted from March.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days before dividing by 365. The last term covers the final day of the era,
  // which would otherwise be counted as year 400.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into a calendar month: 0 to 9 become March to December, 10
  // and 11 become January and February, which belong to the next calendar year.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return NaiveDate{static_cast<std::int32_t>(y), static_cast<std::int32_t>(m), static_cast<std::int32_t>(d)};
}

// Monday is 0 and Sunday is 6. The floored remainder also works before 1970: 1969-12-31 is day -1
// and gives 2, a Wednesday.
int weekday_of(const NaiveDate& date) {
  // 1970-01-01 was a Thursday (3).
  return static_cast<int>(floor_mod(days_from_civil(date) + 3, 7));
}

std::string format_day_key(const NaiveDate& date) {
  return fmt::format("{}-{:02}-{:02}", format_year(date.year), date.month, date.day);
}

std::string format_date_time(const NaiveDateTime& dt) {
  std::string out = fmt::format("{} {:02}:{:02}:{:02}", format_day_key(dt.date), dt.hour, dt.minute, dt.second);
  const std::int32_t ns = dt.nanosecond;
  // Prints no fraction for whole seconds, otherwise the shortest of 3, 6 or 9 digits that loses
  // nothing: 500,000,000 ns is ".500" and 1,500 ns is ".000001500".
  if (ns == 0) {
    return out;
  }
  if (ns % 1'000'000 == 0) {
    return out + fmt::format(".{:03}", ns / 1'000'000);
  }
  if (ns % 1'000 == 0) {
    return out + fmt::format(".{:06}", ns / 1'000);
  }
  return out + fmt::format(".{:09}", ns);
}

// ---- zones ----

std::expected<TimeZone, CoreError> TimeZone::from_name(std::string_view name) {
  // "localtime" is a file beside the zones that points at the machine's own
  // setting; it is not an IANA identifier.
  if (name.empty() || name == "localtime") {
    return std::unexpected(CoreError::invalid_timezone(std::string(name)));
  }
  // The library reports unknown names and unreadable data by throwing. Both are turned into the
  // same error value here, so those exceptions do not reach the caller.
  try {
    const date::time_zone* zone = date::locate_zone(name);
    // The zone's data are read at first use; read them now so that a damaged
    // data file is reported here rather than thrown later.
    (void)zone->get_info(date::sys_seconds{std::chrono::seconds{0}});
    return TimeZone(zone);
  } catch (const std::exception&) {
    return std::unexpected(CoreError::invalid_timezone(std::string(name)));
  }
}

TimeZone TimeZone::utc() {
  static const TimeZone zone = required_zone("UTC");
  return zone;
}

std::string_view TimeZone::name() const { return zone_->name(); }

// ---- instants ----

std::int64_t now_ms() {
  const auto now = std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
}

NaiveDateTime utc_ms_to_naive(std::int64_t ms) {
  const SplitInstant t = split_instant(ms);
  return date_time_of_seconds(t.seconds, t.nanosecond);
}

std::int64_t naive_utc_to_ms(const NaiveDateTime& utc) {
  require_valid(utc);
  // Digits below a millisecond are dropped. As nanoseconds count forward from the second, this
  // rounds towards the past even before 1970: 23:59:59.9999 on 1969-12-31 gives -1.
  return local_seconds_of(utc) * 1'000 + utc.nanosecond / 1'000'000;
}

std::int32_t utc_offset_seconds_of_ms(std::int64_t ms, const TimeZone& zone) {
  // For an instant outside the calendar this is the zone's offset at the start of 1970.
  return offset_at(split_instant(ms).seconds, zone);
}

NaiveDateTime local_date_time_of_ms(std::int64_t ms, const TimeZone& zone) {
  const SplitInstant t = split_instant(ms);
  // Offsets are whole seconds, so the nanoseconds carry over unchanged.
  return date_time_of_seconds(t.seconds + offset_at(t.seconds, zone), t.nanosecond);
}

NaiveDate local_date_of_ms(std::int64_t ms, const TimeZone& zone) { return local_date_time_of_ms(ms, zone).date; }

int local_hour_of_ms(std::int64_t ms, const TimeZone& zone) { return local_date_time_of_ms(ms, zone).hour; }

int local_weekday_of_ms(std::int64_t ms, const TimeZone& zone) {
  const SplitInstant t = split_instant(ms);
  // Works from the local day number without building a date, with the same Monday-based numbering
  // as weekday_of.
  const std::int64_t local_days = floor_div(t.seconds + offset_at(t.seconds, zone), kSecondsPerDay);
  return static_cast<int>(floor_mod(local_days + 3, 7));
}

std::expected<std::int64_t, CoreError> local_to_utc_ms_checked(const NaiveDateTime& local, const TimeZone& zone) {
  require_valid(local);
  // The count is still local time. The library decides whether that clock reading occurs once,
  // twice or not at all in the zone.
  const std::int64_t local_s = local_seconds_of(local);
  const date::local_info info = zone.native().get_info(date::local_seconds{std::chrono::seconds{local_s}});
  std::int64_t utc_s = 0;
  switch (info.result) {
    case date::local_info::unique:
      utc_s = local_s - info.first.offset.count();
      break;
    // When clocks go back from +02:00 to +01:00, 02:30 occurs at 00:30 and at 01:30 UTC, and the
    // result is 00:30.
    case date::local_info::ambiguous:
      // The repeated hour: the instant under the offset before the change,
      // which is the earlier one.
      utc_s = std::min(local_s - info.first.offset.count(), local_s - info.second.offset.count());
      break;
    // The clocks skipped this reading, so no instant corresponds to it. The error names the time
    // and the zone, and the caller decides what to do.
    case date::local_info::nonexistent:
    default:
      return std::unexpected(CoreError::invalid_timestamp(
          fmt::format("{} does not exist in {} (DST gap)", format_date_time(local), zone.name())));
  }
  return utc_s * 1'000 + local.nanosecond / 1'000'000;
}

std::int64_t local_to_utc_ms(const NaiveDate& local, const TimeZone& zone) {
  require_valid(local);
  // Zones whose clocks jump forward at midnight start the day later: try each
  // minute up to 03:00.
  for (std::int32_t minute = 0; minute <= 180; ++minute) {
    const NaiveDateTime candidate{local, minute / 60, minute % 60, 0, 0};
    if (auto ms = local_to_utc_ms_checked(candidate, zone)) {
      return *ms;
    }
  }
  // Reached when none of the tried minutes exists, as for a date a zone skipped entirely when it
  // changed sides of the date line. The result is then midnight UTC, with no offset applied.
  return days_from_civil(local) * kMsPerDay;
}

bool in_weekday_window(const NaiveDateTime& utc, const TimeZone& zone, int start_hour, int end_hour,
                       int end_minute) {
  require_valid(utc);
  const std::int64_t utc_s = local_seconds_of(utc);
  // The weekday and the hours are judged by the zone's own clock, so the window follows daylight
  // saving time and the local date.
  const NaiveDateTime local = date_time_of_seconds(utc_s + offset_at(utc_s, zone), 0);
  if (weekday_of(local.date) > 4) {
    return false;
  }
  const int minute_of_day = local.hour * 60 + local.minute;
  // The start is included and the end is not: with an end of 16:30 the limit is minute 990, so
  // 16:29:59 is inside and 16:30:00 is outside.
  return minute_of_day >= start_hour * 60 && minute_of_day < end_hour * 60 + end_minute;
}

TradingSession trading_session_of_ms(std::int64_t ms) {
  const SessionZones& zones = session_zones();
  const NaiveDateTime utc = utc_ms_to_naive(ms);
  const bool london = in_weekday_window(utc, zones.london, 8, 16, 30);
  const bool new_york = in_weekday_window(utc, zones.new_york, 8, 17, 0);
  // The overlap must be tested before the single sessions, or it would be reported as London.
  if (london && new_york) return TradingSession::LondonNewYork;
  if (london) return TradingSession::London;
  if (new_york) return TradingSession::NewYork;
  // Tokyo is tested last, so London wins where the two overlap: in summer 07:30 UTC is 08:30 in
  // London and 16:30 in Tokyo.
  if (in_weekday_window(utc, zones.tokyo, 9, 18, 0)) return TradingSession::Asia;
  return TradingSession::OffHours;
}

Timeframe timeframe_for_span(std::int64_t span_ms, std::int64_t candles) {
  // Fewer than two candles count as one, which also rules out division by zero for a count of 0 or
  // less.
  const std::int64_t count = candles < 2 ? 1 : candles;
  const std::int64_t per_candle = span_ms / count;
  if (per_candle <= 0) {
    return Timeframe::M1;
  }
  // Returns the first listed timeframe at least as long as one candle's share of the span. One day
  // over 100 candles is 864,000 ms each, so shorter timeframes are passed over. W1 is left out of
  // the loop because it is the fallback when nothing else is long enough.
  for (const Timeframe tf : all_values<Timeframe>()) {
    if (tf != Timeframe::W1 && timeframe_length_ms(tf) >= per_candle) {
      return tf;
    }
  }
  return Timeframe::W1;
}

// ---- flexible reader ----

std::expected<std::int64_t, CoreError> parse_timestamp(std::string_view text, const TimeZone& zone,
                                                       bool day_first) {
  // Errors carry the text as passed in, not the trimmed view.
  auto unparsable = [&] { return std::unexpected(CoreError::invalid_timestamp(std::string(text))); };
  const std::string_view s = trim_unicode_space(text);
  if (s.empty()) {
    return unparsable();
  }
  // Tried first because the text states its own offset here, and the zone argument then plays no
  // part.
  if (auto ms = parse_rfc3339(s)) {
    return *ms;
  }
  // Starts at ten digits so that an eight-digit date such as "20240115" still reaches the date
  // formats.
  if (s.size() >= 10 && std::all_of(s.begin(), s.end(), is_digit)) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) {
      // The number of digits decides the unit: 10 for seconds, 13 for milliseconds, 16 for
      // microseconds and 19 for nanoseconds, all reduced to milliseconds. Other lengths are
      // refused, among them a 14-digit run of date and time such as 20240115103000.
      switch (s.size()) {
        case 10:
          return v * 1'000;
        case 13:
          return v;
        case 16:
          return v / 1'000;
        case 19:
          return v / 1'000'000;
        default:
          return unparsable();
      }
    }
    // Too large for 64 bits: left to the formats below.
  }
  for (const std::string_view format : kNumericFormats) {
    if (auto dt = match_format(s, format)) {
      // The first format that matches settles the result. If that local time falls in a DST gap,
      // its error is returned and no other format is tried.
      return local_to_utc_ms_checked(*dt, zone);
    }
  }
  for (const std::string_view format : day_first ? kDayFirstFormats : kMonthFirstFormats) {
    if (auto dt = match_format(s, format)) {
      return local_to_utc_ms_checked(*dt, zone);
    }
  }
  for (const std::string_view format : kDateFormats) {
    if (auto dt = match_format(s, format)) {
      return local_to_utc_ms_checked(*dt, zone);
    }
  }
  // Dates without a time follow the same day_first choice, and the four-digit year is tried before
  // the two-digit one.
  for (const std::string_view format : {day_first ? "%d/%m/%Y" : "%m/%d/%Y", day_first ? "%d/%m/%y" : "%m/%d/%y"}) {
    if (auto dt = match_format(s, format)) {
      return local_to_utc_ms_checked(*dt, zone);
    }
  }
  return unparsable();
}

}  // namespace kavro::core
