/*
 * Checks the time functions in two ways: tables that pair an input with its expected text or
 * number, and a bulk comparison with a Python script. Helpers turn zone names, date fields and
 * results into values that fit a table row. For the comparison, every computed answer is stored
 * next to a one-line text query, the queries go to the script in a single run, and its output
 * lines are matched to the stored answers by position. The order of queries and answers therefore
 * has to stay the same on both sides.
 */
#include "kavro/core/time.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <date/tz.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kavro::core {
namespace {

// An unknown name records a non-fatal failure and yields UTC, so the caller can go on without
// dereferencing an empty result. The test still counts as failed, and later mismatches in it may
// simply come from the substituted zone.
TimeZone zone(std::string_view name) {
  auto z = TimeZone::from_name(name);
  if (!z) {
    ADD_FAILURE() << z.error().display();
    return TimeZone::utc();
  }
  return *z;
}

// Fills the fields directly, without the checks of make_date_time, so out-of-range arguments pass
// straight through. Callers have to supply a real date and time, because the functions under test
// take validity as a precondition.
NaiveDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return NaiveDateTime{{y, mo, d}, h, mi, s, ns};
}

// The result as text: the ms, or the error's display text.
std::string outcome(const std::expected<std::int64_t, CoreError>& r) {
  // Success and failure share one text form, so a single table column can hold either. The two
  // cannot be confused: a number has no letters, while an error begins with its message.
  return r.has_value() ? std::to_string(*r) : r.error().display();
}

struct ParseCase {
  std::string text;
  std::string zone;
  bool day_first;
  std::string expected;  // ms, or the display text of the error
};

