// How Binance's answers become the connector's outcome: the error body
// {code, msg} and the HTTP error map, the judge of a key's restrictions,
// and the kline reader of the public candles.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::binance {

struct BinanceErrorBody {
  std::int64_t code = 0;
  std::string msg;
};

// An object whose "code" is a JSON integer; msg empty unless a text.
[[nodiscard]] std::optional<BinanceErrorBody> binance_error_body(std::string_view body);

// A reply outside 200–299. `key_check` is true only for the permission
// endpoint, where -2015 means the key itself is refused.
[[nodiscard]] ConnectorError binance_http_error(std::uint16_t status, std::string_view body, bool key_check);

// The reply of /sapi/v1/account/apiRestrictions: a key is accepted only when
// every write right is present and off and reading is on.
[[nodiscard]] std::expected<KeyPermissions, ConnectorError> binance_key_permissions(const core::json::Value& reply);

struct KlineRow {
  std::int64_t start = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::optional<double> volume;
};

// [open time, open, high, low, close, volume, …] rows; prices must be finite numbers.
[[nodiscard]] std::expected<std::vector<KlineRow>, ConnectorError> binance_kline_rows(const core::json::Value& reply);
[[nodiscard]] std::expected<double, ConnectorError> kline_number(const core::json::Array& row, std::size_t index);

}  // namespace kavro::connectors::binance
