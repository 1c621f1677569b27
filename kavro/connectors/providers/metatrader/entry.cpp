#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/metatrader/connector.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_bridge_connector(core::ProviderId provider, const ConnectorOptions& options) {
  const auto platform =
      provider == core::ProviderId::Metatrader4 ? metatrader::Platform::Mt4 : metatrader::Platform::Mt5;
  return std::make_unique<metatrader::BridgeConnector>(platform, options.clock);
}

}  // namespace kavro::connectors