TEST(ParseTimestamp, FormatsDigitsAndRefusals) {
  // The same text can appear with different settings to show what decides the result. "01/02/2024"
  // is 1 February with day_first (1706745600000) and 2 January without it (1704153600000). An
  // offset in the text wins over the zone: 10:30:00.123456789+01:30 is 09:00:00.123 UTC, hence
  // 1705309200123, with the digits after the milliseconds cut. Without an offset the zone counts:
  // "20240115" in New York is midnight at UTC-5, or 05:00 UTC, which gives 1705294800000.
  const ParseCase cases[] = {
      // Digit runs: 10 s, 13 ms, 16 us, 19 ns; other lengths of 10+ fail at once.
      {"1705314600", "Europe/Rome", false, "1705314600000"},
      {"1705314600000", "Europe/Rome", false, "1705314600000"},
      {"1705314600000000", "Europe/Rome", false, "1705314600000"},
      {"1705314600999999", "UTC", false, "1705314600999"},
      {"1705314600000000000", "Europe/Rome", false, "1705314600000"},
      {"9223372036854775807", "UTC", false, "9223372036854"},
      {"0000000000", "UTC", false, "0"},
      {"17053146000", "UTC", false, "invalid timestamp: 17053146000"},
      {"170531460000000", "UTC", false, "invalid timestamp: 170531460000000"},
      {"99999999999999999999", "UTC", false, "invalid timestamp: 99999999999999999999"},
      // Fewer than 10 digits: read as a date (local midnight).
      {"20240115", "America/New_York", false, "1705294800000"},
      // RFC 3339: the zone is not used.
      {"2024-01-15T10:30:00Z", "America/New_York", false, "1705314600000"},
      {"2024-01-15 10:30:00+00:00", "Asia/Tokyo", false, "1705314600000"},
      {"2024-01-15t10:30:00.123456789+01:30", "UTC", false, "1705309200123"},
      {"2024-01-15T10:30:00.5-05:00", "UTC", false, "1705332600500"},
      {"1969-12-31T23:59:59.999Z", "Asia/Tokyo", false, "-1"},
      // No offset: local time in the zone.
      {"2024-01-15T10:30:00", "America/New_York", false, "1705332600000"},
      {"2024-01-15 10:30:00.25", "UTC", false, "1705314600250"},
      {"2024-01-15 10:30:00.1234567891", "UTC", false, "1705314600123"},
      {"2024-01-15 10:30", "UTC", false, "1705314600000"},
      {"2024-01-15T10:30", "UTC", false, "invalid timestamp: 2024-01-15T10:30"},
      {"2024-01-15 10:30:00.", "UTC", false, "invalid timestamp: 2024-01-15 10:30:00."},
      {"2024.01.15 10:30:00.5", "UTC", false, "1705314600500"},
      {"2024.01.15 10:30", "UTC", false, "1705314600000"},
      {"2024/01/15 10:30:00", "UTC", false, "1705314600000"},
      {"2024/01/15 10:30", "UTC", false, "1705314600000"},
      {"20240115;103000", "UTC", false, "1705314600000"},
      {"20240115 103000", "UTC", false, "1705314600000"},
      {"20240115 10:30:00", "UTC", false, "1705314600000"},
      {"2024-01-15, 10:30:00", "UTC", false, "1705314600000"},
      {"2024-1-5 9:05:07", "UTC", false, "1704445507000"},
      // Regional formats.
      {"01/02/2024", "UTC", true, "1706745600000"},
      {"01/02/2024", "UTC", false, "1704153600000"},
      {"15/01/2024 10:30", "UTC", false, "invalid timestamp: 15/01/2024 10:30"},
      {"15/01/2024 10:30", "UTC", true, "1705314600000"},
      {"15/01/2024 10:30:00", "UTC", true, "1705314600000"},
      {"15.01.2024 10:30:00", "UTC", true, "1705314600000"},
      {"15.01.2024 10:30", "UTC", true, "1705314600000"},
      {"15-01-2024 10:30:00", "UTC", true, "1705314600000"},
      {"01-15-2024 10:30:00", "UTC", false, "1705314600000"},
      {"01/15/2024 10:30:00", "UTC", false, "1705314600000"},
      {"01/15/2024 03:45 PM", "UTC", false, "1705333500000"},
      {"01/15/2024 03:45 PM", "UTC", true, "invalid timestamp: 01/15/2024 03:45 PM"},
      {"01/15/2024 10:30:15 am", "UTC", false, "1705314615000"},
      {"01/15/2024 12:00:00 AM", "UTC", false, "1705276800000"},
      {"01/15/2024 12:00 pm", "UTC", false, "1705320000000"},
      {"01/15/2024 13:00 PM", "UTC", false, "invalid timestamp: 01/15/2024 13:00 PM"},
      {"2024.01.15", "UTC", false, "1705276800000"},
      // Two-digit years read as POSIX %y does; a four-digit year form takes exactly four digits.
      {"05/03/24 14:30", "Europe/Rome", true, "1709645400000"},
      {"03/05/24 02:30:15 PM", "UTC", false, "1709649015000"},
      {"31/12/69 23:59", "UTC", true, "-60000"},
      {"01.01.68 00:00:00", "UTC", true, "3092601600000"},
      {"05/03/24", "UTC", true, "1709596800000"},
      {"15/01/24 10:30", "UTC", false, "invalid timestamp: 15/01/24 10:30"},
      {"15/01/024 10:30", "UTC", true, "invalid timestamp: 15/01/024 10:30"},
      {"15/01/2024 1:30", "UTC", true, "1705282200000"},
      {"24.01.15 10:30", "UTC", false, "invalid timestamp: 24.01.15 10:30"},
      // Daylight-saving gap and overlap of the matched local time.
      {"2024-03-31 01:30:00", "Europe/London", false,
       "invalid timestamp: 2024-03-31 01:30:00 does not exist in Europe/London (DST gap)"},
      {"2024-03-31 01:30:00.250", "Europe/London", false,
       "invalid timestamp: 2024-03-31 01:30:00.250 does not exist in Europe/London (DST gap)"},
      {"2024-10-27 01:30:00", "Europe/London", false, "1729989000000"},
      {"2018-11-04", "America/Sao_Paulo", false,
       "invalid timestamp: 2018-11-04 00:00:00 does not exist in America/Sao_Paulo (DST gap)"},
      // Invalid dates and times match no format.
      {"2024-02-30 10:00:00", "UTC", false, "invalid timestamp: 2024-02-30 10:00:00"},
      {"2023-02-29", "UTC", false, "invalid timestamp: 2023-02-29"},
      {"2024-02-29", "UTC", false, "1709164800000"},
      {"2024-01-15 24:00:00", "UTC", false, "invalid timestamp: 2024-01-15 24:00:00"},
      {"2024-01-15 10:60", "UTC", false, "invalid timestamp: 2024-01-15 10:60"},
      {"2024-01-15T25:00:00Z", "UTC", false, "invalid timestamp: 2024-01-15T25:00:00Z"},
      // White space: trimmed for matching, kept in the error.
      {"  2024-01-15  ", "UTC", false, "1705276800000"},
      {"\xc2\xa0" "2024-01-15\xe3\x80\x80\n", "UTC", false, "1705276800000"},
      {"  nonsense \n", "UTC", false, "invalid timestamp:   nonsense \n"},
      {"", "UTC", false, "invalid timestamp: "},
      {" \t ", "UTC", false, "invalid timestamp:  \t "},
      {"2024-01-15x", "UTC", false, "invalid timestamp: 2024-01-15x"},
  };
  for (const auto& c : cases) {
    // The message prints the input in quotes because several rows differ merely in leading or
    // trailing white space, which would be invisible otherwise.
    EXPECT_EQ(outcome(parse_timestamp(c.text, zone(c.zone), c.day_first)), c.expected)
        << '"' << c.text << "\" in " << c.zone << (c.day_first ? " day first" : "");
  }
}

