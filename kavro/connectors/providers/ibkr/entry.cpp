/*
 * Builds the Flex connector from the common options, scaling its waits by wait_scale; with no
 * timer given, set_up picks one.
 */
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/ibkr/connector.hpp"

namespace kavro::connectors {

std::unique_ptr<Connector> make_flex_connector(const ConnectorOptions& options) {
  return std::make_unique<ibkr::FlexConnector>(options.base_url, ibkr::FlexTiming{}.scaled(options.wait_scale),
                                               options.clock);
}

}  // namespace kavro::connectors
