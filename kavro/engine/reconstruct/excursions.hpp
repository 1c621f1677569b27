// Candle-based estimates of the trade detail:
//  - stop_target_after_exit: had the trade kept its initial stop-loss and
//    take-profit, which of the two the market reached first after the exit;
//  - estimate_excursions: how far the market moved against (MAE) and in
//    favour of (MFE) a trade while it was open, and how well entry and exit
//    sat within that range.
// Both are pure, never fail, and give their refusals as results of quality
// `unavailable` with one Italian note. Candle prices are 64-bit floating
// point; money figures are exact decimals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::engine {

enum class AfterExit { Target = 0, Stop = 1, Neither = 2, Ambiguous = 3 };

struct AfterExitRequest {
  std::span<const Candle> candles;  // of the trade's instrument, by time
  std::int64_t horizon_end = 0;     // candles opening at or after it are ignored
  const Trade* trade = nullptr;     // close_time, avg_entry, exit_qty, contract_size, direction are read
  std::optional<Decimal> stop;
  std::optional<Decimal> target;
  bool inverse = false;
};

struct AfterExitEstimate {
  std::optional<AfterExit> after;
  std::optional<std::int64_t> reached_at;
  std::optional<Decimal> planned_r;
  std::optional<Decimal> hypothetical_gross;
  std::optional<Decimal> stop;
  std::optional<Decimal> target;
  std::int64_t horizon_end = 0;
  std::uint32_t candles_used = 0;
  DataQuality quality = DataQuality::Unavailable;
  std::vector<std::string> notes_it;
};

[[nodiscard]] AfterExitEstimate stop_target_after_exit(const AfterExitRequest& request);

struct ExcursionEstimate {
  std::int64_t trade_id = 0;
  std::uint32_t candles_used = 0;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> mae_price;
  std::optional<double> mfe_price;
  std::optional<Decimal> mae;  // in the trade's P&L currency, 8 places
  std::optional<Decimal> mfe;
  std::optional<double> exit_efficiency;
  std::optional<double> entry_efficiency;
  std::optional<double> mfe_capture;
  DataQuality quality = DataQuality::Unavailable;
  std::vector<std::string> notes_it;
};

// `step` is the candle length in ms (below 1 counts as 1).
[[nodiscard]] ExcursionEstimate estimate_excursions(const Trade& trade, const Instrument& instrument,
                                                    std::span<const Candle> candles, std::int64_t step);

}  // namespace kavro::engine
