// The JSON of the risk page's results: the risk report with its episodes,
// duration statistics, tail figures, concentration and exposure; the
// portfolio with its contributions, capital, drawdown and exposure; the
// Monte Carlo result; and the statistics report, whose field tables live
// with the other statistics records in tables.hpp.
#pragma once

#include <string>
#include <tuple>

#include "kavro/app/records/risk_report.hpp"
#include "kavro/app/records/stats_report.hpp"
#include "kavro/engine/risk/exposure.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/risk/portfolio.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk/risk_of_ruin.hpp"
#include "kavro/engine/risk/tail_concentration.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {


// Each specialisation describes one struct to the generic JSON code: T is the struct, name a label
// that may differ from the C++ type, and fields pairs a JSON key with a pointer to a member. An
// explicit specialisation must be declared before the first use that would instantiate the
// template for that type, so a new table has to be visible ahead of any to_json or write_record
// call that needs it.
template <>
struct Record<engine::DrawdownEpisode> {
  using T = engine::DrawdownEpisode;
  static constexpr std::string_view name = "DrawdownEpisode";
  // The compiler checks the member pointers but not whether the table is complete. Rename
  // peak_equity in the struct and this stops compiling; add a member to the struct and nothing
  // complains, while the new value is absent from the table. The keys are plain strings, so a typo
  // there compiles as well.
  static constexpr auto fields = std::tuple{
      field("startTime", &T::start_time),     field("troughTime", &T::trough_time),
      field("recoveryTime", &T::recovery_time), field("peakEquity", &T::peak_equity),
      field("troughEquity", &T::trough_equity), field("depth", &T::depth),
      field("depthPct", &T::depth_pct),       field("durationMs", &T::duration_ms),
      field("timeToTroughMs", &T::time_to_trough_ms), field("recoveryMs", &T::recovery_ms),
      field("trades", &T::trades),            field("recovered", &T::recovered),
  };
};

template <>
struct Record<engine::DrawdownDurationStats> {
  using T = engine::DrawdownDurationStats;
  static constexpr std::string_view name = "DrawdownStats";
  // The key recovered is also used by DrawdownEpisode. That is no clash: T is declared anew in
  // each specialisation, and a key has to be unique only within its own object.
  static constexpr auto fields = std::tuple{
      field("episodes", &T::episodes),
      field("recovered", &T::recovered),
      field("maxDurationMs", &T::max_duration_ms),
      field("avgDurationMs", &T::avg_duration_ms),
      field("medianDurationMs", &T::median_duration_ms),
      field("avgRecoveryMs", &T::avg_recovery_ms),
      field("maxDepth", &T::max_depth),
      field("avgDepth", &T::avg_depth),
      field("inDrawdown", &T::in_drawdown),
  };
};

template <>
struct Record<engine::TailMetrics> {
  using T = engine::TailMetrics;
  static constexpr std::string_view name = "TailRisk";
  // The keys are written by hand, not derived from the members. worst_5pct_mean becomes
  // worst5pctMean and var_95 becomes var95, so a new entry has to follow the same pattern by
  // itself.
  static constexpr auto fields = std::tuple{
      field("worst5pctMean", &T::worst_5pct_mean),
      field("var95", &T::var_95),
      field("cvar95", &T::cvar_95),
      field("dailyVolatility", &T::daily_volatility),
      field("annualizedVolatility", &T::annualized_volatility),
  };
};

template <>
struct Record<engine::ConcentrationGroup> {
  using T = engine::ConcentrationGroup;
  static constexpr std::string_view name = "ConcentrationGroup";
  // The table holds pointers and has no place for a calculation, so pnlSharePct and volumeSharePct
  // must be filled in before the group reaches the JSON code.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),       field("trades", &T::trades), field("net", &T::net),
      field("pnlSharePct", &T::pnl_share_pct), field("volume", &T::volume),
      field("volumeSharePct", &T::volume_share_pct),
  };
};

template <>
struct Record<engine::ConcentrationStats> {
  using T = engine::ConcentrationStats;
  static constexpr std::string_view name = "Concentration";
  static constexpr auto fields = std::tuple{
      field("dimension", &T::dimension),   field("groups", &T::groups),
      field("hhiPnl", &T::hhi_pnl),        field("hhiVolume", &T::hhi_volume),
      field("volumeCoveragePct", &T::volume_coverage_pct),
  };
};

