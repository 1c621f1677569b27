/*
 * Checks the built-in zone-name table for release, order and uniqueness, its lookup for exact
 * matching, and the machine's zone data for every listed name.
 */
#include "kavro/core/tz_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kavro/core/time.hpp"

namespace kavro::core {
namespace {

TEST(TimezoneNames, OneReleaseSortedAndResolvable) {
  const auto names = timezone_names();
  EXPECT_EQ(timezone_names_release(), "2025b");
  EXPECT_EQ(names.size(), 597U);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // is_sorted accepts equal neighbours, so this separate check is what rules out duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Every listed name has its data on this machine.
  for (std::string_view n : names) {
    EXPECT_TRUE(TimeZone::from_name(n).has_value()) << n;
  }
}

TEST(TimezoneNames, ExactMembership) {
  for (const char* n : {"Europe/Rome", "America/Coyhaique", "US/Eastern", "GMT+0", "Etc/UTC", "UTC", "EST",
                        "Europe/Kyiv", "America/New_York"}) {
    EXPECT_TRUE(is_listed_timezone_name(n)) << n;
  }
  for (const char* n : {"europe/rome", "Europe/Rome ", " Europe/Rome", "", "Factory", "posixrules", "localtime",
                        "Europe", "right/Europe/Rome"}) {
    EXPECT_FALSE(is_listed_timezone_name(n)) << n;
  }
  // The explicit length 4 keeps the NUL inside the view; a lookup that stopped at the NUL would
  // see "UTC" and accept it.
  EXPECT_FALSE(is_listed_timezone_name(std::string_view("UTC\0", 4)));
}

}  // namespace
}  // namespace kavro::core
