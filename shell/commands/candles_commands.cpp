// A trade's candle chart and its excursions measured on those candles. The
// candle loader blocks (store statements, the broker feed, public fetches),
// so the whole body runs as the frame's blocking job.
#include <string>
#include <tuple>
#include <utility>

#include "kavro/app/candles/candles.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/args/values.hpp"
#include "kavro/engine/reconstruct/excursions.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/candle_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;
using app::AppError;

void trade_candles(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_enum<core::Timeframe>)}, no_checks,
      [](AppContext& ctx, std::string key,
         std::optional<core::Timeframe> tf) -> std::expected<results::TradeCandles, AppError> {
        auto loaded = app::load_trade_candles(ctx, key, tf, std::nullopt, app::candle_env());
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return results::trade_candles_record(std::move(*loaded));
      },
      [](const results::TradeCandles& r) { return results::trade_candles_json(r); });
}

void trade_excursion(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_enum<core::Timeframe>)}, no_checks,
      [](AppContext& ctx, std::string key,
         std::optional<core::Timeframe> tf) -> std::expected<results::TradeExcursionResult, AppError> {
        auto loaded = app::load_trade_candles(ctx, key, tf, std::nullopt, app::candle_env());
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        auto read = app::read_trade_with_instrument(ctx, key);
        if (!read) return std::unexpected(AppError::from_db(read.error()));
        results::TradeExcursionResult r;
        r.excursion = engine::estimate_excursions(app::estimate_trade(read->trade), read->instrument,
                                                  loaded->candles, core::timeframe_length_ms(loaded->timeframe));
        if (loaded->unavailable_reason) r.excursion.notes_it.push_back(*loaded->unavailable_reason);
        r.currency = read->trade.pnl_currency;
        if (!loaded->candles.empty()) r.timeframe = loaded->timeframe;
        r.source = std::move(loaded->source);
        r.attribution = std::move(loaded->attribution);
        return r;
      },
      [](const results::TradeExcursionResult& r) { return results::trade_excursion_json(r); });
}

}  // namespace

KAVRO_SHELL_ASYNC(trade_candles, trade_candles);
KAVRO_SHELL_ASYNC(trade_excursion, trade_excursion);

}  // namespace kavro::shell::commands
