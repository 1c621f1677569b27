// Every Coinbase read: one endpoint of the Coinbase read-only policy, its
// path parameters and query pairs in order, signed or not; the reply checked
// and its failures classified.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors::coinbase {

// The policy's reads, in its table order.
enum class CoinbaseEndpoint : std::uint8_t {
  Time,
  Products,
  Candles,
  ApiKeyPermissions,
  Accounts,
  Portfolio,
  Fills,
  Orders,
  FuturesBalanceSummary,
  FuturesPositions,
  AppAccounts,
  AppTransactions,
};

[[nodiscard]] const net::ReadEndpoint& coinbase_endpoint(CoinbaseEndpoint endpoint);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct CoinbaseRead {
  CoinbaseEndpoint endpoint = CoinbaseEndpoint::Time;
  std::vector<std::string> path_params;
  QueryPairs query;
  net::RequestSigner* signer = nullptr;  // absent: no Authorization header
};

// The reply's JSON (a 2xx body that is not JSON: "risposta Coinbase non
// JSON"), or the error of coinbase_error_from_reply for any other status.
// Path parameters pass the client's segment rules; they are never spliced.
[[nodiscard]] std::expected<core::json::Value, ConnectorError> coinbase_get(const net::NetClient& client,
                                                                           CoinbaseRead read);

// A refused request, from its status and body: credentials, permission, rate
// limit, or Provider with the code (or the status) and the message.
[[nodiscard]] ConnectorError coinbase_error_from_reply(std::uint16_t status, const core::json::Value* json,
                                                       std::string_view body);

// Coinbase's clock in UTC ms: `epochMillis` when it is a 64-bit integer text, else `iso`.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> coinbase_server_time(const core::json::Value& reply);

// An RFC 3339 text as UTC ms, or nothing when it does not parse.
[[nodiscard]] std::optional<std::int64_t> coinbase_time_text_opt(std::string_view text);
// "Coinbase {kind}: {text}".
[[nodiscard]] std::string coinbase_ledger_description(std::string_view kind, std::string_view text);
[[nodiscard]] std::optional<std::string> first_present_text(std::optional<std::string> first,
                                                            std::optional<std::string> second);

// UTC ms floored to the second, as "YYYY-MM-DDTHH:MM:SSZ"; outside years 0–9999 the epoch.
[[nodiscard]] std::string rfc3339_seconds(std::int64_t ms);

}  // namespace kavro::connectors::coinbase
