#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_binance_connector(const ConnectorOptions&) { return make_pending_connector("binance-api", false); }

}  // namespace kavro::connectors