TEST(LocalToUtc, GapOverlapAndDayStart) {
  const TimeZone london = zone("Europe/London");
  // 01:30 occurs twice on this day, first at UTC+1 and then at UTC+0. The earlier reading is
  // expected, 00:30 UTC; the later one would be 3,600,000 ms more.
  EXPECT_EQ(outcome(local_to_utc_ms_checked(dt(2024, 10, 27, 1, 30), london)), "1729989000000");
  // The fraction is cut and not rounded: 999,999,999 ns adds 999 ms. Rounding would push the
  // result into the next second.
  EXPECT_EQ(outcome(local_to_utc_ms_checked(dt(2024, 10, 27, 1, 30, 0, 999'999'999), london)), "1729989000999");
  // The first skipped minute already belongs to the gap, so 01:00 fails while 02:00, the first
  // time that exists again, succeeds below as 01:00 UTC. The message keeps the microseconds
  // although the conversion itself works in milliseconds.
  EXPECT_EQ(outcome(local_to_utc_ms_checked(dt(2024, 3, 31, 1, 0, 0, 123'456'000), london)),
            "invalid timestamp: 2024-03-31 01:00:00.123456 does not exist in Europe/London (DST gap)");
  EXPECT_EQ(outcome(local_to_utc_ms_checked(dt(2024, 3, 31, 2, 0), london)), "1711846800000");

  // Clocks jumped from 00:00 to 01:00: the day starts at 01:00 local.
  EXPECT_EQ(local_to_utc_ms({2018, 11, 4}, zone("America/Sao_Paulo")), 1'541'300'400'000);
  // The day before the change still starts at midnight, at UTC-3, which is 03:00 UTC. The next day
  // starts at 01:00 at UTC-2, also 03:00 UTC, so the two starts lie exactly 86,400,000 ms apart.
  EXPECT_EQ(local_to_utc_ms({2018, 11, 3}, zone("America/Sao_Paulo")), 1'541'214'000'000);
  // Samoa skipped 30 December 2011 altogether: midnight read as UTC.
  EXPECT_EQ(local_to_utc_ms({2011, 12, 30}, zone("Pacific/Apia")), 1'325'203'200'000);
  // Midnight at UTC+9 is 15:00 UTC on the previous day, so the start of a local day can carry an
  // earlier UTC date.
  EXPECT_EQ(local_to_utc_ms({2024, 1, 15}, zone("Asia/Tokyo")), 1'705'244'400'000);
}

