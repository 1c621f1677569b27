// parse_timezone: the program's zone table, byte for byte, ahead of the
// system's database.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/tz_names.hpp"

namespace kavro::app {
namespace {

TEST(ParseTimezone, TableNamesOnlyByteForByte) {
  for (const char* name : {"Europe/Rome", "America/Coyhaique", "US/Eastern", "GMT+0", "Etc/UTC", "EST"}) {
    const auto z = parse_timezone(name);
    ASSERT_TRUE(z.has_value()) << name;
  }
  for (const char* name : {"europe/rome", "Europe/Rome ", "", "Factory", "posixrules", "localtime"}) {
    const auto z = parse_timezone(name);
    ASSERT_FALSE(z.has_value()) << name;
    EXPECT_EQ(z.error().code(), "invalid_input");
    EXPECT_EQ(z.error().message(), std::string("invalid timezone '") + name + "'");
  }
  for (std::string_view name : core::timezone_names()) EXPECT_TRUE(parse_timezone(name).has_value()) << name;
}

TEST(ParseTimezone, SystemNameMissingFromTheTableIsRefused) {
  // The system has Europe/Rome; a table without it refuses it all the same.
  ASSERT_TRUE(core::TimeZone::from_name("Europe/Rome").has_value());
  constexpr std::array<std::string_view, 2> table = {"Etc/UTC", "UTC"};
  const auto refused = parse_timezone_among(table, "Europe/Rome");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid timezone 'Europe/Rome'");
  EXPECT_TRUE(parse_timezone_among(table, "UTC").has_value());
}

}  // namespace
}  // namespace kavro::app
