// The view computations over hand-made trades: calendar cells and period
// totals, the date and range texts, the capital block, the view's accounts
// and the dashboard's account shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/capital/accounts.hpp"
#include "kavro/capital/calendar.hpp"
#include "kavro/capital/calendar_cells.hpp"
#include "kavro/capital/dashboard.hpp"

namespace kavro::capital {
namespace {

using core::Decimal;
using engine::AnalysisTrade;

// The text must be a valid decimal: the parse result is dereferenced without a check, so a typo in
// a literal is undefined behaviour, not a failed expectation.
Decimal dec(const char* s) { return *Decimal::parse(s); }

// Midday is the default, so a trade made without an hour lies well inside its UTC day, and the
// opening time that closed() sets one hour earlier stays on that day too.
std::int64_t utc(int y, int mo, int d, int h = 12, int mi = 0) {
  return core::naive_utc_to_ms(core::NaiveDateTime{core::NaiveDate{y, mo, d}, h, mi, 0, 0});
}

// The first half is fixed and only n varies, so the same n gives an equal id wherever it is built.
// Trades, accounts and snapshots in a test are tied together this way.
core::Uuid acc(std::uint64_t n) { return core::Uuid::from_u64_pair(0x1234, n); }

// Builds the plainest counted trade: gross equals net, fees are zero and no outcome is marked, so
// the sign of the net decides win, loss or breakeven. Tests then change one field at a time to
// show what that field alone does.
AnalysisTrade closed(std::int64_t id, std::int64_t close, const char* net, std::uint64_t account = 1) {
  AnalysisTrade t;
  t.trade_id = id;
  t.key = "k" + std::to_string(id);
  t.account_id = acc(account);
  t.status = core::TradeStatus::Closed;
  // Times are in milliseconds, so 3'600'000 opens the trade exactly one hour before it closes.
  t.open_time = close - 3'600'000;
  t.close_time = close;
  t.currency = "USD";
  t.net = dec(net);
  t.gross = dec(net);
  t.fees = Decimal();
  return t;
}

// Without a capital no return is computed. The zone is UTC, to agree with the times that utc()
// makes; a test about zones builds its CalendarRange by hand.
CalendarRange range_of(core::NaiveDate from, core::NaiveDate to, std::optional<Decimal> capital = std::nullopt,
                       core::DayBasis basis = core::DayBasis::CloseTime) {
  return CalendarRange{capital, from, to, core::TimeZone::utc(), basis};
}

TEST(CalendarCells, RealisationsSplitAcrossDaysOnlyWhenTheyAddUp) {
  AnalysisTrade two = closed(1, utc(2024, 3, 5), "30");
  two.open_time = utc(2024, 3, 1);
  // The last two values of each part are gross and net. The first part gives 12 and 10, so its day
  // shows fees of 12 - 10 = 2. The second has no gross.
  two.realizations = {{utc(2024, 3, 2), dec("1"), dec("12"), dec("10")}, {utc(2024, 3, 5), dec("1"), std::nullopt, dec("20")}};
  AnalysisTrade off = closed(2, utc(2024, 3, 5, 13), "30.01");  // realisations 0.01 short
  off.realizations = {{utc(2024, 3, 2), dec("1"), std::nullopt, dec("10")}, {utc(2024, 3, 3), dec("1"), std::nullopt, dec("20")}};
  // This trade has a close time and a net like the others. Its status alone keeps it out, both of
  // the figures and of the day's id list.
  AnalysisTrade open = closed(3, utc(2024, 3, 2), "5");
  open.status = core::TradeStatus::Open;
  AnalysisTrade no_rate = closed(4, utc(2024, 3, 2), "5");
  // Only the net is removed and the gross of 5 stays, yet the trade is left out of every figure:
  // the day's gross below is 12, not 17. An absent net is enough to exclude a closed trade.
  no_rate.net.reset();
  const std::vector<AnalysisTrade> trades{two, off, open, no_rate};

  auto cells = calendar_day_cells(trades, range_of({2024, 3, 1}, {2024, 3, 5}, std::nullopt, core::DayBasis::Realization));
  ASSERT_TRUE(cells.has_value());
  // Each day from 1 to 5 March gets a cell, traded or not, so a cell's index is its distance from
  // the first day: index 1 is 2 March.
  ASSERT_EQ(cells->size(), 5U);
  const DayCell& d2 = (*cells)[1];
  EXPECT_EQ(d2.date, "2024-03-02");
  // 2 March 2024 is a Saturday, the sixth day when Monday is 1.
  EXPECT_EQ(d2.weekday, 6);
  EXPECT_EQ(d2.net->to_string(), "10");
  EXPECT_EQ(d2.gross->to_string(), "12");
  EXPECT_EQ(d2.fees->to_string(), "2");
  // The excluded trade does not raise this count although its id is listed in the same cell, so
  // the count and the length of trade_ids may differ.
  EXPECT_EQ(d2.trades, 1U);
  // The trade without a rate is listed with its day, whose figures are partial.
  EXPECT_EQ(d2.trade_ids, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(d2.quality, core::DataQuality::Partial);
  EXPECT_EQ((*cells)[2].trades, 0U);  // the mismatched trade's realisation day stays empty
  const DayCell& d5 = (*cells)[4];
  EXPECT_EQ(d5.trades, 2U);
  EXPECT_EQ(d5.net->to_string(), "50.01");
  // Best and worst compare each trade's part of this day, not its whole net. Trade 1 brings only
  // the 20 realised on 5 March, so it is the worst beside 30.01; together they make the 50.01
  // above.
  EXPECT_EQ(d5.best->to_string(), "30.01");
  EXPECT_EQ(d5.best_trade_id, 2);
  EXPECT_EQ(d5.worst->to_string(), "20");
  EXPECT_EQ(d5.worst_trade_id, 1);

  // The week holding both days counts the split trade once.
  auto weeks = calendar_period_totals(trades, range_of({2024, 3, 1}, {2024, 3, 5}, std::nullopt, core::DayBasis::Realization),
                                      engine::PeriodKind::Week);
  ASSERT_TRUE(weeks.has_value());
  ASSERT_EQ(weeks->size(), 2U);
  // Week 9 of 2024 runs from 26 February to 3 March and week 10 starts on Monday 4 March, so the
  // split trade has one part in each week.
  EXPECT_EQ((*weeks)[0].key, "2024-W09");
  EXPECT_EQ((*weeks)[0].trades, 1U);
  EXPECT_EQ((*weeks)[1].key, "2024-W10");
  EXPECT_EQ((*weeks)[1].trades, 2U);
  auto total = calendar_range_total(trades, range_of({2024, 3, 1}, {2024, 3, 5}, std::nullopt, core::DayBasis::Realization));
  ASSERT_TRUE(total.has_value() && total->has_value());
  // Trades are counted by distinct id within a period. Trade 1 counts in both weeks, which gives 1
  // + 2 = 3, but once in the whole range, which gives 2. Week counts must therefore not be added
  // up to get the range's count when trades are split.
  EXPECT_EQ((*total)->trades, 2U);
  EXPECT_EQ((*total)->trading_days, 2U);
  // The money does add up across days: 10 on 2 March and 50.01 on 5 March.
  EXPECT_EQ((*total)->net->to_string(), "60.01");
}

TEST(CalendarCells, DaysWhoseTradesAllLackARateAreMissingNotEmpty) {
  // 4 March: both trades lack the rate; 5 March: one of two; 6 March: nothing.
  AnalysisTrade a = closed(1, utc(2024, 3, 4), "10");
  AnalysisTrade b = closed(2, utc(2024, 3, 4), "-3");
  AnalysisTrade c = closed(3, utc(2024, 3, 5), "7");
  AnalysisTrade d = closed(4, utc(2024, 3, 5), "1");
  // Trade c is the one left with a result. The fees of the other three stay set at zero, yet the
  // first cell must show no fees: a day's figures go missing together once no trade with a net
  // remains.
  for (AnalysisTrade* t : {&a, &b, &d}) {
    t->net.reset();
    t->gross.reset();
    t->quality = core::DataQuality::Unavailable;
    t->missing_rate = "USDT/EUR";
  }
  const std::vector<AnalysisTrade> trades{a, b, c, d};
  auto cells = calendar_day_cells(trades, range_of({2024, 3, 4}, {2024, 3, 6}, dec("1000")));
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(cells->size(), 3U);
  const DayCell& all = (*cells)[0];
  // Absent is kept apart from zero here. A day whose figures are unknown must not look like the
  // empty 6 March below, which has a net of 0 and complete quality.
  EXPECT_FALSE(all.net || all.gross || all.fees || all.best || all.worst || all.return_pct || all.win_rate);
  // "trades" counts trades with a result, on every day alike; the others are told apart.
  EXPECT_EQ(all.trades, 0U);
  EXPECT_EQ(all.excluded_trades, 2U);
  EXPECT_EQ(all.trade_ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(all.quality, core::DataQuality::Unavailable);
  const DayCell& some = (*cells)[1];
  EXPECT_EQ(some.net, dec("7"));
  EXPECT_EQ(some.trades, 1U);
  EXPECT_EQ(some.excluded_trades, 1U);
  // The counted trade comes first and the excluded one after it, so the order of this list carries
  // meaning and should not be sorted away.
  EXPECT_EQ(some.trade_ids, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(some.quality, core::DataQuality::Partial);
  // 7 × 100 ÷ 1000 = 0.7.
  EXPECT_EQ(some.return_pct, dec("0.7"));  // the missing day adds nothing to the base
  const DayCell& none = (*cells)[2];
  EXPECT_EQ(none.net, Decimal());
  EXPECT_EQ(none.trades, 0U);
  EXPECT_EQ(none.excluded_trades, 0U);
  EXPECT_EQ(none.quality, core::DataQuality::Complete);

  // A period of missing days only is missing; one with a known day is partial.
  auto only_missing = calendar_range_total(trades, range_of({2024, 3, 4}, {2024, 3, 4}));
  // Excluded trades alone are enough for a total row to exist. It is absent only when no day of
  // the range has any data, so callers must handle both a missing row and a row with missing
  // figures.
  ASSERT_TRUE(only_missing.has_value() && only_missing->has_value());
  EXPECT_FALSE((*only_missing)->net || (*only_missing)->gross || (*only_missing)->fees);
  EXPECT_EQ((*only_missing)->trades, 0U);
  EXPECT_EQ((*only_missing)->excluded_trades, 2U);
  // A day counts as a trading day only if at least one of its trades has a result. That is why the
  // three-day range below also reports 1: 4 March has no figures and 6 March has no trades.
  EXPECT_EQ((*only_missing)->trading_days, 0U);
  EXPECT_EQ((*only_missing)->quality, core::DataQuality::Unavailable);
  auto both = calendar_range_total(trades, range_of({2024, 3, 4}, {2024, 3, 6}));
  ASSERT_TRUE(both.has_value() && both->has_value());
  EXPECT_EQ((*both)->net, dec("7"));
  EXPECT_EQ((*both)->trading_days, 1U);
  EXPECT_EQ((*both)->best_day, "2024-03-05");
  EXPECT_EQ((*both)->quality, core::DataQuality::Partial);
  // The days add up to the period: 1 trade counted, 3 left out.
  EXPECT_EQ((*both)->trades, 1U);
  EXPECT_EQ((*both)->excluded_trades, 3U);
  auto weeks = calendar_period_totals(trades, range_of({2024, 3, 4}, {2024, 3, 6}), engine::PeriodKind::Week);
  ASSERT_TRUE(weeks.has_value());
  ASSERT_EQ(weeks->size(), 1U);
  EXPECT_EQ((*weeks)[0].trades, 1U);
  EXPECT_EQ((*weeks)[0].excluded_trades, 3U);
}

TEST(CalendarCells, MonthRowsKeepWholeMonthsAndEarliestBestDay) {
  const std::vector<AnalysisTrade> trades{
      closed(1, utc(2024, 2, 27), "50"), closed(2, utc(2024, 2, 28), "50"), closed(3, utc(2024, 2, 28), "-10"),
      closed(4, utc(2024, 3, 2), "-5"),  closed(5, utc(2024, 3, 3), "0")};
  // The range starts on 26 February and ends on 3 March, in the middle of both months. The rows
  // still carry the full month's first and last day, while their sums cover only days of the
  // range.
  auto months = calendar_period_totals(trades, range_of({2024, 2, 26}, {2024, 3, 3}), engine::PeriodKind::Month);
  ASSERT_TRUE(months.has_value());
  ASSERT_EQ(months->size(), 2U);
  const PeriodTotal& feb = (*months)[0];
  EXPECT_EQ(feb.key, "2024-02");
  EXPECT_EQ(feb.start, "2024-02-01");
  // 2024 is a leap year, so the month ends on the 29th.
  EXPECT_EQ(feb.end, "2024-02-29");
  EXPECT_EQ(feb.best_day, "2024-02-27");  // 50 and 40: the greater; equal nets keep the earliest (below)
  EXPECT_EQ(feb.trades, 3U);
  EXPECT_EQ(feb.wins, 2U);
  EXPECT_EQ(feb.losses, 1U);
  // Two wins of three: the exact quotient, not rounded.
  EXPECT_EQ(feb.win_rate->to_string(), "66.666666666666666666666666667");
  EXPECT_EQ(feb.green_days, 2U);
  const PeriodTotal& mar = (*months)[1];
  EXPECT_EQ(mar.start, "2024-03-01");
  EXPECT_EQ(mar.end, "2024-03-31");
  // 2 March nets -5 and is red. 3 March nets 0: it is a trading day but neither green nor red, so
  // green and red days need not add up to the trading days.
  EXPECT_EQ(mar.red_days, 1U);
  EXPECT_EQ(mar.green_days, 0U);
  EXPECT_EQ(mar.trading_days, 2U);

  const std::vector<AnalysisTrade> ties{closed(1, utc(2024, 1, 2), "20"), closed(2, utc(2024, 1, 3), "20"),
                                        closed(3, utc(2024, 1, 4), "-20"), closed(4, utc(2024, 1, 5), "-20")};
  auto tied = calendar_range_total(ties, range_of({2024, 1, 1}, {2024, 1, 31}));
  ASSERT_TRUE(tied.has_value() && tied->has_value());
  // Two days tie at 20 and two at -20, and the first of each pair is kept. A comparison that also
  // replaced the held day on equality would give 3 and 5 January.
  EXPECT_EQ((*tied)->best_day, "2024-01-02");
  EXPECT_EQ((*tied)->worst_day, "2024-01-04");
  // A range total takes its bounds from the range asked for, not from the first and last day with
  // trades, which here are 2 and 5 January.
  EXPECT_EQ((*tied)->start, "2024-01-01");
  EXPECT_EQ((*tied)->end, "2024-01-31");

  // A range without counted trades: no period rows, no total.
  auto none = calendar_period_totals(trades, range_of({2023, 1, 1}, {2023, 1, 31}), engine::PeriodKind::Year);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Two levels are checked: the computation succeeds, and the optional inside it is empty. No data
  // is an ordinary answer and not an error.
  auto no_total = calendar_range_total(trades, range_of({2023, 1, 1}, {2023, 1, 31}));
  ASSERT_TRUE(no_total.has_value());
  EXPECT_FALSE(no_total->has_value());
}

// A day's base is the capital plus the net of all earlier days, never its own net. Day 1 has a
// base of 1000 and returns -100. Days 2 and 3 have a base of 1000 - 1000 = 0, so no return exists,
// even though day 3 earns 10.
TEST(CalendarCells, ReturnOnCapitalRunsOverEarlierDays) {
  // Capital 1000; a loss of 1000 on the first day exhausts the base.
  const std::vector<AnalysisTrade> trades{closed(1, utc(2024, 1, 1), "-1000"), closed(2, utc(2024, 1, 3), "10")};
  auto cells = calendar_day_cells(trades, range_of({2024, 1, 1}, {2024, 1, 3}, dec("1000")));
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ((*cells)[0].return_pct->to_string(), "-100");
  EXPECT_FALSE((*cells)[1].return_pct.has_value());
  EXPECT_FALSE((*cells)[2].return_pct.has_value());

  // Days before the range still move the base: 200 of capital and 100 earlier.
  const std::vector<AnalysisTrade> run{closed(1, utc(2024, 1, 1), "100"), closed(2, utc(2024, 1, 5), "1")};
  auto later = calendar_day_cells(run, range_of({2024, 1, 5}, {2024, 1, 5}, dec("200")));
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)[0].return_pct->to_string(), "0.3333333333");  // 1 / 300 at 10 places
  auto rows = calendar_range_total(run, range_of({2024, 1, 5}, {2024, 1, 5}, dec("200")));
  // The range total uses the same base as its first day, so for a range of one day its return
  // equals that of the cell.
  EXPECT_EQ((*rows)->return_pct->to_string(), "0.3333333333");

  // No capital: no return anywhere.
  auto bare = calendar_day_cells(run, range_of({2024, 1, 1}, {2024, 1, 5}));
  for (const DayCell& c : *bare) EXPECT_FALSE(c.return_pct.has_value());
}

// A marked outcome is followed even against the sign of the net: +5 counts as a loss and -1 as a
// win. Only the unmarked trade is judged by its net, and 0 makes it a breakeven.
TEST(CalendarCells, OutcomeRulesAndEmptyDays) {
  AnalysisTrade be = closed(1, utc(2024, 1, 1), "0");
  AnalysisTrade marked = closed(2, utc(2024, 1, 1), "5");
  marked.outcome = core::Outcome::Loss;  // the mark wins over the sign
  AnalysisTrade win = closed(3, utc(2024, 1, 1), "-1");
  win.outcome = core::Outcome::Win;
  const std::vector<AnalysisTrade> trades{be, marked, win};
  auto cells = calendar_day_cells(trades, range_of({2024, 1, 1}, {2024, 1, 2}));
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ((*cells)[0].wins, 1U);
  EXPECT_EQ((*cells)[0].losses, 1U);
  EXPECT_EQ((*cells)[0].breakevens, 1U);
  // The breakeven stays in the divisor: 1 win of 3 trades, not 1 of 2.
  EXPECT_EQ((*cells)[0].win_rate->to_string(), "33.333333333333333333333333333");
  const DayCell& empty = (*cells)[1];
  EXPECT_EQ(empty.trades, 0U);
  EXPECT_FALSE(empty.win_rate.has_value());
  EXPECT_FALSE(empty.best.has_value());
  EXPECT_EQ(empty.quality, core::DataQuality::Complete);
}

TEST(CalendarCells, ZoneDecidesTheDay) {
  // 23:30 UTC on 30 March is 00:30 of 31 March in Rome (winter time), and
  // 22:30 UTC on 31 March is 00:30 of 1 April (summer time).
  const std::vector<AnalysisTrade> trades{closed(1, utc(2024, 3, 30, 23, 30), "1"), closed(2, utc(2024, 3, 31, 22, 30), "2")};
  // With neither from nor to, the cells cover the days the trades fall on. In UTC these would be
  // 30 and 31 March; Rome's offset of one hour, then two, moves both to the next day.
  CalendarRange r{std::nullopt, std::nullopt, std::nullopt, *core::TimeZone::from_name("Europe/Rome"),
                  core::DayBasis::CloseTime};
  auto cells = calendar_day_cells(trades, r);
  ASSERT_TRUE(cells.has_value());
  ASSERT_EQ(cells->size(), 2U);
  EXPECT_EQ((*cells)[0].date, "2024-03-31");
  EXPECT_EQ((*cells)[1].date, "2024-04-01");
}

// The same text for two optional decimals, scale included.
std::string text(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

// A failed result also becomes text, with its message. Two results then compare equal only if both
// succeed with the same cells or both fail with the same message.
std::string cells_text(const std::expected<std::vector<DayCell>, CapitalError>& cells) {
  if (!cells) return "error " + cells.error().message;
  std::string out;
  for (const DayCell& c : *cells) {
    out += c.date + " " + text(c.net) + " " + text(c.gross) + " " + text(c.fees) + " " + std::to_string(c.trades) +
           " " + text(c.best) + " " + text(c.worst) + " " + text(c.return_pct) + " " +
           std::to_string(static_cast<int>(c.quality));
    for (std::int64_t id : c.trade_ids) out += " #" + std::to_string(id);
    out += "\n";
  }
  return out;
}

// Comparisons through this text see only the fields written here. A field added to PeriodTotal
// takes part in the index test only once it is added to this line as well.
std::string totals_text(const std::vector<PeriodTotal>& rows) {
  std::string out;
  for (const PeriodTotal& r : rows) {
    out += r.key + " " + r.start + " " + r.end + " " + text(r.net) + " " + std::to_string(r.trades) + " " +
           std::to_string(r.trading_days) + " " + r.best_day.value_or("-") + " " + text(r.worst_day_net) + " " +
           text(r.return_pct) + " " + std::to_string(static_cast<int>(r.quality)) + "\n";
  }
  return out;
}

// Checks that the index, which looks up the net before a range, agrees with the plain walk over
// all earlier days. The plain result is the reference throughout, so this test fixes agreement and
// leaves the right values to the tests above.
TEST(CalendarCells, DayIndexAnswersEveryRangeAsTheDaysThemselves) {
  AnalysisTrade split = closed(1, utc(2024, 3, 5), "30.50");
  // The parts sum to 10.25 + 20.25 = 30.50, so with the Realization basis the trade lies on 2 and
  // 5 March. The second range below ends on 2 March and the fourth starts on 4 March, so each of
  // them sees just one of the parts.
  split.realizations = {{utc(2024, 3, 2), dec("1"), dec("12"), dec("10.25")},
                        {utc(2024, 3, 5), dec("1"), std::nullopt, dec("20.25")}};
  AnalysisTrade no_rate = closed(2, utc(2024, 3, 3), "5");
  no_rate.net.reset();
  const std::vector<AnalysisTrade> trades{closed(3, utc(2024, 2, 27), "-7.1"), split, no_rate,
                                          closed(4, utc(2024, 3, 9), "2"), closed(5, utc(2024, 4, 2), "-1.005")};
  // The ranges cover the edges of a prefix lookup: wholly before the first day with data, ending
  // on such a day, a single day with only an excluded trade, starting on a day without data,
  // wholly after the last day, and the entire history.
  const std::pair<core::NaiveDate, core::NaiveDate> ranges[] = {
      {{2024, 1, 1}, {2024, 1, 31}}, {{2024, 2, 20}, {2024, 3, 2}}, {{2024, 3, 3}, {2024, 3, 3}},
      {{2024, 3, 4}, {2024, 4, 30}}, {{2024, 5, 1}, {2024, 5, 31}}, {{2024, 1, 1}, {2024, 12, 31}}};
  for (const core::DayBasis basis : {core::DayBasis::CloseTime, core::DayBasis::Realization}) {
    auto days = day_aggregates(trades, core::TimeZone::utc(), basis);
    ASSERT_TRUE(days.has_value());
    const DayIndex index = day_index(*days);
    for (const auto& [from, to] : ranges) {
      // The capital matters here: returns depend on the net of the days before the range, which is
      // exactly the part the index looks up instead of summing.
      const CalendarRange r = range_of(from, to, dec("1000"), basis);
      const std::string where = core::format_day_key(from) + ".." + core::format_day_key(to);
      EXPECT_EQ(cells_text(calendar_day_cells(index, r)), cells_text(calendar_day_cells(*days, r))) << where;
      for (const engine::PeriodKind kind : {engine::PeriodKind::Week, engine::PeriodKind::Month, engine::PeriodKind::Year}) {
        auto want = calendar_period_totals(*days, r, kind);
        auto got = calendar_period_totals(index, r, kind);
        ASSERT_TRUE(want && got) << where;
        EXPECT_EQ(totals_text(*got), totals_text(*want)) << where;
      }
      auto want = calendar_range_total(*days, r);
      auto got = calendar_range_total(index, r);
      ASSERT_TRUE(want && got) << where;
      // The January and May ranges have no data, so both totals are absent there. Presence is
      // compared first, and the rows are dereferenced only when both exist.
      EXPECT_EQ(got->has_value(), want->has_value()) << where;
      if (*want && *got) {
        EXPECT_EQ(totals_text({**got}), totals_text({**want})) << where;
      }
    }
  }

  // A running net that leaves the decimal range fails the ranges after it,
  // as the walk over the days does; the ranges before it still answer.
  const std::vector<AnalysisTrade> huge{closed(1, utc(2024, 1, 1), "79228162514264337593543950335"),
                                        closed(2, utc(2024, 1, 2), "79228162514264337593543950335"),
                                        closed(3, utc(2024, 1, 3), "1")};
  auto days = day_aggregates(huge, core::TimeZone::utc(), core::DayBasis::CloseTime);
  ASSERT_TRUE(days.has_value());
  const DayIndex index = day_index(*days);
  // The early range has nothing before it and needs no running sum. The late one needs the net of
  // the first two days, which cannot be held, so its total is an error even though its own net is
  // just 1.
  const CalendarRange early = range_of({2024, 1, 1}, {2024, 1, 1});
  const CalendarRange late = range_of({2024, 1, 3}, {2024, 1, 3});
  EXPECT_EQ(cells_text(calendar_day_cells(index, early)), cells_text(calendar_day_cells(*days, early)));
  EXPECT_TRUE(calendar_day_cells(index, early).has_value());
  EXPECT_EQ(cells_text(calendar_day_cells(index, late)), cells_text(calendar_day_cells(*days, late)));
  EXPECT_FALSE(calendar_range_total(index, late).has_value());
  EXPECT_FALSE(calendar_range_total(*days, late).has_value());
}

// Here the sum overflows inside a single day, before any running net is needed. The failure comes
// back as an error value with a code and a message; nothing is thrown and no clipped figure is
// returned.
TEST(CalendarCells, OverflowIsAnError) {
  const std::vector<AnalysisTrade> trades{closed(1, utc(2024, 1, 1), "79228162514264337593543950335"),
                                          closed(2, utc(2024, 1, 1, 13), "79228162514264337593543950335")};
  auto cells = calendar_day_cells(trades, range_of({2024, 1, 1}, {2024, 1, 1}));
  ASSERT_FALSE(cells.has_value());
  EXPECT_EQ(cells.error().code, "internal");
  EXPECT_EQ(cells.error().message, "attività interrotta: overflow nel calcolo decimale");
}

TEST(CalendarTexts, DatesAndRanges) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;  // nullptr: accepted
  };
  // The first row shows that blanks and tabs around a date are ignored. The next two fix the
  // longest span: 1,098 days apart passes and 1,099 does not. Both dates must be real calendar
  // days, so 30 February, and 29 February in the common year 2023, are refused with the date
  // message and not the range one.
  const Case cases[] = {
      {" 2024-03-01\t", "2024-03-01", nullptr},
      {"2024-01-01", "2027-01-03", nullptr},  // 1,098 days apart
      {"2024-01-01", "2027-01-04", "intervallo del calendario non valido"},
      {"2024-03-02", "2024-03-01", "intervallo del calendario non valido"},
      {"01/03/2024", "2024-03-01", "data non valida"},
      {"2024-02-30", "2024-03-01", "data non valida"},
      {"2024-03-01", "", "data non valida"},
      {"2023-02-29", "2023-03-01", "data non valida"},
  };
  for (const Case& c : cases) {
    auto r = parse_calendar_range(c.from, c.to);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.from << " " << c.to;
    } else {
      ASSERT_FALSE(r.has_value()) << c.from << " " << c.to;
      EXPECT_EQ(r.error().code, "invalid_input");
      EXPECT_EQ(r.error().message, c.error) << c.from << " " << c.to;
    }
  }
  EXPECT_EQ(*parse_calendar_date("2024-02-29"), (core::NaiveDate{2024, 2, 29}));
}

TEST(DashboardShares, RoundingGoldenTable) {
  struct Case {
    const char* part;
    const char* whole;
    const char* pct;
  };
  // Shares are rounded to 2 places, half to even: 12.345 goes down to 12.34 because 4 is even, and
  // 12.355 goes up to 12.36 because 5 is odd. Trailing zeros are dropped, so -5 of 20 reads -25
  // and not -25.00.
  const Case cases[] = {{"1", "3", "33.33"},          {"12.345", "100", "12.34"}, {"12.355", "100", "12.36"},
                        {"-5", "20", "-25"},          {"2", "3", "66.67"},        {"0", "7", "0"}};
  for (const Case& c : cases) EXPECT_EQ(contribution_pct(dec(c.part), dec(c.whole))->to_string(), c.pct) << c.part;
  // A whole of zero has no share. The result is empty, not 0, and no division takes place.
  EXPECT_FALSE(contribution_pct(dec("5"), dec("0")).has_value());
}

// A nominal capital is set only when given, because an account without one is a case of its own in
// the prop totals below.
db::Account account(std::uint64_t n, core::AccountKind kind, const char* currency,
                    std::optional<const char*> nominal = std::nullopt,
                    core::ProviderId provider = core::ProviderId::Binance) {
  db::Account a;
  a.id = acc(n);
  a.name = "Conto " + std::to_string(n);
  a.kind = kind;
  a.provider = provider;
  a.base_currency = currency;
  if (nominal) a.nominal_capital = dec(*nominal);
  return a;
}

// There is a single rate, 1 EUR = 1.1 USD on 1 March 2024, and the tests that use it set their
// current time to that day. Amounts in GBP or JPY have no rate here on purpose: they exercise the
// unconvertible cases.
engine::FxConverter eur_usd() {
  const std::vector<db::FxRate> rows{{"2024-03-01", "EUR", "USD", dec("1.1"), "ecb"}};
  return engine::build_fx_converter(rows);
}

TEST(CapitalOverview, OwnedAndPropSums) {
  ViewDataset d;
  d.currency = "USD";
  const engine::FxConverter fx = eur_usd();
  const std::int64_t now = utc(2024, 3, 1);

  // No accounts.
  CapitalOverview empty = account_balances_overview(d, {}, {}, fx, now);
  EXPECT_FALSE(empty.owned_balance || empty.owned_equity || empty.prop_nominal || empty.prop_equity);
  EXPECT_EQ(empty.quality, core::DataQuality::Complete);
  EXPECT_FALSE(prop_nominal_total({}, fx, "USD", now).has_value());

  const std::vector<db::Account> accounts{account(1, core::AccountKind::Personal, "USD"),
                                          account(2, core::AccountKind::Personal, "USD"),
                                          account(3, core::AccountKind::PropFunded, "GBP", "5000"),
                                          account(4, core::AccountKind::PropChallenge, "EUR", "1000")};
  CapitalInputs in;
  // The snapshot is in EUR although the account's base currency is USD. The conversion follows the
  // snapshot's own currency: 100 × 1.1 = 110.0.
  in.snapshots[acc(1)] = db::EquitySnapshot{now, "EUR", dec("100"), std::nullopt, std::nullopt, std::nullopt,
                                            core::SourceKind::Api, core::DataQuality::Complete};
  in.snapshots[acc(3)] = db::EquitySnapshot{now, "USD", dec("5200"), dec("5300"), std::nullopt, std::nullopt,
                                            core::SourceKind::Api, core::DataQuality::Partial};
  CapitalOverview o = account_balances_overview(d, accounts, in, fx, now);
  ASSERT_EQ(o.lines.size(), 4U);
  // A line keeps the scale that the multiplication gives, 110.0, while the sums further down are
  // normalised to 110.
  EXPECT_EQ(o.lines[0].balance_view->to_string(), "110.0");
  EXPECT_FALSE(o.lines[0].equity_view.has_value());
  EXPECT_EQ(o.lines[1].note, std::string(kNoBalanceNote));
  EXPECT_EQ(o.lines[1].quality, core::DataQuality::Unavailable);
  EXPECT_EQ(o.lines[1].currency, "USD");
  // The second personal account has no balance: the owned sums are gone for good.
  EXPECT_FALSE(o.owned_balance.has_value());
  // Account 1 does have a balance, but a sum over only some of the owned accounts would understate
  // them, so both owned sums are dropped and a single note explains it.
  EXPECT_FALSE(o.owned_equity.has_value());
  ASSERT_EQ(o.notes_it.size(), 1U);
  EXPECT_EQ(o.notes_it[0], kOwnedNotComputableNote);
  // GBP has no rate: only the EUR nominal counts, and no note is written for it.
  EXPECT_EQ(o.prop_nominal->to_string(), "1100");
  // This is the equity of account 3 alone, not its balance of 5200. Account 4 has no snapshot and
  // is passed over, whereas one missing personal balance removes the owned sums.
  EXPECT_EQ(o.prop_equity->to_string(), "5300");
  EXPECT_EQ(o.quality, core::DataQuality::Unavailable);
  EXPECT_FALSE(o.unrealized_pnl.has_value());  // no open positions

  // A personal balance without equity counts in ownedEquity too.
  const std::vector<db::Account> one{accounts[0]};
  CapitalOverview single = account_balances_overview(d, one, in, fx, now);
  EXPECT_EQ(single.owned_balance->to_string(), "110");
  EXPECT_EQ(single.owned_equity->to_string(), "110");
  EXPECT_TRUE(single.notes_it.empty());
  EXPECT_FALSE(single.prop_nominal.has_value());

  // The prop total: absent with a personal account, without a nominal, or without a rate.
  EXPECT_FALSE(prop_nominal_total(accounts, fx, "USD", now).has_value());
  const std::vector<db::Account> props{accounts[3], account(5, core::AccountKind::PropFunded, "USD", "250.50")};
  EXPECT_EQ(prop_nominal_total(props, fx, "USD", now)->to_string(), "1350.5");
  const std::vector<db::Account> no_nominal{accounts[3], account(6, core::AccountKind::PropFunded, "USD")};
  EXPECT_FALSE(prop_nominal_total(no_nominal, fx, "USD", now).has_value());
  EXPECT_FALSE(prop_nominal_total(std::vector<db::Account>{accounts[2]}, fx, "USD", now).has_value());
}

TEST(CapitalOverview, MovementsPositionsAndDemo) {
  ViewDataset d;
  d.currency = "USD";
  const engine::FxConverter fx = eur_usd();
  const std::int64_t now = utc(2024, 3, 1);
  const std::vector<db::Account> accounts{account(1, core::AccountKind::Personal, "USD")};
  CapitalInputs in;
  // Each entry belongs to account 1 and is dated on the day of the EUR rate, so only the kind, the
  // asset and the amount differ between rows.
  const auto row = [&](core::LedgerKind kind, const char* asset, const char* amount) {
    db::StoredLedgerEntry e;
    e.account_id = acc(1);
    e.kind = kind;
    e.asset = asset;
    e.amount = dec(amount);
    e.time = now;
    return e;
  };
  in.ledger = {row(core::LedgerKind::Deposit, "USD", "500"),        row(core::LedgerKind::TransferIn, "EUR", "10"),
               row(core::LedgerKind::Withdrawal, "USD", "-100"),    row(core::LedgerKind::ChallengeFee, "USD", "-50"),
               row(core::LedgerKind::ChallengeRefund, "USD", "50"), row(core::LedgerKind::Payout, "USD", "70"),
               row(core::LedgerKind::Deposit, "JPY", "1000"),       row(core::LedgerKind::Deposit, "JPY", "2000"),
               row(core::LedgerKind::TransferOut, "JPY", "-5"),     row(core::LedgerKind::Commission, "USD", "-3")};
  db::StoredOpenPosition p1;
  p1.account_id = acc(1);
  p1.position.unrealized_pnl = dec("5");
  in.positions = {p1};
  CapitalOverview o = account_balances_overview(d, accounts, in, fx, now);
  // 500 USD plus the incoming transfer of 10 EUR × 1.1 = 11. The two JPY deposits have no rate and
  // are left out, and the commission enters none of the totals checked here.
  EXPECT_EQ(o.deposits.to_string(), "511");
  // The ledger stores money going out as negative, while the total is shown as a positive amount.
  EXPECT_EQ(o.withdrawals.to_string(), "100");
  // The fee of -50 and the refund of 50 cancel out: this total is net of refunds.
  EXPECT_EQ(o.challenge_fees.to_string(), "0");
  EXPECT_EQ(o.payouts.to_string(), "70");
  EXPECT_EQ(o.unrealized_pnl->to_string(), "5");
  // Two unconvertible deposits give one note; the transfer gives none.
  const std::vector<std::string> notes{std::string(kOwnedNotComputableNote),
                                       "Movimento in JPY non convertibile in USD: escluso dai totali"};
  // The whole list is compared, so the order counts: the note on owned capital comes first. It is
  // there because account 1 has no snapshot in this test.
  EXPECT_EQ(o.notes_it, notes);

  db::StoredOpenPosition p2;
  p2.account_id = acc(1);
  // One position without a value removes the whole sum. Showing 5 would hide that part of the open
  // result is unknown.
  in.positions.push_back(p2);  // no unrealised value
  EXPECT_FALSE(account_balances_overview(d, accounts, in, fx, now).unrealized_pnl.has_value());

  const std::vector<db::Account> demo{account(7, core::AccountKind::Demo, "USD")};
  CapitalOverview only_demo = account_balances_overview(d, demo, {}, fx, now);
  EXPECT_EQ(only_demo.lines.size(), 1U);
  EXPECT_EQ(only_demo.lines[0].quality, core::DataQuality::Unavailable);
  // The demo account's own line is unavailable, but the overall quality stays complete and no note
  // is written: demo accounts are listed without taking part in the capital figures.
  EXPECT_EQ(only_demo.quality, core::DataQuality::Complete);
  EXPECT_FALSE(only_demo.owned_balance.has_value());
  EXPECT_TRUE(only_demo.notes_it.empty());
}

TEST(ViewAccounts, DemoModeGroupsAndFilters) {
  ViewDataset d;
  d.accounts = {account(1, core::AccountKind::Personal, "USD"), account(2, core::AccountKind::PropFunded, "USD"),
                account(3, core::AccountKind::Demo, "USD", std::nullopt, core::ProviderId::Demo),
                account(4, core::AccountKind::Personal, "USD", std::nullopt, core::ProviderId::Bybit)};
  const std::vector<db::AccountGroup> groups{{7, "vuoto", {}, std::nullopt}, {8, "prop", {acc(2), acc(4)}, std::nullopt}};
  // Turns the selected accounts back into their numbers 1 to 4 in the order returned, so the
  // expectations check order as well as membership.
  const auto ids = [&](bool demo) {
    std::vector<std::uint64_t> out;
    for (const db::Account& a : select_view_accounts(d, groups, demo)) {
      for (std::uint64_t n = 1; n <= 4; ++n) {
        if (a.id == acc(n)) out.push_back(n);
      }
    }
    return out;
  };
  // With an empty filter all accounts pass except the demo one, which needs demo mode.
  EXPECT_EQ(ids(false), (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(ids(true), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  d.filter.account_ids = {acc(3)};
  EXPECT_TRUE(ids(false).empty());  // demo stays out even when named
  EXPECT_EQ(ids(true), (std::vector<std::uint64_t>{3}));
  d.filter.account_ids = {acc(1)};
  d.filter.group_ids = {8};
  // Account 1 is named directly, and 2 and 4 come through group 8. Naming accounts and naming
  // groups widen the selection together.
  EXPECT_EQ(ids(false), (std::vector<std::uint64_t>{1, 2, 4}));  // the union
  d.filter.providers = {core::ProviderId::Binance};
  // The provider condition narrows that union instead of adding to it: account 4 is with Bybit and
  // drops out.
  EXPECT_EQ(ids(false), (std::vector<std::uint64_t>{1, 2}));
  d.filter = {};
  d.filter.group_ids = {7};
  // Group 7 has no members. Filtering by it must select nothing; treating an empty set of ids as
  // no filter would return every account.
  EXPECT_TRUE(ids(true).empty());
  d.filter = {};
  d.filter.account_kinds = {core::AccountKind::PropFunded};
  EXPECT_EQ(ids(false), (std::vector<std::uint64_t>{2}));
}

TEST(Dashboard, AccountRowsSharesAndCounts) {
  ViewDataset d;
  d.currency = "USD";
  d.timezone = "UTC";
  d.accounts = {account(1, core::AccountKind::Personal, "USD"), account(2, core::AccountKind::Personal, "USD"),
                account(3, core::AccountKind::Personal, "USD")};
  AnalysisTrade open = closed(10, utc(2024, 1, 2), "1", 1);
  open.status = core::TradeStatus::Open;
  AnalysisTrade no_close = closed(11, utc(2024, 1, 2), "1", 1);
  no_close.close_time.reset();
  AnalysisTrade no_net = closed(12, utc(2024, 1, 2), "1", 1);
  no_net.net.reset();
  // Of these five trades only the first two are closed with a close time and a net. Each of the
  // other three lacks exactly one of those conditions, and the counts below show where each one
  // ends up.
  d.converted = {closed(1, utc(2024, 1, 1), "10", 1), closed(2, utc(2024, 1, 1), "-10", 2), open, no_close, no_net};
  const engine::FxConverter fx;
  auto f = build_dashboard_capital(d, d.accounts, {}, fx, dec("0.02"), utc(2024, 1, 5));
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->accounts.size(), 3U);
  // Sum 0: no share anywhere; rows by net, equal nets in the view's order.
  EXPECT_EQ(f->accounts[0].account_id, acc(1));
  EXPECT_EQ(f->accounts[1].account_id, acc(3));
  EXPECT_EQ(f->accounts[1].stats.trades, 0U);
  EXPECT_EQ(f->accounts[2].account_id, acc(2));
  // The closed trade without a result is counted beside the row's trades.
  EXPECT_EQ(f->accounts[0].stats.trades, 1U);
  EXPECT_EQ(f->accounts[0].excluded_trades, 1U);
  EXPECT_EQ(f->accounts[0].stats.quality, core::DataQuality::Partial);
  EXPECT_EQ(f->accounts[2].excluded_trades, 0U);
  for (const DashboardAccountRow& r : f->accounts) EXPECT_FALSE(r.contribution_pct.has_value());
  // The colour follows the account's zero-based place in the view, not its row: account 3 is the
  // second row but keeps slot 2, so its colour does not change as results reorder the table.
  EXPECT_EQ(f->accounts[1].color_slot, 2U);
  EXPECT_EQ(f->accounts[0].stats.key, acc(1).to_string());
  // The trade marked closed but without a close time is counted as open, beside the one whose
  // status is open.
  EXPECT_EQ(f->open_trades, 2U);
  EXPECT_EQ(f->distribution.n, 2U);

  d.converted.push_back(closed(3, utc(2024, 1, 3), "30", 3));
  f = build_dashboard_capital(d, d.accounts, {}, fx, dec("0"), utc(2024, 1, 5));
  ASSERT_TRUE(f.has_value());
  // The nets are now 30, 10 and -10, which sum to 30, so the shares are 30 ÷ 30, 10 ÷ 30 and -10 ÷
  // 30. A share may be negative, and together they make 100.
  EXPECT_EQ(f->accounts[0].contribution_pct->to_string(), "100");
  EXPECT_EQ(f->accounts[1].contribution_pct->to_string(), "33.33");
  EXPECT_EQ(f->accounts[2].contribution_pct->to_string(), "-33.33");

  // An account whose closed trades all lack a result: no trade with a result,
  // its count left out beside it, its figures missing; the rows' trades add
  // up to the summary's.
  ViewDataset lost = d;
  AnalysisTrade lost_a = closed(20, utc(2024, 1, 2), "1", 3);
  AnalysisTrade lost_b = closed(21, utc(2024, 1, 2), "1", 3);
  lost_a.net.reset();
  lost_b.net.reset();
  lost.converted = {closed(1, utc(2024, 1, 1), "10", 1), no_net, lost_a, lost_b};
  f = build_dashboard_capital(lost, lost.accounts, {}, fx, dec("0"), utc(2024, 1, 5));
  ASSERT_TRUE(f.has_value());
  // The account with missing figures comes last, even after account 2, which has no trades at all.
  ASSERT_EQ(f->accounts.back().account_id, acc(3));
  EXPECT_EQ(f->accounts.back().stats.trades, 0U);
  EXPECT_EQ(f->accounts.back().excluded_trades, 2U);
  EXPECT_TRUE(f->accounts.back().stats.money_unavailable);
  std::uint32_t with_result = 0, left_out = 0;
  for (const DashboardAccountRow& r : f->accounts) {
    with_result += r.stats.trades;
    left_out += r.excluded_trades;
  }
  EXPECT_EQ(with_result, 1U);
  // The rows' excluded counts, 1 for account 1 and 2 for account 3, must match the count in the
  // summary metrics, which reaches it by its own path.
  EXPECT_EQ(left_out, f->metrics.excluded_trades);
  EXPECT_EQ(left_out, 3U);

  // Prop accounts with a convertible nominal give metrics and drawdown a capital.
  ViewDataset p = d;
  p.accounts = {account(1, core::AccountKind::PropFunded, "USD", "1000")};
  p.converted = {closed(1, utc(2024, 1, 1), "-100", 1)};
  f = build_dashboard_capital(p, p.accounts, {}, fx, dec("0"), utc(2024, 1, 5));
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->drawdown.size(), 1U);
  ASSERT_TRUE(f->drawdown.back().drawdown_pct.has_value());
  // The curve starts from the nominal capital: 1000 - 100 = 900. Without a capital there would be
  // no percentage to check in the line above.
  EXPECT_EQ(f->drawdown.back().equity.to_string(), "900");

  // An unknown zone is refused before any figure is given. Falling back to UTC would silently put
  // trades on the wrong days.
  d.timezone = "Europe/Nowhere";
  auto bad = build_dashboard_capital(d, d.accounts, {}, fx, dec("0"), 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_input");
  EXPECT_EQ(bad.error().message, "invalid timezone 'Europe/Nowhere'");
}

// The dashboard names the rates its left-out closed trades lack, not the
// rate an open trade lacks, as the risk figures and the calendar do.
TEST(Dashboard, MissingRatesAreThoseOfTheClosedTradesLeftOut) {
  ViewDataset d;
  d.currency = "EUR";
  d.timezone = "UTC";
  d.accounts = {account(1, core::AccountKind::Personal, "EUR")};
  AnalysisTrade open = closed(1, utc(2024, 1, 9), "1");
  open.status = core::TradeStatus::Open;
  open.close_time.reset();
  open.net.reset();
  open.missing_rate = "BTC/EUR";
  open.missing_rate_day = "2024-01-09";
  AnalysisTrade usd = closed(2, utc(2024, 1, 8), "1");
  usd.net.reset();
  usd.missing_rate = "USD/EUR";
  usd.missing_rate_day = "2024-01-08";
  AnalysisTrade jpy = closed(3, utc(2024, 1, 7), "1");
  jpy.net.reset();
  jpy.missing_rate = "JPY/EUR";
  jpy.missing_rate_day = "2024-01-07";
  // The dataset lists the missing rates of all its trades, the open one included. The dashboard
  // must report just the part that belongs to closed trades, so this list cannot be passed on as
  // it is.
  d.missing_rates = {{"BTC", "EUR", "2024-01-09"}, {"JPY", "EUR", "2024-01-07"}, {"USD", "EUR", "2024-01-08"}};
  d.converted = {closed(4, utc(2024, 1, 6), "5"), open, usd, jpy};
  const engine::FxConverter fx;
  auto f = build_dashboard_capital(d, d.accounts, {}, fx, dec("0"), utc(2024, 1, 10));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->metrics.excluded_trades, 2U);
  // The closed trades are given as USD, then JPY, but the rates come back as JPY, then USD: the
  // result does not follow the order of the trades.
  EXPECT_EQ(f->missing_rates,
            (std::vector<engine::MissingRate>{{"JPY", "EUR", "2024-01-07"}, {"USD", "EUR", "2024-01-08"}}));
  EXPECT_EQ(f->missing_rates, view_exclusions(d).whole.missing_rates);

  // Only the open trade lacks a rate: no closed trade is left out, none named.
  d.converted = {closed(4, utc(2024, 1, 6), "5"), open};
  f = build_dashboard_capital(d, d.accounts, {}, fx, dec("0"), utc(2024, 1, 10));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->metrics.excluded_trades, 0U);
  EXPECT_TRUE(f->missing_rates.empty());
}

TEST(CalendarView, WholeViewAndCounts) {
  ViewDataset d;
  d.currency = "USD";
  d.timezone = "UTC";
  d.accounts = {account(1, core::AccountKind::Personal, "USD"), account(2, core::AccountKind::PropFunded, "USD", "1000")};
  AnalysisTrade open = closed(5, utc(2024, 1, 9), "1");
  open.status = core::TradeStatus::Open;
  AnalysisTrade no_net = closed(6, utc(2024, 1, 9), "1");
  no_net.net.reset();
  no_net.missing_rate = "GBP/USD";
  no_net.missing_rate_day = "2024-01-09";
  // The whole history's missing rates: the calendar tells only the range's.
  d.missing_rates = {{"GBP", "USD", "2023-06-01"}, {"GBP", "USD", "2024-01-09"}};
  d.converted = {closed(1, utc(2023, 12, 30), "5"), closed(2, utc(2024, 1, 10), "7"), open, no_net};
  const engine::FxConverter fx;
  auto v = build_calendar_view(d, d.accounts, fx, "2024-01-01 ", "2024-01-07", {"2024-01-03"}, utc(2024, 1, 5));
  ASSERT_TRUE(v.has_value());
  // The date is parsed without its trailing blank but handed back exactly as it was given.
  EXPECT_EQ(v->from, "2024-01-01 ");
  EXPECT_EQ(v->days.size(), 7U);
  // The counted trades close on 30 December and 10 January, both outside this week, so there are
  // seven empty cells and no total.
  EXPECT_FALSE(v->total.has_value());
  EXPECT_FALSE(v->capital_base.has_value());  // a personal account among the props
  // The first and last date describe the whole history, not the range asked for, and so lie
  // outside it on both sides.
  EXPECT_EQ(v->first_date, "2023-12-30");
  EXPECT_EQ(v->last_date, "2024-01-10");
  EXPECT_EQ(v->open_trades, 1U);
  EXPECT_EQ(v->excluded_trades, 0U);  // the trade without a result closed after the range
  EXPECT_TRUE(v->missing_rates.empty());
  EXPECT_TRUE(v->weeks.empty());
  v = build_calendar_view(d, d.accounts, fx, "2024-01-08", "2024-01-14", {}, utc(2024, 1, 5));
  ASSERT_TRUE(v.has_value());
  // The same trade now closes inside the range, so both it and its missing rate are reported. The
  // rate missing since June 2023 still is not, because no closed trade of this range needs it.
  EXPECT_EQ(v->excluded_trades, 1U);
  EXPECT_EQ(v->missing_rates, (std::vector<engine::MissingRate>{{"GBP", "USD", "2024-01-09"}}));
  ASSERT_TRUE(v->total.has_value());
  EXPECT_EQ(v->total->trades, 1U);
  EXPECT_EQ(v->total->excluded_trades, 1U);

  const std::vector<db::Account> props{d.accounts[1]};
  // The trades belong to account 1 and only account 2 is passed, yet they are still counted. The
  // account list serves here to find the capital; which trades count is settled by the dataset.
  v = build_calendar_view(d, props, fx, "2024-01-10", "2024-01-10", {}, utc(2024, 1, 5));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->capital_base->to_string(), "1000");
  // The base is 1000 plus the 5 earned on 30 December, before the range: 7 × 100 ÷ 1005, cut to 10
  // places.
  EXPECT_EQ(v->days[0].return_pct->to_string(), "0.6965174129");  // 7 / 1005