TEST(UtcToNaive, FloorDivisionAndCalendarLimits) {
  // The last supported millisecond is one before the midnight that follows 31 December of
  // kMaxYear. Adding the 1 to the day count avoids building a date in the year after, which would
  // be outside the calendar.
  const std::int64_t last_ms = (days_from_civil({kMaxYear, 12, 31}) + 1) * 86'400'000 - 1;
  const std::int64_t first_ms = days_from_civil({kMinYear, 1, 1}) * 86'400'000;
  // Negative instants need floor division. For -1 the day is -1 and the time of day 86,399,999 ms,
  // giving 23:59:59.999; division that truncates toward zero would give day 0 and a negative time.
  // At -86,400,000 the floor is exact, so the day must not drop by one more.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59.999"},
      {-86'400'000, "1969-12-31 00:00:00"},
      {1'705'314'600'123, "2024-01-15 10:30:00.123"},
      {last_ms, "+262142-12-31 23:59:59.999"},
      {last_ms + 1, "1970-01-01 00:00:00"},
      {first_ms, "-262143-01-01 00:00:00"},
      {first_ms - 1, "1970-01-01 00:00:00"},
      {std::numeric_limits<std::int64_t>::max(), "1970-01-01 00:00:00"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01 00:00:00"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(format_date_time(utc_ms_to_naive(ms)), text) << ms;
  }
  // Out-of-calendar instants are read as the epoch by the local helpers too.
  EXPECT_EQ(local_date_of_ms(std::numeric_limits<std::int64_t>::max(), zone("Asia/Tokyo")), (NaiveDate{1970, 1, 1}));
  // The epoch replaces the instant before the zone offset is applied, so the hour is 09:00 Tokyo
  // time and not 0.
  EXPECT_EQ(local_hour_of_ms(std::numeric_limits<std::int64_t>::min(), zone("Asia/Tokyo")), 9);
}

TEST(NaiveDates, CivilDaysAgreeWithTheDateLibrary) {
  // The range spans roughly 10,950 years on both sides of 1970, which stays inside the years
  // date::year can hold (up to 32767 either way). The step of 997 days leaves 3 when divided by 7,
  // so successive samples move through all the weekdays.
  for (std::int64_t days = -4'000'000; days <= 4'000'000; days += 997) {
    const NaiveDate ours = civil_from_days(days);
    const date::year_month_day theirs{date::sys_days{date::days{static_cast<int>(days)}}};
    ASSERT_EQ(ours.year, static_cast<int>(theirs.year())) << days;
    ASSERT_EQ(ours.month, static_cast<int>(static_cast<unsigned>(theirs.month()))) << days;
    ASSERT_EQ(ours.day, static_cast<int>(static_cast<unsigned>(theirs.day()))) << days;
    ASSERT_EQ(days_from_civil(ours), days);
    // iso_encoding runs from 1 for Monday to 7 for Sunday; subtracting 1 gives the numbering used
    // here, 0 to 6.
    ASSERT_EQ(weekday_of(ours), static_cast<int>(date::weekday{theirs}.iso_encoding()) - 1) << days;
  }
  // The calendar limits lie beyond what the date library can represent, so these are checked by a
  // round trip alone. Year -4 is a leap year in the proleptic calendar, which puts a 29 February
  // before year 0 under test.
  for (const NaiveDate d : {NaiveDate{kMinYear, 1, 1}, NaiveDate{kMaxYear, 12, 31}, NaiveDate{-4, 2, 29}}) {
    EXPECT_EQ(civil_from_days(days_from_civil(d)), d);
  }
}

