/*
 * Groups the results of trades by local day, then shapes those days into calendar cells, week,
 * month or year totals and one total for a range. The overloads that take trades build the day
 * aggregates first; those that take an index find the net before the range in a stored list
 * instead of summing the earlier days. A range is then walked in date order with a running net,
 * its days are gathered into period aggregates, and these become the output rows. Aggregates point
 * at the trades, which must outlive them. A money sum that overflows ends the call with an error,
 * while an overflowing return base only leaves the percentage absent.
 */
#include "kavro/capital/calendar_cells.hpp"

#include <iterator>
#include <utility>

#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/common.hpp"

namespace kavro::capital {

using core::Decimal;

namespace {

// acc += x; false when the sum leaves the decimal range.
[[nodiscard]] bool add_into(Decimal& acc, const Decimal& x) {
  const std::optional<Decimal> s = Decimal::checked_add(acc, x);
  if (!s) return false;
  acc = *s;
  return true;
}

// The class is that of the whole trade, not of its part on one day: a part that lost money on the
// day still counts as a win when the trade is classed as one.
void count_outcome(const engine::AnalysisTrade& t, std::uint32_t& wins, std::uint32_t& losses) {
  switch (engine::outcome_class(t)) {
    case core::Outcome::Win: ++wins; break;
    case core::Outcome::Loss: ++losses; break;
    case core::Outcome::Breakeven: break;
  }
}

// The money figures keep their defaults here. That sets a day without trades apart from a day
// whose trades lack a result, where cell_of makes them absent.
DayCell empty_cell(const core::NaiveDate& date) {
  DayCell c;
  c.date = core::format_day_key(date);
  c.weekday = static_cast<std::uint8_t>(core::weekday_of(date) + 1);
  return c;
}

// `before` is the net of the days before this one and must not include the day itself, since it
// goes into the base of the return.
DayCell cell_of(const core::NaiveDate& date, const DayAggregate& a, const std::optional<Decimal>& capital,
                const Decimal& before) {
  DayCell c = empty_cell(date);
  if (a.trades.empty()) {
    // The day traded, but no trade has a result in the reference currency.
    c.net.reset();
    c.gross.reset();
    c.fees.reset();
    // The excluded trades are still counted and listed, so the day shows that something happened
    // on it.
    c.excluded_trades = engine::cap_u32(a.excluded.size());
    for (const engine::AnalysisTrade* t : a.excluded) c.trade_ids.push_back(t->trade_id);
    c.quality = core::DataQuality::Unavailable;
    return c;
  }
  c.net = a.net.normalize();
  c.gross = a.gross.normalize();
  c.fees = a.fees.normalize();
  c.trades = engine::cap_u32(a.trades.size());
  c.trade_ids.reserve(a.trades.size());
  for (const DayTradePart& p : a.trades) {
    c.trade_ids.push_back(p.trade->trade_id);
    count_outcome(*p.trade, c.wins, c.losses);
    // Compared by the trade's part on this day, not by its whole result. The strict comparison
    // keeps the first of equal parts, and a single trade is both best and worst.
    if (!c.best || p.net > *c.best) {
      c.best = p.net;
      c.best_trade_id = p.trade->trade_id;
    }
    if (!c.worst || p.net < *c.worst) {
      c.worst = p.net;
      c.worst_trade_id = p.trade->trade_id;
    }
  }
  if (c.best) c.best = c.best->normalize();
  if (c.worst) c.worst = c.worst->normalize();
  // A trade adds to wins or to losses or to neither, so the rest are breakevens: 5 trades with 3
  // wins and 1 loss leave 1.
  c.breakevens = c.trades - c.wins - c.losses;
  c.win_rate = win_rate_of(c.wins, c.trades);
  // Trades left out are listed with the day; its figures cover the others.
  for (const engine::AnalysisTrade* t : a.excluded) c.trade_ids.push_back(t->trade_id);
  c.excluded_trades = engine::cap_u32(a.excluded.size());
  // The base is the capital grown by earlier results. With 10,000 of capital, 500 earned before
  // and 210 on the day, the base is 10,500 and the return 2 percent.
  if (capital) {
    if (const std::optional<Decimal> base = Decimal::checked_add(*capital, before)) {
      c.return_pct = return_on_base(a.net, *base);
    }
  }
  c.quality = a.quality;
  return c;
}

// Adds one day to a period aggregate.
void add_day(PeriodAggregate& p, const core::NaiveDate& date, const DayAggregate& day, bool& overflow) {
  // Counted before the early return, so a period made only of days without results still reports
  // how many trades were left out.
  p.excluded += day.excluded.size();
  if (day.trades.empty()) return;  // no figure of the day is known
  // The remaining counts go on after an overflow, but the callers read the flag and drop the whole
  // result.
  if (!add_into(p.net, day.net) || !add_into(p.gross, day.gross) || !add_into(p.fees, day.fees)) overflow = true;
  ++p.trading_days;
  // A day that nets exactly zero is a trading day but neither green nor red, so the two need not
  // add up to trading_days.
  if (day.net.is_positive()) ++p.green_days;
  if (day.net.is_negative()) ++p.red_days;
  // Days arrive in date order and the comparison is strict, so the earliest of equal days is kept,
  // here and for the worst day.
  if (!p.best_day || day.net > p.best_day->second) p.best_day = std::pair{date, day.net};
  if (!p.worst_day || day.net < p.worst_day->second) p.worst_day = std::pair{date, day.net};
  for (const DayTradePart& part : day.trades) {
    p.quality = engine::worst_of(p.quality, part.trade->quality);
    // insert reports whether the id is new, so a trade with parts on three days of the period
    // counts as one win or loss. Its money still adds up through the parts of each day.
    if (p.trade_ids.insert(part.trade->trade_id).second) count_outcome(*part.trade, p.wins, p.losses);
  }
}

}  // namespace

std::optional<Decimal> return_on_base(const Decimal& net, const Decimal& base) {
  // A base of zero cannot be divided by, and a negative one would turn the sign of the percentage
  // around.
  if (!base.is_positive()) return std::nullopt;
  const std::optional<Decimal> pct = engine::percent_of(net, base);
  if (!pct) return std::nullopt;
  // Cuts off endless fractions: a net of 1 on a base of 3 gives 33.3333333333.
  return pct->round_dp(10).normalize();
}

std::optional<Decimal> win_rate_of(std::uint32_t wins, std::uint32_t trades) {
  if (trades == 0) return std::nullopt;
  // Widened to 64 bits before multiplying, since 50 million wins times 100 no longer fits in 32.
  // With 3 wins in 8 trades the rate is 37.5.
  return Decimal::checked_div(Decimal::from_u64(std::uint64_t{wins} * 100U), Decimal::from_u64(trades));
}

// The end is the last day that belongs to the period, and `start` must be its first day.
core::NaiveDate period_end(engine::PeriodKind kind, const core::NaiveDate& start) {
  const auto first_of = [](std::int32_t year, std::int32_t month) {
    // Carries months past December into the next year: a quarter starting in October asks for
    // month 13, which becomes January.
    while (month > 12) {
      month -= 12;
      ++year;
    }
    return core::NaiveDate{year, month, 1};
  };
  switch (kind) {
    case engine::PeriodKind::Day: return start;
    case engine::PeriodKind::Week: return core::civil_from_days(core::days_from_civil(start) + 6);
    case engine::PeriodKind::Month:
      // Going to the first of the next month and back one day avoids a table of month lengths:
      // from 2024-02-01 this gives 2024-02-29.
      return core::civil_from_days(core::days_from_civil(first_of(start.year, start.month + 1)) - 1);
    case engine::PeriodKind::Quarter:
      return core::civil_from_days(core::days_from_civil(first_of(start.year, start.month + 3)) - 1);
    case engine::PeriodKind::Year: return core::NaiveDate{start.year, 12, 31};
  }
  return start;
}

std::expected<DayAggregates, CapitalError> day_aggregates(std::span<const engine::AnalysisTrade> trades,
                                                          const core::TimeZone& zone, core::DayBasis basis,
                                                          bool with_excluded) {
  DayAggregates days;
  std::int64_t last_ms_day = INT64_MIN;
  DayAggregate* current = nullptr;
  for (const engine::PnlEvent& e : engine::pnl_events(trades, basis)) {
    const std::int64_t day = core::days_from_civil(core::local_date_of_ms(e.time, zone));
    // Events of the same day in a row skip the map lookup. Holding the pointer while other days
    // are added relies on a map whose elements stay in place.
    if (current == nullptr || day != last_ms_day) {
      current = &days[day];
      last_ms_day = day;
    }
    DayAggregate& a = *current;
    if (!add_into(a.net, e.net) || !add_into(a.gross, e.gross) || !add_into(a.fees, e.fees)) {
      return std::unexpected(overflow_error());
    }
    a.quality = engine::worst_of(a.quality, e.trade->quality);
    // A trade with several events on a day keeps one part there: events of 30 and 20 become a part
    // of 50, and the trade is counted once.
    DayTradePart* part = nullptr;
    for (DayTradePart& p : a.trades) {
      if (p.trade == e.trade) {
        part = &p;
        break;
      }
    }
    // The pointer into the vector is used only until the next event, because a later emplace_back
    // may move the parts.
    if (part == nullptr) part = &a.trades.emplace_back(DayTradePart{e.trade, {}, {}, {}});
    if (!add_into(part->net, e.net) || !add_into(part->gross, e.gross) || !add_into(part->fees, e.fees)) {
      return std::unexpected(overflow_error());
    }
  }
  // Closed trades without a result in the reference currency still traded
  // on their day: they mark it, and lower what is known of it.
  if (!with_excluded) return days;
  for (const engine::AnalysisTrade& t : trades) {
    // Open trades are passed over, and so are trades with a net, whose results come through the
    // events above.
    if (t.status != core::TradeStatus::Closed || !t.close_time || t.net) continue;
    // Under the open-time basis the trade marks the day it was opened, otherwise the day it was
    // closed.
    const std::int64_t at = basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    DayAggregate& a = days[core::days_from_civil(core::local_date_of_ms(at, zone))];
    // Stores the address of the caller's element, so the loop must go by reference; a copy would
    // leave a dangling pointer.
    a.excluded.push_back(&t);
    // Relies on the event loop being finished: an empty list of parts now means the day has no
    // result at all. Run earlier, it would mark days unavailable that still receive results.
    a.quality = a.trades.empty() ? core::DataQuality::Unavailable : engine::worst_of(a.quality, core::DataQuality::Partial);
  }
  return days;
}

std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(std::span<const engine::AnalysisTrade> trades,
                                                                     const CalendarRange& range) {
  // Aggregates the trades anew on each call. A caller that wants cells and several totals should
  // aggregate once and use the other overloads.
  auto days = day_aggregates(trades, range.zone, range.day_basis);
  if (!days) return std::unexpected(days.error());
  return calendar_day_cells(*days, range);
}

namespace {

// The cells of the range from `it`, the first day at or after its start,
// with `before` the net of every day before that one.
std::expected<std::vector<DayCell>, CapitalError> range_cells(DayAggregates::const_iterator it,
                                                              DayAggregates::const_iterator end, Decimal before,
                                                              const CalendarRange& range) {
  std::vector<DayCell> cells;
  // Both ends of the range must be set before this is called, as they are dereferenced without a
  // test.
  const std::int64_t first = core::days_from_civil(*range.from);
  const std::int64_t last = core::days_from_civil(*range.to);
  // A reversed range would make the count negative, which turns into a huge size; the loop then
  // yields no cells.
  if (last >= first) cells.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t d = first; d <= last; ++d) {
    const core::NaiveDate date = core::civil_from_days(d);
    // The iterator moves on only when its day is reached. It must therefore start at or after
    // `first`: an earlier day would never match and the remaining cells would all be empty.
    if (it != end && it->first == d) {
      cells.push_back(cell_of(date, it->second, range.capital, before));
      // Added after the cell is built, so the day's own net counts only towards the bases of later
      // days.
      if (!add_into(before, it->second.net)) return std::unexpected(overflow_error());
      ++it;
    } else {
      cells.push_back(empty_cell(date));
    }
  }
  return cells;
}

}  // namespace

