// Calendar cells and period totals: the results of a view's closed trades
// cut into local calendar days of the view's zone by its day basis, one cell
// per day with its best and worst trade and its return on capital, and
// week, month, year and whole-range totals. Plain period buckets are the
// engine's period_results. Pure; an exact-decimal overflow is an error.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <string>
#include <vector>

#include "kavro/capital/error.hpp"
#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/periods.hpp"

namespace kavro::capital {

struct CalendarRange {
  std::optional<core::Decimal> capital;
  std::optional<core::NaiveDate> from;
  std::optional<core::NaiveDate> to;
  core::TimeZone zone = core::TimeZone::utc();
  core::DayBasis day_basis = core::DayBasis::CloseTime;
};

struct DayCell {
  std::string date;
  std::uint8_t weekday = 1;  // 1 Monday .. 7 Sunday
  // Absent when every closed trade of the day lacks a result in the
  // reference currency (the day traded; its figures are missing, and it
  // counts no trade).
  std::optional<core::Decimal> net = core::Decimal();
  std::optional<core::Decimal> gross = core::Decimal();
  std::optional<core::Decimal> fees = core::Decimal();
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::uint32_t breakevens = 0;
  std::optional<core::Decimal> win_rate;
  std::optional<core::Decimal> best;
  std::optional<std::int64_t> best_trade_id;
  std::optional<core::Decimal> worst;
  std::optional<std::int64_t> worst_trade_id;
  std::optional<core::Decimal> return_pct;
  core::DataQuality quality = core::DataQuality::Complete;
  // Closed trades of the day left out of its figures for want of a rate;
  // "trades" counts only the others, here as in every period total.
  std::uint32_t excluded_trades = 0;
  std::vector<std::int64_t> trade_ids;  // counting order, then the ones left out; not sent
};

struct PeriodTotal {
  std::string key;
  std::string start;
  std::string end;
  // Absent when every closed trade of the period lacks a result in the
  // reference currency.
  std::optional<core::Decimal> net = core::Decimal();
  std::optional<core::Decimal> gross = core::Decimal();
  std::optional<core::Decimal> fees = core::Decimal();
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::optional<core::Decimal> win_rate;
  std::uint32_t trading_days = 0;
  std::uint32_t green_days = 0;
  std::uint32_t red_days = 0;
  std::optional<std::string> best_day;
  std::optional<core::Decimal> best_day_net;
  std::optional<std::string> worst_day;
  std::optional<core::Decimal> worst_day_net;
  std::optional<core::Decimal> return_pct;
  core::DataQuality quality = core::DataQuality::Complete;
  std::uint32_t excluded_trades = 0;  // closed trades of the period left out for want of a rate
};

// One trade's part of one day.
struct DayTradePart {
  const engine::AnalysisTrade* trade = nullptr;
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
};

// The aggregate of one local day that has at least one event.
struct DayAggregate {
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  std::vector<DayTradePart> trades;  // in the order their first event was met
  core::DataQuality quality = core::DataQuality::Complete;
  // Closed trades of the day without a result in the reference currency.
  std::vector<const engine::AnalysisTrade*> excluded;
};

// Day (days since 1970-01-01) -> aggregate.
using DayAggregates = std::map<std::int64_t, DayAggregate>;

// The aggregate of one period while it is being summed.
struct PeriodAggregate {
  core::NaiveDate start;
  core::NaiveDate end;
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  std::unordered_set<std::int64_t> trade_ids;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::uint32_t trading_days = 0;
  std::uint32_t green_days = 0;
  std::uint32_t red_days = 0;
  std::optional<std::pair<core::NaiveDate, core::Decimal>> best_day;
  std::optional<std::pair<core::NaiveDate, core::Decimal>> worst_day;
  core::DataQuality quality = core::DataQuality::Complete;
  core::Decimal before;  // net of every day with data before the first one counted
  // Closed trades without a result: each sits on one day only, so the
  // period adds up its days' counts.
  std::size_t excluded = 0;
};

// `with_excluded` false when the caller knows no closed trade lacks its
// result: the days are then built from the events alone.
[[nodiscard]] std::expected<DayAggregates, CapitalError> day_aggregates(std::span<const engine::AnalysisTrade> trades,
                                                                        const core::TimeZone& zone,
                                                                        core::DayBasis basis,
                                                                        bool with_excluded = true);

// The period buckets (the engine's period results) under this library's name.
[[nodiscard]] inline std::vector<engine::PeriodRow> period_pnl_buckets(std::span<const engine::AnalysisTrade> trades,
                                                                       const core::TimeZone& zone,
                                                                       core::DayBasis basis, engine::PeriodKind kind) {
  return engine::period_results(trades, zone, basis, kind);
}

[[nodiscard]] std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(
    std::span<const engine::AnalysisTrade> trades, const CalendarRange& range);
// kind: Week, Month or Year; the range needs from and to.
[[nodiscard]] std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(
    std::span<const engine::AnalysisTrade> trades, const CalendarRange& range, engine::PeriodKind kind);
// No row when no day of the range has data.
[[nodiscard]] std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(
    std::span<const engine::AnalysisTrade> trades, const CalendarRange& range);
// The same over day aggregates already built (one pass for several results).
[[nodiscard]] std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(const DayAggregates& days,
                                                                                   const CalendarRange& range);
[[nodiscard]] std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(
    const DayAggregates& days, const CalendarRange& range, engine::PeriodKind kind);
[[nodiscard]] std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(const DayAggregates& days,
                                                                                           const CalendarRange& range);
// The day aggregates of a whole history with the net of every day before
// each: before[k] is the net of the first k days; it stops where that sum
// leaves the decimal range. Built once, it answers any range without
// walking the days before it.
struct DayIndex {
  DayAggregates days;
  std::vector<core::Decimal> before;
};
[[nodiscard]] DayIndex day_index(DayAggregates days);
// The same results as over the plain aggregates.
[[nodiscard]] std::expected<std::vector<DayCell>, CapitalError> calendar_day_cells(const DayIndex& index,
                                                                                   const CalendarRange& range);
[[nodiscard]] std::expected<std::vector<PeriodTotal>, CapitalError> calendar_period_totals(
    const DayIndex& index, const CalendarRange& range, engine::PeriodKind kind);
[[nodiscard]] std::expected<std::optional<PeriodTotal>, CapitalError> calendar_range_total(const DayIndex& index,
                                                                                           const CalendarRange& range);
[[nodiscard]] std::vector<PeriodTotal> calendar_rows_from_buckets(const std::map<std::string, PeriodAggregate>& buckets,
                                                                  const CalendarRange& range);

// net × 100 ÷ base at 10 places, half to even, normalised; absent when the
// base is not above 0 or on overflow.
[[nodiscard]] std::optional<core::Decimal> return_on_base(const core::Decimal& net, const core::Decimal& base);
// wins × 100 ÷ trades, exact; absent without trades.
[[nodiscard]] std::optional<core::Decimal> win_rate_of(std::uint32_t wins, std::uint32_t trades);
// The last day of the period that starts at `start`.
[[nodiscard]] core::NaiveDate period_end(engine::PeriodKind kind, const core::NaiveDate& start);

}  // namespace kavro::capital
