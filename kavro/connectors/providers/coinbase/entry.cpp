/*
 * Plugs Coinbase into the connector catalogue: a thin adapter that builds a network client per
 * call and passes it, with the clock from the options, to the check and sync functions. The
 * factory at the end is the way in, and nothing carries over from one call to the next but the
 * descriptor and options.
 */
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/providers/coinbase/sync.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors {
namespace {

// Each check and sync gets a client of its own on the Coinbase policy, so the
// request count of a run is that run's.
class CoinbaseConnector final : public Connector {
 public:
  CoinbaseConnector(const ProviderDescriptor& descriptor, ConnectorOptions options)
      : descriptor_(descriptor), options_(std::move(options)) {}

  const ProviderDescriptor& descriptor() const override { return descriptor_; }

  std::expected<CredentialCheck, ConnectorError> check(const SyncRequest& request) override {
    KAVRO_TRY(net::NetClient client, client_for_run());
    return coinbase::coinbase_check(client, request, coinbase::RunEnv{options_.clock, {}});
  }

  std::expected<SyncStats, ConnectorError> sync(const SyncRequest& request, SyncSink& sink) override {
    KAVRO_TRY(net::NetClient client, client_for_run());
    return coinbase::coinbase_sync(client, request, sink, coinbase::RunEnv{options_.clock, {}});
  }

 private:
  std::expected<net::NetClient, ConnectorError> client_for_run() const {
    // The optional view points into options_.base_url, which lives as long as the connector.
    // Without an override an empty optional is passed.
    return build_provider_client(net::coinbase_policy(),
                                 options_.base_url ? std::optional<std::string_view>(*options_.base_url)
                                                   : std::optional<std::string_view>{},
                                 {});
  }

  // A reference, so the descriptor must outlive the connector.
  const ProviderDescriptor& descriptor_;
  ConnectorOptions options_;
};

}  // namespace

// Returns null when the catalogue has no "coinbase-api" entry, so callers must test the result.
std::unique_ptr<Connector> make_coinbase_connector(const ConnectorOptions& options) {
  const ProviderDescriptor* d = connector_descriptor("coinbase-api");
  if (d == nullptr) return nullptr;
  return std::make_unique<CoinbaseConnector>(*d, options);
}

}  // namespace kavro::connectors
