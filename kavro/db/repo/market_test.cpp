/*
 * Checks storage of exchange rates and of price candles, including the record of which time ranges
 * have already been loaded. Each test writes through the repository functions, reads back through
 * them and counts rows directly where the return value does not tell enough. Some rows are then
 * damaged with plain SQL to show that a bad value makes the read fail. Candle ranges include their
 * start and exclude their end throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kavro/db/repo/candles.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using core::Timeframe;

class MarketTest : public testing::RepoTest {};

// The value is dereferenced without a check, so it must be a valid decimal.
FxRate rate(const char* date, const char* base, const char* quote, const char* value, const char* source = "ecb") {
  return {date, base, quote, *Decimal::parse(value), source};
}

TEST_F(MarketTest, ExchangeRates) {
  EXPECT_FALSE(fx_latest_date(conn(), "ecb").value().has_value());
  EXPECT_TRUE(fx_rates_all(conn()).value().empty());
  EXPECT_EQ(fx_rates_upsert(conn(), {}).value(), 0U);
  // Date, pair and source together identify a rate. The second ecb value for EUR/JPY replaces
  // 155.000, while the one from the other source is kept beside it.
  const std::vector<FxRate> rates = {
      rate("2024-01-03", "EUR", "USD", "1.0850"), rate("2024-01-02", "EUR", "USD", "1.1000"),
      rate("2024-01-02", "EUR", "JPY", "155.000"), rate("2024-01-02", "EUR", "JPY", "156.2500"),  // replaces
      rate("2024-01-02", "EUR", "JPY", "0.000", "other"), rate("2024-01-05", "BTC", "USD", "-0.0", "x-1d-close"),
  };
  // The result counts the rates handed in, replacements included: six are processed and five
  // remain.
  EXPECT_EQ(fx_rates_upsert(conn(), rates).value(), 6U);
  EXPECT_EQ(query_fx_count(conn()).value(), 5);
  EXPECT_EQ(fx_latest_date(conn(), "ecb").value(), "2024-01-03");
  EXPECT_FALSE(fx_latest_date(conn(), "nobody").value().has_value());

  auto all = fx_rates_all(conn());
  ASSERT_TRUE(all.has_value()) << all.error().display();
  std::vector<std::string> got;
  // Rates are compared in their printed form, where trailing zeros and the sign of zero are gone:
  // 1.0850 reads 1.085 and -0.0 reads 0.
  for (const auto& f : *all) got.push_back(f.base + f.quote + " " + f.date + " " + f.rate.to_string());
  // By base, quote, date; the two sources of one pair and day in the database's order.
  ASSERT_EQ(got.size(), 5U);
  EXPECT_EQ(got[0], "BTCUSD 2024-01-05 0");
  EXPECT_EQ(got[3], "EURUSD 2024-01-02 1.1");
  EXPECT_EQ(got[4], "EURUSD 2024-01-03 1.085");
  EXPECT_TRUE((got[1] == "EURJPY 2024-01-02 156.25" && got[2] == "EURJPY 2024-01-02 0") ||
              (got[2] == "EURJPY 2024-01-02 156.25" && got[1] == "EURJPY 2024-01-02 0"));

  // A comma is not a decimal point here. The other four rows are still good, yet the whole read
  // must fail and quote the bad text.
  exec("UPDATE fx_rates SET rate = '1,5' WHERE base = 'BTC'");
  auto bad = fx_rates_all(conn());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "decimal '1,5'");
}

TEST_F(MarketTest, CoverageMerge) {
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    std::int64_t from, to;
    bool covered;
  };
  // Ranges that touch count as continuous, so 0-100 and 100-200 cover 50-150, but starting the
  // second at 101 leaves a gap. In the seventh case the range 10-20 ends inside 0-150 and must not
  // pull the covered end back, or 140-300 would no longer connect. An empty request is covered
  // even with no rows.
  const std::vector<Case> cases = {
      {{}, 5, 6, false},
      {{}, 5, 5, true},
      {{{0, 100}, {100, 200}}, 50, 150, true},
      {{{100, 200}, {0, 100}}, 50, 150, true},
      {{{0, 100}, {101, 200}}, 50, 150, false},
      {{{0, 500}}, 100, 200, true},
      {{{0, 150}, {10, 20}, {140, 300}}, 0, 300, true},
      {{{60, 200}}, 50, 150, false},
      {{{0, 100}}, 50, 101, false},
      {{{0, 100}}, 200, 300, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own symbol, so ranges stored by earlier cases cannot cover a later one.
    const std::string symbol = "S" + std::to_string(n++);
    for (const auto& [from, to] : c.rows) {
      // Storing no candles still records the range, so a period without data counts as loaded.
      ASSERT_TRUE(candles_store(conn(), "binance", symbol, Timeframe::H1, {}, from, to).has_value());
    }
    auto covered = candle_coverage_overlapping(conn(), "binance", symbol, Timeframe::H1, c.from, c.to);
    ASSERT_TRUE(covered.has_value()) << covered.error().display();
    EXPECT_EQ(*covered, c.covered) << symbol;
    // Other series never count.
    EXPECT_FALSE(candle_coverage_overlapping(conn(), "binance", symbol, Timeframe::M1, 0, 1).value());
  }
}

TEST_F(MarketTest, CandleStoreAndRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Candles with a NaN or infinite price are skipped without an error, so three of these five are
  // stored. A missing volume is allowed and reads back as missing.
  const std::vector<Candle> candles = {
      {0, 1, 2, 0.5, 1.5, 10.0}, {60, 1, nan, 0.5, 1.5, 1.0}, {120, 2, 3, 1, 2.5, std::nullopt},
      {180, 1, 2, -inf, 1, 1.0}, {240, 4, 5, 3, 4.5, 7.0},
  };
  ASSERT_TRUE(candles_store(conn(), "demo", "X", Timeframe::M1, candles, 0, 300).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM candles"), 3);
  // The full range counts as covered although two of its candles were dropped.
  EXPECT_TRUE(candle_coverage_overlapping(conn(), "demo", "X", Timeframe::M1, 0, 300).value());
  auto range = candles_range(conn(), "demo", "X", Timeframe::M1, 0, 240);
  ASSERT_TRUE(range.has_value()) << range.error().display();
  ASSERT_EQ(range->size(), 2U);  // 240 equals `to` and is left out; 0 equals `from` and is in
  EXPECT_EQ((*range)[0].time, 0);
  EXPECT_EQ((*range)[0].volume, 10.0);
  EXPECT_FALSE((*range)[1].volume.has_value());

  // A candle with the same series and time is overwritten, including the volume that was missing
  // before.
  const std::vector<Candle> replace = {{120, 9, 9, 9, 9, 99.0}};
  ASSERT_TRUE(candles_store(conn(), "demo", "X", Timeframe::M1, replace, 120, 180).has_value());
  range = candles_range(conn(), "demo", "X", Timeframe::M1, 120, 121);
  ASSERT_EQ(range->size(), 1U);
  EXPECT_EQ((*range)[0].close, 9);
  EXPECT_EQ((*range)[0].volume, 99.0);
  // The second range lies inside the first but still gets its own row; ranges are joined when
  // read, not when stored.
  EXPECT_EQ(count("SELECT count(*) FROM candle_coverage"), 2);

  EXPECT_TRUE(candles_range(conn(), "demo", "X", Timeframe::M5, 0, 1000).value().empty());
  exec("UPDATE candles SET open = 'abc' WHERE time = 0");
  EXPECT_EQ(candles_range(conn(), "demo", "X", Timeframe::M1, 0, 1000).error().kind, DbError::Kind::Sqlite);
}

TEST_F(MarketTest, FailedCandleInsertRecordsNoCoverage) {
  // The trigger refuses only the candle at 60, so the one at 0 is already written when the call
  // fails.
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON candles WHEN NEW.time = 60 BEGIN SELECT RAISE(ABORT, 'no'); END");
  const std::vector<Candle> candles = {{0, 1, 1, 1, 1, std::nullopt}, {60, 1, 1, 1, 1, std::nullopt}};
  EXPECT_FALSE(candles_store(conn(), "demo", "Y", Timeframe::M1, candles, 0, 120).has_value());
  // Coverage has to be written after the candles. Recorded earlier, it would mark 0-120 as loaded
  // although a candle is missing.
  EXPECT_EQ(count("SELECT count(*) FROM candle_coverage"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM candles"), 1);  // written so far, no transaction of its own
}

}  // namespace
}  // namespace kavro::db
