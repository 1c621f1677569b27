#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_bridge_connector(core::ProviderId provider, const ConnectorOptions&) {
  return make_pending_connector(provider == core::ProviderId::Metatrader4 ? "mt4-bridge" : "mt5-bridge", true);
}

}  // namespace kavro::connectors