  auto day = build_calendar_day(d, props, fx, " 2024-01-10", std::nullopt, utc(2024, 1, 5));
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->date, " 2024-01-10");
  EXPECT_EQ(day->cell.trades, 1U);
  ASSERT_EQ(day->converted.size(), 1U);
  EXPECT_EQ(day->converted[0].trade_id, 2);
  EXPECT_TRUE(day->trades.empty());  // no stored rows in this dataset
  // A day without trades is a valid answer with an empty cell, not an error.
  auto empty_day = build_calendar_day(d, props, fx, "2024-01-02", std::nullopt, 0);
  ASSERT_TRUE(empty_day.has_value());
  EXPECT_EQ(empty_day->cell.trades, 0U);

  d.converted.clear();
  v = build_calendar_view(d, props, fx, "2024-01-01", "2024-01-03", {}, 0);
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->first_date.has_value());
  // The cells follow the range and not the data, so they exist even when the history is empty and
  // has no first date.
  EXPECT_EQ(v->days.size(), 3U);
}

TEST(ViewDatasetDerived, BuiltOnceKeptWithTheDatasetNotWithItsCopies) {
  ViewDataset d;
  int builds = 0;
  const auto build = [&]() -> std::expected<int, std::string> {
    // The counter makes each build return a new number, 42 for the first, 43 for the second and so
    // on. The value read therefore tells which build produced it.
    ++builds;
    return 41 + builds;
  };
  // The first star opens the expected result and the second reaches the kept figure. The second
  // call returns the same 42, which shows that build did not run again.
  EXPECT_EQ(**d.derived_figure<int>("n", build), 42);
  EXPECT_EQ(**d.derived_figure<int>("n", build), 42);
  EXPECT_EQ(builds, 1);
  // A failed build is not kept: the next asker builds again.
  const auto fails = [&]() -> std::expected<int, std::string> { return std::unexpected(std::string("no")); };
  EXPECT_EQ(d.derived_figure<int>("other", fails).error(), "no");
  EXPECT_EQ(**d.derived_figure<int>("other", build), 43);
  // A copy may be changed: it starts without the figures.
  ViewDataset copy = d;
  // The third successful build gives 44 for the copy. The original still answers 42, so neither
  // side sees the other's kept figures.
  EXPECT_EQ(**copy.derived_figure<int>("n", build), 44);
  EXPECT_EQ(**d.derived_figure<int>("n", build), 42);
  // Trades added after a figure was read: it is built again.
  d.converted.emplace_back();
  // The kept 42 was built from fewer trades and is dropped, so the fourth build gives 45. The call
  // after it finds that figure kept again.
  EXPECT_EQ(**d.derived_figure<int>("n", build), 45);
  EXPECT_EQ(**d.derived_figure<int>("n", build), 45);
}

