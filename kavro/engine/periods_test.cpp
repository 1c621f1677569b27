/*
 * Checks the period rows on trades with known answers: which local day an opening or closing falls
 * on, how realisations split or fall back to the close, which trades are left out, and where
 * periods start. A last test writes seeded trades to a file, lets a Python script total them, and
 * compares its text with the rows formed here, for two zones and five kinds of period.
 */
#include "kavro/engine/periods.hpp"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;
using core::DayBasis;

TEST(PeriodResults, DayBasisPicksTheDayInTheViewZone) {
  const core::TimeZone rome = *core::TimeZone::from_name("Europe/Rome");
  // 23:30 to 00:30 local (UTC+1 in January).
  AnalysisTrade t = closed(1, "5", utc_ms(2024, 1, 10, 23, 30), 60 * 60'000);
  const auto open = period_results({&t, 1}, rome, DayBasis::OpenTime, PeriodKind::Day);
  const auto close = period_results({&t, 1}, rome, DayBasis::CloseTime, PeriodKind::Day);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(open[0].key, "2024-01-10");
  EXPECT_EQ(close[0].key, "2024-01-11");
  // In UTC both instants are on the 10th.
  EXPECT_EQ(period_results({&t, 1}, core::TimeZone::utc(), DayBasis::CloseTime, PeriodKind::Day)[0].key,
            "2024-01-10");
}

TEST(PeriodResults, RealizationsSplitOrFallBack) {
  // Nets of 6 and 4.00 add up to the trade's 10, so the result splits over two days. The second
  // part has no gross, so its net serves as gross and its fees are 0.
  AnalysisTrade t = closed(1, "10", utc_ms(2024, 3, 5, 12));
  t.realizations = {{utc_ms(2024, 3, 4, 12), D("1"), D("7"), D("6")}, {utc_ms(2024, 3, 5, 12), D("1"), std::nullopt, D("4.00")}};
  AnalysisTrade be = closed(2, "0", utc_ms(2024, 3, 4, 15));
  be.quality = core::DataQuality::Estimated;
  std::vector<AnalysisTrade> ts{t, be};
  auto rows = period_results(ts, core::TimeZone::utc(), DayBasis::Realization, PeriodKind::Day);
  ASSERT_EQ(rows.size(), 2u);
  // Two trades but one win: the breakeven trade is neither win nor loss, and its Estimated quality
  // marks the whole row.
  EXPECT_EQ(rows[0], (PeriodRow{"2024-03-04", "2024-03-04", D("6"), D("7"), D("1"), 2, 1, 0,
                                core::DataQuality::Estimated}));
  // The split trade counts as a win on this day as well, since trades are counted anew in each
  // period.
  EXPECT_EQ(rows[1], (PeriodRow{"2024-03-05", "2024-03-05", D("4"), D("4"), D("0"), 1, 1, 0,
                                core::DataQuality::Complete}));
  // Same trade in one week: counted once, both amounts added.
  rows = period_results({&ts[0], 1}, core::TimeZone::utc(), DayBasis::Realization, PeriodKind::Week);
  ASSERT_EQ(rows.size(), 1u);
  // 4 March 2024 is the Monday of ISO week 10.
  EXPECT_EQ(rows[0].key, "2024-W10");
  EXPECT_EQ(rows[0].start, "2024-03-04");
  EXPECT_EQ(rows[0].trades, 1u);
  EXPECT_EQ(rows[0].wins, 1u);
  EXPECT_EQ(rows[0].net.to_string(), "10");
  // Realisations that do not add up: everything on the close day.
  ts[0].realizations[1].net = D("3");
  // Now 6 + 3 = 9 differs from 10, so nothing lands on 4 March.
  rows = period_results({&ts[0], 1}, core::TimeZone::utc(), DayBasis::Realization, PeriodKind::Day);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "2024-03-05");
}

