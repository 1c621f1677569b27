/*
 * Keeps one table of eight candle venues and turns a row into an object that says what it covers
 * and fetches candles through the matching exchange function. make_candle_source pairs a venue
 * with a client, and the list builders do this for the eight venues in turn. The object reads its
 * id, markets, timeframes and credit line from the shared table, while fetch picks the exchange
 * with a switch. A venue's enum value is its row number, so enum, table and switch must change
 * together. A client that fails to build leaves three venues listed without one and removes the
 * other five.
 */
#include "kavro/connectors/connector/candle_source.hpp"

#include <algorithm>
#include <array>

#include "kavro/connectors/candles/fetchers.hpp"
#include "kavro/connectors/providers/bitget/candles.hpp"
#include "kavro/connectors/providers/kraken/futures/connector.hpp"
#include "kavro/connectors/providers/kraken/spot/connector.hpp"
#include "kavro/connectors/providers/kucoin/connector.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors {

namespace {

using core::MarketType;
using core::ProviderId;
using core::Timeframe;
using TF = Timeframe;
using MT = MarketType;

// These lists run from shortest to longest, the order timeframes() promises. They have static
// storage, so spans over them stay valid after a source is destroyed.
constexpr std::array<TF, 12> kAll{TF::M1, TF::M3, TF::M5, TF::M15, TF::M30, TF::H1,
                                  TF::H2, TF::H4, TF::H6, TF::H12, TF::D1,  TF::W1};
constexpr std::array<TF, 8> kKrakenSpot{TF::M1, TF::M5, TF::M15, TF::M30, TF::H1, TF::H4, TF::D1, TF::W1};
constexpr std::array<TF, 9> kKrakenFutures{TF::M1, TF::M5, TF::M15, TF::M30, TF::H1, TF::H4, TF::H12, TF::D1, TF::W1};
constexpr std::array<TF, 9> kCoinbase{TF::M1, TF::M5, TF::M15, TF::M30, TF::H1, TF::H2, TF::H4, TF::H6, TF::D1};
// kAll without H2, hence 11 entries.
constexpr std::array<TF, 11> kBitget{TF::M1, TF::M3, TF::M5, TF::M15, TF::M30, TF::H1,
                                     TF::H4, TF::H6, TF::H12, TF::D1,  TF::W1};
// kAll without M3 and H6, hence 10 entries.
constexpr std::array<TF, 10> kKucoin{TF::M1, TF::M5, TF::M15, TF::M30, TF::H1, TF::H2, TF::H4, TF::H12, TF::D1, TF::W1};

constexpr std::array<MT, 4> kCryptoMarkets{MT::Spot, MT::Margin, MT::Perpetual, MT::Futures};
constexpr std::array<MT, 2> kSpotMarkets{MT::Spot, MT::Margin};
// Shares no market with kSpotMarkets, so a Kraken instrument matches at most one of the two Kraken
// sources.
constexpr std::array<MT, 2> kDerivativeMarkets{MT::Perpetual, MT::Futures};
constexpr std::array<MT, 3> kCoinbaseMarkets{MT::Spot, MT::Perpetual, MT::Futures};

struct SourceInfo {
  std::string_view id;
  ProviderId provider;
  std::span<const MT> markets;
  std::span<const TF> timeframes;
  std::string_view attribution;
  // A function pointer, so the policy is fetched only when default_builder calls it; a source
  // given a ready client never needs it.
  const net::EndpointPolicy& (*policy)();
};

const SourceInfo& info(CandleVenue v) {
  // Rows follow the order of CandleVenue: KrakenSpot is the fourth enumerator, value 3, and reads
  // row 3. Swapping two rows compiles but gives both venues the wrong id, provider and markets.
  static const std::array<SourceInfo, 8> infos{{
      {"binance", ProviderId::Binance, kCryptoMarkets, kAll,
       "Binance: candele ufficiali (prezzo dell'ultimo scambio), API pubblica", &net::binance_policy},
      {"bybit", ProviderId::Bybit, kCryptoMarkets, kAll,
       "Bybit: candele ufficiali (prezzo dell'ultimo scambio; l'ultima candela può essere ancora aperta), API "
       "pubblica",
       &net::bybit_policy},
      {"okx", ProviderId::Okx, kCryptoMarkets, kAll,
       "OKX: candele ufficiali (ultimo prezzo; giornaliere e settimanali allineate a UTC), API pubblica",
       &net::okx_policy},
      {"kraken-spot", ProviderId::Kraken, kSpotMarkets, kKrakenSpot,
       "Kraken Spot, OHLC ultimo prezzo (solo le ultime 720 candele per intervallo)", &net::kraken_spot_policy},
      {"kraken-futures", ProviderId::Kraken, kDerivativeMarkets, kKrakenFutures,
       "Kraken Futures, candele dell'ultimo prezzo scambiato (Charts API)", &net::kraken_futures_policy},
      {"coinbase-advanced", ProviderId::Coinbase, kCoinbaseMarkets, kCoinbase,
       "Coinbase Advanced Trade, candele dell'ultimo prezzo (max 350 per richiesta)", &net::coinbase_policy},
      {"bitget", ProviderId::Bitget, kCryptoMarkets, kBitget,
       "Bitget, candele dell'ultimo prezzo (API V2 di mercato)", &net::bitget_policy},
      {"kucoin", ProviderId::Kucoin, kCryptoMarkets, kKucoin, "KuCoin, candele dell'ultimo prezzo scambiato",
       &net::kucoin_policy},
  }};
  return infos.at(static_cast<std::size_t>(v));
}

class VenueSource final : public CandleSource {
 public:
  VenueSource(CandleVenue venue, std::optional<net::NetClient> client) : venue_(venue), client_(std::move(client)) {}

