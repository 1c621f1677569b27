/*
 * Checks which points the curve reductions keep. Each point carries its original index as its
 * time, so the times left after a reduction are the kept indices and compare directly with the
 * expected list. The equity curve runs through a table of cases read from JSON; the two drawdown
 * reductions share one small hand-made curve on which amount and percentage pick different points.
 */
#include "kavro/engine/downsample.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;

// The page's own table of cases (its chart module is checked against it too).
TEST(Downsample, KeepsWhatThePageKeeps) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/ui/src/testdata/downsample-cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = core::json::parse(text.str());
  // An empty table fails here, since the loop below would otherwise pass without checking
  // anything.
  ASSERT_TRUE(cases && cases->as_array() && !cases->as_array()->empty());
  for (const auto& c : *cases->as_array()) {
    const std::string name = *c.find("name")->as_string();
    const auto limit = static_cast<std::size_t>(c.find("n")->as_number()->u);
    std::vector<EquityPoint> points;
    for (const auto& v : *c.find("values")->as_array()) {
      EquityPoint p;
      p.time = static_cast<std::int64_t>(points.size());
      p.value = *Decimal::parse(*v.as_string());
      points.push_back(p);
    }
    std::vector<std::int64_t> want;
    for (const auto& k : *c.find("keep")->as_array()) want.push_back(static_cast<std::int64_t>(k.as_number()->u));
    reduce_equity_curve(points, limit);
    std::vector<std::int64_t> got;
    for (const auto& p : points) got.push_back(p.time);
    EXPECT_EQ(got, want) << name;
  }
}

// Builds a curve from (amount, percentage) texts; a null percentage leaves that field empty.
std::vector<DrawdownPoint> underwater(const std::vector<std::pair<const char*, const char*>>& rows) {
  std::vector<DrawdownPoint> out;
  for (const auto& [amount, pct] : rows) {
    DrawdownPoint p;
    p.time = static_cast<std::int64_t>(out.size());
    p.drawdown = *Decimal::parse(amount);
    if (pct != nullptr) p.drawdown_pct = Decimal::parse(pct);
    out.push_back(p);
  }
  return out;
}

std::vector<std::int64_t> times(const std::vector<DrawdownPoint>& pts) {
  std::vector<std::int64_t> out;
  for (const auto& p : pts) out.push_back(p.time);
  return out;
}

TEST(Downsample, DrawdownFollowsTheDrawnValue) {
  // Two buckets of four points between the first and the last. By amount
  // the deepest points are 2 and 7, by percent 3 and 6; the shallowest are
  // 4 and 5 either way.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"0", "0"}, {"1", "0.1"}, {"9", "0.2"}, {"2", "5"}, {"0", "0"},
      {"0", "0"}, {"3", "7"},   {"8", "0.3"}, {"1", "0.1"}, {"0", "0"}};
  // A function pointer carries no default argument, so the limit has to be passed at the call.
  struct Case {
    const char* name;
    bool without_pct;
    void (*reduce)(std::vector<DrawdownPoint>&, std::size_t);
    std::vector<std::int64_t> want;
  };
  // With limit 6 there are (6 - 2) / 2 = 2 buckets, indices 1 to 4 and 5 to 8. In percent the
  // first keeps 3 and 4, the second 5 and 6. The risk page merges the picks of both measures
  // without repeats, which gives 8 points, more than the limit itself.
  const Case cases[] = {
      {"overview in percent", false, reduce_drawdown_curve, {0, 3, 4, 5, 6, 9}},
      {"overview in money (one point has no percent)", true, reduce_drawdown_curve, {0, 2, 4, 5, 7, 9}},
      {"risk page: both", false, reduce_underwater_curve, {0, 2, 3, 4, 5, 6, 7, 9}},
  };
  for (const Case& c : cases) {
    auto pts = underwater(rows);
    // A single missing percentage turns the whole curve to amounts, so the deepest points move
    // from 3 and 6 to 2 and 7.
    if (c.without_pct) pts[4].drawdown_pct.reset();
    c.reduce(pts, 6);
    EXPECT_EQ(times(pts), c.want) << c.name;
  }
  auto short_curve = underwater(rows);
  // Ten points at a limit of ten: the limit is inclusive, so nothing is dropped.
  reduce_underwater_curve(short_curve, 10);
  EXPECT_EQ(short_curve.size(), rows.size()) << "a curve within the limit stays whole";
}

}  // namespace
}  // namespace kavro::engine
