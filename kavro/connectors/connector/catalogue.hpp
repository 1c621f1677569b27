// The provider catalogue: every connector's and file importer's static
// descriptor, in the fixed order of the interface's provider list.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"

namespace kavro::connectors {

// The 17 descriptors: the thirteen connectors, then the four file importers.
[[nodiscard]] std::vector<std::reference_wrapper<const ProviderDescriptor>> all_connectors();

// The descriptor of a connector by its id ("binance-api", …, "mt4-bridge"); nullptr for others.
[[nodiscard]] const ProviderDescriptor* connector_descriptor(std::string_view connector_id);

// The descriptors of the file importers, in the order of the importer list:
// "ibkr-flex-xml", "mt5-report", "mt4-statement", "generic-table".
[[nodiscard]] std::vector<std::reference_wrapper<const ProviderDescriptor>> importer_descriptors();

}  // namespace kavro::connectors
