// The Coinbase connector's two operations: the connection check (clock, key
// rights) and the sync (products, fills, orders, Coinbase App transactions,
// balances, equity, US futures positions), each on one client bound to the
// Coinbase read-only policy.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/coinbase/readers.hpp"
#include "kavro/connectors/providers/coinbase/signer.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors::coinbase {

// What a run takes besides the request: the clock of token times, skews and
// snapshot times, and the token nonce source (empty: secure random).
struct RunEnv {
  WallClock clock;
  NonceSource nonce;
};

struct FetchedKeyPermissions {
  std::optional<std::string> portfolio_uuid;
  std::optional<std::string> portfolio_type;
  CoinbaseKeyCheck check;
};

// key_permissions, read and judged: a key that may trade or transfer is
// NotReadOnly, one that may not view MissingPermission.
[[nodiscard]] std::expected<FetchedKeyPermissions, ConnectorError> coinbase_fetch_key_permissions(
    const net::NetClient& client, CoinbaseSigner& signer);

// An optional download's result: the value; nothing with a warning for a
// missing permission; nothing silently for a provider error or an HTTP
// failure; any other error unchanged.
[[nodiscard]] std::expected<std::optional<core::json::Value>, ConnectorError> coinbase_optional_section(
    std::expected<core::json::Value, ConnectorError> result, std::string_view label, SyncSink& sink,
    std::vector<std::string>& warnings);

[[nodiscard]] std::expected<CredentialCheck, ConnectorError> coinbase_check(const net::NetClient& client,
                                                                           const SyncRequest& request,
                                                                           const RunEnv& env);

[[nodiscard]] std::expected<SyncStats, ConnectorError> coinbase_sync(const net::NetClient& client,
                                                                    const SyncRequest& request, SyncSink& sink,
                                                                    const RunEnv& env);

}  // namespace kavro::connectors::coinbase
