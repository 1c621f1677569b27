// Risk of ruin: the share of seeded resampled futures in which equity falls
// to the ruin level, and the median number of trades that takes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/codec/command_records.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/risk/engine_error.hpp"

namespace kavro::engine {

struct RiskOfRuinResult {
  double probability = 0;
  std::uint32_t paths = 0;
  std::uint32_t horizon_trades = 0;
  std::uint32_t sample_size = 0;
  core::RuinModel model = core::RuinModel::FixedAmount;
  double ruin_threshold_pct = 0;
  double ruin_level = 0;
  std::optional<double> risk_per_trade_pct;
  std::optional<std::string> risk_source_it;
  std::optional<double> median_trades_to_ruin;
  std::vector<std::string> assumptions_it;
  core::DataQuality quality = core::DataQuality::Complete;
};

// Bounds that keep one request from pinning a thread for hours.
inline constexpr std::uint32_t kMaxRuinPaths = 50'000;

// `options.capital` is already the capital base when the request had none.
[[nodiscard]] std::expected<RiskOfRuinResult, EngineError> risk_of_ruin(std::span<const AnalysisTrade> trades,
                                                                        const core::RiskOfRuinOptions& options);

void write_risk_of_ruin_json(std::string& out, const RiskOfRuinResult& r);

// A double with a fixed number of decimals, and in its shortest round-trip
// form without exponent (50 -> "50", 0.00001 -> "0.00001").
[[nodiscard]] std::string fixed_decimals(double v, int decimals);
[[nodiscard]] std::string shortest_plain(double v);

}  // namespace kavro::engine