template <>
struct Record<engine::ExposureGroup> {
  using T = engine::ExposureGroup;
  static constexpr std::string_view name = "ExposureGroup";
  // long and short are C++ keywords, so the members behind these two keys are long_total and
  // short_total. No naming rule leads from the key back to the member; the same pairing is kept by
  // hand in Exposure below.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),   field("positions", &T::positions), field("long", &T::long_total),
      field("short", &T::short_total), field("net", &T::net), field("gross", &T::gross),
      field("grossSharePct", &T::gross_share_pct),
  };
};

template <>
struct Record<engine::ExposurePosition> {
  using T = engine::ExposurePosition;
  static constexpr std::string_view name = "ExposurePosition";
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id), field("symbol", &T::symbol), field("asset", &T::asset),
      field("market", &T::market), field("direction", &T::direction),
      field("notionalNative", &T::notional_native), field("nativeCurrency", &T::native_currency),
      field("notional", &T::notional), field("quality", &T::quality),
  };
};

template <>
struct Record<engine::Exposure> {
  using T = engine::Exposure;
  static constexpr std::string_view name = "Exposure";
  // The figures are listed, not compared. With long 300, short 100 and net 150 nothing in this
  // table would notice a mismatch, so their agreement has to be settled where the struct is
  // filled.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),   field("long", &T::long_total),   field("short", &T::short_total),
      field("net", &T::net),             field("gross", &T::gross),       field("byAsset", &T::by_asset),
      field("byMarket", &T::by_market),  field("byCurrency", &T::by_currency), field("byAccount", &T::by_account),
      field("positions", &T::positions), field("missing", &T::missing),   field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

template <>
struct Record<engine::RiskOfRuinResult> {
  using T = engine::RiskOfRuinResult;
  static constexpr std::string_view name = "RiskOfRuinResult";
  // The engine's own writer; the table gives the reader and the samples.
  static constexpr auto fields = std::tuple{
      field("probability", &T::probability),
      field("paths", &T::paths),
      field("horizonTrades", &T::horizon_trades),
      field("sampleSize", &T::sample_size),
      field("model", &T::model),
      field("ruinThresholdPct", &T::ruin_threshold_pct),
      field("ruinLevel", &T::ruin_level),
      field("riskPerTradePct", &T::risk_per_trade_pct),
      field("riskSourceIt", &T::risk_source_it),
      field("medianTradesToRuin", &T::median_trades_to_ruin),
      field("assumptionsIt", &T::assumptions_it),
      field("quality", &T::quality),
  };
  // Output bypasses the table here. A key added to fields alone is known to the reader but is not
  // put out by this function, so change the engine's writer and the table together. Being defined
  // inside the class makes the function implicitly inline, which a header included by several
  // source files needs.
  static void write(std::string& out, const T& v) { engine::write_risk_of_ruin_json(out, v); }
};

template <>
struct Record<app::RiskReport> {
  using T = app::RiskReport;
  static constexpr std::string_view name = "RiskReport";
  // riskOfRuin and riskOfRuinError are two independent keys, and the table sets no condition
  // between them. Which one is filled is decided before the report gets here, so a reader should
  // look at both.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("capitalBase", &T::capital_base),
      field("capitalBaseNote", &T::capital_base_note),
      field("episodes", &T::episodes),
      field("durationStats", &T::duration_stats),
      field("streaks", &T::streaks),
      field("tail", &T::tail),
      field("concentrationSymbol", &T::concentration_symbol),
      field("concentrationAccount", &T::concentration_account),
      field("exposure", &T::exposure),
      field("rDistribution", &T::r_distribution),
      field("riskOfRuin", &T::risk_of_ruin),
      field("riskOfRuinError", &T::risk_of_ruin_error),
      field("excludedTrades", &T::excluded_trades),
      field("missingRates", &T::missing_rates),
  };
};


template <>
struct Record<engine::AccountContribution> {
  using T = engine::AccountContribution;
  // The label speaks of the portfolio and the C++ type of the account, so search for both names
  // when tracing this record.
  static constexpr std::string_view name = "PortfolioContribution";
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id), field("name", &T::name),   field("kind", &T::kind),
      field("trades", &T::trades),        field("net", &T::net),     field("fees", &T::fees),
      field("sharePct", &T::share_pct),   field("quality", &T::quality),
      field("excludedTrades", &T::excluded_trades),
  };
};

