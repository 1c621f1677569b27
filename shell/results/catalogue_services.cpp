/*
 * Lists the catalogue entries for account status, web access, intelligence, conversation, report
 * and export records. The rows of services() are joined in last, so they end the catalogue, with
 * reports::ExportResult as the final one.
 */
#include <array>

#include "shell/results/catalogue_parts.hpp"

namespace kavro::results::catalogue_parts {

namespace {

// Whatever T is, info<T>() returns the same RecordInfo type, holding a name, a count and two
// function pointers; that is what lets std::array deduce one element type for such different
// records.
constexpr std::array kPart{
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
    info<reports::ReportPeriodRow>(),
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

// The span takes its length from the array, so no separate count has to be kept in step with the
// rows.
std::span<const RecordInfo> services() { return kPart; }

}  // namespace kavro::results::catalogue_parts
