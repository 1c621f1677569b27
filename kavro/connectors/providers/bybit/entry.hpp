// The Bybit key judge and the pieces of the connection check and sync entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/bybit/client.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::bybit {

struct BybitKeyInfo {
  KeyPermissions permissions;
  std::vector<std::string> warnings;
  std::optional<std::string> user_id;
  std::optional<bool> is_master;
};

// The "result" of /v5/user/query-api: refused (NotReadOnly) unless readOnly
// is 1 and Wallet holds no Withdraw; the key's warnings otherwise.
[[nodiscard]] std::expected<BybitKeyInfo, ConnectorError> bybit_key_permissions(const core::json::Value& result);
[[nodiscard]] std::expected<BybitKeyInfo, ConnectorError> bybit_key_info(BybitClient& client);
// spot for an empty list or spot/margin; perpetual and futures for an empty list or either.
[[nodiscard]] std::vector<core::MarketType> bybit_check_markets(const std::vector<core::MarketType>& markets);
// The history start when later than 2018-01-01, else 2018-01-01.
[[nodiscard]] std::int64_t bybit_history_floor(std::optional<std::int64_t> history_start);

}  // namespace kavro::connectors::bybit
