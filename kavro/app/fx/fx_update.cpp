/*
 * Downloads exchange rates, turns them into rows of the rate store, and has accounts that lacked a
 * rate rebuilt. Both updates reach the network through the functions in FxUpdateEnv: the ECB one
 * fetches a single file and writes it once, the crypto one goes asset by asset and window by
 * window, comparing each close with the stored one. In both, rates are written first, the "fx"
 * change is announced next and the rebuild runs last, because it works from the stored rates.
 */
#include "kavro/app/fx/fx_update.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::app {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// Kept below kCandleLimit, so the daily candles of one window fit in a single fetch.
constexpr std::int64_t kWindowDays = 900;
constexpr std::uint32_t kCandleLimit = 1000;
constexpr std::int64_t kNinetyDayFileMaxAge = 81;

// Floor division, so times before 1970 fall on their own UTC day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Integer division truncates towards zero, so an inexact result with mixed signs is one too
  // high: -1 ms gives q = 0 and is lowered to day -1, while exactly -86'400'000 stays at -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string day_text_of_ms(std::int64_t ms) { return core::format_day_key(core::civil_from_days(floor_div(ms, kDayMs))); }

// An empty return has two meanings, told apart by `error`: left unset, the store holds no ECB day
// yet; set, the read failed. Callers must check `error` before using the result.
std::optional<std::string> latest_ecb_day(AppContext& ctx, std::optional<AppError>& error) {
  auto latest = ctx.with_reader([](db::Connection& c) { return db::fx_latest_date(c, "ecb"); });
  if (!latest) {
    error = AppError::from_db(latest.error());
    return std::nullopt;
  }
  return *latest;
}

}  // namespace

FxUpdateEnv fx_update_env_default() {
  FxUpdateEnv env;
  env.ecb_client = [] { return net::net_client_new(net::ecb_rates_policy()); };
  env.candle_sources = [] { return connectors::candle_sources(); };
  env.now_ms = [] { return core::now_ms(); };
  return env;
}

void fx_update_env_ecb_at(FxUpdateEnv& env, std::string base_url) {
  // Keeps the ECB policy and swaps only the base URL, so the paths looked up in the policy stay
  // the same. The lambda owns its copy of the address and can outlive the caller's string.
  env.ecb_client = [base = std::move(base_url)]() -> std::expected<net::NetClient, net::NetError> {
    auto c = net::net_client_new(net::ecb_rates_policy());
    if (!c) return c;
    return net::client_with_base_url(std::move(*c), base);
  };
}

namespace {

// The candle builder is a plain function, so the one loopback address it
// points every venue at is kept here.
std::mutex g_candle_base_mutex;
// Guarded by g_candle_base_mutex. It is set when the env's candle_sources function runs, not when
// the env is prepared, and read again for each client built, so the latest call decides for all of
// them.
std::string g_candle_base;

std::expected<net::NetClient, connectors::ConnectorError> loopback_candle_client(connectors::CandleVenue venue) {
  const net::EndpointPolicy* policy = nullptr;
  switch (venue) {
    case connectors::CandleVenue::Binance: policy = &net::binance_policy(); break;
    case connectors::CandleVenue::Bybit: policy = &net::bybit_policy(); break;
    case connectors::CandleVenue::Okx: policy = &net::okx_policy(); break;
    default: return std::unexpected(connectors::ConnectorError::unsupported("sorgente non usata qui"));
  }
  // Copied under the lock and used after it, so the mutex is not held while the client is built.
  std::string base;
  {
    std::lock_guard lock(g_candle_base_mutex);
    base = g_candle_base;
  }
  auto c = net::net_client_new(*policy);
  if (!c) return std::unexpected(connectors::ConnectorError::network(c.error()));
  auto local = net::client_with_base_url(std::move(*c), base);
  if (!local) return std::unexpected(connectors::ConnectorError::network(local.error()));
  return std::move(*local);
}

}  // namespace

void fx_update_env_candles_at(FxUpdateEnv& env, std::string base_url) {
  env.candle_sources = [base = std::move(base_url)] {
    {
      std::lock_guard lock(g_candle_base_mutex);
      g_candle_base = base;
    }
    return connectors::candle_sources_with(&loopback_candle_client);
  };
}

