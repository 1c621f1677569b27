#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_kucoin_connector(const ConnectorOptions&) { return make_pending_connector("kucoin-api", false); }

}  // namespace kavro::connectors