std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(const DayAggregates& aggregates,
                                                                     const CalendarRange& range) {
  const DayAggregates* days = &aggregates;
  std::vector<DayCell> cells;
  Decimal before;  // net of the days with data met so far
  if (range.from && range.to) {
    const std::int64_t first = core::days_from_civil(*range.from);
    auto it = days->begin();
    // Days before the range give no cell, but their net is needed for the base of the first one
    // shown.
    for (; it != days->end() && it->first < first; ++it) {
      if (!add_into(before, it->second.net)) return std::unexpected(overflow_error());
    }
    return range_cells(it, days->end(), before, range);
  }
  // Without both ends there is no span to fill, so only days with data get a cell and no empty
  // ones appear between them.
  cells.reserve(days->size());
  for (const auto& [d, a] : *days) {
    cells.push_back(cell_of(core::civil_from_days(d), a, range.capital, before));
    if (!add_into(before, a.net)) return std::unexpected(overflow_error());
  }
  return cells;
}

namespace {

// The days to walk for a range: from the first day at or after its start,
// with the net of every day before that one.
struct RangeStart {
  // The iterators lead into the caller's aggregates, which must stay alive and unchanged until the
  // walk ends.
  DayAggregates::const_iterator it;
  DayAggregates::const_iterator end;
  Decimal before;
};

// Walks the days of the range with the running net of the days before each.
template <class F>
std::expected<void, CapitalError> walk_range(RangeStart start, const CalendarRange& range, F&& f) {
  const std::int64_t last = core::days_from_civil(*range.to);
  Decimal before = start.before;
  for (auto it = start.it; it != start.end && it->first <= last; ++it) {
    // The callback returns false for an overflow, which ends the walk. It is given the net of
    // earlier days, because the current day is added only afterwards.
    if (!f(core::civil_from_days(it->first), it->second, before)) return std::unexpected(overflow_error());
    if (!add_into(before, it->second.net)) return std::unexpected(overflow_error());
  }
  return {};
}

std::expected<RangeStart, CapitalError> range_start(const DayAggregates& days, const CalendarRange& range) {
  const std::int64_t first = core::days_from_civil(*range.from);
  RangeStart start{days.begin(), days.end(), Decimal()};
  // Sums each earlier day, so the cost grows with the history; the overload for an index reads the
  // same figure from its list.
  for (; start.it != days.end() && start.it->first < first; ++start.it) {
    if (!add_into(start.before, start.it->second.net)) return std::unexpected(overflow_error());
  }
  return start;
}

std::expected<RangeStart, CapitalError> range_start(const DayIndex& index, const CalendarRange& range) {
  const auto it = index.days.lower_bound(core::days_from_civil(*range.from));
  // k is the number of days before the range, and before[k] is the net of those k days. With nets
  // of 10, -4 and 6 on days 3, 5 and 9, the list is 0, 10, 6, 12; a range from day 5 gives k = 1
  // and a net of 10.
  const auto k = static_cast<std::size_t>(std::distance(index.days.begin(), it));
  // The list is shorter than expected when day_index stopped at an overflow, so a missing entry
  // means the net before this start is out of range.
  if (k >= index.before.size()) return std::unexpected(overflow_error());
  return RangeStart{it, index.days.end(), index.before[k]};
}

}  // namespace

