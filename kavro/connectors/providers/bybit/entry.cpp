#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_bybit_connector(const ConnectorOptions&) { return make_pending_connector("bybit-api", false); }

}  // namespace kavro::connectors
