// The trade candle loader: price candles around one trade from the best
// source its account allows, in this order: the demo candles stored with the
// demo data, the broker's own feed (connectors with trendbars), the public
// candle sources through the local candle store, and otherwise a result that
// says why there are none.
//
// Everything here blocks (the store statements, the feed, the public fetch);
// callers run it on the blocking pool. No connection or lock is held across
// the feed or the fetch.
//
// A public window longer than kFetchLimit candles of the chosen timeframe is
// shortened to its newest kFetchLimit candles for the coverage check, the
// fetch, the coverage recorded and the read: a fetch returns at most that
// many, so recording the whole window would claim time never fetched. The
// answer keeps the newest kAnswerLimit anyway; from/to stay the full window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::size_t kAnswerLimit = 1'500;
inline constexpr std::uint32_t kFetchLimit = 3'000;

inline constexpr std::string_view kDemoAttribution =
    "MODALITÀ DEMO — candele sintetiche generate insieme alle operazioni demo.";
inline constexpr std::string_view kMarketDataOffReason = "Dati di mercato pubblici disattivati nelle impostazioni.";
inline constexpr std::string_view kNoSourceReason =
    "Nessuna fonte di prezzi storici verificata per questo strumento. Importa le candele dal tuo broker o usa il "
    "bridge MT4/MT5.";
inline constexpr std::string_view kEmptySourceReason = "La fonte non ha restituito candele per questo intervallo.";
inline constexpr std::string_view kPublicAttributionSuffix =
    " I prezzi di mercato possono differire da quelli eseguiti dal tuo conto (spread, commissioni, slippage).";

struct TradeCandles {
  std::vector<db::Candle> candles;
  core::Timeframe timeframe = core::Timeframe::H1;
  std::vector<core::Timeframe> available_timeframes;
  std::optional<std::string> source;
  std::string attribution;
  std::int64_t from = 0;
  std::int64_t to = 0;
  core::DataQuality quality = core::DataQuality::Unavailable;
  std::optional<std::string> unavailable_reason;
};

using CandleSourceList = std::vector<std::unique_ptr<connectors::CandleSource>>;

// What the loader reaches the outside through. The default uses the
// production candle sources (built once), the connector factory and the
// system clock; tests and kavro-dev give loopback sources, fake connectors
// and a fixed clock.
struct CandleEnv {
  std::shared_ptr<const CandleSourceList> sources;
  std::function<std::unique_ptr<connectors::Connector>(core::ProviderId, std::string_view)> connector;
  std::function<std::int64_t()> now_ms;
};

[[nodiscard]] CandleEnv candle_env_default();
// The environment the commands use: the default until one is set (kavro-dev
// sets its own loopback sources and clock).
[[nodiscard]] CandleEnv candle_env();
void set_candle_env(CandleEnv env);

// Floor toward minus infinity (times before 1970 included); b > 0.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
[[nodiscard]] constexpr std::int64_t floor_to(std::int64_t t, std::int64_t len) { return floor_div(t, len) * len; }

// [start, end) around a trade: pad = max(max(d, L) / 4, 40·L) on each side,
// the start floored to L, the end at most now + L.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> candle_window_for_trade(std::int64_t open,
                                                                           std::optional<std::int64_t> close,
                                                                           core::Timeframe timeframe,
                                                                           const std::function<std::int64_t()>& now);

// Merges consecutive candles of one bucket of `timeframe`; the input is not
// re-sorted, so out-of-order candles start new buckets.
[[nodiscard]] std::vector<db::Candle> resample_candles(std::span<const db::Candle> candles,
                                                       core::Timeframe timeframe);

// The first of the source's ascending list at least as long as `wanted`,
// else the longest; none for an empty list.
[[nodiscard]] std::optional<core::Timeframe> choose_source_timeframe(std::span<const core::Timeframe> offered,
                                                                     core::Timeframe wanted);

// The demo timeframe: a requested 1m–15m becomes 15m; none requested gives
// about 120 candles over the span, at least 15m.
[[nodiscard]] core::Timeframe demo_timeframe(std::optional<core::Timeframe> requested, std::int64_t span);

// A stored trade in the shape the candle estimates read (prices, sizes,
// times, direction and the P&L currency).
[[nodiscard]] engine::Trade estimate_trade(const db::Trade& row);

[[nodiscard]] std::expected<TradeCandles, AppError> load_trade_candles(
    AppContext& ctx, std::string_view key, std::optional<core::Timeframe> requested,
    std::optional<std::pair<std::int64_t, std::int64_t>> window, const CandleEnv& env);

}  // namespace kavro::app
