#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_kraken_spot_connector(const ConnectorOptions&) { return make_pending_connector("kraken-spot-api", false); }

std::unique_ptr<Connector> make_kraken_futures_connector(const ConnectorOptions&) { return make_pending_connector("kraken-futures-api", false); }

}  // namespace kavro::connectors
