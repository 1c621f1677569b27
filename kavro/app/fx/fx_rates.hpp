// FX reference rates: reading the ECB's euro reference-rate files, the FX
// status shown in the settings, which assets still need daily closes (and
// over which span), and the closes already stored for one asset.
//
// Fiat money converts through the ECB's rates (base EUR, source "ecb");
// crypto assets the ECB does not quote get daily USDT closes from public
// market data (source "<venue>-1d-close").
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kEcbAttribution =
    "Fonte: statistiche BCE (tassi di cambio di riferimento dell'euro). I cambi incrociati sono derivati dai tassi "
    "BCE.";

struct FxStatus {
  std::uint64_t rates = 0;
  std::optional<std::string> ecb_latest_date;
  std::string attribution;
};

struct NeededSpan {
  std::string asset;  // upper case
  std::int64_t first_time = 0;
  std::int64_t last_time = 0;
  friend bool operator==(const NeededSpan&, const NeededSpan&) = default;
};

// The rates of an ECB reference-rate file in file order (base EUR, quote
// upper case, source "ecb"). The file's document type declaration, if any,
// is refused, so no entity is ever declared or expanded.
[[nodiscard]] std::expected<std::vector<db::FxRate>, AppError> parse_ecb_xml(std::string_view text);

// (count of all rates, newest ECB date).
[[nodiscard]] db::DbResult<std::pair<std::uint64_t, std::optional<std::string>>> fx_rate_stats(db::Connection& conn);
[[nodiscard]] std::expected<FxStatus, AppError> fx_status_report(AppContext& ctx);

[[nodiscard]] db::DbResult<std::vector<std::string>> list_ecb_quote_currencies(db::Connection& conn);
// One span per asset that trades settle in or fees are paid in.
[[nodiscard]] db::DbResult<std::vector<NeededSpan>> fx_needed_spans(db::Connection& conn);
// The spans of assets that are neither EUR, USD, an ECB quote currency nor a
// USD stablecoin.
[[nodiscard]] std::expected<std::vector<NeededSpan>, AppError> assets_needing_closes(AppContext& ctx);
// Date → stored USDT close of `asset`; unreadable rates are skipped.
[[nodiscard]] db::DbResult<std::map<std::string, core::Decimal>> stored_daily_closes(db::Connection& conn,
                                                                                    std::string_view asset);
[[nodiscard]] db::DbResult<std::map<std::string, core::Decimal>> with_reader_crypto_closes(AppContext& ctx,
                                                                                          std::string_view asset);

// All rates in one transaction on the writer (an existing key is replaced).
[[nodiscard]] db::DbResult<std::uint64_t> write_fx_rates_txn(AppContext& ctx, std::span<const db::FxRate> rates);

// A "%Y-%m-%d" text as a date; nothing for any other form or a day that
// does not exist.
[[nodiscard]] std::optional<core::NaiveDate> parse_day_text(std::string_view text);

}  // namespace kavro::app
