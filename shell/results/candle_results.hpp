// The JSON of a trade's candles and excursion and of the breakeven review:
// the loader's and the review's own records moved into the result records
// (whose field tables are in tables.hpp) and written.
#pragma once

#include <string>

#include "kavro/app/breakeven/breakeven.hpp"
#include "kavro/app/candles/candles.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

[[nodiscard]] TradeCandles trade_candles_record(app::TradeCandles&& loaded);
[[nodiscard]] BreakevenReview breakeven_review_record(app::BreakevenReview&& review);

[[nodiscard]] std::string trade_candles_json(const TradeCandles& candles);
[[nodiscard]] std::string trade_excursion_json(const TradeExcursionResult& excursion);
[[nodiscard]] std::string breakeven_review_json(const BreakevenReview& review);
[[nodiscard]] std::string breakeven_what_if_json(const engine::AfterExitEstimate& estimate);

}  // namespace kavro::results