TEST(PeriodResults, OpenTradesAndMissingNetContributeNothing) {
  AnalysisTrade open = closed(1, "5", utc_ms(2024, 3, 5, 12));
  // Net and close time are still set; the status alone must keep this trade out.
  open.status = core::TradeStatus::Open;
  AnalysisTrade no_net = closed(2, "5", utc_ms(2024, 3, 5, 12));
  no_net.net.reset();
  std::vector<AnalysisTrade> ts{open, no_net};
  for (DayBasis b : {DayBasis::OpenTime, DayBasis::CloseTime, DayBasis::Realization}) {
    EXPECT_TRUE(period_results(ts, core::TimeZone::utc(), b, PeriodKind::Month).empty());
  }
}

TEST(PeriodStart, Kinds) {
  // A Monday: the week of 2 January 2025 begins in the year before.
  const core::NaiveDate d{2024, 12, 30};
  EXPECT_EQ(period_start(PeriodKind::Week, core::NaiveDate{2025, 1, 2}), d);
  EXPECT_EQ(period_start(PeriodKind::Month, d), (core::NaiveDate{2024, 12, 1}));
  EXPECT_EQ(period_start(PeriodKind::Quarter, core::NaiveDate{2024, 8, 15}), (core::NaiveDate{2024, 7, 1}));
  EXPECT_EQ(period_start(PeriodKind::Year, d), (core::NaiveDate{2024, 1, 1}));
}

// Seeded trades around the daylight-saving changes of two zones, against pandas.
TEST(PeriodResults, AgreesWithPandasAcrossDaylightSavingChanges) {
  std::mt19937_64 rng(77);
  std::uniform_int_distribution<std::int64_t> when(utc_ms(2024, 3, 20), utc_ms(2024, 11, 10));
  std::uniform_int_distribution<int> cents(-5000, 5000);
  std::vector<AnalysisTrade> ts;
  // Half past midnight local on the change days, and random instants.
  ts.push_back(closed(1, "1.25", utc_ms(2024, 3, 30, 23, 30)));   // 00:30 CET on 31 March in Rome
  // The clock goes back later that night, so UTC+2 still holds; at UTC+1 the close would fall on
  // 26 October.
  ts.push_back(closed(2, "-2", utc_ms(2024, 10, 26, 22, 30)));   // 00:30 CEST on 27 October in Rome
  ts.push_back(closed(3, "3", utc_ms(2024, 3, 10, 5, 30)));      // 00:30 EST on 10 March in New York
  for (int i = 4; i < 600; ++i) ts.push_back(closed(i, core::Decimal::from_scaled(cents(rng), 2).to_string(), when(rng)));
  const std::string csv = temp_path("periods.csv");
  {
    // The inner block closes the file, so the text is on disk before the script reads it.
    std::ofstream f(csv);
    for (const AnalysisTrade& a : ts) f << a.trade_id << ',' << *a.close_time << ',' << a.net->to_string() << '\n';
  }
  for (const char* zone : {"Europe/Rome", "America/New_York"}) {
    const core::TimeZone z = *core::TimeZone::from_name(zone);
    for (const char* kind : {"day", "week", "month", "quarter", "year"}) {
      const std::optional<std::string> out = run_python("periods_check.py", csv + " " + zone + " " + kind);
      ASSERT_TRUE(out) << zone << kind;
      std::string got;
      // The first letter's position is the enum's value: "month" gives 2, PeriodKind::Month.
      const PeriodKind k = static_cast<PeriodKind>(std::string_view("dwmqy").find(kind[0]));
      for (const PeriodRow& r : period_results(ts, z, DayBasis::CloseTime, k)) {
        got += r.key + " " + r.start + " " + r.net.to_string() + " " + std::to_string(r.trades) + " " +
               std::to_string(r.wins) + " " + std::to_string(r.losses) + "\n";
      }
      // Compared as one text, so the order of the rows and the printed form of the amounts must
      // agree too.
      EXPECT_EQ(got, *out) << zone << " " << kind;
    }
  }
}

}  // namespace
}  // namespace kavro::engine
