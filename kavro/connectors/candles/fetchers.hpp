// The candle fetches of Binance, Bybit, OKX and Coinbase, with the reply
// readers they rely on. Binance, Bybit and OKX share one forward page walk;
// Coinbase walks fixed windows of 350 bars.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors {

using OptionalClient = std::optional<net::NetClient>;

[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> binance_fetch_candles(
    const OptionalClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> bybit_fetch_candles(
    const OptionalClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> okx_fetch_candles(
    const OptionalClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> coinbase_fetch_candles(
    const net::NetClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);

// Rows of a Coinbase candles reply within [from, to), ascending.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> coinbase_candle_rows(const core::json::Value& reply,
                                                                                     std::int64_t from,
                                                                                     std::int64_t to);
// A price field read as text and parsed as a float; "candela: '{}' non valido".
[[nodiscard]] std::expected<double, ConnectorError> candle_price_field(const core::json::Value& row,
                                                                       std::string_view name);

// A public Bitget request: the policy's read endpoint `endpoint_index`, the
// query pairs in order; the envelope's "data".
[[nodiscard]] std::expected<core::json::Value, ConnectorError> bitget_public_get(
    const net::NetClient& client, std::size_t endpoint_index, std::vector<std::pair<std::string, std::string>> query);

// Reply readers and error maps of the exchanges, as far as the candle
// fetches need them.
[[nodiscard]] std::expected<core::json::Value, ConnectorError> bybit_envelope(const core::json::Value& reply);
[[nodiscard]] ConnectorError bybit_http_error(std::uint16_t status, std::string_view body);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> bybit_kline_rows(const core::json::Value& result);
[[nodiscard]] std::expected<core::json::Value, ConnectorError> okx_envelope(const core::json::Value& reply);
[[nodiscard]] ConnectorError okx_error_map(std::uint16_t status, std::string_view body);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> okx_candle_rows(const core::json::Value& data);
[[nodiscard]] std::expected<core::json::Value, ConnectorError> bitget_envelope_data(const core::json::Value& reply);

}  // namespace kavro::connectors
