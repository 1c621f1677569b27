// Daily exchange rates (table fx_rates), stored and handed back whole; the
// FX converter interprets them. A rate is identified by (date, base, quote,
// source) and written as its normalised decimal text; reading keeps the
// stored scale. No operation opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// The greatest date stored for the source, or none.
[[nodiscard]] DbResult<std::optional<std::string>> fx_latest_date(Connection& conn, std::string_view source);
// Every rate, ordered by base, quote, date.
[[nodiscard]] DbResult<std::vector<FxRate>> fx_rates_all(Connection& conn);
// Inserts or replaces each rate in list order; returns the rows written.
[[nodiscard]] DbResult<std::uint64_t> fx_rates_upsert(Connection& conn, std::span<const FxRate> rates);
[[nodiscard]] DbResult<std::int64_t> query_fx_count(Connection& conn);

}  // namespace kavro::db