std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(
    std::span<const engine::AnalysisTrade> trades, const CalendarRange& range, engine::PeriodKind kind) {
  auto days = day_aggregates(trades, range.zone, range.day_basis);
  if (!days) return std::unexpected(days.error());
  return calendar_period_totals(*days, range, kind);
}

namespace {

std::expected<std::vector<PeriodTotal>, CapitalError> period_totals_from(RangeStart start, const CalendarRange& range,
                                                                         engine::PeriodKind kind) {
  // Ordered by key, which is also the order of the rows returned.
  std::map<std::string, PeriodAggregate> buckets;
  std::string last_key;
  PeriodAggregate* current = nullptr;
  auto walked = walk_range(start, range, [&](const core::NaiveDate& date, const DayAggregate& a,
                                             const Decimal& before) {
    const core::NaiveDate period = engine::period_start(kind, date);
    std::string key = engine::period_bucket_key(static_cast<int>(kind), date);
    // Neighbouring days mostly share a period, so the bucket found last is reused and the map is
    // searched only when the key changes.
    if (current == nullptr || key != last_key) {
      auto [it, fresh] = buckets.try_emplace(key);
      if (fresh) {
        it->second.start = period;
        it->second.end = period_end(kind, period);
        // Set once, on the first day with data that the bucket meets. When the range starts inside
        // a month, this net includes that month's days before the range, which the row itself does
        // not count.
        it->second.before = before;
      }
      current = &it->second;
      last_key = std::move(key);
    }
    bool overflow = false;
    add_day(*current, date, a, overflow);
    return !overflow;
  });
  if (!walked) return std::unexpected(walked.error());
  return calendar_rows_from_buckets(buckets, range);
}

std::expected<std::optional<PeriodTotal>, CapitalError> range_total_from(RangeStart start,
                                                                         const CalendarRange& range) {
  std::map<std::string, PeriodAggregate> buckets;
  auto walked = walk_range(start, range, [&](const core::NaiveDate& date, const DayAggregate& a,
                                             const Decimal& before) {
    // One fixed key puts all the days in a single bucket, so the range total is made by the same
    // code as the period rows.
    auto [it, fresh] = buckets.try_emplace("range");
    if (fresh) {
      // The total carries the ends of the range as asked for, not the first and last day with
      // data.
      it->second.start = *range.from;
      it->second.end = *range.to;
      it->second.before = before;
    }
    bool overflow = false;
    add_day(it->second, date, a, overflow);
    return !overflow;
  });
  if (!walked) return std::unexpected(walked.error());
  std::vector<PeriodTotal> rows = calendar_rows_from_buckets(buckets, range);
  // No bucket is made when the range holds no day with data, and the total is then absent and not
  // a row of zeros.
  if (rows.empty()) return std::optional<PeriodTotal>{};
  return std::optional<PeriodTotal>{std::move(rows.front())};
}

}  // namespace

