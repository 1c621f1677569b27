// Candle sources: public price history of exchange-listed instruments, read
// without credentials through each exchange's read-only client. Callers walk
// the list in order and take the first source that supports the instrument.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors {

class CandleSource {
 public:
  virtual ~CandleSource() = default;
  [[nodiscard]] virtual std::string_view id() const = 0;
  [[nodiscard]] virtual bool supports(core::ProviderId provider, const core::Instrument& instrument) const = 0;
  // Ascending.
  [[nodiscard]] virtual std::span<const core::Timeframe> timeframes() const = 0;
  // Candles with from ≤ time < to, strictly ascending, at most `limit`. Any
  // failure drops what earlier pages gathered.
  [[nodiscard]] virtual std::expected<std::vector<Candle>, ConnectorError> fetch(const core::Instrument& instrument,
                                                                                 core::Timeframe timeframe,
                                                                                 std::int64_t from, std::int64_t to,
                                                                                 std::uint32_t limit) const = 0;
  // Italian credit line shown with the candles.
  [[nodiscard]] virtual std::string_view attribution() const = 0;
};

enum class CandleVenue { Binance, Bybit, Okx, KrakenSpot, KrakenFutures, Coinbase, Bitget, Kucoin };

// The source of `venue` on `client`; for Binance, Bybit and OKX the client
// may be absent (every fetch then fails with "client HTTP non disponibile").
[[nodiscard]] std::unique_ptr<CandleSource> make_candle_source(CandleVenue venue,
                                                               std::optional<net::NetClient> client);

// The eight sources in order, each with new clients. Binance, Bybit and OKX
// stay without a client when it cannot be built; the other five are then
// left out.
[[nodiscard]] std::vector<std::unique_ptr<CandleSource>> candle_sources();

// candle_sources with a chosen builder per venue, for checking the list's
// behaviour when a client cannot be built.
using CandleClientBuilder = std::expected<net::NetClient, ConnectorError> (*)(CandleVenue);
[[nodiscard]] std::vector<std::unique_ptr<CandleSource>> candle_sources_with(CandleClientBuilder builder);

}  // namespace kavro::connectors
