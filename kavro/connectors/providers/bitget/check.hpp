// Whether a Bitget key may be used: read-only through the unified and the
// classic view of the key, the account mode and hold mode, and the notes for
// the user (clock, IP restriction, demo, 90-day history).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/bitget/client.hpp"

namespace kavro::connectors::bitget {

enum class BitgetAccountMode { Classic, Unified, Switching };

struct BitgetKeyCheck {
  KeyPermissions permissions;
  bool hedge = false;
  BitgetAccountMode mode = BitgetAccountMode::Classic;
  std::vector<std::string> warnings;
};

[[nodiscard]] std::string bitget_ip_note(const Value& data);
// None when permType is absent or blank; NotReadOnly for a key that can do more than read.
[[nodiscard]] std::expected<std::optional<KeyPermissions>, ConnectorError> bitget_uta_permissions(const Value& data);
// The permissions and the first of "stor", "coor", "cpor" the key lacks.
[[nodiscard]] std::expected<std::pair<KeyPermissions, std::optional<std::string>>, ConnectorError>
bitget_classic_authorities(const Value& data);
[[nodiscard]] std::pair<BitgetAccountMode, bool> bitget_account_mode(const Value& data);

[[nodiscard]] std::expected<BitgetKeyCheck, ConnectorError> bitget_key_check(const BitgetClient& client,
                                                                             BitgetSigner& signer, bool demo);
[[nodiscard]] std::expected<CredentialCheck, ConnectorError> bitget_check(const BitgetClient& client,
                                                                         const SyncRequest& request);

}  // namespace kavro::connectors::bitget
