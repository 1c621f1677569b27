#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;

// The rows from a shared list of events and from the curve order are the rows
// period_results forms itself: trades out of order, equal close times, a
// repeated trade id, missing gross or fees, trades without a result, closes
// either side of midnight and of a clock change in the zone, mixed scales.
TEST(PeriodResultsPaths, SharedEventsAndCurveOrderGiveTheSameRows) {
  const core::TimeZone rome = *core::TimeZone::from_name("Europe/Rome");
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<std::int64_t> minute(0, 60 * 24 * 70);
  std::uniform_int_distribution<int> cents(-9000, 9000);
  std::vector<AnalysisTrade> trades;
  const std::int64_t start = utc_ms(2024, 3, 1);
  for (std::int64_t i = 0; i < 600; ++i) {
    AnalysisTrade t = closed(i % 97 == 0 ? 7 : i + 1, "0", start + minute(rng) * 60'000);
    t.net = core::Decimal::from_scaled(cents(rng), i % 3 == 0 ? 2 : 3);
    t.gross = i % 11 == 0 ? std::nullopt : std::optional(*t.net + D("0.5"));
    t.fees = i % 13 == 0 ? std::nullopt : std::optional(D("0.25"));
    if (i % 17 == 0) t.net.reset();
    if (i % 19 == 0) t.status = core::TradeStatus::Open;
    if (i % 23 == 0) t.close_time = trades.empty() ? *t.close_time : *trades.back().close_time;
    const std::int64_t c = *t.close_time;
    t.realizations = {{c - 3'600'000, D("1"), D("1.5"), D("1.5")}, {c, D("1"), std::nullopt, std::nullopt}};
    trades.push_back(t);
  }
  const std::vector<const AnalysisTrade*> ordered = counted_in_curve_order(trades);
  for (PeriodKind kind : {PeriodKind::Day, PeriodKind::Week, PeriodKind::Month}) {
    for (core::DayBasis basis : {core::DayBasis::CloseTime, core::DayBasis::OpenTime, core::DayBasis::Realization}) {
      const auto want = period_results(trades, rome, basis, kind);
      EXPECT_EQ(period_results_of_events(pnl_events(trades, basis), rome, kind), want);
      ASSERT_FALSE(want.empty());
    }
    EXPECT_EQ(period_results_by_close(ordered, rome, kind), period_results(trades, rome, core::DayBasis::CloseTime, kind));
  }
}

}  // namespace
}  // namespace kavro::engine
