// The planted history gives a fixed list of cards: ids, kinds, grades,
// titles and descriptions in order, the same on every run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "kavro/core/enums.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/testing/planted.hpp"

namespace kavro::intel {
namespace {

std::string card_lines(const std::vector<Insight>& cards) {
  std::string out;
  for (const Insight& c : cards) {
    out += fmt::format("{} | {} | {} | {}\n  {}\n", c.id, core::as_str(c.kind), core::as_str(c.reliability),
                       c.title_it, c.description_it);
  }
  return out;
}

TEST(GoldenInsights, PlantedHistory) {
  const auto history = testing::planted_history(400);
  const auto first = generate_insights(testing::planted_input(history));
  const auto second = generate_insights(testing::planted_input(history));
  const std::string text = card_lines(first);
  EXPECT_EQ(text, card_lines(second));
  const std::string path = std::string(KAVRO_SOURCE_DIR) + "/testdata/intel/insights_golden.txt";
  std::ifstream f(path);
  std::stringstream want;
  want << f.rdbuf();
  if (text != want.str()) {
    // The list as made, for review beside the golden file.
    const std::string actual = std::string(KAVRO_BINARY_DIR) + "/insights_golden.actual.txt";
    std::ofstream(actual) << text;
    ADD_FAILURE() << "cards differ from " << path << "; this run's list is in " << actual;
  }
}

}  // namespace
}  // namespace kavro::intel
