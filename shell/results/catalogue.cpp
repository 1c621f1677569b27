#include "shell/results/catalogue.hpp"

#include <array>

#include "kavro/core/json/parse.hpp"
#include "shell/results/analysis_results.hpp"
#include "shell/results/dashboard_results.hpp"
#include "shell/results/intel_results.hpp"
#include "shell/results/report_results.hpp"
#include "shell/results/risk_results.hpp"
#include "shell/results/service_results.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

namespace {

template <class T>
std::string sample_text(bool filled) {
  ReadContext ctx;
  T v{};
  if (filled) {
    fill_record(v, ctx);
  } else if constexpr (requires { Record<T>::empty_sample(); }) {
    v = Record<T>::empty_sample();
  }
  return to_json(v);
}

template <class T>
std::expected<std::string, std::string> rewrite_text(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected(doc.error().display());
  ReadContext ctx;
  T v{};
  auto r = read_record(*doc, v, ctx);
  if (!r) return std::unexpected(r.error());
  return to_json(v);
}

template <class T>
constexpr RecordInfo info() {
  return {Record<T>::name, key_count<T>(), &sample_text<T>, &rewrite_text<T>};
}

constexpr std::array kCatalogue{
    // data model
    info<db::Account>(),
    info<db::AccountGroup>(),
    info<core::InstrumentKey>(),
    info<db::StoredInstrument>(),
    info<db::Execution>(),
    info<db::StoredExecution>(),
    info<db::Order>(),
    info<db::LedgerEntry>(),
    info<db::StoredLedgerEntry>(),
    info<db::BalanceSnapshot>(),
    info<db::EquitySnapshot>(),
    info<db::LevelEvent>(),
    info<db::Candle>(),
    info<db::TradeLeg>(),
    info<TradeFill>(),
    info<db::Trade>(),
    info<UpdateRelease>(),
    // journal, notes, prop rules
    info<db::JournalEntry>(),
    info<db::DayNote>(),
    info<db::JournalAttachment>(),
    info<core::PropRuleSet>(),
    info<core::LimitValue>(),
    info<core::BreakevenRule>(),
    // system and settings
    info<AppInfo>(),
    info<core::AppSettings>(),
    info<core::IntelligenceSettings>(),
    info<app::BackupContents>(),
    info<app::PendingRestore>(),
    info<app::AppliedRestore>(),
    info<app::BackupStatus>(),
    info<app::BackupCreated>(),
    // catalogue, OAuth, bridge
    info<connectors::DataCapability>(),
    info<connectors::CredentialField>(),
    info<connectors::ProviderDescriptor>(),
    info<app::OAuthStart>(),
    info<app::OAuthGrant>(),
    info<app::BridgeTerminal>(),
    info<app::BridgeInstallResult>(),
    info<app::BridgeExport>(),
    info<app::BridgeScan>(),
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
    // service account
    info<core::StateIssue>(),
    info<core::BrowserView>(),
    info<app::AccountStatusView>(),
    info<app::AccountOverview>(),
    info<app::PcEntry>(),
    info<app::SignOutResult>(),
    // web access
    info<app::WebAccessStatus>(),
    info<core::WebUploadStats>(),
    info<core::WebUsage>(),
    info<app::PublishProgress>(),
    info<app::WebKeyResult>(),
    info<app::PublishResult>(),
    info<app::PhoneEditReport>(),
    // intelligence
    info<intel::AskQuestionResult>(),
    info<intel::QuestionAnswer>(),
    info<intel::QueryPlan>(),
    info<intel::AnswerTable>(),
    info<intel::AnswerRow>(),
    info<intel::AnswerEvidence>(),
    info<intel::NotUnderstood>(),
    info<intel::ModelDisclosure>(),
    info<intel::Insight>(),
    info<intel::InsightEvidence>(),
    info<intel::AiStatus>(),
    info<app::ConversationSummary>(),
    info<app::ConversationMessage>(),
    // reports and exports
    info<reports::ReportData>(),
    info<reports::ReportMeta>(),
    info<reports::ReportAccount>(),
    info<reports::ReportSummary>(),
    info<reports::ReportCapital>(),
    info<reports::ReportCapitalLine>(),
    info<reports::ReportCurve>(),
    info<reports::ReportPeriods>(),
    info<reports::FeesSection>(),
    info<reports::FeeRow>(),
    info<reports::ReportDrawdowns>(),
    info<reports::ReportPropEntry>(),
    info<reports::ReportTrades>(),
    info<reports::ReportTradeRow>(),
    info<reports::ReportMethodology>(),
    info<reports::ExportResult>(),
};

}  // namespace

std::span<const RecordInfo> record_catalogue() { return kCatalogue; }

const RecordInfo* find_record(std::string_view name) {
  for (const RecordInfo& r : kCatalogue) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace kavro::results