std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(const DayAggregates& aggregates,
                                                                             const CalendarRange& range,
                                                                             engine::PeriodKind kind) {
  // Totals need both ends and give no rows without them, whereas the cells fall back to all days
  // with data.
  if (!range.from || !range.to) return calendar_rows_from_buckets({}, range);
  auto start = range_start(aggregates, range);
  if (!start) return std::unexpected(start.error());
  return period_totals_from(*start, range, kind);
}

std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(
    std::span<const engine::AnalysisTrade> trades, const CalendarRange& range) {
  auto days = day_aggregates(trades, range.zone, range.day_basis);
  if (!days) return std::unexpected(days.error());
  return calendar_range_total(*days, range);
}

std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(const DayAggregates& aggregates,
                                                                             const CalendarRange& range) {
  if (!range.from || !range.to) return std::optional<PeriodTotal>{};
  auto start = range_start(aggregates, range);
  if (!start) return std::unexpected(start.error());
  return range_total_from(*start, range);
}

DayIndex day_index(DayAggregates days) {
  DayIndex index;
  index.days = std::move(days);
  // One entry more than there are days: entry 0 is the net before the first day, and the last is
  // the net of the whole history.
  index.before.reserve(index.days.size() + 1);
  Decimal before;
  index.before.push_back(before);
  for (const auto& [d, a] : index.days) {
    // Stops without an error and leaves the list short. Ranges starting before that point can
    // still be answered from the entries kept, and range_start reports the overflow for later
    // ones.
    if (!add_into(before, a.net)) break;
    index.before.push_back(before);
  }
  return index;
}

