/*
 * Pins the metric catalogue against a golden table and hand-written expectations, so that a
 * changed key, label, group or order shows up as a failing test. Each test builds its own
 * catalogue and shares no state with the others. The first compares it row by row with a
 * tab-separated file, the second checks limit texts and a few quoted entries, and the last covers
 * the JSON text and the selection by key.
 */
#include "kavro/engine/catalogue.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace kavro::engine {
namespace {

// A file that cannot be opened yields no rows, so the caller's row count is what reports it. An
// empty cell at the end of a line is dropped, which leaves that row one cell short.
std::vector<std::vector<std::string>> read_tsv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST(MetricCatalogue, MatchesTheGoldenTableOfKeysGroupsAndLabels) {
  const auto golden = read_tsv(std::string(KAVRO_SOURCE_DIR) + "/testdata/engine/metric_catalogue_keys.tsv");
  const std::vector<MetricDef> c = metric_catalogue();
  // These two stop the test on a mismatch, because the loops below index both lists by the same
  // position.
  ASSERT_EQ(golden.size(), 89u);
  ASSERT_EQ(c.size(), golden.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < c.size(); ++i) {
    ASSERT_EQ(golden[i].size(), 5u);
    // The first column counts from 1: the row at index 0 must hold "1".
    EXPECT_EQ(golden[i][0], std::to_string(i + 1));
    EXPECT_EQ(c[i].group, golden[i][1]) << i;
    EXPECT_EQ(c[i].id, golden[i][2]) << i;
    EXPECT_EQ(c[i].name_it, golden[i][3]) << i;
    EXPECT_EQ(c[i].name_en, golden[i][4]) << i;
    EXPECT_FALSE(c[i].formula.empty()) << c[i].id;
    EXPECT_FALSE(c[i].description_it.empty()) << c[i].id;
    EXPECT_FALSE(c[i].limits_it.empty()) << c[i].id;
    EXPECT_TRUE(ids.insert(c[i].id).second) << "duplicate " << c[i].id;
  }
  // Groups contiguous, in this order and size.
  const std::vector<std::pair<std::string, int>> groups{
      {"trade", 6},   {"trades", 18}, {"pnl", 11},       {"time", 3},   {"drawdown", 4},
      {"ratios", 2},  {"calendar", 1}, {"risk", 12},     {"montecarlo", 4}, {"stats", 7},
      {"returns", 3}, {"prop", 8},    {"portfolio", 5}, {"excursion", 5}};
  // Runs on across the groups: "trade" covers positions 0 to 5, "trades" 6 to 23. The sizes add up
  // to 89, so the index stays inside the list.
  std::size_t pos = 0;
  for (const auto& [g, n] : groups) {
    for (int k = 0; k < n; ++k, ++pos) EXPECT_EQ(c[pos].group, g) << pos;
  }
  EXPECT_EQ(pos, 89u);
}

TEST(MetricCatalogue, RecurringLimitTextsAndQuotedTexts) {
  const std::vector<MetricDef> c = metric_catalogue();
  // An unknown key records a failure and yields the first entry, so the remaining checks still
  // run.
  const auto by = [&](std::string_view id) -> const MetricDef& {
    for (const MetricDef& d : c) {
      if (d.id == id) return d;
    }
    ADD_FAILURE() << id;
    return c.front();
  };
  const std::string standard =
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.";
  const std::set<std::string> standard_keys{
      "wins", "losses", "breakevens", "avg_win", "avg_loss", "expectancy", "gross_pnl", "net_pnl",
      "total_commission", "total_swap", "total_other_fees", "total_fees", "long_trades", "short_trades",
      "long_pnl", "short_pnl", "avg_holding_ms", "avg_holding_win_ms", "avg_holding_loss_ms", "current_drawdown",
      "loss_streak_distribution"};
  const std::set<std::string> iid_keys{"mc_max_drawdown", "mc_prob_loss", "mc_prob_drawdown"};
  for (const MetricDef& d : c) {
    // Comparing two truth values checks both directions: a listed key must carry the text, and an
    // unlisted one must not.
    EXPECT_EQ(d.limits_it == standard, standard_keys.count(d.id) == 1) << d.id;
    EXPECT_EQ(d.limits_it == "Ipotesi i.i.d.; non è una previsione.", iid_keys.count(d.id) == 1) << d.id;
  }
  EXPECT_EQ(by("profit_factor").limits_it, "Non calcolabile senza perdite (\"nessuna perdita\"); 0 senza vincite.");
  EXPECT_EQ(by("wilson_ci").formula, "(p + z²/2n ± z√(p(1−p)/n + z²/4n²)) / (1 + z²/n)");
  EXPECT_EQ(by("bootstrap_ci").description_it, "Incertezza di aspettativa e profit factor.");
  EXPECT_EQ(by("mfe_capture").limits_it, "Non definita se MFE = 0.");
}

TEST(MetricCatalogue, JsonMemberOrderAndSelection) {
  const std::vector<MetricDef> c = metric_catalogue();
  const std::string json = metric_catalogue_json(c);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(json.rfind(R"([{"id":"trade_gross_pnl","group":"trade","nameIt":"P&L lordo dell'operazione","nameEn":"Trade gross P&L","formula":")", 0), 0u);
  EXPECT_NE(json.find(R"(","descriptionIt":"Profitto o perdita dovuto ai soli movimenti di prezzo, prima di commissioni, funding e swap.","limitsIt":"Per MetaTrader)"), std::string::npos);
  // Quotation marks inside a text must come out escaped; the raw literal holds the backslashes
  // themselves.
  EXPECT_NE(json.find(R"(\"nessuna perdita\")"), std::string::npos);
  EXPECT_EQ(json.back(), ']');

  // Out of order, with one repeat and one unknown key: five keys give three entries.
  const std::vector<std::string> keys{"sortino", "win_rate", "no_such_key", "win_rate", "total_trades"};
  const std::vector<MetricDef> picked = select_metrics(c, keys);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].id, "total_trades");
  EXPECT_EQ(picked[1].id, "win_rate");
  EXPECT_EQ(picked[2].id, "sortino");
}

}  // namespace
}  // namespace kavro::engine
