/*
 * Answers the two calendar requests, one day in detail and a range with its totals, from trades
 * already converted to the reference currency. Both parse their date texts first, then resolve the
 * zone and capital base, and then read one day index of the whole history that is kept with the
 * dataset. Cells and totals are computed from that index, and the builders add stored rows,
 * metrics, notes and what was left out. The first step that fails ends the request with its error.
 * The index points at trades inside dataset.converted, so that vector must stay in place while the
 * index is used.
 */
#include "kavro/capital/calendar.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "kavro/capital/accounts.hpp"
#include "kavro/capital/dashboard.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/common.hpp"

namespace kavro::capital {

namespace {

// Digits [min, max] from `p`; advances it.
std::optional<std::int32_t> read_number(std::string_view text, std::size_t& p, std::size_t min, std::size_t max) {
  // The cap on digits also bounds the value: callers ask for 4 at most, so it stays within 9999
  // and cannot overflow.
  std::int32_t v = 0;
  std::size_t n = 0;
  while (p < text.size() && n < max && text[p] >= '0' && text[p] <= '9') {
    v = v * 10 + (text[p] - '0');
    ++p;
    ++n;
  }
  if (n < min) return std::nullopt;
  return v;
}

// Padding is optional, so "2024-3-5" reads like "2024-03-05", while a fifth digit of the year
// fails where a dash is expected.
std::optional<core::NaiveDate> parse_ymd(std::string_view text) {
  std::size_t p = 0;
  const auto year = read_number(text, p, 1, 4);
  // The size test must come before the read, which also steps over the dash; indexing past the end
  // of the view is undefined.
  if (!year || p >= text.size() || text[p++] != '-') return std::nullopt;
  const auto month = read_number(text, p, 1, 2);
  if (!month || p >= text.size() || text[p++] != '-') return std::nullopt;
  const auto day = read_number(text, p, 1, 2);
  // The whole text must be used up, so "2024-03-05x" is refused and not cut short.
  if (!day || p != text.size()) return std::nullopt;
  return core::make_date(*year, *month, *day);
}

// What both answers need before any day is read. An absent capital does not fail the request: it
// leaves the return percentages absent.
struct CalendarBasics {
  core::TimeZone zone;
  std::optional<core::Decimal> capital;
};

std::expected<CalendarBasics, CapitalError> basics(const ViewDataset& dataset,
                                                   std::span<const db::Account> view_accounts,
                                                   const engine::FxConverter& fx, std::int64_t now_ms) {
  auto zone = view_zone(dataset.timezone);
  if (!zone) return std::unexpected(zone.error());
  return CalendarBasics{*zone, prop_nominal_total(view_accounts, fx, dataset.currency, now_ms)};
}

// The whole history's days in the dataset's zone and basis, built on the
// first calendar answer and kept with the dataset: later answers read only
// the days they show.
std::expected<std::shared_ptr<const DayIndex>, CapitalError> dataset_days(const ViewDataset& dataset,
                                                                          const core::TimeZone& zone) {
  // The key carries neither zone nor basis, so `zone` must be the one the dataset itself names.
  // Another zone would be answered with days cut for the first one.
  return dataset.derived_figure<DayIndex>("calendar-days", [&]() -> std::expected<DayIndex, CapitalError> {
    auto days = day_aggregates(dataset.converted, zone, dataset.day_basis);
    if (!days) return std::unexpected(days.error());
    return day_index(std::move(*days));
  });
}

}  // namespace

std::expected<core::NaiveDate, CapitalError> parse_calendar_date(std::string_view text) {
  const auto d = parse_ymd(core::trim_white_space(text));
  // Each way of failing to parse gives the same message, so the caller cannot tell a bad form from
  // a bad date.
  if (!d) return std::unexpected(invalid_input(std::string(kBadDateMessage)));
  return *d;
}

std::expected<std::pair<core::NaiveDate, core::NaiveDate>, CapitalError> parse_calendar_range(std::string_view from,
                                                                                               std::string_view to) {
  auto f = parse_calendar_date(from);
  if (!f) return std::unexpected(f.error());
  auto t = parse_calendar_date(to);
  if (!t) return std::unexpected(t.error());
  // The difference counts the steps between the ends: the same day twice gives 0 and is accepted,
  // and the limit of 1098 lets through 1099 calendar days.
  const std::int64_t days = core::days_from_civil(*t) - core::days_from_civil(*f);
  if (days < 0 || days > kMaxRangeDays) return std::unexpected(invalid_input(std::string(kBadRangeMessage)));
  return std::pair{*f, *t};
}

core::ViewContext clone_calendar_input(const core::ViewContext& view) {
  core::ViewContext copy = view;
  // The calendar needs the trades before its range too: their net enters the base of the returns,
  // and the first and last dates come from the whole history.
  copy.filter.from.reset();
  copy.filter.to.reset();
  return copy;
}

std::expected<CalendarDayResult, CapitalError> build_calendar_day(const ViewDataset& dataset,
                                                                  std::span<const db::Account> view_accounts,
                                                                  const engine::FxConverter& fx, std::string_view date,
                                                                  std::optional<db::DayNote> note,
                                                                  std::int64_t now_ms) {
  auto day = parse_calendar_date(date);
  if (!day) return std::unexpected(day.error());
  auto b = basics(dataset, view_accounts, fx, now_ms);
  if (!b) return std::unexpected(b.error());
  // Both ends are the requested day, so the cell function returns one cell for it, even when the
  // day has no trades.
  CalendarRange range{b->capital, *day, *day, b->zone, dataset.day_basis};

  engine::AccountNames names;
  // Names come from all accounts of the dataset, not just those of the view.
  for (const db::Account& a : dataset.accounts) names.insert_or_assign(a.id, a.name);

  auto index = dataset_days(dataset, b->zone);
  if (!index) return std::unexpected(index.error());
  // Only the trades with a part of their result on the day enter its detail;
  // the day's trades are found through its aggregate, not by id.
  std::vector<const engine::AnalysisTrade*> traded;
  // Holds the excluded trades as well, which `traded` does not, so that the ids listed in the cell
  // can be turned back into trades.
  std::unordered_map<std::int64_t, const engine::AnalysisTrade*> listed;
  if (const auto found = (*index)->days.find(core::days_from_civil(*day)); found != (*index)->days.end()) {
    for (const DayTradePart& p : found->second.trades) {
      traded.push_back(p.trade);
      listed.insert_or_assign(p.trade->trade_id, p.trade);
    }
    for (const engine::AnalysisTrade* t : found->second.excluded) listed.insert_or_assign(t->trade_id, t);
  }
  // The pointers lead into one vector, so ordering them by address restores the dataset's order
  // whatever order the day's parts were in.
  std::ranges::sort(traded);
  std::vector<engine::AnalysisTrade> on_day;
  on_day.reserve(traded.size());
  for (const engine::AnalysisTrade* t : traded) on_day.push_back(*t);

  CalendarDayResult out;
  out.detail = engine::long_short_split(on_day, *day, b->zone, dataset.day_basis, names);
  auto cells = calendar_day_cells(**index, range);
  if (!cells) return std::unexpected(cells.error());
  // Guards the front() below, which is undefined on an empty vector.
  if (cells->empty()) return std::unexpected(CapitalError{"internal", "cella del calendario mancante"});
  out.cell = std::move(cells->front());
  if (!out.cell.net) {
    // The day traded, but none of its trades has a result in the reference
    // currency: its money figures are missing, not zero.
    out.detail.net.reset();
    out.detail.gross.reset();
    out.detail.fees.reset();
    out.detail.commission.reset();
    out.detail.funding.reset();
    out.detail.swap.reset();
    out.detail.other_fees.reset();
    out.detail.trades = out.cell.trades;
    out.detail.trade_ids = out.cell.trade_ids;
    out.detail.quality = core::DataQuality::Unavailable;
  } else if (out.cell.trade_ids.size() > out.detail.trade_ids.size()) {
    // The cell also lists trades without a result, while the detail covers those with one. With 5
    // ids against 4, the detail's quality is lowered to partial or worse.
    out.detail.quality = engine::worst_of(out.detail.quality, core::DataQuality::Partial);
  }

  // Filled in step with out.converted: entry k of both stands for the same trade, which the
  // matching of rows below relies on.
  std::vector<std::size_t> places;
  for (std::int64_t id : out.cell.trade_ids) {
    const auto found = listed.find(id);
    if (found == listed.end()) continue;
    out.converted.push_back(*found->second);
    // The stored row sits at the converted trade's place.
    places.push_back(static_cast<std::size_t>(found->second - dataset.converted.data()));
  }
  auto rows = trade_rows(dataset, places);
  if (!rows) return std::unexpected(CapitalError{"db_error", rows.error().display()});
  // A row read again is missing when its trade was deleted since; one that
  // is not the converted trade's own is left out.
  const bool one_each = rows->size() == places.size();
  // Here k walks the converted trades and j the rows. With fewer rows than places, a mismatch
  // advances only k: for ids 7, 8, 9 and rows 7, 9, trade 8 finds row 9 waiting and trade 9 then
  // takes it. With equal counts the rows pair off one to one, so a mismatch skips both.
  for (std::size_t k = 0, j = 0; k < out.converted.size() && j < rows->size(); ++k) {
    if ((*rows)[j].id == out.converted[k].trade_id) {
      out.trades.push_back(std::move((*rows)[j++]));
    } else if (one_each) {
      ++j;
    }
  }
  // The metrics receive all the listed trades, those without a result included, unlike the detail.
  engine::SummaryOptions options;
  options.zone = b->zone;
  out.metrics = engine::trade_stats_summary(out.converted, options);

  out.date = std::string(date);
  out.currency = dataset.currency;
  out.timezone = dataset.timezone;
  out.day_basis = dataset.day_basis;
  out.note = std::move(note);
  return out;
}

std::expected<CalendarViewResult, CapitalError> build_calendar_view(const ViewDataset& dataset,
                                                                    std::span<const db::Account> view_accounts,
                                                                    const engine::FxConverter& fx,
                                                                    std::string_view from, std::string_view to,
                                                                    std::vector<std::string> noted_days,
                                                                    std::int64_t now_ms) {
  // Parsed before anything else, so a bad text fails without building the day index.
  auto bounds = parse_calendar_range(from, to);
  if (!bounds) return std::unexpected(bounds.error());
  auto b = basics(dataset, view_accounts, fx, now_ms);
  if (!b) return std::unexpected(b.error());
  const std::span<const engine::AnalysisTrade> trades = dataset.converted;

  CalendarViewResult out;
  // The first and last day with data in the whole history.
  auto index = dataset_days(dataset, b->zone);
  if (!index) return std::unexpected(index.error());
  const DayIndex& days = **index;
  // The days are kept in order, so the two ends of the map are the first and last dates. Days
  // holding nothing but excluded trades count here too. An empty map has no element to read.
  if (!days.days.empty()) {
    out.first_date = core::format_day_key(core::civil_from_days(days.days.begin()->first));
    out.last_date = core::format_day_key(core::civil_from_days(days.days.rbegin()->first));
  }

  // One range serves the cells and all the totals. A period cut by it counts only the days inside:
  // from the 10th on, the first month's total leaves out days 1 to 9.
  CalendarRange range{b->capital, bounds->first, bounds->second, b->zone, dataset.day_basis};
  auto cells = calendar_day_cells(days, range);
  if (!cells) return std::unexpected(cells.error());
  out.days = std::move(*cells);
  auto weeks = calendar_period_totals(days, range, engine::PeriodKind::Week);
  if (!weeks) return std::unexpected(weeks.error());
  auto months = calendar_period_totals(days, range, engine::PeriodKind::Month);
  if (!months) return std::unexpected(months.error());
  auto years = calendar_period_totals(days, range, engine::PeriodKind::Year);
  if (!years) return std::unexpected(years.error());
  auto total = calendar_range_total(days, range);
  if (!total) return std::unexpected(total.error());
  out.weeks = std::move(*weeks);
  out.months = std::move(*months);
  out.years = std::move(*years);
  out.total = std::move(*total);

  // What was left out is told for the days shown: the closed trades whose
  // day, by the view's basis, falls in the range, and the rates they lacked.
  std::vector<const engine::AnalysisTrade*> left_out;
  // upper_bound gives the first day after the range, so the last day itself is still walked.
  const auto last = days.days.upper_bound(core::days_from_civil(bounds->second));
  for (auto it = days.days.lower_bound(core::days_from_civil(bounds->first)); it != last; ++it) {
    left_out.insert(left_out.end(), it->second.excluded.begin(), it->second.excluded.end());
  }
  engine::ExcludedTrades excluded = engine::excluded_closed_trades(left_out);
  out.excluded_trades = engine::cap_u32(excluded.count);
  out.missing_rates = std::move(excluded.missing_rates);
  // Counted over the whole dataset and not over the range, unlike the excluded trades.
  out.open_trades = open_trade_count(trades);
  out.currency = dataset.currency;
  out.timezone = dataset.timezone;
  out.day_basis = dataset.day_basis;
  out.from = std::string(from);
  out.to = std::string(to);
  out.capital_base = b->capital;
  out.noted_days = std::move(noted_days);
  return out;
}

}  // namespace kavro::capital
