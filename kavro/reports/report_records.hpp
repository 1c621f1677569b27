// The report model as the interface lays it out: one ReportData document per
// printable report (its header, the sections that were computed, the
// methodology), and the result of writing an export file. The report model
// fills these; the result writers take them as they are. A section that was
// not computed is absent (breakdowns: empty); the methodology is always there.
//
// Header only for now: the report model and the exporters bring the sources.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/catalogue.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/prop/prop_rules.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::reports {

// An account named in the report's header.
struct ReportAccount {
  core::Uuid id;
  std::string name;
  std::string provider;  // the report's text for the provider
  core::AccountKind kind = core::AccountKind::Personal;
  std::string base_currency;
  std::optional<std::string> masked_ref;
  bool archived = false;
  std::optional<std::string> color;
  std::int64_t color_slot = 0;
};

struct ReportMeta {
  std::string title;
  core::ReportKind kind = core::ReportKind::DailySummary;
  core::ReportLang lang = core::ReportLang::It;
  std::vector<core::ReportSection> sections;  // as requested, computed or not
  std::int64_t generated_at = 0;
  std::string app_name;
  std::string app_version;
  std::optional<std::int64_t> period_from;  // inclusive
  std::optional<std::int64_t> period_to;    // exclusive
  std::string period_label;
  std::optional<std::int64_t> data_from;
  std::optional<std::int64_t> data_to;
  std::string timezone;
  core::DayBasis day_basis = core::DayBasis::CloseTime;
  std::string currency;
  std::vector<ReportAccount> accounts;
  std::vector<std::string> filters;  // the view's filter in words
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes;
  std::vector<engine::MissingRate> missing_rates;
  bool demo = false;
};

struct ReportSummary {
  std::vector<engine::MetricValue> metrics;
  core::DataQuality quality = core::DataQuality::Complete;
  std::uint32_t excluded_trades = 0;
  std::vector<std::string> notes;
};

// A capital line of the report: the dashboard's line without the account id
// and the unrealised result.
struct ReportCapitalLine {
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  std::string currency;
  std::optional<core::Decimal> balance;
  std::optional<core::Decimal> equity;
  std::optional<core::Decimal> balance_view;
  std::optional<core::Decimal> equity_view;
  std::optional<core::Decimal> nominal_capital;
  std::optional<std::int64_t> as_of;
  core::DataQuality quality = core::DataQuality::Complete;
  std::optional<std::string> note;
};

struct ReportCapital {
  std::string currency;
  std::optional<core::Decimal> owned_balance;
  std::optional<core::Decimal> owned_equity;
  std::optional<core::Decimal> prop_nominal;
  std::optional<core::Decimal> prop_equity;
  std::optional<core::Decimal> unrealized_pnl;
  core::Decimal deposits;
  core::Decimal withdrawals;
  core::Decimal payouts;
  core::Decimal challenge_fees;
  std::vector<ReportCapitalLine> lines;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes;
};

struct ReportCurve {
  std::vector<engine::EquityPoint> cumulative;
  std::vector<engine::DrawdownPoint> drawdown;
  std::optional<core::Decimal> capital_base;
};

// One period of the period tables. The figures are absent when every closed
// trade of the period lacks a result in the reference currency: the period
// traded, so it keeps its row and count, as the calendar shows it.
struct ReportPeriodRow {
  std::string key;
  std::string start;  // "%Y-%m-%d"
  std::optional<core::Decimal> net;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> fees;
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  core::DataQuality quality = core::DataQuality::Complete;
  friend bool operator==(const ReportPeriodRow&, const ReportPeriodRow&) = default;
};

struct ReportPeriods {
  engine::PeriodKind period = engine::PeriodKind::Month;  // granularity of rows
  std::vector<ReportPeriodRow> rows;
  std::vector<ReportPeriodRow> months;
};

// The period rows of the trades with a result, joined by the closed trades
// without one (dated by the day basis as the calendar dates them): a period
// holding only those gets a row with its count and no figures; one holding
// both keeps its figures, its quality lowered to partial.
[[nodiscard]] std::vector<ReportPeriodRow> report_period_rows(std::span<const engine::PeriodRow> rows,
                                                              std::span<const engine::AnalysisTrade> trades,
                                                              const core::TimeZone& zone, core::DayBasis basis,
                                                              engine::PeriodKind kind);