TEST(ViewDatasetDerived, TradesByAccountIndexesTheConvertedRowsInOrder) {
  ViewDataset d;
  // The account numbers are deliberately out of order and repeated. By place, counted from 0,
  // account 1 has rows 1 and 4, account 2 has 0 and 2, and account 3 has 3.
  for (const std::uint64_t a : {2, 1, 2, 3, 1}) {
    AnalysisTrade t = closed(static_cast<std::int64_t>(d.converted.size() + 1), utc(2024, 1, 1), "1", a);
    d.converted.push_back(t);
    db::Trade row;
    row.id = t.trade_id;
    row.account_id = t.account_id;
    d.trades.push_back(row);
  }
  const std::vector<AccountTrades>& index = trades_by_account(d);
  ASSERT_EQ(index.size(), 3U);
  EXPECT_EQ(index[0].account_id, acc(1));
  EXPECT_EQ(index[0].rows, (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(index[1].rows, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(index[2].rows, (std::vector<std::uint32_t>{3}));
  // Equal addresses show that the index is kept with the dataset and not rebuilt. The reference
  // stays usable only while the dataset and its trades are left unchanged.
  EXPECT_EQ(&trades_by_account(d), &index);
  EXPECT_EQ(traded_account_ids(d), (std::vector<core::Uuid>{acc(1), acc(2), acc(3)}));
}

TEST(ViewDatasetAssembly, ConvertsEveryRowAndKeepsAllAccounts) {
  core::ViewContext view;
  // The lower-case code is kept as it was written in d.currency, while the conversion from EUR to
  // USD still finds its rate.
  view.currency = "usd";
  view.timezone = "UTC";
  view.filter.symbols = {"EURUSD"};
  db::ViewTradeRow known;
  known.id = 1;
  known.key = "a";
  known.symbol = "EURUSD";
  known.strategy = "breakout";
  known.tags = {"x"};
  known.be_stop = true;
  known.quality_notes = {"nota"};
  known.instrument_id = 7;
  known.status = core::TradeStatus::Closed;
  known.open_time = utc(2024, 3, 1, 8);
  known.close_time = utc(2024, 3, 1, 9);
  known.net_pnl = dec("10");
  known.pnl_currency = "EUR";
  known.entry_qty = dec("2");
  known.avg_entry = dec("3");
  known.contract_size = dec("1");
  db::ViewTradeRow unknown = known;
  unknown.id = 2;
  unknown.key = "b";
  unknown.strategy.reset();
  unknown.tags.clear();
  unknown.be_stop = false;
  // Without its instrument the quote currency is unknown, so no notional can be converted. The net
  // has its own currency and does not depend on the instrument.
  unknown.instrument_id = 99;  // not loaded
  db::StoredInstrument inst;
  inst.id = 7;
  inst.quote = "EUR";
  std::unordered_map<std::int64_t, db::StoredInstrument> instruments{{7, inst}};
  // Grouped by trade id: two of the first trade's, one of a trade outside the view.
  const std::vector<db::TradeRealization> parts{
      db::TradeRealization{1, 5, utc(2024, 3, 1, 9), dec("2"), dec("11"), dec("10")},
      db::TradeRealization{1, 6, utc(2024, 3, 1, 10), dec("1"), dec("3"), dec("2")},
      db::TradeRealization{3, 7, utc(2024, 3, 1, 10), dec("1"), dec("4"), dec("4")}};
  const std::vector<db::Account> accounts{account(1, core::AccountKind::Personal, "USD")};
  std::vector<std::int64_t> read_again;
  // Stands in for the database: it records the ids asked for and returns no rows, so the test can
  // check what is read again without storing anything.
  const StoredTradeRows source = [&](std::span<const std::int64_t> ids) -> db::DbResult<std::vector<db::Trade>> {
    read_again.assign(ids.begin(), ids.end());
    return std::vector<db::Trade>{};
  };
  std::vector<db::ViewTradeRow> rows{unknown, known};  // read in another order than the dataset's
  // The dataset takes its order from these pointers and not from the vector, so "a" comes first
  // although it was read second. The pointers are not const and the call may change the rows,
  // which is why the checks below compare with known.
  const std::vector<db::ViewTradeRow*> ordered{&rows[1], &rows[0]};
  ViewDataset d = assemble_view_dataset(view, ordered, instruments, parts, accounts, eur_usd(), source);
  ASSERT_EQ(d.converted.size(), 2U);
  EXPECT_EQ(d.converted[0].key, "a");
  EXPECT_EQ(d.converted[0].symbol, "EURUSD");
  EXPECT_EQ(d.converted[0].notes_it, known.quality_notes);
  EXPECT_EQ(d.converted[1].key, "b");
  EXPECT_EQ(d.currency, "usd");
  EXPECT_EQ(d.filter.symbols, view.filter.symbols);
  // 10 EUR × 1.1 = 11 USD.
  EXPECT_EQ(d.converted[0].net->to_string(), "11");
  // Quantity 2 × entry price 3 × contract size 1 = 6 EUR, and 6 × 1.1 = 6.6 USD.
  EXPECT_EQ(d.converted[0].notional->to_string(), "6.6");
  ASSERT_EQ(d.converted[0].realizations.size(), 2U);
  EXPECT_EQ(d.converted[0].realizations[1].time, utc(2024, 3, 1, 10));
  EXPECT_FALSE(d.converted[1].notional.has_value());  // no quote currency known
  EXPECT_TRUE(d.converted[1].realizations.empty());
  EXPECT_TRUE(d.trades.empty());  // the journal columns stand in for the rows
  EXPECT_EQ(trade_strategy(d, 0), known.strategy);
  EXPECT_EQ(trade_tags(d, 0), known.tags);
  EXPECT_TRUE(trade_be_stop(d, 0));
  EXPECT_EQ(trade_strategy(d, 1), std::nullopt);
  EXPECT_TRUE(trade_tags(d, 1).empty());
  EXPECT_FALSE(trade_be_stop(d, 1));
  const std::vector<std::size_t> second = {1};
  ASSERT_TRUE(trade_rows(d, second).has_value());
  // Only the id of the row at place 1 is fetched, not the whole view.
  EXPECT_EQ(read_again, (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(d.missing_rates.empty());

  ViewDataset none = assemble_view_dataset(view, {}, {}, {}, accounts, eur_usd(), source);
  EXPECT_TRUE(none.trades.empty() && none.converted.empty() && none.missing_rates.empty());
  EXPECT_EQ(none.accounts.size(), 1U);
}

// Rows let go of answer through the kept journal columns as the rows did
// (values shared between trades, empty and absent ones apart), and rows are
// read again through the source, by the ids at the places asked, in parts.
TEST(ViewDatasetRows, JournalColumnsAndRowsReadAgain) {
  struct Case {
    std::optional<std::string> strategy;
    std::vector<std::string> tags;
    bool be_stop;
  };
  // The cases hold the pairs that shared storage could confuse: an absent strategy and an empty
  // one, the same tags in another order, and the same values with a different flag.
  const std::vector<Case> cases = {
      {std::nullopt, {}, false}, {"breakout", {"a", "b"}, true}, {"", {}, false},      {"breakout", {"a"}, false},
      {"scalp", {"a", "b"}, true}, {std::nullopt, {"b", "a"}, false}, {"scalp", {"a", "b"}, false},
  };
  ViewDataset d;
  // 1200 rows are more than two full parts of 500, so reading them all needs a shorter last part.
  // The ids start at 100, so a row's place is its id less 100.
  for (std::size_t i = 0; i < 1200; ++i) {
    const Case& c = cases[i % cases.size()];
    db::Trade row;
    row.id = static_cast<std::int64_t>(100 + i);
    row.key = "k" + std::to_string(i);
    row.strategy = c.strategy;
    row.tags = c.tags;
    row.be_stop = c.be_stop;
    d.trades.push_back(row);
    AnalysisTrade a;
    a.trade_id = row.id;
    a.key = row.key;
    d.converted.push_back(a);
  }
  // A copy must be taken now, because keep_journal_columns empties d.trades and the later checks
  // need the rows as they were.
  const std::vector<db::Trade> rows = d.trades;
  const std::vector<std::size_t> places = {1199, 0, 7, 600, 3};
  // As long as the dataset still holds its rows, they are answered from there, in the order of the
  // places asked and not sorted.
  auto held = trade_rows(d, places);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->size(), places.size());
  for (std::size_t k = 0; k < places.size(); ++k) EXPECT_EQ((*held)[k], rows[places[k]]);

  std::vector<std::size_t> asked;  // ids per read
  std::vector<std::int64_t> seen;
  keep_journal_columns(d, [&](std::span<const std::int64_t> ids) -> db::DbResult<std::vector<db::Trade>> {
    asked.push_back(ids.size());
    std::vector<db::Trade> out;
    for (std::int64_t id : ids) {
      seen.push_back(id);
      if (id != 107) out.push_back(rows[static_cast<std::size_t>(id - 100)]);  // 107 deleted since
    }
    return out;
  });
  EXPECT_TRUE(d.trades.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(trade_strategy(d, i), rows[i].strategy) << i;
    ASSERT_EQ(trade_tags(d, i), rows[i].tags) << i;
    ASSERT_EQ(trade_be_stop(d, i), rows[i].be_stop) << i;
  }
  // The converted records were made without an account, so all 1200 share the default id and count
  // as one.
  EXPECT_EQ(traded_account_ids(d).size(), 1U);  // from the converted records

  auto again = trade_rows(d, places);
  ASSERT_TRUE(again.has_value());
  // The caller cannot match results to places by position: after the missing trade at place 7 the
  // rest move up, so place 600 answers at index 2. Rows should be matched by id.
  ASSERT_EQ(again->size(), places.size() - 1);  // the deleted trade is left out
  EXPECT_EQ((*again)[0], rows[1199]);
  EXPECT_EQ((*again)[1], rows[0]);
  EXPECT_EQ((*again)[2], rows[600]);
  EXPECT_EQ((*again)[3], rows[3]);
  // The places 1199, 0, 7, 600 and 3 plus 100, in the order asked. The missing 107 is still
  // requested, because only the source can tell that it is gone.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1299, 100, 107, 700, 103}));

  std::vector<std::size_t> all(rows.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  asked.clear();
  auto every = trade_rows(d, all);
  ASSERT_TRUE(every.has_value());
  EXPECT_EQ(every->size(), rows.size() - 1);
  // 500 + 500 + 200 = 1200 ids asked for, while one row fewer comes back.
  EXPECT_EQ(asked, (std::vector<std::size_t>{500, 500, 200}));

  // Replacing the source is enough to make later reads fail, since the rows are no longer held.
  // The error is passed on to the caller; an empty or partial list would look like deleted trades.
  d.stored_rows = [](std::span<const std::int64_t>) -> db::DbResult<std::vector<db::Trade>> {
    return std::unexpected(db::DbError::not_found("trade"));
  };
  EXPECT_FALSE(trade_rows(d, places).has_value());
}

}  // namespace
}  // namespace kavro::capital
