#include "kavro/connectors/providers/entries.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_okx_connector(const ConnectorOptions&) { return make_pending_connector("okx-api", false); }

}  // namespace kavro::connectors
