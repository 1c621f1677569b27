/*
 * Lists the catalogue entries for statistics, series, breakdowns, calendar and day detail, curves
 * and costs. Each entry pairs a record's name and key count with its sample and rewrite functions,
 * and analysis() hands the rows out as a span that record_catalogue() copies in after the model
 * part.
 */
#include <array>

#include "shell/results/catalogue_parts.hpp"

namespace kavro::results::catalogue_parts {

namespace {

// The length is deduced from the rows, so adding a record means adding its line. Row order is
// catalogue order; a type listed twice would appear twice, and find_record would return the first.
constexpr std::array kPart{
    // statistics summary
    info<engine::MetricDef>(),
    info<engine::MetricValue>(),
    info<engine::StatsSummary>(),
    info<engine::RDistribution>(),
    info<engine::RBucket>(),
    info<engine::StreakStats>(),
    info<engine::StreakCount>(),
    info<engine::OutcomeTotals>(),
    // series, histograms, breakdowns
    info<engine::EquityPoint>(),
    info<engine::PeriodRow>(),
    info<engine::DrawdownPoint>(),
    info<engine::DailyDrawdownPoint>(),
    info<engine::Histogram>(),
    info<engine::HistogramBin>(),
    info<engine::PercentileBands>(),
    info<engine::DurationBucket>(),
    info<engine::WeekdayHourCell>(),
    info<engine::MissingRate>(),
    info<Breakdown>(),
    info<app::DimensionBreakdown>(),
    info<engine::BreakdownGroup>(),
    info<engine::CorrelationMatrix>(),
    info<ValueCount>(),
    info<engine::MissingPrice>(),
    // calendar and day detail
    info<app::PnlCalendar>(),
    info<app::DayExtreme>(),
    info<capital::CalendarViewResult>(),
    info<capital::DayCell>(),
    info<capital::PeriodTotal>(),
    info<capital::CalendarDayResult>(),
    info<engine::CalendarDayDetail>(),
    info<engine::DayGroup>(),
    info<app::DayDetail>(),
    info<engine::AnalysisTrade>(),
    // curves and costs
    info<app::DrawdownCurve>(),
    info<app::AccountCurves>(),
    info<app::AccountCurve>(),
    info<app::CurvePoint>(),
    info<app::CostReport>(),
    info<app::CostGroup>(),
    info<app::MakerTakerSplit>(),
    info<app::OtherCharge>(),
};

}  // namespace

std::span<const RecordInfo> analysis() { return kPart; }

}  // namespace kavro::results::catalogue_parts
