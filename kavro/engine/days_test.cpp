/*
 * Checks the detail of one calendar day on hand-built trades in UTC: long_short_split gathers the
 * day's figures and calendar_day_detail_json writes them out. A trade realised over two days is
 * read back from both, each bearing its part of the costs, with a second trade on the first day
 * alone. An empty input then pins the whole JSON text.
 */
#include "kavro/engine/days.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;

TEST(CalendarDayDetail, RealisedOnTwoDaysSharesTheCosts) {
  AnalysisTrade t = closed(1, "8", utc_ms(2024, 3, 5, 12));
  t.commission = D("1.5");
  t.funding = D("0.3");
  t.gross = D("10");
  t.fees = D("2");  // 1.5 + 0.3 + 0.2 other
  t.other_fees = D("0.2");
  // Gross less net gives each day's costs: 3 - 2.33... = 0.66... on the 4th and 7 - 5.66... =
  // 1.33... on the 5th, together the trade's fees of 2. The day shares are therefore 1/3 and 2/3.
  t.realizations = {{utc_ms(2024, 3, 4, 12), D("1"), D("3"), D("2.3333333333333333333333333333")},
                    {utc_ms(2024, 3, 5, 12), D("1"), D("7"), D("5.6666666666666666666666666667")}};
  AnalysisTrade other = closed(2, "-1", utc_ms(2024, 3, 4, 12));
  other.direction = core::Direction::Short;
  other.account_id = *core::Uuid::parse("00000000-0000-0000-0000-0000000000bb");
  // One trade without funding leaves the day's funding absent, not the partial 0.1 of the first
  // trade.
  other.funding.reset();
  std::vector<AnalysisTrade> ts{t, other};
  AccountNames names{{t.account_id, "Principale"}};
  const CalendarDayDetail d4 = long_short_split(ts, {2024, 3, 4}, core::TimeZone::utc(), core::DayBasis::Realization, names);
  EXPECT_EQ(d4.trades, 2u);
  EXPECT_EQ(d4.wins, 1u);
  EXPECT_EQ(d4.losses, 1u);
  // commission 1.5 x (0.6666.../2) = 0.5 at 12 places
  EXPECT_EQ(d4.commission->to_string(), "0.5");
  EXPECT_FALSE(d4.funding);  // the second trade has none
  EXPECT_EQ(d4.long_side.trades, 1u);
  EXPECT_EQ(d4.short_side.net.to_string(), "-1");
  ASSERT_EQ(d4.by_account.size(), 2u);
  EXPECT_EQ(d4.by_account[0].label, "Principale");
  EXPECT_EQ(d4.by_account[1].label, "00000000-0000-0000-0000-0000000000bb");
  // Two events at the same instant: by trade id.
  ASSERT_EQ(d4.intraday.size(), 2u);
  EXPECT_EQ(d4.intraday[0].trade_id, 1);
  EXPECT_EQ(d4.intraday[1].value.to_string(), "1.3333333333333333333333333333");
  EXPECT_EQ(d4.trade_ids, (std::vector<std::int64_t>{1, 2}));
  const CalendarDayDetail d5 = long_short_split(ts, {2024, 3, 5}, core::TimeZone::utc(), core::DayBasis::Realization, names);
  EXPECT_EQ(d5.trades, 1u);
  EXPECT_EQ(d5.commission->to_string(), "1");
  // 0.3 x (1.3333.../2) = 0.2; present here because the trade without funding has no part in the
  // 5th.
  EXPECT_EQ(d5.funding->to_string(), "0.2");
}

TEST(CalendarDayDetail, EmptyDayAndJson) {
  // With no trades the cost fields, absent by default in the struct, are still expected as "0" and
  // not as null.
  const CalendarDayDetail d = long_short_split({}, {2024, 3, 4}, core::TimeZone::utc(), core::DayBasis::CloseTime, {});
  EXPECT_EQ(calendar_day_detail_json(d),
            R"({"date":"2024-03-04","net":"0","gross":"0","fees":"0","commission":"0","funding":"0","swap":"0","otherFees":"0","trades":0,"wins":0,"losses":0,"long":{"key":"long","label":"Long","trades":0,"wins":0,"losses":0,"net":"0","fees":"0"},"short":{"key":"short","label":"Short","trades":0,"wins":0,"losses":0,"net":"0","fees":"0"},"byAccount":[],"bySymbol":[],"intraday":[],"tradeIds":[],"quality":"complete"})");
}

}  // namespace
}  // namespace kavro::engine
