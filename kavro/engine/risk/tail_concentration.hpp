// Tail figures of trade and daily results (worst 5 % mean, daily VaR and
// CVaR at 95 %, daily and annualised volatility on the capital base) and the
// concentration of results and volume by symbol or by account. Figures that
// cannot be computed are missing with their Italian reason. Decimal sums
// beyond range are returned as DecimalOverflowError.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/risk/engine_error.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::engine {

struct TailMetrics {
  MetricValue worst_5pct_mean, var_95, cvar_95, daily_volatility, annualized_volatility;
};

struct ConcentrationGroup {
  std::string key;
  std::uint32_t trades = 0;
  core::Decimal net;
  std::optional<core::Decimal> pnl_share_pct;
  core::Decimal volume;
  std::optional<core::Decimal> volume_share_pct;
};

struct ConcentrationStats {
  std::string dimension;  // "symbol" or "account"
  std::vector<ConcentrationGroup> groups;
  std::optional<core::Decimal> hhi_pnl, hhi_volume, volume_coverage_pct;
};

[[nodiscard]] std::expected<TailMetrics, DecimalOverflowError> tail_risk_metrics(std::span<const AnalysisTrade> trades, const core::TimeZone& zone,
                                            const std::optional<core::Decimal>& capital);
[[nodiscard]] std::expected<ConcentrationStats, DecimalOverflowError> concentration_stats(std::span<const AnalysisTrade> trades, bool by_account);

}  // namespace kavro::engine