TEST(NaiveDates, CheckedConstructionAndFormatting) {
  EXPECT_TRUE(make_date(2024, 2, 29).has_value());
  EXPECT_FALSE(make_date(2023, 2, 29).has_value());
  // Century years are leap years only when divisible by 400, so 1900 has no 29 February while 2000
  // does.
  EXPECT_FALSE(make_date(1900, 2, 29).has_value());
  EXPECT_TRUE(make_date(2000, 2, 29).has_value());
  EXPECT_FALSE(make_date(2024, 13, 1).has_value());
  EXPECT_FALSE(make_date(2024, 4, 31).has_value());
  EXPECT_FALSE(make_date(kMaxYear + 1, 1, 1).has_value());
  EXPECT_FALSE(make_date_time({2024, 1, 1}, 24, 0, 0).has_value());
  EXPECT_FALSE(make_date_time({2024, 1, 1}, 0, 0, 60).has_value());
  EXPECT_FALSE(make_date_time({2024, 1, 1}, 0, 0, 0, 1'000'000'000).has_value());

  // The sign appears just outside 0 to 9999: year 0 is plain "0000", -1 becomes "-0001" with four
  // padded digits, and 10000 is the first to take a plus.
  const std::pair<NaiveDate, std::string> keys[] = {
      {{2024, 1, 5}, "2024-01-05"}, {{33, 12, 31}, "0033-12-31"}, {{0, 1, 1}, "0000-01-01"},
      {{-1, 3, 1}, "-0001-03-01"},  {{10000, 1, 1}, "+10000-01-01"}};
  for (const auto& [d, key] : keys) {
    EXPECT_EQ(format_day_key(d), key);
  }
  // The fraction grows in groups of three digits until it is exact: 100,000,000 ns prints as .100,
  // 1,000 ns needs six digits, and 1 ns needs nine.
  const std::pair<NaiveDateTime, std::string> times[] = {
      {dt(2024, 3, 31, 1, 30), "2024-03-31 01:30:00"},
      {dt(2024, 3, 31, 1, 30, 5, 100'000'000), "2024-03-31 01:30:05.100"},
      {dt(2024, 3, 31, 1, 30, 5, 1'000), "2024-03-31 01:30:05.000001"},
      {dt(2024, 3, 31, 1, 30, 5, 1), "2024-03-31 01:30:05.000000001"},
  };
  for (const auto& [t, text] : times) {
    EXPECT_EQ(format_date_time(t), text);
  }
}

TEST(TimeZones, LookupByIdentifierOnly) {
  auto london = TimeZone::from_name("Europe/London");
  ASSERT_TRUE(london.has_value());
  EXPECT_EQ(london->name(), "Europe/London");
  // A link keeps the identifier it was looked up by; it is not replaced by the name of the zone it
  // points to.
  EXPECT_EQ(TimeZone::from_name("GB")->name(), "GB");
  EXPECT_EQ(TimeZone::utc().name(), "UTC");
  // Equality compares the zone pointers, so two separate lookups of one identifier have to lead to
  // the same zone object.
  EXPECT_EQ(*TimeZone::from_name("Europe/London"), *london);
  // An identifier has to match in full: case counts, a trailing blank is not trimmed, and names
  // that look like file paths or directory prefixes are refused like any other unknown text. The
  // error repeats the name unchanged.
  for (const std::string_view bad : {"Europe/Londn", "", "europe/london", "localtime", "../../etc/passwd",
                                     "/usr/share/zoneinfo/UTC", "posix/UTC", "right/UTC", "zone.tab", "UTC "}) {
    const auto z = TimeZone::from_name(bad);
    ASSERT_FALSE(z.has_value()) << bad;
    EXPECT_EQ(z.error().display(), "invalid timezone '" + std::string(bad) + "'");
  }
}

TEST(Sessions, WindowsInEachMarketsOwnZone) {
  // When windows overlap the order of choice matters. At 07:00 UTC on 15 July it is 08:00 in
  // London and 16:00 in Tokyo, both open, and London is expected. An hour earlier London is still
  // closed and the same Tokyo window gives Asia. At 22:00 UTC in January New York reaches 17:00,
  // its excluded end, while Tokyo is at 07:00, so no window is open.
  const std::pair<std::int64_t, TradingSession> cases[] = {
      {1'705'323'600'000, TradingSession::LondonNewYork},  // Mon 2024-01-15 13:00Z
      {1'705'336'200'000, TradingSession::NewYork},        // 16:30Z: London closed
      {1'705'335'000'000, TradingSession::LondonNewYork},  // 16:10Z
      {1'705'356'000'000, TradingSession::OffHours},       // 22:00Z
      {1'705'276'800'000, TradingSession::Asia},           // 00:00Z = 09:00 Tokyo
      {1'705'276'740'000, TradingSession::OffHours},       // Sun 23:59Z = Mon 08:59 Tokyo
      {1'705'703'400'000, TradingSession::OffHours},       // Fri 2024-01-19 22:30Z
      {1'721'026'800'000, TradingSession::London},         // Mon 2024-07-15 07:00Z = 08:00 BST
      {1'721'023'200'000, TradingSession::Asia},           // 06:00Z = 15:00 Tokyo
      {1'705'219'200'000, TradingSession::OffHours},       // Sun 2024-01-14 08:00Z
      {1'705'647'600'000, TradingSession::Asia},           // Fri 2024-01-19 07:00Z = 16:00 Tokyo
  };
  for (const auto& [ms, session] : cases) {
    EXPECT_EQ(as_str(trading_session_of_ms(ms)), as_str(session)) << ms;
  }
}

TEST(Sessions, WindowEdgesAreMinutesStartIncludedEndExcluded) {
  const TimeZone london = zone("Europe/London");
  // In minutes of the day the window is 480 up to but not including 990. 16:29:59.999 counts as
  // minute 989 and is inside, 16:30 is 990 and outside, and 07:59:59 is 479, so its seconds do not
  // lift it to the start.
  EXPECT_TRUE(in_weekday_window(dt(2024, 1, 15, 16, 29, 59, 999'000'000), london, 8, 16, 30));
  EXPECT_FALSE(in_weekday_window(dt(2024, 1, 15, 16, 30), london, 8, 16, 30));
  EXPECT_TRUE(in_weekday_window(dt(2024, 1, 15, 8, 0), london, 8, 16, 30));
  EXPECT_FALSE(in_weekday_window(dt(2024, 1, 15, 7, 59, 59), london, 8, 16, 30));
  EXPECT_FALSE(in_weekday_window(dt(2024, 1, 13, 10, 0), london, 8, 16, 30));  // Saturday
  // The weekday is the local one: Sunday 23:30 UTC is Monday 08:30 in Tokyo.
  EXPECT_TRUE(in_weekday_window(dt(2024, 1, 14, 23, 30), zone("Asia/Tokyo"), 8, 9, 0));
  // Friday 23:30 UTC is already Saturday 08:30 in Tokyo, so the hour fits but the local weekday
  // does not.
  EXPECT_FALSE(in_weekday_window(dt(2024, 1, 19, 23, 30), zone("Asia/Tokyo"), 8, 9, 0));
}

TEST(Timeframes, ChosenForASpan) {
  struct Case {
    std::int64_t span;
    std::int64_t candles;
    std::string_view expected;
  };
  // 9,000,000 / 150 is exactly 60,000 ms, which fits 1m; one millisecond more per candle moves to
  // 3m. Candle counts of 0 and -7 give what a count of 1 would, so there is no division by zero,
  // and a negative span falls to the shortest timeframe. The LL suffix is needed because
  // 86,400,000 * 150 exceeds a 32-bit int.
  const Case cases[] = {
      {9'000'000, 150, "1m"},          {9'000'150, 150, "3m"},          {0, 150, "1m"},
      {1'000'000'000, 0, "1w"},        {-5, 150, "1m"},                 {3'600'000, 1, "1h"},
      {3'600'001, 1, "2h"},            {3'600'000, -7, "1h"},           {86'400'000, 1, "1d"},
      {86'400'001, 1, "1w"},           {86'400'000LL * 150, 150, "1d"}, {43'200'001, 1, "1d"},
      {std::numeric_limits<std::int64_t>::max(), 150, "1w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_str(timeframe_for_span(c.span, c.candles)), c.expected) << c.span << " / " << c.candles;
  }
}

TEST(Clock, WholeMillisecondsOfTheWallClock) {
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = ms();
  const std::int64_t now = now_ms();
  const std::int64_t after = ms();
  // The bounds are inclusive because all three readings can fall in the same millisecond. They are
  // cut to milliseconds alike; a clock that rounded up could land above the later reading.
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// ---- cross-check against Python's zoneinfo over the same system tzdata ----

// The daylight-saving transitions of a zone between two years, as UTC
// seconds, with the offsets before and after.
struct Transition {
  // The first second at which the new offset applies.
  std::int64_t at;
  // Offsets are in seconds east of UTC, so adding one to a UTC second count gives the local wall
  // time as if it were UTC.
  std::int64_t before;
  std::int64_t after;
};

std::vector<Transition> transitions(const TimeZone& z, int from_year, int to_year) {
  std::vector<Transition> out;
  auto t = date::sys_seconds{date::sys_days{date::year{from_year} / 1 / 1}};
  const auto end = date::sys_seconds{date::sys_days{date::year{to_year + 1} / 1 / 1}};
  while (t < end) {
    const date::sys_info info = z.native().get_info(t);
    // The end of a period is exclusive and equals the start of the next one. Stopping here leaves
    // out changes at or after the first day of to_year + 1, and also ends the walk for a zone with
    // no further change, whose last period reaches beyond that day.
    if (info.end >= end) {
      break;
    }
    // Looking up the end itself lands in the following period, which supplies the offset after the
    // change. Continuing from there makes the loop advance by one whole period per pass.
    const date::sys_info next = z.native().get_info(info.end);
    out.push_back({info.end.time_since_epoch().count(), info.offset.count(), next.offset.count()});
    t = info.end;
  }
  return out;
}

std::string run_oracle(const std::string& queries) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps test processes that run at the same time from overwriting one
  // another's queries.
  const std::filesystem::path input = dir / fmt::format("kavro-zone-queries-{}.txt", ::getpid());
  {
    // The inner scope closes the stream, which flushes it, before the command starts reading the
    // file.
    std::ofstream f(input);
    f << queries;
  }
  const std::string command = fmt::format("/usr/bin/python3 {}/kavro/core/testing/zone_oracle.py < {}",
                                          KAVRO_SOURCE_DIR, input.string());
  std::string output;
  // A pipe opened with "r" carries data one way, from the command to this process, so the queries
  // have to reach the script through the redirected file.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65'536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
    }
    // Closing waits for the command to end and returns its status, so it has to follow the read
    // loop that drains the output. A non-zero status is reported, but the text read so far is
    // still returned for comparison.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::filesystem::remove(input);
  return output;
}

TEST(ZoneCrossCheck, AgreesWithPythonZoneinfo) {
  // Years up to 2037: the tzdata files list transitions that far, while
  // zoneinfo extends the last rule indefinitely.
  const char* names[] = {"Europe/London",   "America/New_York",    "America/Sao_Paulo", "Asia/Tokyo",
                         "Australia/Lord_Howe", "Europe/Dublin",   "America/Santiago",  "Pacific/Chatham",
                         "Asia/Kathmandu",  "America/St_Johns",    "Africa/Casablanca", "Pacific/Apia",
                         "America/Havana",  "Antarctica/Troll",    "Europe/Moscow",     "Asia/Kolkata"};
  struct Expected {
    std::string query;
    std::string ours;
  };
  std::vector<Expected> checks;
  // Date, hour, weekday and offset come from separate functions, so they are first checked against
  // one another and then joined into a single line. The script's answer must match that line as a
  // whole, including its field order and spacing.
  auto utc_query = [&](const TimeZone& z, std::int64_t ms) {
    const NaiveDate d = local_date_of_ms(ms, z);
    const int hour = local_hour_of_ms(ms, z);
    const int weekday = local_weekday_of_ms(ms, z);
    EXPECT_EQ(weekday, weekday_of(d));
    EXPECT_EQ(hour, local_date_time_of_ms(ms, z).hour);
    checks.push_back({fmt::format("U {} {}", z.name(), ms),
                      fmt::format("{} {} {} {}", format_day_key(d), hour, weekday, utc_offset_seconds_of_ms(ms, z))});
  };
  auto local_query = [&](const TimeZone& z, const NaiveDateTime& local) {
    const auto r = local_to_utc_ms_checked(local, z);
    // The query carries whole seconds, so local times passed in must have no fraction. A skipped
    // time is answered by the word "gap", and the wording of the error is checked here because the
    // script cannot confirm it.
    checks.push_back({fmt::format("L {} {} {} {} {} {} {}", z.name(), local.date.year, local.date.month,
                                  local.date.day, local.hour, local.minute, local.second),
                      r.has_value() ? std::to_string(*r) : std::string("gap")});
    if (!r.has_value()) {
      EXPECT_EQ(r.error().display(), fmt::format("invalid timestamp: {} does not exist in {} (DST gap)",
                                                 format_date_time(local), z.name()));
    }
  };
  auto day_query = [&](const TimeZone& z, const NaiveDate& d) {
    checks.push_back(
        {fmt::format("D {} {} {} {}", z.name(), d.year, d.month, d.day), std::to_string(local_to_utc_ms(d, z))});
  };

  const std::int64_t from_ms = days_from_civil({1900, 1, 1}) * 86'400'000;
  const std::int64_t to_ms = days_from_civil({2037, 12, 31}) * 86'400'000;
  for (const char* name : names) {
    const TimeZone z = zone(name);
    // An even sweep with an odd step, so that every hour and weekday is hit.
    for (std::int64_t ms = from_ms; ms < to_ms; ms += 3 * 86'400'000 + 4'027'457) {
      utc_query(z, ms);
    }
    for (const Transition& t : transitions(z, 1900, 2037)) {
      for (const std::int64_t delta : {-3'601'000LL, -1LL, 0LL, 1LL, 1'799'000LL, 3'600'000LL}) {
        // The offsets in milliseconds include -1, 0 and 1, which pin the exact instant of change:
        // -1 must still show the old offset and 0 the new one.
        utc_query(z, t.at * 1'000 + delta);
      }
      // Local times on both sides of the change, through its gap or overlap.
      const NaiveDateTime before = utc_ms_to_naive((t.at + t.before) * 1'000);
      // The wall time at the change under the old offset, as seconds. For London on 31 March 2024
      // this is 01:00, the start of the gap, so offsets 0 to 3,599 do not exist and 3,600 is
      // 02:00. On 27 October it is 02:00, the end of the repeated hour, so -1,800 and -1 fall in
      // the overlap. The negative and positive offsets are therefore both needed.
      const std::int64_t before_s = naive_utc_to_ms(before) / 1'000;
      for (const std::int64_t delta : {-3'660LL, -1'800LL, -1LL, 0LL, 1LL, 900LL, 1'800LL, 2'700LL, 3'599LL, 3'600LL,
                                       3'601LL, 5'400LL, 7'200LL, -7'200LL}) {
        local_query(z, utc_ms_to_naive((before_s + delta) * 1'000));
      }
      const NaiveDate day = before.date;
      const std::int64_t days = days_from_civil(day);
      // The neighbouring days matter when a change happens at midnight: the skipped hour then
      // begins the day itself, whereas a repeated hour falls at the end of the day before.
      for (const std::int64_t d : {days - 1, days, days + 1}) {
        day_query(z, civil_from_days(d));
      }
    }
  }

  RecordProperty("queries", static_cast<int>(checks.size()));
  std::string queries;
  for (const auto& c : checks) {
    queries += c.query;
    queries += '\n';
  }
  // Everything is asked in one run, so the interpreter starts once, not once per query.
  std::istringstream answers(run_oracle(queries));
  std::string line;
  std::size_t index = 0;
  std::size_t mismatches = 0;
  while (std::getline(answers, line) && index < checks.size()) {
    // The increment sits inside the condition, after the comparison, so every differing line is
    // counted while the report stops after 20 messages.
    if (line != checks[index].ours && ++mismatches <= 20) {
      ADD_FAILURE() << checks[index].query << ": ours " << checks[index].ours << ", zoneinfo " << line;
    }
    ++index;
  }
  // Without this check a script that stopped early, or produced nothing, would leave the mismatch
  // count at zero and the test would pass without having compared everything.
  EXPECT_EQ(index, checks.size()) << "zoneinfo answered fewer queries than were asked";
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace kavro::core
