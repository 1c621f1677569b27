// Field tables of the risk figures for kavro-dev's printing; the keys are
// the risk report's own, in their order.
#pragma once

#include <tuple>

#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk/tail_concentration.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// Binds the risk report's keys to members of the engine's structs, with one Record specialization
// per struct. An entry pairs a key with a member pointer, so the tables hold no figures and
// compute none: a value is read only when code applies the pointer to an object. The order of the
// entries is independent of how the struct lays out its members. A specialization has to be
// declared before the first use that would instantiate Record for its type, so code that prints
// these types needs this header ahead of that use.
template <>
struct Record<engine::DrawdownEpisode> {
  using T = engine::DrawdownEpisode;
  static constexpr std::string_view name = "DrawdownEpisode";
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
  static constexpr std::string_view name = "DrawdownDurationStats";
  // The key "recovered" also stands in DrawdownEpisode. Each binds to the member of its own T, so
  // keys need to be unique only within one record.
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
  static constexpr std::string_view name = "TailMetrics";
  // Nothing here follows the struct by itself: a member added to T stays out of the table until it
  // gets an entry.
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
  static constexpr auto fields = std::tuple{
      field("key", &T::key),       field("trades", &T::trades), field("net", &T::net),
      field("pnlSharePct", &T::pnl_share_pct), field("volume", &T::volume),
      field("volumeSharePct", &T::volume_share_pct),
  };
};

template <>
struct Record<engine::ConcentrationStats> {
  using T = engine::ConcentrationStats;
  static constexpr std::string_view name = "ConcentrationStats";
  // Renaming a member in the engine stops this table from compiling, while a changed key string
  // still compiles and changes the name readers see.
  static constexpr auto fields = std::tuple{
      field("dimension", &T::dimension),   field("groups", &T::groups),
      field("hhiPnl", &T::hhi_pnl),        field("hhiVolume", &T::hhi_volume),
      field("volumeCoveragePct", &T::volume_coverage_pct),
  };
};

}  // namespace kavro::results
