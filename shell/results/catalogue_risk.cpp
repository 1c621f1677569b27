/*
 * Lists the catalogue entries for the statistics report, trade detail, candles, breakeven, filter,
 * journal, risk and portfolio records. Naming a type here instantiates its sample and rewrite
 * functions, so a type without a Record table fails to compile in this unit. risk() exposes the
 * rows, which follow the analysis part in the full catalogue.
 */
#include <array>

#include "shell/results/catalogue_parts.hpp"

namespace kavro::results::catalogue_parts {

namespace {

// Unqualified names are the records of the results namespace: TradeCandles here is the record that
// gets written, a different type from the loader's app::TradeCandles.
constexpr std::array kPart{
    // statistics report
    info<app::StatsReport>(),
    info<app::StrategyStats>(),
    info<engine::BootstrapInterval>(),
    info<engine::WilsonInterval>(),
    info<app::Dispersion>(),
    info<engine::RollingPoint>(),
    // trade detail, candles, excursions, breakeven
    info<TradeDetail>(),
    info<TradeCandles>(),
    info<TradeExcursionResult>(),
    info<engine::ExcursionEstimate>(),
    info<engine::AfterExitEstimate>(),
    info<BreakevenReview>(),
    info<TradeRef>(),
    info<db::TradeRealization>(),
    // filter options, presets, journal
    info<FilterOptions>(),
    info<db::FilterPreset>(),
    info<JournalListItem>(),
    info<JournalStats>(),
    info<core::TradeFilter>(),
    // risk, drawdown, exposure, portfolio, Monte Carlo
    info<app::RiskReport>(),
    info<engine::DrawdownEpisode>(),
    info<engine::DrawdownDurationStats>(),
    info<engine::TailMetrics>(),
    info<engine::ConcentrationStats>(),
    info<engine::ConcentrationGroup>(),
    info<engine::Exposure>(),
    info<engine::ExposureGroup>(),
    info<engine::ExposurePosition>(),
    info<engine::RiskOfRuinResult>(),
    info<engine::PortfolioResult>(),
    info<engine::AccountContribution>(),
    info<engine::PortfolioCapital>(),
    info<engine::PortfolioDrawdown>(),
    info<engine::MonteCarloResult>(),
    info<engine::MonteCarloBand>(),
    info<capital::DashboardAccountRow>(),
};

}  // namespace

std::span<const RecordInfo> risk() { return kPart; }

}  // namespace kavro::results::catalogue_parts
