// The connector factory: builds an account's connector from its provider and
// connector id alone (credentials arrive later, with each operation). Never
// reports an error: an unknown provider, an id of another provider (ids
// match byte for byte) and a client that cannot be built all give none.
#pragma once

#include <memory>
#include <string_view>

#include "kavro/connectors/connector/connector.hpp"

namespace kavro::connectors {

[[nodiscard]] std::unique_ptr<Connector> connector_by_id(core::ProviderId provider, std::string_view connector_id);

// The text with which a connector that this build does not carry yet
// answers check and sync: "connettore '{}' non disponibile in questa versione".
[[nodiscard]] ConnectorError connector_not_available(std::string_view connector_id);

}  // namespace kavro::connectors
