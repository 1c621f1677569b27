#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_ctrader_connector(const ConnectorOptions&) { return make_pending_connector("ctrader-openapi", true); }

}  // namespace kavro::connectors