// With no stored day, or one that can't be parsed, the full history is the fallback. An age of 80
// days picks the 90-day file, which still reaches back past the newest stored day and leaves no
// gap; an age of 81 picks the history.
std::string_view ecb_file_for(const std::optional<std::string>& latest_day, std::int64_t now_ms) {
  if (!latest_day) return kEcbHistoryPath;
  auto day = parse_day_text(*latest_day);
  if (!day) return kEcbHistoryPath;
  const std::int64_t today = floor_div(now_ms, kDayMs);
  return today - core::days_from_civil(*day) < kNinetyDayFileMaxAge ? kEcb90DaysPath : kEcbHistoryPath;
}

std::optional<core::Decimal> close_to_rate(double close) {
  if (!std::isfinite(close) || close <= 0) return std::nullopt;
  auto d = core::Decimal::from_double(close);
  if (!d) return std::nullopt;
  auto rate = d->round_dp(10).normalize();
  // Checked again after rounding, since a tiny positive close can vanish: 0.00000000004 becomes 0
  // at 10 places and would otherwise be stored as a zero rate.
  if (!rate.is_positive()) return std::nullopt;
  return rate;
}

std::expected<FxUpdateResult, AppError> update_ecb_rates(AppContext& ctx, const FxUpdateEnv& env) {
  std::optional<AppError> error;
  const auto latest = latest_ecb_day(ctx, error);
  // `error` is reused for the second read further down; returning here guarantees it is still
  // unset by then.
  if (error) return std::unexpected(*error);
  const std::string_view path = ecb_file_for(latest, env.now_ms());

  auto client = env.ecb_client();
  if (!client) return std::unexpected(AppError(code::kNetwork, client.error().display()));
  const auto& endpoints = client->policy->reads;
  // Only an endpoint listed in the client's policy can be requested, so the path constants must
  // match the policy's read paths exactly; a mismatch ends in an internal error before anything is
  // sent.
  const auto endpoint = std::find_if(endpoints.begin(), endpoints.end(),
                                     [&](const net::ReadEndpoint& e) { return e.path == path; });
  if (endpoint == endpoints.end()) return std::unexpected(AppError::internal("endpoint BCE mancante"));
  auto reply = net::send_with_retry(*client, net::net_request(*endpoint), nullptr);
  if (!reply) {
    return std::unexpected(AppError(code::kNetwork, "download tassi BCE: " + reply.error().display()));
  }
  // Checked before parsing, so the body of an error page is never taken for a rates file.
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(AppError(code::kNetwork, fmt::format("download tassi BCE: HTTP {}", reply->status)));
  }
  auto rates = parse_ecb_xml(reply->body);
  if (!rates) return std::unexpected(rates.error());
  auto written = write_fx_rates_txn(ctx, *rates);
  if (!written) return std::unexpected(AppError::from_db(written.error()));
  // Read back from the store after the write, so latest_date tells what is stored and not merely
  // what the file held.
  const auto after = latest_ecb_day(ctx, error);
  if (error) return std::unexpected(*error);
  notify_data_changed(ctx, "fx");
  // Trades built before these rates were stored may have left costs out for
  // want of a rate: the accounts the stored rates now convert are rebuilt
  // here, so the command, the scheduler and every other caller do it alike.
  // Rates stored earlier count too: a day already known may now complete a
  // chain, and a folder may hold rates its trades were never rebuilt with.
  auto rebuilt = rebuild_accounts_lacking_rates(ctx);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  FxUpdateResult out;
  out.source = "ecb";
  out.rates_written = rates->size();
  out.latest_date = after;
  out.attribution = std::string(kEcbAttribution);
  out.rebuilt_accounts = std::move(*rebuilt);
  return out;
}

