/*
 * Tests pin the Italian texts that answers show: decimals, signed money amounts, durations, the
 * figure of a plan metric and capitalised labels. The cases are tables of input and expected text,
 * walked in a loop that prints the failing input. The metric test builds a summary whose entries
 * have no value, fills some by key and reads them back through metric_value_text, so a metric left
 * unfilled shows the empty result. Expected strings write the minus sign as U+2212, not as the
 * ASCII hyphen.
 */
#include "kavro/intel/answer/formatting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kavro/core/unicode_props.hpp"
#include "kavro/intel/format.hpp"

namespace kavro::intel {
namespace {

// The parse result is dereferenced unchecked, so the text passed in must be a valid decimal
// literal.
core::Decimal dec(std::string_view s) { return *core::Decimal::parse(s); }

TEST(Formatting, DecimalAndMoneyTexts) {
  const std::vector<std::tuple<std::string_view, std::uint32_t, std::string_view>> decimals = {
      {"1234567.891", 2, "1.234.567,89"}, {"-1234.5", 2, "\u22121.234,50"}, {"-0.004", 2, "0,00"},
      {"999.995", 2, "1.000,00"},         {"12", 2, "12,00"},               {"1000", 0, "1.000"},
      {"100", 0, "100"},                  {"0.04234", 3, "0,042"},          {"2.345", 2, "2,35"},
      {"-2.345", 2, "\u22122,35"},        {"2.5", 0, "3"},
  };
  for (const auto& [v, places, want] : decimals) EXPECT_EQ(format_decimal_it(dec(v), places), want) << v;
  const std::vector<std::pair<std::string_view, std::string_view>> money = {
      {"0", "0,00 EUR"},           {"0.004", "+0,00 EUR"}, {"-0.004", "0,00 EUR"},
      {"1234.5", "+1.234,50 EUR"}, {"-5", "\u22125,00 EUR"},
  };
  // The plus sign follows the exact value and the minus sign the rounded one: 0.004 reads "+0,00
  // EUR", while -0.004 loses its sign and reads "0,00 EUR".
  for (const auto& [v, want] : money) EXPECT_EQ(money_text(dec(v), "EUR"), want) << v;
}

TEST(Formatting, Durations) {
  // Units are cut off, never rounded up: 3'599'999 ms is still 59 minutes. 90'061'000 ms is one
  // day, one hour and 61 seconds, and the minute is dropped once days appear. NaN reads as zero,
  // and 1e300 and infinity share one upper limit.
  const std::vector<std::pair<double, std::string_view>> cases = {
      {59'999, "0 min"},         {3'599'999, "59 min"},       {3'600'000, "1h 0m"},
      {86'399'999, "23h 59m"},   {86'400'000, "1g 0h"},       {90'061'000, "1g 1h"},
      {3'659'999.9, "1h 0m"},    {std::nan(""), "0 min"},    
      {1e300, "106751991167g 7h"}, {std::numeric_limits<double>::infinity(), "106751991167g 7h"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(duration_text(ms), want) << ms;
}

// Gives each known metric an entry with its id and sets no value, which is the starting state for
// set().
engine::StatsSummary empty_summary() {
  engine::StatsSummary s;
  for (const std::string_view key : engine::summary_metric_keys()) {
    engine::MetricValue m;
    m.id = std::string(key);
    s.metrics.push_back(std::move(m));
  }
  return s;
}

// A key that matches no entry changes nothing and reports nothing, so a misspelt key shows up
// later as a missing value.
void set(engine::StatsSummary& s, std::string_view key, std::string_view value) {
  for (auto& m : s.metrics) {
    if (m.id == key) m.value = dec(value);
  }
}

TEST(Formatting, MetricTextsFromTheSummary) {
  auto s = empty_summary();
  set(s, "win_rate", "55.25");
  set(s, "profit_factor", "1.855");
  set(s, "closed_trades", "1234");
  set(s, "total_fees", "-12.30");
  set(s, "max_drawdown", "1234.5");
  set(s, "net_pnl", "-0.004");
  set(s, "avg_holding_ms", "90061000");
  set(s, "avg_loss", "-3");
  // Text and value can differ in sign: fees of -12.30 are written without the minus but keep it in
  // the value, while a drawdown held as 1234.5 is written negative and its value stays positive.
  const std::vector<std::tuple<PlanMetric, std::string_view, double>> cases = {
      {PlanMetric::WinRate, "55,3 %", 55.25},
      {PlanMetric::ProfitFactor, "1,86", 1.855},
      {PlanMetric::TradeCount, "1.234", 1234},
      {PlanMetric::Fees, "12,30 EUR", -12.30},
      {PlanMetric::MaxDrawdown, "\u22121.234,50 EUR", 1234.5},
      {PlanMetric::NetPnl, "0,00 EUR", -0.004},
      {PlanMetric::AvgDuration, "1g 1h", 90061000},
      {PlanMetric::AvgLoss, "\u22123,00 EUR", -3},
  };
  for (const auto& [metric, text, value] : cases) {
    const auto got = metric_value_text(s, metric, "EUR");
    // ASSERT leaves the test here, before the lines below dereference an empty result.
    ASSERT_TRUE(got) << core::as_str(metric);
    EXPECT_EQ(got->text, text);
    EXPECT_DOUBLE_EQ(got->value, value);
  }
  // Expectancy was never set above, so there is no text for it instead of a zero.
  EXPECT_FALSE(metric_value_text(s, PlanMetric::Expectancy, "EUR"));
  set(s, "max_drawdown", "0");
  // A drawdown of zero takes no minus sign.
  EXPECT_EQ(metric_value_text(s, PlanMetric::MaxDrawdown, "EUR")->text, "0,00 EUR");
}

TEST(Formatting, CapitalizeFirstUsesTheFullUpperCaseMapping) {
  EXPECT_EQ(core::capitalize_first("fascia oraria"), "Fascia oraria");
  EXPECT_EQ(core::capitalize_first("win rate"), "Win rate");
  // One letter can become two: the full upper case of "ß" is "SS".
  EXPECT_EQ(core::capitalize_first("ßx"), "SSx");
  EXPECT_EQ(core::capitalize_first("èra"), "Èra");
}

}  // namespace
}  // namespace kavro::intel
