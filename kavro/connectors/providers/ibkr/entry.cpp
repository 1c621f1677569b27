#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_flex_connector(const ConnectorOptions&) { return make_pending_connector("ibkr-flex", false); }

}  // namespace kavro::connectors
