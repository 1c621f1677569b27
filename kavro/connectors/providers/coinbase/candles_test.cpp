// The Coinbase candle source's descriptive operations.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavro/connectors/connector/candle_source.hpp"

namespace kavro::connectors {
namespace {

using core::MarketType;
using TF = core::Timeframe;

// Pins what callers see of the source without any candle request: its id, its attribution text,
// the timeframes and which instruments it accepts.
TEST(CoinbaseCandleSource, DescribesItself) {
  auto source = make_candle_source(CandleVenue::Coinbase, std::nullopt);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->id(), "coinbase-advanced");
  EXPECT_EQ(source->attribution(), "Coinbase Advanced Trade, candele dell'ultimo prezzo (max 350 per richiesta)");
  const auto tfs = source->timeframes();
  // Copied into a vector so that whole lists are compared. Order counts, so a timeframe added or
  // moved in the source fails here.
  EXPECT_EQ(std::vector<TF>(tfs.begin(), tfs.end()),
            (std::vector<TF>{TF::M1, TF::M5, TF::M15, TF::M30, TF::H1, TF::H2, TF::H4, TF::H6, TF::D1}));
  // The symbol "X" is a dummy: acceptance must follow from provider and market type, not from the
  // name.
  for (MarketType m : {MarketType::Spot, MarketType::Perpetual, MarketType::Futures}) {
    EXPECT_TRUE(source->supports(core::ProviderId::Coinbase, core::Instrument::make("X", m, core::AssetClass::Crypto)));
  }
  // The same symbol and provider, so the market type alone causes the refusal.
  for (MarketType m : {MarketType::Margin, MarketType::Options, MarketType::Other, MarketType::Stocks}) {
    EXPECT_FALSE(source->supports(core::ProviderId::Coinbase, core::Instrument::make("X", m, core::AssetClass::Crypto)));
  }
  // Spot crypto is a market accepted above, so here it is the provider that rules it out.
  EXPECT_FALSE(source->supports(core::ProviderId::Kraken,
                                core::Instrument::make("BTC-USD", MarketType::Spot, core::AssetClass::Crypto)));
  EXPECT_FALSE(source->supports(core::ProviderId::Binance,
                                core::Instrument::make("BTC-USD", MarketType::Spot, core::AssetClass::Crypto)));
}

}  // namespace
}  // namespace kavro::connectors
