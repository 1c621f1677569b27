/*
 * Pins the exact results of the pure helpers behind the insight cards: ids, grades, number texts,
 * windows, medians, drawdowns, labels and local times. Expected values are written out as
 * literals, so a change in rounding, a bound or a tie rule shows up as a failed case. Tests that
 * need trades build them with the Trades fixture and pass its list through evaluable_trades. The
 * resulting refs are pointers into that list, so it must stay alive and must not grow while they
 * are in use.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/testing/fixture.hpp"

namespace kavro::intel {
namespace {

using namespace testing;

TEST(InsightId, FnvVectors) {
  // The full text is fixed because an id must stay the same for the same parts; any change to the
  // prefix, hash or separator breaks it.
  EXPECT_EQ(insight_id({"BestHours", "h14"}), "ins-f84fa57fc23edeb9");
  EXPECT_EQ(insight_id({"sample", "29"}), "ins-2db6db82bae5c6da");
  // An empty part only adds its trailing XOR.
  EXPECT_NE(insight_id({"sample", "29", ""}), insight_id({"sample", "29"}));
  // Both lists hold the bytes "abc". The 0xff mixed in after each part falls at a different place,
  // which keeps the ids apart.
  EXPECT_NE(insight_id({"ab", "c"}), insight_id({"a", "bc"}));
}

TEST(TestReliability, GradesAtTheirBounds) {
  struct Case {
    std::uint32_t n;
    double p;
    Reliability want;
  };
  // The rows sit on both sides of each bound: 19 and 20, 49 and 50 trades, and p exactly at 0.01
  // and 0.05, where the strict comparison drops to the lower grade. A NaN p fails every less-than
  // and ends as Low.
  const Case cases[] = {
      {19, 0.0001, Reliability::Insufficient}, {20, 0.0001, Reliability::Medium}, {49, 0.0001, Reliability::Medium},
      {50, 0.0001, Reliability::High},         {50, 0.01, Reliability::Medium},   {50, 0.0499, Reliability::Medium},
      {50, 0.05, Reliability::Low},            {30, 0.2, Reliability::Low},       {30, std::nan(""), Reliability::Low},
  };
  for (const Case& c : cases) EXPECT_EQ(test_reliability(c.n, c.p), c.want) << c.n << " " << c.p;
}

TEST(SignedMoneyText, SignFromValueDigitsFromExactBinaryValue) {
  struct Case {
    double x;
    const char* text;
  };
  // 12.345 is stored slightly above the tie and gives 12,35, while 2.675 and 1.855 are stored
  // slightly below and round down. 0.125 is an exact tie and goes away from zero. The sign comes
  // from the value before rounding, so -0.004 keeps its minus, but -0.0 is not below zero and gets
  // a plus.
  const Case cases[] = {
      {1234.5, "+1.234,50 EUR"},  {-1234.5, "\u22121.234,50 EUR"},
      {12.345, "+12,35 EUR"},     {2.675, "+2,67 EUR"},
      {1.855, "+1,85 EUR"},       {0.125, "+0,13 EUR"},
      {-0.004, "\u22120,00 EUR"}, {0.0, "+0,00 EUR"},
      {-0.0, "+0,00 EUR"},        {std::nan(""), "\u22120,00 EUR"},
      {1e30, "+0,00 EUR"},        {-INFINITY, "\u22120,00 EUR"},
  };
  for (const Case& c : cases) EXPECT_EQ(signed_money_text(c.x, "EUR"), c.text) << c.x;
}

TEST(WholeNumberText, HalfEvenNoGroupingNoMinusZero) {
  EXPECT_EQ(whole_number_text(2.5), "2");
  EXPECT_EQ(whole_number_text(3.5), "4");
  EXPECT_EQ(whole_number_text(-2.6), "-3");
  EXPECT_EQ(whole_number_text(-0.4), "0");
  // The tie goes to the even 0, and the sign of the negative zero is dropped.
  EXPECT_EQ(whole_number_text(-0.5), "0");
  EXPECT_EQ(whole_number_text(1234567.0), "1234567");
  EXPECT_EQ(whole_number_text(79.9), "80");
}

TEST(SplitRecentWindows, WindowSizes) {
  Trades t;
  t.add_series(200, {1.0});
  TradeRefs all = evaluable_trades(t.list);
  struct Case {
    std::size_t n;
    std::size_t w;
    std::size_t first_previous;  // 1-based position of the previous window's first trade
  };
  // A quarter of 123 floors to 30 and a quarter of 124 is 31, the first size above the minimum of
  // 30. The previous window starts at n - 2w + 1, so 124 trades give 124 - 62 + 1 = 63.
  const Case cases[] = {{60, 30, 1}, {123, 30, 64}, {124, 31, 63}, {200, 50, 101}};
  // Two windows of 30 need 60 trades, so 59 is the largest count without a split.
  EXPECT_FALSE(split_recent_windows(std::span(all).first(59)).has_value());
  for (const Case& c : cases) {
    const auto w = split_recent_windows(std::span(all).first(c.n));
    ASSERT_TRUE(w.has_value()) << c.n;
    EXPECT_EQ(w->previous.size(), c.w);
    EXPECT_EQ(w->recent.size(), c.w);
    EXPECT_EQ(w->previous.front(), all[c.first_previous - 1]);
    EXPECT_EQ(w->recent.front(), all[c.first_previous - 1 + c.w]);
    EXPECT_EQ(w->recent.back(), all[c.n - 1]);
  }
}

TEST(MedianValue, StableAndNanTolerant) {
  EXPECT_EQ(median_value(std::vector<double>{3, 1, 2}), 2);
  EXPECT_EQ(median_value(std::vector<double>{4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median_value(std::vector<double>{})));
  EXPECT_EQ(median_value(std::vector<double>{7}), 7);
  // NaN never compares, so no comparator breaks; the numbers still sort
  // around it as their own merges allow, and the call is defined.
  const std::vector<double> with_nan = {5, std::nan(""), 1, 3, 2, 4, std::nan("")};
  (void)median_value(with_nan);
}

TEST(RealisedDrawdown, ExactFiguresAndPercentages) {
  // Builds a new vector for each call, as realised_drawdown takes its values by value.
  auto values = [] { return std::vector<core::Decimal>{dec(100), dec(-50), dec(30), dec(-120)}; };
  const auto plain = realised_drawdown(values(), std::nullopt);
  ASSERT_TRUE(plain.has_value());
  // The equity runs 100, 50, 80, -40 under a peak of 100, so the last point is also the deepest:
  // 100 - (-40) = 140.
  EXPECT_EQ(plain->largest, dec(140));
  EXPECT_EQ(plain->current, dec(140));
  EXPECT_FALSE(plain->largest_pct.has_value());
  EXPECT_FALSE(plain->current_pct.has_value());

  const auto with_start = realised_drawdown(values(), dec(1000));
  ASSERT_TRUE(with_start.has_value());
  EXPECT_EQ(with_start->largest, dec(140));
  ASSERT_TRUE(with_start->largest_pct.has_value());
  // From 1000 the peak is 1100 and the end 960, so the share is 140 / 1100, or about 12.73
  // percent.
  EXPECT_NEAR(with_start->largest_pct->to_double(), 1400.0 / 110.0, 1e-12);
  EXPECT_EQ(*with_start->largest_pct, *with_start->current_pct);

  // A start of zero gives no percentages, but the amounts are still computed.
  const auto zero_start = realised_drawdown(values(), dec(0));
  EXPECT_FALSE(zero_start->largest_pct.has_value());
  EXPECT_EQ(zero_start->largest, dec(140));
  // Sums past the decimal range give none rather than an abort.
  EXPECT_FALSE(realised_drawdown({core::Decimal::max(), core::Decimal::max()}, std::nullopt).has_value());
}

TEST(TradeAccountLabels, NameOrUuidText) {
  Trades t;
  t.add(1, kStart);
  // This account has no entry in the labels, so its id text stands in for the name.
  t.add(1, kStart + kHour).account_id = *core::Uuid::parse("1a2b3c4d-1b7a-4d2e-9c61-5a0b7e4d3f21");
  AccountLabels labels{{account_a(), "Binance"}};
  const TradeRefs refs = evaluable_trades(t.list);
  EXPECT_EQ(trade_account_labels(refs, labels),
            (std::vector<std::string>{"Binance", "1a2b3c4d-1b7a-4d2e-9c61-5a0b7e4d3f21"}));
}

TEST(LocalHourWeekday, ZoneOffsetAcrossMidnight) {
  // Sunday 2024-06-30 23:30 UTC is Monday 01:30 in Rome (UTC+2).
  const std::int64_t ms = 1'719'790'200'000;
  const auto rome = *core::TimeZone::from_name("Europe/Rome");
  const LocalHourWeekday r = local_hour_weekday(ms, rome);
  EXPECT_EQ(r.hour, 1U);
  EXPECT_EQ(r.weekday, 1U);
  const LocalHourWeekday u = local_hour_weekday(ms, core::TimeZone::utc());
  EXPECT_EQ(u.hour, 23U);
  EXPECT_EQ(u.weekday, 7U);
  // Out of the calendar: the epoch, a Thursday at midnight.
  const LocalHourWeekday far = local_hour_weekday(INT64_MIN, core::TimeZone::utc());
  EXPECT_EQ(far.hour, 0U);
  EXPECT_EQ(far.weekday, 4U);
}

TEST(EvaluableTrades, ClosedWithCloseTimeAndNetByCloseThenId) {
  Trades t;
  t.add(1, kStart + 2 * kHour);                              // id 1
  t.add(1, kStart);                                          // id 2
  t.add(1, kStart).status = core::TradeStatus::Open;         // id 3
  t.add(1, kStart).close_time.reset();                       // id 4
  t.add(1, kStart).net.reset();                              // id 5
  auto& same = t.add(1, kStart + kHour);                     // id 6
  // Creates the tie in close time. The reference from add is used before anything else is added,
  // since growing the list could leave it dangling.
  same.close_time = t.list[1].close_time;                    // closes with id 2
  // Puts id 6 ahead of id 2 in the input, so a sort by close time that merely kept input order for
  // ties would fail.
  std::swap(t.list[1], t.list[5]);                           // input order must not matter
  const TradeRefs refs = evaluable_trades(t.list);
  ASSERT_EQ(refs.size(), 3U);
  EXPECT_EQ(refs[0]->trade_id, 2);
  EXPECT_EQ(refs[1]->trade_id, 6);
  EXPECT_EQ(refs[2]->trade_id, 1);
}

}  // namespace
}  // namespace kavro::intel
