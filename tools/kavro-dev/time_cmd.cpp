// kavro-dev tz ... and kavro-dev time ...: the zone conversions, the
// timestamp reader, the session and timeframe choices, one result line each.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "kavro/core/time.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

// Turns command-line words into the arguments of the core time functions and prints the answer on
// one line. Strict readers at the top accept a text only when all of it fits the expected form;
// those for dates share a position that moves forward as pieces are consumed. Each command checks
// its word count, reads its values, resolves the zone if it has one and calls the core, and it
// stops at the first failure with an error line. The commands share no state, and the
// registrations at the end tie each one to its group and name.
int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

// Accepts a whole decimal number only. "-5" passes, while an empty text, "12x", "+5" and a value
// beyond 64 bits give nothing.
std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Exactly `n` digits at text[pos].
std::optional<std::int32_t> digits(std::string_view text, std::size_t& pos, std::size_t n) {
  // The position moves only when all the digits were read, so a failed call leaves it where it
  // was. Callers ask for at most 4 digits, which fits the 32-bit result.
  if (pos + n > text.size()) return std::nullopt;
  std::int32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = text[pos + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

// Consumes the character only on a match, so it serves both for required separators and for
// testing the optional fraction.
bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "YYYY-MM-DD" at text[pos].
std::optional<core::NaiveDate> date_at(std::string_view text, std::size_t& pos) {
  // Checks the shape alone: "2024-13-40" still reaches make_date, with 13 and 40. On failure the
  // position may already have moved, so callers give up instead of trying again from it.
  const auto y = digits(text, pos, 4);
  if (!y || !literal(text, pos, '-')) return std::nullopt;
  const auto m = digits(text, pos, 2);
  if (!m || !literal(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d) return std::nullopt;
  return core::make_date(*y, *m, *d);
}

std::optional<core::NaiveDate> date_of(std::string_view text) {
  std::size_t pos = 0;
  auto d = date_at(text, pos);
  // Text left after the date, even a single space, makes the whole input invalid.
  if (!d || pos != text.size()) return std::nullopt;
  return d;
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of 1 to 9 digits.
std::optional<core::NaiveDateTime> date_time_of(std::string_view text) {
  std::size_t pos = 0;
  const auto d = date_at(text, pos);
  if (!d || !literal(text, pos, ' ')) return std::nullopt;
  const auto h = digits(text, pos, 2);
  if (!h || !literal(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !literal(text, pos, ':')) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;
  std::int32_t ns = 0;
  if (literal(text, pos, '.')) {
    const std::size_t start = pos;
    // Stops after nine digits, the resolution of a nanosecond. A tenth digit stays unread and is
    // refused by the end-of-text test below.
    while (pos < text.size() && pos - start < 9 && text[pos] >= '0' && text[pos] <= '9') {
      ns = ns * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales the digits read to nanoseconds. For ".25" the loop above gives 25 from two digits,
    // and seven multiplications by ten make 250000000.
    for (std::size_t k = pos - start; k < 9; ++k) ns *= 10;
  }
  if (pos != text.size()) return std::nullopt;
  return core::make_date_time(*d, *h, *mi, *s, ns);
}

int cmd_local(Args args) {
  if (args.size() != 2) return usage_fail("tz local MS ZONE");
  const auto ms = integer(args[0]);
  if (!ms) return dev_fail(core::CoreError::invalid_timestamp(std::string(args[0])).display());
  const auto zone = core::TimeZone::from_name(args[1]);
  if (!zone) return dev_fail(zone.error().display());
  const core::NaiveDateTime local = core::local_date_time_of_ms(*ms, *zone);
  // The fraction is cut to whole milliseconds, not rounded. The weekday gets 1 added because the
  // core counts from 0, while the output counts Monday as 1.
  return dev_ok(fmt::format("{} {:02}:{:02}:{:02}.{:03} {} {}", core::format_day_key(local.date), local.hour,
                            local.minute, local.second, local.nanosecond / 1'000'000, core::local_weekday_of_ms(*ms, *zone) + 1,
                            core::utc_offset_seconds_of_ms(*ms, *zone)));
}

int cmd_to_utc(Args args) {
  if (args.size() != 2) return usage_fail("tz to-utc \"YYYY-MM-DD HH:MM:SS[.fff]\" ZONE");
  const auto local = date_time_of(args[0]);
  if (!local) return dev_fail(core::CoreError::invalid_timestamp(std::string(args[0])).display());
  const auto zone = core::TimeZone::from_name(args[1]);
  if (!zone) return dev_fail(zone.error().display());
  // Unlike the conversion in cmd_day_start, this one can refuse a local time, and its error
  // becomes the command's answer.
  const auto ms = core::local_to_utc_ms_checked(*local, *zone);
  if (!ms) return dev_fail(ms.error().display());
  return dev_ok(std::to_string(*ms));
}

int cmd_day_start(Args args) {
  if (args.size() != 2) return usage_fail("tz day-start YYYY-MM-DD ZONE");
  const auto date = date_of(args[0]);
  if (!date) return dev_fail(core::CoreError::invalid_timestamp(std::string(args[0])).display());
  const auto zone = core::TimeZone::from_name(args[1]);
  if (!zone) return dev_fail(zone.error().display());
  return dev_ok(std::to_string(core::local_to_utc_ms(*date, *zone)));
}

int cmd_parse(Args args) {
  constexpr std::string_view kUsage = "time parse TEXT [--zone ZONE] [--day-first]";
  if (args.empty()) return usage_fail(kUsage);
  std::string_view zone_name = "UTC";
  bool day_first = false;
  // Starts at 1 because the first word is the text to parse, even if it begins with dashes. A
  // final "--zone" without a name gets the usage line, and a repeated one takes the last name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--day-first") {
      day_first = true;
    } else if (args[i] == "--zone" && i + 1 < args.size()) {
      zone_name = args[++i];
    } else {
      return usage_fail(kUsage);
    }
  }
  const auto zone = core::TimeZone::from_name(zone_name);
  if (!zone) return dev_fail(zone.error().display());
  const auto ms = core::parse_timestamp(args[0], *zone, day_first);
  if (!ms) return dev_fail(ms.error().display());
  return dev_ok(std::to_string(*ms));
}

int cmd_session(Args args) {
  if (args.size() != 1) return usage_fail("time session MS");
  const auto ms = integer(args[0]);
  if (!ms) return dev_fail(core::CoreError::invalid_timestamp(std::string(args[0])).display());
  return dev_ok(core::as_str(core::trading_session_of_ms(*ms)));
}

int cmd_timeframe(Args args) {
  if (args.size() != 2) return usage_fail("time timeframe SPAN_MS CANDLES");
  const auto span = integer(args[0]);
  const auto candles = integer(args[1]);
  // These are a span and a count, not timestamps, so a bad number gets the usage line. Zero and
  // negative values pass this test and go to the core as they are.
  if (!span || !candles) return usage_fail("time timeframe SPAN_MS CANDLES");
  return dev_ok(core::as_str(core::timeframe_for_span(*span, *candles)));
}

}  // namespace

KAVRO_DEV_COMMAND("tz", "local", "MS ZONE  -> local date-time, weekday (1 = Monday), offset in seconds", cmd_local);
KAVRO_DEV_COMMAND("tz", "to-utc", "\"YYYY-MM-DD HH:MM:SS\" ZONE  -> UTC ms (earlier instant when repeated)",
                  cmd_to_utc);
KAVRO_DEV_COMMAND("tz", "day-start", "YYYY-MM-DD ZONE  -> UTC ms of the local day's start", cmd_day_start);
KAVRO_DEV_COMMAND("time", "parse", "TEXT [--zone ZONE] [--day-first]  -> UTC ms", cmd_parse);
KAVRO_DEV_COMMAND("time", "session", "MS  -> trading session", cmd_session);
KAVRO_DEV_COMMAND("time", "timeframe", "SPAN_MS CANDLES  -> candle timeframe", cmd_timeframe);

}  // namespace kavro::dev
