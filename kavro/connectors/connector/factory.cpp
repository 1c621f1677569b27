/*
 * Turns a provider and a connector id into a newly built connector, or a null pointer when the two
 * do not belong together. connector_by_id switches on the provider first and then compares the id
 * with those the provider accepts, handing construction to the maker functions with default
 * options. The placeholder connector is built separately by make_pending_connector, from the
 * descriptor registered under an id, and its failures take their text from
 * connector_not_available.
 */
#include "kavro/connectors/connector/factory.hpp"

#include <optional>
#include <vector>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

namespace {

using core::ProviderId;

// Stands in for a venue connector whose reading is not part of this build:
// it carries the venue's descriptor, and every operation that would talk to
// the venue fails with Unsupported rather than pretend to succeed. Its
// trendbars keeps the interface's default (no candles of its own) except for
// the venues whose real connector has its own candles.
class PendingConnector final : public Connector {
 public:
  // Keeps only the address of the descriptor, so the descriptor must outlive the connector.
  PendingConnector(const ProviderDescriptor& d, bool own_candles) : descriptor_(&d), own_candles_(own_candles) {}

  const ProviderDescriptor& descriptor() const override { return *descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest&) override {
    return std::unexpected(connector_not_available(descriptor_->connector_id));
  }

  // The sink is not touched, so a failed sync leaves no records and no paging state behind.
  std::expected<SyncStats, ConnectorError> sync(const SyncRequest&, SyncSink&) override {
    return std::unexpected(connector_not_available(descriptor_->connector_id));
  }

  std::expected<std::optional<std::vector<Candle>>, ConnectorError> trendbars(const SyncRequest& request,
                                                                              const core::Instrument& instrument,
                                                                              core::Timeframe timeframe,
                                                                              std::int64_t from,
                                                                              std::int64_t to) override {
    // The two answers lead the caller different ways: an error says the venue's own candles cannot
    // be had, while the interface's default is a success holding no candles, which lets the caller
    // look elsewhere.
    if (own_candles_) return std::unexpected(connector_not_available(descriptor_->connector_id));
    return Connector::trendbars(request, instrument, timeframe, from, to);
  }

 private:
  const ProviderDescriptor* descriptor_;
  bool own_candles_;
};

}  // namespace

// own_candles is the caller's word and is not checked against the descriptor. An id without a
// descriptor gives a null pointer, so the result must be tested before use.
std::unique_ptr<Connector> make_pending_connector(std::string_view connector_id, bool own_candles) {
  const ProviderDescriptor* d = connector_descriptor(connector_id);
  if (d == nullptr) return nullptr;
  return std::make_unique<PendingConnector>(*d, own_candles);
}

ConnectorError connector_not_available(std::string_view connector_id) {
  return ConnectorError::unsupported("connettore '" + std::string(connector_id) +
                                     "' non disponibile in questa versione");
}

// The id is compared only inside its provider's case, so Binance with "bybit-api" gives null
// although that id is valid for Bybit.
std::unique_ptr<Connector> connector_by_id(ProviderId provider, std::string_view id) {
  const ConnectorOptions defaults;
  switch (provider) {
    case ProviderId::Binance:
      return id == "binance-api" ? make_binance_connector(defaults) : nullptr;
    case ProviderId::Bybit:
      return id == "bybit-api" ? make_bybit_connector(defaults) : nullptr;
    case ProviderId::Okx:
      return id == "okx-api" ? make_okx_connector(defaults) : nullptr;
    case ProviderId::Kraken:
      // The one provider here with two connectors: the id chooses between spot and futures, so
      // neither can serve as a fallback for the other.
      if (id == "kraken-spot-api") return make_kraken_spot_connector(defaults);
      if (id == "kraken-futures-api") return make_kraken_futures_connector(defaults);
      return nullptr;
    case ProviderId::Coinbase:
      return id == "coinbase-api" ? make_coinbase_connector(defaults) : nullptr;
    case ProviderId::Bitget:
      return id == "bitget-api" ? make_bitget_connector(defaults) : nullptr;
    case ProviderId::Kucoin:
      return id == "kucoin-api" ? make_kucoin_connector(defaults) : nullptr;
    case ProviderId::InteractiveBrokers:
      return id == "ibkr-flex" ? make_flex_connector(defaults) : nullptr;
    case ProviderId::Metatrader4:
      // Both bridge versions share one maker, which learns the version from the provider argument;
      // the id test keeps an "mt5-bridge" account from getting a version 4 connector.
      return id == "mt4-bridge" ? make_bridge_connector(provider, defaults) : nullptr;
    case ProviderId::Metatrader5:
      return id == "mt5-bridge" ? make_bridge_connector(provider, defaults) : nullptr;
    case ProviderId::Ctrader:
      return id == "ctrader-openapi" ? make_ctrader_connector(defaults) : nullptr;
    // No id builds a connector for these providers. They are listed instead of left to a default
    // label, so that a compiler checking enum switches can point out a newly added provider.
    case ProviderId::Oanda:
    case ProviderId::Tradovate:
    case ProviderId::Ninjatrader:
    case ProviderId::GenericImport:
    case ProviderId::Manual:
    case ProviderId::Demo:
    case ProviderId::ReferenceData:
      return nullptr;
  }
  // Reached only when the value matches none of the labels above.
  return nullptr;
}

}  // namespace kavro::connectors
