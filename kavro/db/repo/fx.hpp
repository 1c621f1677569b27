// Daily exchange rates (table fx_rates), stored and handed back whole; the
// FX converter interprets them. A rate is identified by (date, base, quote,
// source) and written as its normalised decimal text; reading keeps the
// stored scale. No operation opens a transaction.
//
// The source says whose rate it is. A shared source ("ecb", a market
// close) serves every account. Rates a broker's statement brings are that
// account's own: an import stores them as "<source>@batch:<id>" (so undoing
// the batch takes them out of use), a sync as "<source>@account:<uuid>".
// Rows written before that, "ibkr_flex" alone, belong to the folder's
// Interactive Brokers accounts: the broker's daily conversion rates, the
// same for each of its accounts.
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

inline constexpr std::string_view kLegacyFlexRateSource = "ibkr_flex";

// Whose rate a stored source is.
struct FxSourceOwner {
  enum class Kind { Shared, Batch, Account, LegacyBroker };
  Kind kind = Kind::Shared;
  std::int64_t batch_id = 0;  // Batch
  Uuid account;               // Account
};
[[nodiscard]] FxSourceOwner fx_source_owner(std::string_view source);
[[nodiscard]] std::string fx_source_of_batch(std::string_view source, std::int64_t batch_id);
[[nodiscard]] std::string fx_source_of_account(std::string_view source, const Uuid& account);

// The greatest date stored for the source, or none.
[[nodiscard]] DbResult<std::optional<std::string>> fx_latest_date(Connection& conn, std::string_view source);
// Every rate, ordered by base, quote, date.
[[nodiscard]] DbResult<std::vector<FxRate>> fx_rates_all(Connection& conn);
// Inserts or replaces each rate in list order; returns the rows written.
[[nodiscard]] DbResult<std::uint64_t> fx_rates_upsert(Connection& conn, std::span<const FxRate> rates);
[[nodiscard]] DbResult<std::int64_t> query_fx_count(Connection& conn);
// Every import batch id with its account.
[[nodiscard]] DbResult<std::vector<std::pair<std::int64_t, Uuid>>> fx_import_batch_accounts(Connection& conn);

}  // namespace kavro::db
