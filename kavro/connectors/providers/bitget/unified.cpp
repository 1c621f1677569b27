// The Unified-account history.
#include "kavro/connectors/providers/bitget/sync.hpp"

namespace kavro::connectors::bitget {

std::expected<void, ConnectorError> bitget_unified_sync(HistoryContext& ctx) {
  (void)ctx;
  return std::unexpected(ConnectorError::unsupported(
      "conto Bitget in modalit\xC3\xA0 Unified: la lettura dello storico V3 non \xC3\xA8 ancora disponibile"));
}

}  // namespace kavro::connectors::bitget