  std::string_view id() const override { return info(venue_).id; }

  // Checks provider and market only, not the symbol or the timeframe. For a Kraken perpetual,
  // kraken-spot answers false on the market and kraken-futures answers true.
  bool supports(ProviderId provider, const core::Instrument& instrument) const override {
    const auto& s = info(venue_);
    return provider == s.provider &&
           std::find(s.markets.begin(), s.markets.end(), instrument.market) != s.markets.end();
  }

  std::span<const TF> timeframes() const override { return info(venue_).timeframes; }

  std::expected<std::vector<Candle>, ConnectorError> fetch(const core::Instrument& instrument, TF timeframe,
                                                           std::int64_t from, std::int64_t to,
                                                           std::uint32_t limit) const override {
    // The first three functions take the optional client as it is and deal with its absence
    // themselves. The other five take a plain client, so those cases must test client_ before
    // dereferencing it.
    switch (venue_) {
      case CandleVenue::Binance:
        return binance_fetch_candles(client_, instrument, timeframe, from, to, limit);
      case CandleVenue::Bybit:
        return bybit_fetch_candles(client_, instrument, timeframe, from, to, limit);
      case CandleVenue::Okx:
        return okx_fetch_candles(client_, instrument, timeframe, from, to, limit);
      case CandleVenue::Coinbase:
        if (!client_) return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
        return coinbase_fetch_candles(*client_, instrument, timeframe, from, to, limit);
      case CandleVenue::Kucoin:
        if (!client_) return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
        return kucoin::kucoin_fetch_candles(*client_, instrument, timeframe, from, to, limit);
      case CandleVenue::KrakenSpot:
        if (!client_) return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
        return kraken::kraken_spot_fetch_candles(*client_, instrument, timeframe, from, to, limit);
      case CandleVenue::KrakenFutures:
        if (!client_) return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
        return kraken::kraken_futures_fetch_candles(*client_, instrument, timeframe, from, to, limit);
      case CandleVenue::Bitget:
        if (!client_) return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
        return bitget::bitget_candle_fetch(*client_, instrument, timeframe, from, to, limit);
    }
    // Reached when no case matches, for example after a venue gains an enum value and a table row
    // but no case here.
    return std::unexpected(ConnectorError::unsupported("fonte di candele '" + std::string(id()) +
                                                       "' non disponibile in questa versione"));
  }

  std::string_view attribution() const override { return info(venue_).attribution; }

 private:
  CandleVenue venue_;
  std::optional<net::NetClient> client_;
};

std::expected<net::NetClient, ConnectorError> default_builder(CandleVenue v) {
  const auto& policy = info(v).policy();
  // These three share build_provider_client, called with no override; the others get a client
  // straight from their policy, and its error is wrapped as a network error.
  if (v == CandleVenue::Binance || v == CandleVenue::Bybit || v == CandleVenue::Okx) {
    return build_provider_client(policy, std::nullopt, {});
  }
  auto c = net::net_client_new(policy);
  if (!c) return std::unexpected(ConnectorError::network(std::move(c).error()));
  return std::move(*c);
}

}  // namespace

std::unique_ptr<CandleSource> make_candle_source(CandleVenue venue, std::optional<net::NetClient> client) {
  return std::make_unique<VenueSource>(venue, std::move(client));
}

std::vector<std::unique_ptr<CandleSource>> candle_sources_with(CandleClientBuilder builder) {
  std::vector<std::unique_ptr<CandleSource>> out;
  for (auto v : {CandleVenue::Binance, CandleVenue::Bybit, CandleVenue::Okx}) {
    auto c = builder(v);
    // The builder's error is dropped and the source is still listed, so the failure shows up at
    // fetch time instead of as a missing venue.
    out.push_back(make_candle_source(v, c ? std::optional<net::NetClient>(std::move(*c)) : std::nullopt));
  }
  for (auto v : {CandleVenue::KrakenSpot, CandleVenue::KrakenFutures, CandleVenue::Coinbase, CandleVenue::Bitget,
                 CandleVenue::Kucoin}) {
    auto c = builder(v);
    // Here a failed build skips the venue, and later entries move up: a position in the list does
    // not identify a venue, only id() does.
    if (c) out.push_back(make_candle_source(v, std::move(*c)));
  }
  return out;
}

std::vector<std::unique_ptr<CandleSource>> candle_sources() { return candle_sources_with(&default_builder); }

}  // namespace kavro::connectors