// One account's statistics row; the provider is the report's text for it.
struct ReportAccountRow {
  core::Uuid account_id;
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  std::string provider;
  std::optional<std::string> color;
  std::int64_t color_slot = 0;
  engine::BreakdownGroup stats;
  std::optional<core::Decimal> contribution_pct;
  std::uint32_t excluded_trades = 0;  // closed trades beside stats.trades, left out for want of a rate
};

struct ReportBreakdown {
  engine::Dimension dimension = engine::Dimension::HourOfDay;
  std::vector<engine::BreakdownGroup> groups;
};

// The fees of one group of a printed report.
// The amounts are none when every trade of the row was left out for a
// missing rate: unknown, never zero.
struct FeeRow {
  std::string key;
  std::string label;
  std::uint32_t trades = 0;
  std::optional<core::Decimal> commission;
  std::optional<core::Decimal> funding;
  std::optional<core::Decimal> swap;
  std::optional<core::Decimal> other;
  std::optional<core::Decimal> total;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> net;
  std::optional<core::Decimal> pct_of_gross;  // none without a gross result to compare with
  // Partial when some of its trades were left out or had fees that could
  // not be converted; unavailable when all were left out.
  core::DataQuality quality = core::DataQuality::Complete;
  std::uint32_t excluded_trades = 0;  // closed trades left out for a missing rate
};

struct FeesSection {
  FeeRow totals;
  std::vector<FeeRow> by_account;
  std::vector<FeeRow> by_symbol;
  std::vector<FeeRow> by_month;
  std::vector<std::string> notes;
};

struct ReportDrawdowns {
  std::optional<core::Decimal> capital_base;
  std::optional<std::string> capital_base_note;
  engine::DrawdownDurationStats stats;
  std::vector<engine::DrawdownEpisode> episodes;
};

struct ReportPropEntry {
  std::string account_name;
  std::string firm_name;
  std::optional<std::string> program;
  core::PropPhase phase = core::PropPhase::Evaluation1;
  std::uint32_t rules_version = 0;
  std::int64_t rules_valid_from = 0;
  std::optional<engine::PropEvaluation> evaluation;
};

struct ReportTradeRow {
  std::int64_t id = 0;
  std::string account;  // as the report names it
  std::string symbol;
  core::MarketType market = core::MarketType::Spot;
  core::Direction direction = core::Direction::Long;
  core::TradeStatus status = core::TradeStatus::Closed;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;  // none while open
  std::optional<std::int64_t> duration_ms;
  core::Decimal qty;
  core::Decimal avg_entry;
  std::optional<core::Decimal> avg_exit;
  std::string pnl_currency;
  std::optional<core::Decimal> gross;
  core::Decimal commission;
  core::Decimal funding;
  core::Decimal swap;
  core::Decimal other_fees;
  std::optional<core::Decimal> net;
  std::optional<core::Decimal> net_view;  // in the report's currency
  std::optional<core::Decimal> fx_rate;
  std::optional<core::Decimal> r_multiple;
  std::optional<core::Decimal> return_pct;
  std::optional<core::Outcome> outcome;  // none while open
  std::optional<std::string> strategy;
  std::vector<std::string> tags;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes;
};

struct ReportTrades {
  std::vector<ReportTradeRow> rows;
  std::uint32_t total = 0;
};

struct ReportMethodology {
  std::vector<std::string> criteria;
  std::vector<engine::MetricDef> metrics;  // the catalogue entries used
};

struct ReportData {
  ReportMeta meta;
  std::optional<ReportSummary> summary;
  std::optional<ReportCapital> capital;
  std::optional<ReportCurve> curve;
  std::optional<ReportPeriods> periods;
  std::optional<std::vector<ReportAccountRow>> accounts;
  std::vector<ReportBreakdown> breakdowns;
  std::optional<FeesSection> fees;
  std::optional<ReportDrawdowns> drawdowns;
  std::optional<std::vector<ReportPropEntry>> prop;
  std::optional<ReportTrades> trades;
  ReportMethodology methodology;
};

struct ExportResult {
  std::string path;
  core::ExportFormat format = core::ExportFormat::Csv;
  std::uint64_t bytes = 0;
  std::string title;
  std::int64_t created_at = 0;
};

}  // namespace kavro::reports