template <>
struct Record<engine::PortfolioCapital> {
  using T = engine::PortfolioCapital;
  static constexpr std::string_view name = "PortfolioCapital";
  // Owned and prop figures have separate keys and there is no combined total in this table.
  // Whoever displays the capital has to keep them apart or add them knowingly.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("ownedCapital", &T::owned_capital),
      field("ownedAccounts", &T::owned_accounts),
      field("ownedMissing", &T::owned_missing),
      field("propNominalCapital", &T::prop_nominal_capital),
      field("propAccounts", &T::prop_accounts),
      field("propPayouts", &T::prop_payouts),
      field("propChallengeFees", &T::prop_challenge_fees),
      field("propRefunds", &T::prop_refunds),
      field("propNetCash", &T::prop_net_cash),
      field("demoAccounts", &T::demo_accounts),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

template <>
struct Record<engine::PortfolioDrawdown> {
  using T = engine::PortfolioDrawdown;
  static constexpr std::string_view name = "PortfolioDrawdown";
  // maxDrawdown and maxDrawdownPct are keys of MonteCarloResult too, where they point into another
  // struct. A reader has to go by the record it is in and not by the key alone.
  static constexpr auto fields = std::tuple{
      field("maxDrawdown", &T::max_drawdown),
      field("maxDrawdownPct", &T::max_drawdown_pct),
      field("currentDrawdown", &T::current_drawdown),
      field("curve", &T::curve),
  };
};

template <>
struct Record<engine::PortfolioResult> {
  using T = engine::PortfolioResult;
  static constexpr std::string_view name = "PortfolioResult";
  // The tables for the contributions, capital, drawdown and exposure stand above in this same
  // header, so they are declared by the time portfolio_json instantiates to_json for this type.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),         field("contributions", &T::contributions),
      field("totalNet", &T::total_net),        field("totalFees", &T::total_fees),
      field("capital", &T::capital),           field("drawdown", &T::drawdown),
      field("correlation", &T::correlation),   field("exposure", &T::exposure),
      field("quality", &T::quality),           field("notesIt", &T::notes_it),
  };
};

template <>
struct Record<engine::MonteCarloBand> {
  using T = engine::MonteCarloBand;
  static constexpr std::string_view name = "MonteCarloBand";
  // Keys and member names are the same here, so keep each pair matched. Swapping the pointers of
  // p5 and p95 would still compile if both members have one type, and would turn the band upside
  // down without an error.
  static constexpr auto fields = std::tuple{field("step", &T::step), field("p5", &T::p5),   field("p25", &T::p25),
                                            field("p50", &T::p50),   field("p75", &T::p75), field("p95", &T::p95)};
};

template <>
struct Record<engine::MonteCarloResult> {
  using T = engine::MonteCarloResult;
  static constexpr std::string_view name = "MonteCarloResult";
  // The engine's own writer; the table gives the reader and the samples.
  static constexpr auto fields = std::tuple{
      field("source", &T::source),
      field("paths", &T::paths),
      field("tradesPerPath", &T::trades_per_path),
      field("sampleSize", &T::sample_size),
      field("seed", &T::seed),
      field("startEquity", &T::start_equity),
      field("bands", &T::bands),
      field("finalEquity", &T::final_equity),
      field("maxDrawdown", &T::max_drawdown),
      field("maxDrawdownPct", &T::max_drawdown_pct),
      field("maxDrawdownHistogram", &T::max_drawdown_histogram),
      field("probLoss", &T::prob_loss),
      field("probDrawdownThreshold", &T::prob_drawdown_threshold),
      field("probDrawdownThresholdPct", &T::prob_drawdown_threshold_pct),
      field("quality", &T::quality),
      field("methodologyIt", &T::methodology_it),
      field("limitsIt", &T::limits_it),
      field("excludedTrades", &T::excluded_trades),
      field("missingRates", &T::missing_rates),
  };
  // This is the same call that monte_carlo_json makes directly, so a result written through this
  // record and the top-level text come from one writer. As with the risk of ruin, a changed key
  // has to be changed in the engine and in the table.
  static void write(std::string& out, const T& v) { engine::write_monte_carlo_json(out, v); }
};

[[nodiscard]] std::string risk_report_json(const app::RiskReport& v);
[[nodiscard]] std::string portfolio_json(const engine::PortfolioResult& v);
[[nodiscard]] std::string monte_carlo_json(const engine::MonteCarloResult& v);
// The one result here whose table is not above: its definition relies on tables.hpp, so that
// include has to stay even though nothing else in this declaration shows the need.
[[nodiscard]] std::string stats_report_json(const app::StatsReport& v);

}  // namespace kavro::results
