// The breakeven-stop review: for a closed trade taken out at its entry
// price, which of its initial levels (stop loss or take profit) the market
// reached first after the exit, and over a view the sum of those outcomes in
// units of R (the initial risk from the entry to the initial stop).
//
// Both operations block (database reads and the candle loader); trades of a
// review are estimated one after another and the first error ends it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/candles/candles.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/engine/reconstruct/excursions.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::size_t kBreakevenReviewMax = 200;
inline constexpr std::int64_t kHorizonMinMs = 86'400'000;
inline constexpr std::int64_t kHorizonMaxMs = 604'800'000;

struct BreakevenReviewItem {
  std::string key;
  std::string symbol;
  std::string account_name;
  core::Direction direction = core::Direction::Long;
  std::optional<std::int64_t> close_time;
  std::optional<core::Decimal> net_pnl;
  std::string currency;
  engine::AfterExitEstimate what_if;
};

struct BreakevenReview {
  std::uint32_t be_stop_trades = 0;
  std::uint32_t analysed = 0;
  std::uint32_t target_after = 0;
  std::uint32_t stop_after = 0;
  std::uint32_t neither = 0;
  std::uint32_t ambiguous = 0;
  std::uint32_t not_analysable = 0;
  core::Decimal missed_r;
  core::Decimal avoided_r;
  core::Decimal net_r;
  std::vector<BreakevenReviewItem> items;  // newest close first
  core::DataQuality quality = core::DataQuality::Unavailable;
  std::vector<std::string> notes_it;
};

// min(now, close + clamp(3·(close − open), 1 day, 7 days)).
[[nodiscard]] std::int64_t breakeven_horizon_end(std::int64_t open, std::int64_t close, std::int64_t now);

// One trade's estimate; any trade, open or closed, marked or not.
[[nodiscard]] std::expected<engine::AfterExitEstimate, AppError> breakeven_candles(AppContext& ctx,
                                                                                   std::string_view key,
                                                                                   const CandleEnv& env);

// The summary over estimated items (counts, R sums, quality and notes);
// `be_stop_trades` is how many the view held before the cut to 200.
[[nodiscard]] std::expected<BreakevenReview, AppError> summarise_breakeven(std::vector<BreakevenReviewItem> items,
                                                                           std::uint32_t be_stop_trades);

[[nodiscard]] std::expected<BreakevenReview, AppError> review_breakeven_stops(AppContext& ctx,
                                                                              const core::ViewContext& view,
                                                                              const CandleEnv& env);

}  // namespace kavro::app
