// The calendar request bodies: a range of days with its totals, one day with
// its note, and the whole view's period buckets with each day's extremes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/capital/calendar.hpp"
#include "kavro/engine/periods.hpp"

namespace kavro::app {

// The highest and lowest net result of a single trade on one day, not running totals. With one
// trade both are equal, and on a day of losses best is negative too.
struct DayExtreme {
  std::string date;
  core::Decimal best;
  core::Decimal worst;
};

// The four row lists group the same trades by different period lengths, with amounts in currency.
// extremes has an entry only for days with a closed trade that has a result, so match it to days
// by date, not by index.
struct PnlCalendar {
  std::string currency;
  std::vector<engine::PeriodRow> days;
  std::vector<engine::PeriodRow> weeks;
  std::vector<engine::PeriodRow> months;
  std::vector<engine::PeriodRow> years;
  std::vector<DayExtreme> extremes;
};

[[nodiscard]] std::expected<capital::CalendarViewResult, AppError> load_calendar_view(AppContext& ctx,
                                                                                      const core::ViewContext& view,
                                                                                      std::string_view from,
                                                                                      std::string_view to,
                                                                                      std::int64_t now_ms);
[[nodiscard]] std::expected<capital::CalendarDayResult, AppError> load_calendar_day(AppContext& ctx,
                                                                                    const core::ViewContext& view,
                                                                                    std::string_view day,
                                                                                    std::int64_t now_ms);
// Unlike the two calls above, this one keeps the time window of the view's filter and takes no
// current time.
[[nodiscard]] std::expected<PnlCalendar, AppError> load_pnl_calendar(AppContext& ctx, const core::ViewContext& view);

}  // namespace kavro::app
