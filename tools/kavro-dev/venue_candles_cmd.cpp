// kavro-dev candles: one public candle source pointed at a local server,
// for checking a venue's candle reader and paging end to end.
//
//   kavro-dev candles --source ID --base-url URL --symbol S --market M [--inverse]
//       [--settle A] [--quote A] --timeframe TF --from MS --to MS --limit N
//
// ID is a source's id (binance, bybit, okx, kraken, kraken-futures, coinbase,
// bitget, kucoin: whatever the sources call themselves); prints one JSON
// line per candle, then nothing else.
#include <cstdio>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using connectors::CandleVenue;

// A value outside the listed cases falls through to the Binance policy below the switch, so a
// venue added to the enum needs its own case here as well as an entry in kVenues.
const net::EndpointPolicy& venue_policy(CandleVenue v) {
  switch (v) {
    case CandleVenue::Binance: return net::binance_policy();
    case CandleVenue::Bybit: return net::bybit_policy();
    case CandleVenue::Okx: return net::okx_policy();
    case CandleVenue::KrakenSpot: return net::kraken_spot_policy();
    case CandleVenue::KrakenFutures: return net::kraken_futures_policy();
    case CandleVenue::Coinbase: return net::coinbase_policy();
    case CandleVenue::Bitget: return net::bitget_policy();
    case CandleVenue::Kucoin: return net::kucoin_policy();
  }
  return net::binance_policy();
}

// The order in which venue_candles tries the venues. A venue left out of this list can't be
// selected, even if venue_policy knows it.
constexpr CandleVenue kVenues[] = {CandleVenue::Binance,    CandleVenue::Bybit,         CandleVenue::Okx,
                                   CandleVenue::KrakenSpot, CandleVenue::KrakenFutures, CandleVenue::Coinbase,
                                   CandleVenue::Bitget,     CandleVenue::Kucoin};

// Reads the flags, checks them all before building any client, then builds the sources one by one
// until an id equals --source, and fetches from that one.
int venue_candles(Args args) {
  constexpr std::string_view kUsage =
      "usage: candles --source ID --base-url URL --symbol S --market M [--inverse] [--settle A] [--quote A] "
      "--timeframe TF --from MS --to MS --limit N";
  // Empty means the flag was not given. settle and quote may stay empty and go into the instrument
  // that way; the others are required below.
  std::optional<std::string> source, base_url, symbol, market, timeframe, settle, quote;
  std::optional<std::int64_t> from, to, limit;
  bool inverse = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has = i + 1 < args.size();
    // Takes the next argument as the value and moves i onto it, so the loop's own ++i lands on the
    // next flag. It may run only when has is true. A repeated flag overwrites the earlier value.
    auto text = [&](std::optional<std::string>& into) {
      into = std::string(args[++i]);
      return true;
    };
    // Same stepping as text, but a value that doesn't parse leaves the optional empty and ends in
    // the usage message.
    auto number = [&](std::optional<std::int64_t>& into) {
      into = connectors::parse_i64_text(args[++i]);
      return into.has_value();
    };
    bool ok = true;
    // Tested before has because this flag takes no value and may stand last. Any other last
    // argument fails, known or not.
    if (a == "--inverse") {
      inverse = true;
    } else if (!has) {
      ok = false;
    } else if (a == "--source") {
      ok = text(source);
    } else if (a == "--base-url") {
      ok = text(base_url);
    } else if (a == "--symbol") {
      ok = text(symbol);
    } else if (a == "--market") {
      ok = text(market);
    } else if (a == "--timeframe") {
      ok = text(timeframe);
    } else if (a == "--settle") {
      ok = text(settle);
    } else if (a == "--quote") {
      ok = text(quote);
    } else if (a == "--from") {
      ok = number(from);
    } else if (a == "--to") {
      ok = number(to);
    } else if (a == "--limit") {
      ok = number(limit);
    } else {
      ok = false;
    }
    if (!ok) return dev_fail(kUsage);
  }
  // The range check makes the later cast to 32 bits lossless: 4294967295 passes, 4294967296 gets
  // the usage message. Zero is accepted and passed on.
  if (!source || !base_url || !symbol || !market || !timeframe || !from || !to || !limit || *limit < 0 ||
      *limit > UINT32_MAX) {
    return dev_fail(kUsage);
  }
  auto m = core::from_str<core::MarketType>(*market);
  if (!m) return dev_fail("unknown market: " + *market);
  auto tf = core::find_code<core::Timeframe>(*timeframe);
  if (!tf) return dev_fail("unknown timeframe: " + *timeframe);
  core::Instrument instrument = core::Instrument::make(*symbol, *m, core::AssetClass::Crypto);
  instrument.inverse = inverse;
  instrument.settle = settle;
  instrument.quote = quote;
  // An id can be read only from a built source, so each pass builds a client and a source just to
  // compare. If the third venue matches, the first two were built and dropped. A client that can't
  // be built ends the command, even for a venue that was not asked for.
  for (CandleVenue v : kVenues) {
    auto client = connectors::build_provider_client(venue_policy(v), *base_url, {});
    if (!client) return dev_fail(client.error().display());
    auto s = connectors::make_candle_source(v, std::move(*client));
    if (s == nullptr || s->id() != *source) continue;
    auto candles = s->fetch(instrument, *tf, *from, *to, static_cast<std::uint32_t>(*limit));
    if (!candles) return dev_fail(candles.error().display());
    for (const auto& c : *candles) {
      core::json::Value line = core::json::Value::object();
      auto* o = line.as_object();
      o->insert("time", core::json::Value::integer(c.time));
      o->insert("open", core::json::Value::floating(c.open));
      o->insert("high", core::json::Value::floating(c.high));
      o->insert("low", core::json::Value::floating(c.low));
      o->insert("close", core::json::Value::floating(c.close));
      // The key is printed even without a volume, so a missing volume (null) stays distinct from a
      // volume of zero.
      o->insert("volume", c.volume ? core::json::Value::floating(*c.volume) : core::json::Value::null());
      std::printf("%s\n", core::json::to_text(line).c_str());
    }
    return 0;
  }
  return dev_fail("unknown candle source: " + *source);
}

}  // namespace

// The usage text here repeats kUsage, so a changed flag has to be edited in both places.
KAVRO_DEV_COMMAND("candles", "",
                  "candles --source ID --base-url URL --symbol S --market M [--inverse] [--settle A] [--quote A] "
                  "--timeframe TF --from MS --to MS --limit N",
                  venue_candles);

}  // namespace kavro::dev
