#include "kavro/connectors/connector/factory.hpp"

#include <optional>
#include <vector>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors {

namespace {

using core::ProviderId;

// Stands in for a venue connector whose reading is not part of this build:
// it carries the venue's descriptor and clients, and every operation that
// would talk to the venue fails with Unsupported rather than pretend to
// succeed. Its trendbars keeps the interface's default (no candles of its
// own) except for the venues whose real connector has its own candles.
class PendingConnector final : public Connector {
 public:
  PendingConnector(const ProviderDescriptor& d, std::vector<net::NetClient> clients, bool own_candles)
      : descriptor_(&d), clients_(std::move(clients)), own_candles_(own_candles) {}

  const ProviderDescriptor& descriptor() const override { return *descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest&) override {
    return std::unexpected(connector_not_available(descriptor_->connector_id));
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest&, SyncSink&) override {
    return std::unexpected(connector_not_available(descriptor_->connector_id));
  }

  std::expected<std::optional<std::vector<Candle>>, ConnectorError> trendbars(const SyncRequest& request,
                                                                              const core::Instrument& instrument,
                                                                              core::Timeframe timeframe,
                                                                              std::int64_t from,
                                                                              std::int64_t to) override {
    if (own_candles_) return std::unexpected(connector_not_available(descriptor_->connector_id));
    return Connector::trendbars(request, instrument, timeframe, from, to);
  }

 private:
  const ProviderDescriptor* descriptor_;
  std::vector<net::NetClient> clients_;  // kept for the real connector's use; each call builds its own
  bool own_candles_;
};

std::unique_ptr<Connector> pending(std::string_view id, std::vector<net::NetClient> clients = {},
                                   bool own_candles = false) {
  const ProviderDescriptor* d = connector_descriptor(id);
  if (d == nullptr) return nullptr;
  return std::make_unique<PendingConnector>(*d, std::move(clients), own_candles);
}

std::unique_ptr<Connector> with_client(std::string_view id, const net::EndpointPolicy& policy,
                                       std::vector<HostOverride> overrides = {}) {
  auto client = build_provider_client(policy, std::nullopt, overrides);
  if (!client) return nullptr;
  std::vector<net::NetClient> clients;
  clients.push_back(std::move(*client));
  return pending(id, std::move(clients));
}

}  // namespace

ConnectorError connector_not_available(std::string_view connector_id) {
  return ConnectorError::unsupported("connettore '" + std::string(connector_id) +
                                     "' non disponibile in questa versione");
}

std::unique_ptr<Connector> connector_by_id(ProviderId provider, std::string_view id) {
  switch (provider) {
    case ProviderId::Binance:
      return id == "binance-api" ? pending(id) : nullptr;
    case ProviderId::Bybit:
      return id == "bybit-api" ? pending(id) : nullptr;
    case ProviderId::Okx:
      return id == "okx-api" ? pending(id) : nullptr;
    case ProviderId::Kraken:
      if (id == "kraken-spot-api") return with_client(id, net::kraken_spot_policy());
      if (id == "kraken-futures-api") {
        const auto& policy = net::kraken_futures_policy();
        auto live = build_provider_client(policy, std::nullopt, {});
        auto demo = build_provider_client(policy, std::nullopt, {{"futures.kraken.com", "demo-futures.kraken.com"}});
        if (!live || !demo) return nullptr;
        std::vector<net::NetClient> clients;
        clients.push_back(std::move(*live));
        clients.push_back(std::move(*demo));
        return pending(id, std::move(clients));
      }
      return nullptr;
    case ProviderId::Coinbase:
      return id == "coinbase-api" ? with_client(id, net::coinbase_policy()) : nullptr;
    case ProviderId::Bitget:
      return id == "bitget-api" ? with_client(id, net::bitget_policy()) : nullptr;
    case ProviderId::Kucoin:
      return id == "kucoin-api" ? with_client(id, net::kucoin_policy()) : nullptr;
    case ProviderId::InteractiveBrokers:
      return id == "ibkr-flex" ? pending(id) : nullptr;
    case ProviderId::Metatrader4:
      return id == "mt4-bridge" ? pending(id, {}, true) : nullptr;
    case ProviderId::Metatrader5:
      return id == "mt5-bridge" ? pending(id, {}, true) : nullptr;
    case ProviderId::Ctrader:
      return id == "ctrader-openapi" ? pending(id, {}, true) : nullptr;
    case ProviderId::Oanda:
    case ProviderId::Tradovate:
    case ProviderId::Ninjatrader:
    case ProviderId::GenericImport:
    case ProviderId::Manual:
    case ProviderId::Demo:
    case ProviderId::ReferenceData:
      return nullptr;
  }
  return nullptr;
}

}  // namespace kavro::connectors
