/*
 * Checks which provider and id pairs yield a connector, that separate calls yield separate
 * objects, and how connectors answer when they cannot do the work. Most tests go through
 * connector_by_id, as an account would; the placeholder is made directly with
 * make_pending_connector, so its behaviour is tested whatever the real makers return.
 */
#include "kavro/connectors/connector/factory.hpp"

#include "kavro/connectors/providers/entries.hpp"

#include <gtest/gtest.h>

namespace kavro::connectors {
namespace {

using P = core::ProviderId;

// The refused rows cover another provider's id, a change of case, a trailing space, an empty id
// and providers that have no connector.
TEST(Factory, ExactIdOfTheProvider) {
  const struct {
    P provider;
    const char* id;
    bool built;
  } cases[] = {
      {P::Binance, "binance-api", true},        {P::Bybit, "bybit-api", true},
      {P::Okx, "okx-api", true},                {P::Kraken, "kraken-spot-api", true},
      {P::Kraken, "kraken-futures-api", true},  {P::Coinbase, "coinbase-api", true},
      {P::Bitget, "bitget-api", true},          {P::Kucoin, "kucoin-api", true},
      {P::InteractiveBrokers, "ibkr-flex", true}, {P::Metatrader4, "mt4-bridge", true},
      {P::Metatrader5, "mt5-bridge", true},     {P::Ctrader, "ctrader-openapi", true},
      {P::Binance, "bybit-api", false},         {P::Binance, "Binance-API", false},
      {P::Binance, "binance-api ", false},      {P::Coinbase, "coinbase-derivatives", false},
      {P::Metatrader4, "mt5-bridge", false},    {P::GenericImport, "generic-table", false},
      {P::Oanda, "oanda-api", false},           {P::Manual, "", false},
  };
  for (const auto& c : cases) {
    auto conn = connector_by_id(c.provider, c.id);
    // An ASSERT, so the test stops at the first pair that goes the wrong way; the id is printed to
    // identify it.
    ASSERT_EQ(conn != nullptr, c.built) << c.id;
    if (conn) {
      // A non-null result is not enough: this catches a maker wired to the wrong case, whose
      // descriptor would name another connector.
      EXPECT_EQ(conn->descriptor().connector_id, c.id);
      EXPECT_EQ(conn->descriptor().provider, c.provider);
    }
  }
}

TEST(Factory, KrakenGivesTwoConnectorsAndEachCallANewOne) {
  auto spot = connector_by_id(P::Kraken, "kraken-spot-api");
  auto futures = connector_by_id(P::Kraken, "kraken-futures-api");
  ASSERT_TRUE(spot && futures);
  // Compares addresses, so the two connectors must refer to separate descriptor objects.
  EXPECT_NE(&spot->descriptor(), &futures->descriptor());
  auto again = connector_by_id(P::Kraken, "kraken-spot-api");
  // The first spot connector is still alive here, so a different address proves a new object and
  // not reused memory.
  EXPECT_NE(spot.get(), again.get());
}

TEST(Factory, PendingConnectorsFailClearlyAndNeverPretend) {
  SyncRequest config;
  const core::Instrument btc = core::Instrument::make("BTCUSDT", core::MarketType::Spot, core::AssetClass::Crypto);
  for (const char* id : {"binance-api", "ctrader-openapi"}) {
    // The first letter picks the flag: "ctrader-openapi" gets candles of its own, "binance-api"
    // does not. check must fail the same way for both.
    auto conn = make_pending_connector(id, id[0] == 'c');
    ASSERT_TRUE(conn);
    auto check = conn->check(config);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, ConnectorError::Kind::Unsupported);
    EXPECT_EQ(check.error().text, "connettore '" + std::string(id) + "' non disponibile in questa versione");
  }
  // Without candles of its own a connector answers "none" so that the caller
  // turns to the public candle sources; one with its own fails instead.
  auto plain = make_pending_connector("binance-api", false);
  auto bars = plain->trendbars(config, btc, core::Timeframe::H1, 0, 1000);
  // Two layers are tested: the call itself succeeds, and the optional inside it is empty. An empty
  // list of candles would fail the next line.
  ASSERT_TRUE(bars);
  EXPECT_FALSE(bars->has_value());
  auto own = make_pending_connector("ctrader-openapi", true);
  EXPECT_FALSE(own->trendbars(config, btc, core::Timeframe::H1, 0, 1000));
  // An id without a descriptor gives no placeholder at all, not one that fails later.
  EXPECT_EQ(make_pending_connector("no-such-connector", false), nullptr);
}

// Whatever a connector is, a check without credentials never reports success.
TEST(Factory, NoConnectorPassesACheckWithoutCredentials) {
  const struct {
    P provider;
    const char* id;
  } cases[] = {{P::Binance, "binance-api"},   {P::Bybit, "bybit-api"},
               {P::Okx, "okx-api"},           {P::Kraken, "kraken-spot-api"},
               {P::Kraken, "kraken-futures-api"}, {P::Coinbase, "coinbase-api"},
               {P::Bitget, "bitget-api"},     {P::Kucoin, "kucoin-api"},
               {P::InteractiveBrokers, "ibkr-flex"}, {P::Ctrader, "ctrader-openapi"}};
  for (const auto& c : cases) {
    auto conn = connector_by_id(c.provider, c.id);
    ASSERT_TRUE(conn) << c.id;
    SyncRequest request;
    // Only the provider is filled in; the rest of the request keeps its defaults, so no
    // credentials are supplied.
    request.account.provider = c.provider;
    auto check = conn->check(request);
    // Two outcomes are accepted: an error, or a completed check whose ok is false.
    EXPECT_FALSE(check && check->ok) << c.id;
  }
}

}  // namespace
}  // namespace kavro::connectors
