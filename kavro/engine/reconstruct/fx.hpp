// The exchange-rate converter: one in-memory table of daily rates, built from
// the stored rate rows for one job (a rebuild, an import, an analysis) and
// then only read, so it needs no lock and may be shared between threads.
//
// A lookup answers how many units of one currency one unit of another is
// worth on a day, using the latest rate on or before that day (never a later
// one), the inverse pair when it is newer, USD and EUR as pivots, and - when
// `stablecoin_parity` is on - a 1:1 parity between USD and the USD
// stablecoins. Where one pivot does not reach, a chain through a stablecoin
// or USD and through EUR does (USDT -> USD -> EUR -> GBP). Every answer
// carries a DataQuality (complete or estimated) and, when estimated, an
// Italian note. Nothing here fails: no rate is no result.
//
// Rates fall in two kinds. The shared ones (the ECB's, market closes) serve
// every amount. A broker's own rates (those a statement of one account
// brought) serve that account's amounts only: a lookup made for an account
// passes its `FxRateMap` from fx_own_rates, every other lookup never sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::engine {

// A looked-up rate: units of the target per unit of the source.
struct FxQuote {
  core::Decimal rate;
  core::NaiveDate rate_day;
  std::optional<std::string> note;
  core::DataQuality level = core::DataQuality::Complete;
};

// A converted amount.
struct FxConversion {
  std::string rate_day;  // "%Y-%m-%d"
  std::optional<std::string> note;
  core::Decimal amount;
  core::Decimal rate;
  core::DataQuality level = core::DataQuality::Complete;
};

// One stored rate of a pair: its day (days since 1970-01-01) and the rate.
struct FxDayRate {
  std::int64_t day = 0;
  core::Decimal rate;
};

// base (upper case) -> quote (upper case) -> rates sorted by day, one per day.
using FxRateMap = std::unordered_map<std::string, std::unordered_map<std::string, std::vector<FxDayRate>>>;

class FxConverter {
 public:
  // The shared rates.
  FxRateMap rates;
  // The application setting stablecoinParity; build_fx_converter leaves it on.
  bool stablecoin_parity = true;
  // Each account's own broker rates (fx_add_account_rates).
  std::unordered_map<core::Uuid, FxRateMap> account_rates;
};

// Builds the shared table from rate rows (as the store lists them: base,
// quote, date, source). Rows with an unreadable date, a rate not above 0 or
// base equal to quote are left out. Two rows of one pair and day: the ECB's
// ("ecb") wins over any other source; otherwise the row read later wins.
[[nodiscard]] FxConverter build_fx_converter(std::span<const db::FxRate> rows);

// Adds rows as the account's own rates (same reading rules as above); once
// per account.
void fx_add_account_rates(FxConverter& fx, const core::Uuid& account, std::span<const db::FxRate> rows);

// The account's own rates, or nullptr when it has none.
[[nodiscard]] const FxRateMap* fx_own_rates(const FxConverter& fx, const core::Uuid& account);

// The last rate of base/quote (upper case, exact) on or before the day.
[[nodiscard]] std::optional<std::pair<core::NaiveDate, core::Decimal>> fx_rate_on_or_before(
    const FxConverter& fx, std::string_view base, std::string_view quote, const core::NaiveDate& day);

// One pair without pivots (currencies already upper case): the same code
// gives 1; the newer of the direct and the inverted rate (the direct one on a
// tie); rates 5-10 days old are estimated with a note, older ones unused;
// then the stablecoin parity when on. With `own` (an account's own rates),
// the newer of its rate and the shared one is used, its own on the same day:
// the broker booked that account's amounts at its own rate.
[[nodiscard]] std::optional<FxQuote> fx_pair_rate(const FxConverter& fx, std::string_view source,
                                                  std::string_view target, const core::NaiveDate& day,
                                                  const FxRateMap* own = nullptr);

// The lookup other code calls: currencies in any case with surrounding white
// space; the pair, else pivots USD, EUR and (with parity) the USD
// stablecoins, else a chain of two or three pivots (a stablecoin, USD, EUR).
// A chain's rate is the product of its legs, its day the earliest leg's, its
// level the worst leg's, its note the legs' distinct notes in leg order.
[[nodiscard]] std::optional<FxQuote> fx_cross_rate(const FxConverter& fx, std::string_view source,
                                                   std::string_view target, const core::NaiveDate& day,
                                                   const FxRateMap* own = nullptr);

// amount x the cross rate of the day (exact product). No result also when
// the product leaves the decimal range.
[[nodiscard]] std::optional<FxConversion> fx_convert_amount(const FxConverter& fx, const core::Decimal& amount,
                                                            std::string_view source, std::string_view target,
                                                            const core::NaiveDate& day,
                                                            const FxRateMap* own = nullptr);

// fx_convert_amount on the UTC day of time_ms (floored; a time outside the
// calendar maps to 1970-01-01).
[[nodiscard]] std::optional<FxConversion> convert_at_time(const FxConverter& fx, const core::Decimal& amount,
                                                          std::string_view source, std::string_view target,
                                                          std::int64_t time_ms, const FxRateMap* own = nullptr);

// USDT, USDC, FDUSD, TUSD, DAI, USDP, BUSD (trimmed, ASCII case-insensitive).
[[nodiscard]] bool is_usd_stablecoin(std::string_view code);

// The UTC calendar day of an instant (milliseconds floored to days).
[[nodiscard]] core::NaiveDate utc_day_of_ms(std::int64_t time_ms);

}  // namespace kavro::engine
