#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_bitget_connector(const ConnectorOptions&) { return make_pending_connector("bitget-api", false); }

}  // namespace kavro::connectors
