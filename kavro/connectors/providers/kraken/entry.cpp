#include "kavro/connectors/providers/entries.hpp"

#include "kavro/connectors/providers/kraken/futures/connector.hpp"
#include "kavro/connectors/providers/kraken/spot/connector.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_kraken_spot_connector(const ConnectorOptions& options) {
  auto client = build_provider_client(net::kraken_spot_policy(), options.base_url, {});
  // A client that cannot be built leaves the account with the stand-in
  // that reports the connector as unavailable rather than no connector.
  if (!client) return make_pending_connector("kraken-spot-api", false);
  return std::make_unique<kraken::KrakenSpotConnector>(std::move(*client), options.clock);
}

std::unique_ptr<Connector> make_kraken_futures_connector(const ConnectorOptions& options) {
  const auto& policy = net::kraken_futures_policy();
  auto live = build_provider_client(policy, options.base_url, {});
  auto demo = build_provider_client(policy, options.base_url, {{"futures.kraken.com", "demo-futures.kraken.com"}});
  if (!live || !demo) return make_pending_connector("kraken-futures-api", false);
  return std::make_unique<kraken::KrakenFuturesConnector>(std::move(*live), std::move(*demo), options.clock);
}

}  // namespace kavro::connectors
