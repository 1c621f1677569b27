/*
 * Moves loaded candles and a finished breakeven review into the result records, and turns result
 * records into JSON text. The two record functions take over the contents of the object they are
 * given, while the four JSON functions only read theirs, so a caller builds the record first and
 * writes it afterwards.
 */
#include "shell/results/candle_results.hpp"

#include <utility>

namespace kavro::results {

TradeCandles trade_candles_record(app::TradeCandles&& loaded) {
  // Members are paired by hand: one added to the result record but not assigned here is written
  // with its default.
  TradeCandles r;
  r.candles = std::move(loaded.candles);
  r.timeframe = loaded.timeframe;
  r.available_timeframes = std::move(loaded.available_timeframes);
  r.source = std::move(loaded.source);
  r.attribution = std::move(loaded.attribution);
  r.from = loaded.from;
  r.to = loaded.to;
  r.quality = loaded.quality;
  r.unavailable_reason = std::move(loaded.unavailable_reason);
  return r;
}

BreakevenReview breakeven_review_record(app::BreakevenReview&& review) {
  BreakevenReview r;
  r.be_stop_trades = review.be_stop_trades;
  r.analysed = review.analysed;
  r.target_after = review.target_after;
  r.stop_after = review.stop_after;
  r.neither = review.neither;
  r.ambiguous = review.ambiguous;
  r.not_analysable = review.not_analysable;
  r.missed_r = review.missed_r;
  r.avoided_r = review.avoided_r;
  r.net_r = review.net_r;
  r.items.reserve(review.items.size());
  // The reference is non-const so that the members can be moved out; const auto& would copy them
  // silently.
  for (auto& item : review.items) {
    // The order must be that of TradeRef's members, since two swapped ones of the same type would
    // still compile.
    r.items.push_back(TradeRef{std::move(item.key), std::move(item.symbol), std::move(item.account_name),
                               item.direction, item.close_time, std::move(item.net_pnl), std::move(item.currency),
                               std::move(item.what_if)});
  }
  r.quality = review.quality;
  r.notes_it = std::move(review.notes_it);
  return r;
}

std::string trade_candles_json(const TradeCandles& candles) { return to_json(candles); }
std::string trade_excursion_json(const TradeExcursionResult& excursion) { return to_json(excursion); }
std::string breakeven_review_json(const BreakevenReview& review) { return to_json(review); }
std::string breakeven_what_if_json(const engine::AfterExitEstimate& estimate) { return to_json(estimate); }

}  // namespace kavro::results
