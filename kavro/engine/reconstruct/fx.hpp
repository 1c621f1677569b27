// The exchange-rate converter: one in-memory table of daily rates, built from
// the stored rate rows for one job (a rebuild, an import, an analysis) and
// then only read, so it needs no lock and may be shared between threads.
//
// A lookup answers how many units of one currency one unit of another is
// worth on a day, using the latest rate on or before that day (never a later
// one), the inverse pair when it is newer, USD and EUR as pivots, and - when
// `stablecoin_parity` is on - a 1:1 parity between USD and the USD
// stablecoins. Every answer carries a DataQuality (complete or estimated) and,
// when estimated, an Italian note. Nothing here fails: no rate is no result.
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

class FxConverter {
 public:
  // base (upper case) -> quote (upper case) -> rates sorted by day, one per day.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<FxDayRate>>> rates;
  // The application setting stablecoinParity; build_fx_converter leaves it on.
  bool stablecoin_parity = true;
};

// Builds the table from rate rows (as the store lists them: base, quote,
// date). Rows with an unreadable date, a rate not above 0 or base equal to
// quote are left out; of two rows of one pair and day the later one wins.
[[nodiscard]] FxConverter build_fx_converter(std::span<const db::FxRate> rows);

// The last rate of base/quote (upper case, exact) on or before the day.
[[nodiscard]] std::optional<std::pair<core::NaiveDate, core::Decimal>> fx_rate_on_or_before(
    const FxConverter& fx, std::string_view base, std::string_view quote, const core::NaiveDate& day);

// One pair without pivots (currencies already upper case): the same code
// gives 1; the newer of the direct and the inverted rate (the direct one on a
// tie); rates 5-10 days old are estimated with a note, older ones unused;
// then the stablecoin parity when on.
[[nodiscard]] std::optional<FxQuote> fx_pair_rate(const FxConverter& fx, std::string_view source,
                                                  std::string_view target, const core::NaiveDate& day);

// The lookup other code calls: currencies in any case with surrounding white
// space; the pair, else pivots USD, EUR and (with parity) the USD stablecoins.
[[nodiscard]] std::optional<FxQuote> fx_cross_rate(const FxConverter& fx, std::string_view source,
                                                   std::string_view target, const core::NaiveDate& day);

// amount x the cross rate of the day (exact product). No result also when
// the product leaves the decimal range.
[[nodiscard]] std::optional<FxConversion> fx_convert_amount(const FxConverter& fx, const core::Decimal& amount,
                                                            std::string_view source, std::string_view target,
                                                            const core::NaiveDate& day);

// fx_convert_amount on the UTC day of time_ms (floored; a time outside the
// calendar maps to 1970-01-01).
[[nodiscard]] std::optional<FxConversion> convert_at_time(const FxConverter& fx, const core::Decimal& amount,
                                                          std::string_view source, std::string_view target,
                                                          std::int64_t time_ms);

// USDT, USDC, FDUSD, TUSD, DAI, USDP, BUSD (trimmed, ASCII case-insensitive).
[[nodiscard]] bool is_usd_stablecoin(std::string_view code);

// The UTC calendar day of an instant (milliseconds floored to days).
[[nodiscard]] core::NaiveDate utc_day_of_ms(std::int64_t time_ms);

}  // namespace kavro::engine
