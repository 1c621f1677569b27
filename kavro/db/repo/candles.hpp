// The candle cache: price candles fetched from a candle source, and the
// ranges already requested from it (so a range that legitimately holds no
// candles is not requested again). A series is (source, symbol, timeframe);
// within it a candle is identified by its start time. No operation opens a
// transaction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kavro/core/enums.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// Candles with from <= time < to, ascending by time.
[[nodiscard]] DbResult<std::vector<Candle>> candles_range(Connection& conn, std::string_view source,
                                                          std::string_view symbol, core::Timeframe timeframe,
                                                          std::int64_t from, std::int64_t to);
// True when the recorded ranges of the series cover [from, to) without a gap
// (touching ranges leave none); a request with from >= to is covered.
[[nodiscard]] DbResult<bool> candle_coverage_overlapping(Connection& conn, std::string_view source,
                                                         std::string_view symbol, core::Timeframe timeframe,
                                                         std::int64_t from, std::int64_t to);
// Caches the candles (a candle at an existing time replaces it; one with a
// non-finite price is skipped) and then records [from, to) as requested, also
// for an empty list. A failing insert returns its error and records nothing.
[[nodiscard]] DbResult<void> candles_store(Connection& conn, std::string_view source, std::string_view symbol,
                                           core::Timeframe timeframe, std::span<const Candle> candles,
                                           std::int64_t from, std::int64_t to);

}  // namespace kavro::db
