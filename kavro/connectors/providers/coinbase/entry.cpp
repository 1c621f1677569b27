#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_coinbase_connector(const ConnectorOptions&) { return make_pending_connector("coinbase-api", false); }

}  // namespace kavro::connectors