std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(const DayIndex& index,
                                                                     const CalendarRange& range) {
  // The stored nets help only when there is a start to look up, so an open range goes to the
  // overload that walks all the days.
  if (!range.from || !range.to) return calendar_day_cells(index.days, range);
  auto start = range_start(index, range);
  if (!start) return std::unexpected(start.error());
  // Gives the same cells as the overload for aggregates; only the way of finding the net before
  // the range differs.
  return range_cells(start->it, start->end, start->before, range);
}

std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(const DayIndex& index,
                                                                             const CalendarRange& range,
                                                                             engine::PeriodKind kind) {
  if (!range.from || !range.to) return calendar_rows_from_buckets({}, range);
  auto start = range_start(index, range);
  if (!start) return std::unexpected(start.error());
  return period_totals_from(*start, range, kind);
}

std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(const DayIndex& index,
                                                                             const CalendarRange& range) {
  if (!range.from || !range.to) return std::optional<PeriodTotal>{};
  auto start = range_start(index, range);
  if (!start) return std::unexpected(start.error());
  return range_total_from(*start, range);
}

std::vector<PeriodTotal> calendar_rows_from_buckets(const std::map<std::string, PeriodAggregate>& buckets,
                                                    const CalendarRange& range) {
  std::vector<PeriodTotal> rows;
  rows.reserve(buckets.size());
  for (const auto& [key, p] : buckets) {
    PeriodTotal r;
    r.key = key;
    r.start = core::format_day_key(p.start);
    r.end = core::format_day_key(p.end);
    // Counts distinct ids, so a trade closed in parts over several days is one trade of the
    // period.
    r.trades = engine::cap_u32(p.trade_ids.size());
    r.excluded_trades = engine::cap_u32(p.excluded);
    // trading_days grows only on days with a result. The count of excluded trades is set before
    // this test, so these rows still carry it.
    if (p.trading_days == 0) {
      // Only days whose trades all lack a result: the figures are missing.
      r.net.reset();
      r.gross.reset();
      r.fees.reset();
      r.quality = core::DataQuality::Unavailable;
      rows.push_back(std::move(r));
      continue;
    }
    r.net = p.net.normalize();
    r.gross = p.gross.normalize();
    r.fees = p.fees.normalize();
    r.wins = p.wins;
    r.losses = p.losses;
    r.win_rate = win_rate_of(r.wins, r.trades);
    r.trading_days = p.trading_days;
    r.green_days = p.green_days;
    r.red_days = p.red_days;
    if (p.best_day) {
      r.best_day = core::format_day_key(p.best_day->first);
      r.best_day_net = p.best_day->second.normalize();
    }
    if (p.worst_day) {
      r.worst_day = core::format_day_key(p.worst_day->first);
      r.worst_day_net = p.worst_day->second.normalize();
    }
    // The return is measured on the capital as it stood before the period: 10,000 plus 1,000
    // earned earlier makes 11,000, and a net of 550 is 5 percent. An overflow of that base leaves
    // the percentage absent and the row in place.
    if (range.capital) {
      if (const std::optional<Decimal> base = Decimal::checked_add(*range.capital, p.before)) {
        r.return_pct = return_on_base(p.net, *base);
      }
    }
    // p.quality was gathered from the trades that have results, so a trade left out has to lower
    // it here to partial or worse.
    r.quality = p.excluded == 0 ? p.quality : engine::worst_of(p.quality, core::DataQuality::Partial);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace kavro::capital
