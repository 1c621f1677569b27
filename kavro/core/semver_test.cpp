/*
 * Checks that versions are split into their parts and printed back unchanged, that malformed texts
 * are refused, and that the ordering follows one ascending list.
 */
#include "kavro/core/semver.hpp"

#include <gtest/gtest.h>

namespace kavro::core {
namespace {

TEST(SemVer, ParsesAndRefuses) {
  auto v = parse_semver("1.4.0-beta.2+build.07");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "07"}));
  EXPECT_EQ(v->to_string(), "1.4.0-beta.2+build.07");
  // The bad texts break one rule apiece, among them surrounding spaces, a "v" prefix and a major
  // number of twenty nines, which does not fit in 64 bits.
  for (const char* bad : {"", "1", "1.4", "1.4.0.1", "01.4.0", "1.4.0-", "1.4.0-01", "1.4.0+", "1.4.0-a..b",
                          "x", "1.4.x", " 1.4.0", "1.4.0 ", "1.4.0-é", "v1.4.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each version is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.0+build.1",    "1.0.0+build.2", "1.0.0+build.10",   "1.0.1",
                             "1.3.9",            "1.4.0-beta",    "1.4.0",            "1.10.0",
                             "2.0.0"};
  // Neighbours are compared in both directions. The pairs beta.2 and beta.11, and build.2 and
  // build.10, would come out reversed if identifiers were compared as plain text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*b, *a);
  }
  EXPECT_EQ(*parse_semver("1.4.0+a"), *parse_semver("1.4.0+a"));
}

}  // namespace
}  // namespace kavro::core
