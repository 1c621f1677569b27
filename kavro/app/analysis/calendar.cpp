/*
 * Builds the calendar results from the shared view dataset. The range and day requests follow one
 * path: check the date text, load the dataset, the rates and the accounts, read the notes, then
 * let the capital functions assemble the result. The profit calendar needs only the dataset and
 * its zone, and groups the converted trades itself. The first step that fails ends the request
 * with its error.
 */
#include "kavro/app/analysis/calendar.hpp"

#include <map>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/db/repo/day_notes.hpp"

namespace kavro::app {

std::expected<capital::CalendarViewResult, AppError> load_calendar_view(AppContext& ctx,
                                                                        const core::ViewContext& view,
                                                                        std::string_view from, std::string_view to,
                                                                        std::int64_t now_ms) {
  // The parsed range is used only as a check here, so a bad one is refused before the costly load;
  // build_calendar_view gets the texts again.
  if (auto range = capital::parse_calendar_range(from, to); !range) return std::unexpected(from_capital(range.error()));
  auto dataset = load_view_dataset(ctx, capital::clone_calendar_input(view));
  if (!dataset) return std::unexpected(dataset.error());
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  const std::vector<db::Account> accounts = load_view_accounts(ctx, **dataset);
  // The note days are looked up with the texts as sent.
  auto noted = analysis_read(ctx, [&](db::Connection& c) { return db::day_notes_in_range(c, from, to); });
  if (!noted) return std::unexpected(AppError::from_db(noted.error()));
  auto result = capital::build_calendar_view(**dataset, accounts, *fx, from, to, std::move(*noted), now_ms);
  if (!result) return std::unexpected(from_capital(result.error()));
  return std::move(*result);
}

std::expected<capital::CalendarDayResult, AppError> load_calendar_day(AppContext& ctx, const core::ViewContext& view,
                                                                      std::string_view day, std::int64_t now_ms) {
  if (auto d = capital::parse_calendar_date(day); !d) return std::unexpected(from_capital(d.error()));
  // The input is cloned without the view's time window, so a filter starting after this day cannot
  // hide its trades.
  auto dataset = load_view_dataset(ctx, capital::clone_calendar_input(view));
  if (!dataset) return std::unexpected(dataset.error());
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  const std::vector<db::Account> accounts = load_view_accounts(ctx, **dataset);
  auto note = analysis_read(ctx, [&](db::Connection& c) { return db::day_note_load(c, day); });
  if (!note) return std::unexpected(AppError::from_db(note.error()));
  auto result = capital::build_calendar_day(**dataset, accounts, *fx, day, std::move(*note), now_ms);
  if (!result) return std::unexpected(from_capital(result.error()));
  return std::move(*result);
}

std::expected<PnlCalendar, AppError> load_pnl_calendar(AppContext& ctx, const core::ViewContext& view) {
  // Here the view is loaded as given, so its own time window still limits the trades.
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  const capital::ViewDataset& d = **dataset;

  std::map<std::string, DayExtreme> extremes;
  for (const engine::AnalysisTrade& t : d.converted) {
    // This check must come first: close_time and net are dereferenced below without another test.
    if (!capital::closed_with_result(t)) continue;
    // The day follows the same basis and zone as the period rows below; otherwise a trade held
    // past midnight could have its extreme on one day and its result on another.
    const std::int64_t at = d.day_basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    std::string day = core::format_day_key(core::local_date_of_ms(at, *zone));
    // The first trade of a day sets both ends. Nets of 10, -5 and 3 give 10/10, then 10/-5, and
    // the 3 changes neither.
    auto [it, fresh] = extremes.try_emplace(day, DayExtreme{day, *t.net, *t.net});
    if (!fresh) {
      if (*t.net > it->second.best) it->second.best = *t.net;
      if (*t.net < it->second.worst) it->second.worst = *t.net;
    }
  }
  PnlCalendar out;
  out.currency = d.currency;
  out.days = engine::period_results(d.converted, *zone, d.day_basis, engine::PeriodKind::Day);
  out.weeks = engine::period_results(d.converted, *zone, d.day_basis, engine::PeriodKind::Week);
  out.months = engine::period_results(d.converted, *zone, d.day_basis, engine::PeriodKind::Month);
  out.years = engine::period_results(d.converted, *zone, d.day_basis, engine::PeriodKind::Year);
  out.extremes.reserve(extremes.size());
  // The map is walked in key order, so the extremes come out sorted by their day text.
  for (auto& [day, e] : extremes) {
    e.best = e.best.normalize();
    e.worst = e.worst.normalize();
    out.extremes.push_back(std::move(e));
  }
  return out;
}

}  // namespace kavro::app
