// The P&L calendar: a range of days with week, month, year and range totals
// (calendar_view) and one day with its cell, breakdown, metrics, trades and
// note (calendar_day); the date and range texts the interface sends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/capital/calendar_cells.hpp"
#include "kavro/capital/error.hpp"
#include "kavro/capital/view_dataset.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/engine/days.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::capital {

inline constexpr std::string_view kBadDateMessage = "data non valida";
inline constexpr std::string_view kBadRangeMessage = "intervallo del calendario non valido";
// A range spans at most this many days between its ends.
inline constexpr std::int64_t kMaxRangeDays = 1098;

struct CalendarDayResult {
  std::string date;  // as the request gave it
  std::string currency;
  std::string timezone;
  core::DayBasis day_basis = core::DayBasis::CloseTime;
  DayCell cell;
  engine::CalendarDayDetail detail;
  engine::StatsSummary metrics;
  std::vector<db::Trade> trades;
  std::vector<engine::AnalysisTrade> converted;
  std::optional<db::DayNote> note;
};

struct CalendarViewResult {
  std::string currency;
  std::string timezone;
  core::DayBasis day_basis = core::DayBasis::CloseTime;
  std::string from;  // as the request gave them
  std::string to;
  std::optional<core::Decimal> capital_base;
  std::vector<DayCell> days;
  std::vector<PeriodTotal> weeks;
  std::vector<PeriodTotal> months;
  std::vector<PeriodTotal> years;
  std::optional<PeriodTotal> total;  // none when the range holds no trades
  std::optional<std::string> first_date;
  std::optional<std::string> last_date;
  std::vector<std::string> noted_days;
  std::vector<engine::MissingRate> missing_rates;
  std::uint32_t excluded_trades = 0;
  std::uint32_t open_trades = 0;
};

// Trimmed of white space, then "%Y-%m-%d"; else invalid_input "data non valida".
[[nodiscard]] std::expected<core::NaiveDate, CapitalError> parse_calendar_date(std::string_view text);
[[nodiscard]] std::expected<std::pair<core::NaiveDate, core::NaiveDate>, CapitalError> parse_calendar_range(
    std::string_view from, std::string_view to);
// The view without the filter's from and to bounds.
[[nodiscard]] core::ViewContext clone_calendar_input(const core::ViewContext& view);

[[nodiscard]] std::expected<CalendarDayResult, CapitalError> build_calendar_day(
    const ViewDataset& dataset, std::span<const db::Account> view_accounts, const engine::FxConverter& fx,
    std::string_view date, std::optional<db::DayNote> note, std::int64_t now_ms);

[[nodiscard]] std::expected<CalendarViewResult, CapitalError> build_calendar_view(
    const ViewDataset& dataset, std::span<const db::Account> view_accounts, const engine::FxConverter& fx,
    std::string_view from, std::string_view to, std::vector<std::string> noted_days, std::int64_t now_ms);

}  // namespace kavro::capital
