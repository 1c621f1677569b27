/*
 * Finds the candles to draw around one trade. load_trade_candles reads the trade with its
 * instrument and account, then takes one of three paths: stored demo candles, the broker's own
 * feed, or a public source cached in the database. A broker feed that yields nothing falls through
 * quietly, while database and public fetch failures are returned as errors. Each path settles the
 * timeframe before the window, because the window is aligned to the candle length. Clock,
 * connectors and sources come from a CandleEnv that can be replaced for the whole process.
 */
#include "kavro/app/candles/candles.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/capital/view_dataset.hpp"
#include "kavro/connectors/connector/factory.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/candles.hpp"

namespace kavro::app {

namespace {

using core::Timeframe;

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Guards env_slot, which must be touched only while this is held. Both are function-local statics,
// so they are built on first use.
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
std::optional<CandleEnv>& env_slot() {
  static std::optional<CandleEnv> env;
  return env;
}

std::int64_t len_of(Timeframe tf) { return core::timeframe_length_ms(tf); }

// Copies field by field, so a field added to both types reaches the connectors and sources only if
// it is added here too.
core::Instrument core_instrument(const db::StoredInstrument& s) {
  core::Instrument i;
  i.symbol = s.symbol;
  i.market = s.market;
  i.asset_class = s.asset_class;
  i.base = s.base;
  i.quote = s.quote;
  i.settle = s.settle;
  i.contract_size = s.contract_size;
  i.inverse = s.inverse;
  i.tick_size = s.tick_size;
  i.price_decimals = s.price_decimals;
  i.qty_step = s.qty_step;
  i.expiry = s.expiry;
  i.display = s.display;
  return i;
}

// Assumes the oldest candle comes first: the surplus is cut from the front.
void keep_newest(std::vector<db::Candle>& candles) {
  if (candles.size() > kAnswerLimit) {
    candles.erase(candles.begin(), candles.end() - static_cast<std::ptrdiff_t>(kAnswerLimit));
  }
}

// [from floored to L, to) for an explicit window, else the trade's window.
std::pair<std::int64_t, std::int64_t> window_for(const db::Trade& trade, Timeframe tf,
                                                 const std::optional<std::pair<std::int64_t, std::int64_t>>& window,
                                                 const std::function<std::int64_t()>& now) {
  // Only the start is aligned: with H1, 10:25 to 13:10 becomes 10:00 to 13:10.
  if (window) return {floor_to(window->first, len_of(tf)), window->second};
  return candle_window_for_trade(trade.open_time, trade.close_time, tf, now);
}

// An answer without candles, not an error. For a trade still open, from and to are both the open
// time.
TradeCandles unavailable(const db::Trade& trade, std::string_view reason) {
  TradeCandles r;
  r.timeframe = Timeframe::H1;
  r.from = trade.open_time;
  r.to = trade.close_time.value_or(trade.open_time);
  r.quality = core::DataQuality::Unavailable;
  r.unavailable_reason = std::string(reason);
  return r;
}

std::vector<Timeframe> every_timeframe() {
  const auto all = core::all_values<Timeframe>();
  return {all.begin(), all.end()};
}

std::expected<TradeCandles, AppError> demo_candles(AppContext& ctx, const TradeInstrumentAccount& tia,
                                                   std::optional<Timeframe> requested, std::int64_t span,
                                                   const std::optional<std::pair<std::int64_t, std::int64_t>>& window,
                                                   const CandleEnv& env) {
  const Timeframe tf = demo_timeframe(requested, span);
  const auto [start, end] = window_for(tia.trade, tf, window, env.now_ms);
  // The account id in the symbol keeps the candles of one demo account apart from those of
  // another.
  const std::string symbol = tia.account.id.to_string() + ":" + tia.instrument.symbol;
  // M15 is what gets read whatever the timeframe asked for; longer candles are built from it
  // below.
  auto stored = cmd_read_demo_candles(ctx, symbol, Timeframe::M15, start, end);
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  TradeCandles r;
  r.candles = tf == Timeframe::M15 ? std::move(*stored) : resample_candles(*stored, tf);
  keep_newest(r.candles);
  r.timeframe = tf;
  r.available_timeframes = {Timeframe::M15, Timeframe::M30, Timeframe::H1, Timeframe::H4, Timeframe::D1};
  r.source = "demo";
  r.attribution = std::string(kDemoAttribution);
  r.from = start;
  r.to = end;
  r.quality = core::DataQuality::Estimated;
  return r;
}

// The broker's own candles, or none when the account has no feed, the feed
// fails or it returns nothing (the public path runs then).
std::optional<TradeCandles> broker_candles(AppContext& ctx, const TradeInstrumentAccount& tia,
                                           std::optional<Timeframe> requested, std::int64_t span,
                                           const std::optional<std::pair<std::int64_t, std::int64_t>>& window,
                                           const CandleEnv& env) {
  const auto& settings = tia.account.settings;
  if (!settings.is_object()) return std::nullopt;
  const auto* id = settings.find("connectorId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string connector_id = *id->as_string();
  // An empty std::function would throw when called, so a missing lookup is treated as having no
  // connector.
  auto connector = env.connector ? env.connector(tia.account.provider, connector_id) : nullptr;
  if (!connector) return std::nullopt;
  // The lower bound of 1 keeps the span positive when a trade opens and closes in the same
  // millisecond or the window is reversed.
  const Timeframe tf = requested.value_or(core::timeframe_for_span(std::max<std::int64_t>(span, 1), 150));
  const auto [start, end] = window_for(tia.trade, tf, window, env.now_ms);
  connectors::SyncRequest request;
  request.account = tia.account;
  // Credentials that are missing or cannot be loaded do not stop the attempt; the request goes out
  // without them.
  if (auto creds = load_sync_credentials(ctx, tia.account.id); creds && *creds) request.credentials = std::move(**creds);
  auto bars = connector->trendbars(request, core_instrument(tia.instrument), tf, start, end);
  // An error, a connector without a feed and an empty list all end the same way, and the caller
  // goes on to the public sources.
  if (!bars || !*bars || (*bars)->empty()) return std::nullopt;
  TradeCandles r;
  r.candles = std::move(**bars);
  keep_newest(r.candles);
  r.timeframe = tf;
  r.available_timeframes = every_timeframe();
  r.source = connector_id;
  r.attribution = "Feed prezzi del broker (" + std::string(connector->descriptor().display_name) +
                  ") — stesso server delle esecuzioni.";
  r.from = start;
  r.to = end;
  r.quality = core::DataQuality::Complete;
  return r;
}

std::expected<TradeCandles, AppError> public_candles(AppContext& ctx, const TradeInstrumentAccount& tia,
                                                     const connectors::CandleSource& source,
                                                     std::optional<Timeframe> requested, std::int64_t span,
                                                     const std::optional<std::pair<std::int64_t, std::int64_t>>& window,
                                                     const CandleEnv& env) {
  const Timeframe wanted = requested.value_or(core::timeframe_for_span(std::max<std::int64_t>(span, 1), 150));
  const auto offered = source.timeframes();
  const auto chosen = choose_source_timeframe(offered, wanted);
  // Reached only when the source offers no timeframe at all.
  if (!chosen) return std::unexpected(AppError::internal("fonte senza timeframe"));
  const Timeframe tf = *chosen;
  const std::int64_t len = len_of(tf);
  const auto [start, end] = window_for(tia.trade, tf, window, env.now_ms);
  // Only the newest kFetchLimit candles of a longer window are fetched, so
  // only they are checked, recorded as covered and read.
  std::int64_t fetch_start = start;
  if (end - start > static_cast<std::int64_t>(kFetchLimit) * len) {
    // Rounds up to a multiple of len by negating around floor_div: with len 60 and a limit start
    // of 130, floor_div(-130, 60) is -3, giving 180. Rounding down could ask for one candle more
    // than kFetchLimit. The answer's from still reports the full window.
    fetch_start = -floor_div(-(end - static_cast<std::int64_t>(kFetchLimit) * len), len) * len;
  }
  const std::string source_id(source.id());
  const std::string& symbol = tia.instrument.symbol;
  auto covered = cmd_read_candle_coverage(ctx, source_id, symbol, tf, fetch_start, end);
  if (!covered) return std::unexpected(AppError::from_db(covered.error()));
  // A range already recorded as covered is served from the database without asking the source.
  if (!*covered) {
    auto fetched = source.fetch(core_instrument(tia.instrument), tf, fetch_start, end, kFetchLimit);
    if (!fetched) return std::unexpected(sync_remediation(fetched.error()));
    // Coverage stops one candle length before now, so a candle still forming is fetched again
    // later: with H1 at 14:20 and end 15:00, it stops at 13:20. The max keeps the range from
    // ending before it starts.
    const std::int64_t covered_to = std::max(fetch_start, std::min(end, env.now_ms() - len));
    auto stored = pool_write(ctx, [&](db::Connection& c) {
      return db::candles_store(c, source_id, symbol, tf, *fetched, fetch_start, covered_to);
    });
    if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  }
  // Reads back from the database even after a fetch, so cached and fresh answers take the same
  // route.
  auto read = cmd_read_candles(ctx, source_id, symbol, tf, fetch_start, end);
  if (!read) return std::unexpected(AppError::from_db(read.error()));
  TradeCandles r;
  r.timeframe = tf;
  r.available_timeframes.assign(offered.begin(), offered.end());
  r.source = source_id;
  r.attribution = std::string(source.attribution()) + std::string(kPublicAttributionSuffix);
  r.from = start;
  r.to = end;
  // No candles is still a successful answer; timeframe, source and window are filled in so that
  // the reason has its context.
  if (read->empty()) {
    r.quality = core::DataQuality::Unavailable;
    r.unavailable_reason = std::string(kEmptySourceReason);
  } else {
    r.candles = std::move(*read);
    keep_newest(r.candles);
    r.quality = core::DataQuality::Complete;
  }
  return r;
}

}  // namespace

engine::Trade estimate_trade(const db::Trade& row) { return capital::engine_trade_from_row(row); }

CandleEnv candle_env_default() {
  CandleEnv env;
  // The source list is built once and shared by every default environment; a static local is
  // initialised safely across threads.
  static const std::shared_ptr<const CandleSourceList> sources =
      std::make_shared<const CandleSourceList>(connectors::candle_sources());
  env.sources = sources;
  env.connector = [](core::ProviderId provider, std::string_view id) { return connectors::connector_by_id(provider, id); };
  env.now_ms = system_now_ms;
  return env;
}

CandleEnv candle_env() {
  {
    // Returns a copy made under the lock, so a later replacement does not affect a caller already
    // at work. The lock is released before the default is built.
    std::lock_guard lock(env_mutex());
    if (env_slot()) return *env_slot();
  }
  return candle_env_default();
}

void set_candle_env(CandleEnv env) {
  std::lock_guard lock(env_mutex());
  env_slot() = std::move(env);
}

std::pair<std::int64_t, std::int64_t> candle_window_for_trade(std::int64_t open, std::optional<std::int64_t> close,
                                                              Timeframe timeframe,
                                                              const std::function<std::int64_t()>& now) {
  const std::int64_t len = len_of(timeframe);
  const std::int64_t ref_end = close ? *close : now();
  const std::int64_t d = ref_end - open;
  // Padding is the larger of a quarter of the trade's length and 40 candles: on H1 a 400-hour
  // trade gets 100 hours each side, an 8-hour trade 40.
  const std::int64_t pad = std::max(floor_div(std::max(d, len), 4), 40 * len);
  const std::int64_t start = floor_to(open - pad, len);
  // The end goes at most one candle past now. For an open trade ref_end is now, so this limit
  // decides.
  const std::int64_t end = std::min(now() + len, ref_end + pad);
  return {start, end};
}

// Needs input sorted by time, since only the last bucket is compared; unsorted candles would open
// the same bucket twice. Four M15 candles from 10:00 to 10:45 become one H1 candle at 10:00 with
// the first one's open and the last one's close.
std::vector<db::Candle> resample_candles(std::span<const db::Candle> candles, Timeframe timeframe) {
  const std::int64_t len = len_of(timeframe);
  std::vector<db::Candle> out;
  // A NaN yields to the other value, so one bad price does not spoil the whole bucket.
  auto larger = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  auto smaller = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  for (const db::Candle& c : candles) {
    const std::int64_t bucket = floor_to(c.time, len);
    if (!out.empty() && out.back().time == bucket) {
      db::Candle& last = out.back();
      last.high = larger(last.high, c.high);
      last.low = smaller(last.low, c.low);
      last.close = c.close;
      // One candle without volume leaves the bucket without volume, since a partial sum would look
      // complete.
      last.volume = (last.volume && c.volume) ? std::optional<double>(*last.volume + *c.volume) : std::nullopt;
      continue;
    }
    db::Candle n = c;
    n.time = bucket;
    out.push_back(n);
  }
  return out;
}

// Expects offered to run from shortest to longest. With M15 and H1 offered, M30 gives H1, and H4
// gives H1 as the longest there is.
std::optional<Timeframe> choose_source_timeframe(std::span<const Timeframe> offered, Timeframe wanted) {
  if (offered.empty()) return std::nullopt;
  for (Timeframe tf : offered) {
    if (len_of(tf) >= len_of(wanted)) return tf;
  }
  return offered.back();
}

Timeframe demo_timeframe(std::optional<Timeframe> requested, std::int64_t span) {
  const Timeframe tf = requested.value_or(core::timeframe_for_span(span, 120));
  // Demo candles are read as M15, and resampling can only lengthen them, so a finer request is
  // raised to M15.
  return len_of(tf) < len_of(Timeframe::M15) ? Timeframe::M15 : tf;
}

std::expected<TradeCandles, AppError> load_trade_candles(AppContext& ctx, std::string_view key,
                                                         std::optional<Timeframe> requested,
                                                         std::optional<std::pair<std::int64_t, std::int64_t>> window,
                                                         const CandleEnv& env) {
  auto read = with_reader_closure_a(ctx, key);
  if (!read) return std::unexpected(AppError::from_db(read.error()));
  const TradeInstrumentAccount& tia = *read;
  // The span steers the automatic timeframe; a trade still open is measured up to now.
  const std::int64_t span =
      window ? window->second - window->first : tia.trade.close_time.value_or(env.now_ms()) - tia.trade.open_time;

  if (tia.account.provider == core::ProviderId::Demo) return demo_candles(ctx, tia, requested, span, window, env);
  if (auto feed = broker_candles(ctx, tia, requested, span, window, env)) return std::move(*feed);
  // Tested after the demo and broker paths, so switching market data off blocks only the public
  // sources.
  if (!app_settings_snapshot(ctx).market_data_enabled) return unavailable(tia.trade, kMarketDataOffReason);

  const core::Instrument instrument = core_instrument(tia.instrument);
  if (env.sources) {
    for (const auto& source : *env.sources) {
      if (source && source->supports(tia.account.provider, instrument)) {
        // The first source that supports the instrument decides the answer; if it fails, its error
        // is returned and later ones are not tried.
        return public_candles(ctx, tia, *source, requested, span, window, env);
      }
    }
  }
  return unavailable(tia.trade, kNoSourceReason);
}

}  // namespace kavro::app