std::expected<FxUpdateResult, AppError> update_crypto_closes(AppContext& ctx, const FxUpdateEnv& env) {
  FxUpdateResult out;
  out.source = "crypto";
  // With market data off the call still succeeds, with zero rates and the notice as attribution;
  // it makes no download and no rebuild.
  if (!app_settings_snapshot(ctx).market_data_enabled) {
    out.attribution = std::string(kMarketDataOff);
    return out;
  }
  auto assets = assets_needing_closes(ctx);
  if (!assets) return std::unexpected(assets.error());
  const auto sources = env.candle_sources();
  std::vector<std::string> used;
  for (const auto& span : *assets) {
    const core::Instrument instrument =
        core::Instrument::make(span.asset + "USDT", core::MarketType::Spot, core::AssetClass::Crypto);
    const connectors::CandleSource* source = nullptr;
    // The outer loop sets the preference: a Binance source wins over a Bybit one even when the
    // Bybit source comes first in `sources`. A source must support both the pair and daily
    // candles.
    for (core::ProviderId provider : {core::ProviderId::Binance, core::ProviderId::Bybit, core::ProviderId::Okx}) {
      for (const auto& s : sources) {
        const auto frames = s->timeframes();
        if (s->supports(provider, instrument) &&
            std::find(frames.begin(), frames.end(), core::Timeframe::D1) != frames.end()) {
          source = s.get();
          break;
        }
      }
      if (source != nullptr) break;
    }
    // An asset without a usable source is passed over and does not fail the update.
    if (source == nullptr) continue;

    auto stored = with_reader_crypto_closes(ctx, span.asset);
    if (!stored) return std::unexpected(AppError::from_db(stored.error()));
    // Midnight UTC of the day before the first need: a first_time during 10 March starts at 9
    // March 00:00.
    std::int64_t start = (floor_div(span.first_time, kDayMs) - 1) * kDayMs;
    if (!stored->empty()) {
      if (auto last = parse_day_text(stored->rbegin()->first)) {
        // Resumes two days before the newest stored day, so recent closes are fetched again and
        // corrected if they changed. With 10 May stored, start is 8 May, or the start computed
        // above when that is later.
        start = std::max(start, core::days_from_civil(*last) * kDayMs - 2 * kDayMs);
      }
    }
    // Midnight two days after the last need's day, so that day and the following one lie before
    // it: 12 March gives 14 March 00:00.
    const std::int64_t end = (floor_div(span.last_time, kDayMs) + 2) * kDayMs;
    const std::string rate_source = std::string(source->id()) + "-1d-close";
    std::uint64_t written = 0;
    while (start < end) {
      // Cuts the span into windows of up to 900 days: 2000 days become 900, 900 and 200. As start
      // is below end, each window moves forward and the loop ends.
      const std::int64_t window_end = std::min(start + kWindowDays * kDayMs, end);
      auto candles = source->fetch(instrument, core::Timeframe::D1, start, window_end, kCandleLimit);
      if (!candles) {
        spdlog::warn("daily closes unavailable: {} asset={}", candles.error().display(), span.asset);
        // Gives up on this asset only; windows already written stay, and the next asset is still
        // tried.
        break;
      }
      std::vector<db::FxRate> rows;
      for (const auto& candle : *candles) {
        auto rate = close_to_rate(candle.close);
        if (!rate) continue;
        std::string day = day_text_of_ms(candle.time);
        auto known = stored->find(day);
        // Unchanged closes are left out, so the overlap with stored days adds nothing to
        // rates_written and alone causes no notification.
        if (known != stored->end() && known->second == *rate) continue;
        rows.push_back({std::move(day), span.asset, "USDT", *rate, rate_source});
      }
      if (!rows.empty()) {
        auto w = ctx.with_writer([&](db::Connection& c) { return db::fx_rates_upsert(c, rows); });
        if (!w) return std::unexpected(AppError::from_db(w.error()));
        written += rows.size();
      }
      start = window_end;
    }
    if (written > 0) {
      out.rates_written += written;
      out.assets_updated.push_back(span.asset);
    }
    // Recorded once the source was chosen, even if it wrote nothing, so the attribution can name a
    // source when rates_written is 0.
    used.emplace_back(source->id());
  }
  // std::unique removes only adjacent repeats, hence the sort: b, a, b becomes a, b.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::string names;
  for (const auto& id : used) {
    if (!names.empty()) names += ", ";
    names += id;
  }
  if (names.empty()) names = "nessuna fonte";
  if (out.rates_written > 0) notify_data_changed(ctx, "fx");
  // Left-out costs the closes now convert, through any chain of stored rates.
  auto rebuilt = rebuild_accounts_lacking_rates(ctx);
  // The rebuild runs even when no close was written, and its failure replaces the whole result
  // although the closes stay stored.
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  out.rebuilt_accounts = std::move(*rebuilt);
  out.attribution = fmt::format("Chiusure giornaliere da {} (prezzi di mercato, conversioni stimate).", names);
  return out;
}

}  // namespace kavro::app
