// Bitget's public last-price candles (v2 market interface): the recent rows of
// each window, and when a window has none, a walk back over the older rows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"

namespace kavro::connectors::bitget {

// Rows [time, open, high, low, close, volume, ...] with start ≤ time < end,
// ascending; data that is not an array gives none.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> bitget_candle_rows(const core::json::Value& data,
                                                                                   std::int64_t start,
                                                                                   std::int64_t end);

// "COIN-FUTURES" for inverse contracts, "USDC-FUTURES" for USDC-settled ones
// (or USDC-quoted without a settlement asset), else "USDT-FUTURES".
[[nodiscard]] std::string bitget_candle_product_type(const core::Instrument& instrument);

// Candles of [from, to), ascending and unique by time, at most `limit`; 2h is
// not offered and fails before any request.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> bitget_candle_fetch(
    const net::NetClient& client, const core::Instrument& instrument, core::Timeframe timeframe, std::int64_t from,
    std::int64_t to, std::uint32_t limit);

}  // namespace kavro::connectors::bitget
