// The demo's market and trading activity, built in memory from one DemoRng:
// 420 days of 15-minute price paths per instrument, the crypto account's
// fills, levels and funding, the prop account's deals, levels and the
// challenge fee. Nothing here touches the database; generate_demo_data
// stores the batches and lets the ordinary reconstruction build the trades.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/demo/fresh_pages.hpp"
#include "kavro/app/demo/rng.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app::demo {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kBarMs = 900'000;
inline constexpr std::size_t kPathBars = 40'320;  // 420 days

struct DemoInstrumentSpec {
  std::string_view symbol;
  core::MarketType market;
  core::AssetClass asset_class;
  std::optional<std::string_view> base, quote, settle;
  std::int64_t contract_size;
  std::uint32_t price_decimals;
  double start_price;
  double annual_volatility;
  // Trade synthesis.
  std::uint32_t qty_decimals;
  std::uint32_t partial_decimals;
  double stop_long, stop_short;
  double target_long, target_short;  // crypto only
};

// Crypto rows (BTCUSDT, ETHUSDT, SOLUSDT), then prop rows (EURUSD, XAUUSD).
[[nodiscard]] const std::vector<DemoInstrumentSpec>& demo_crypto_specs();
[[nodiscard]] const std::vector<DemoInstrumentSpec>& demo_prop_specs();
[[nodiscard]] core::Instrument demo_instrument(const DemoInstrumentSpec& spec);

struct PricePath {
  std::int64_t start = 0;
  std::vector<double, FreshPagesAllocator<double>> closes;
  std::vector<db::Candle, FreshPagesAllocator<db::Candle>> bars;
  // Index of the bar containing t, clamped to the path.
  [[nodiscard]] std::size_t index_of(std::int64_t t) const;
  [[nodiscard]] double close_at(std::int64_t t) const { return closes[index_of(t)]; }
};

[[nodiscard]] PricePath demo_price_path(DemoRng& rng, std::int64_t start, double start_price, double annual_volatility,
                                        std::uint32_t price_decimals);

// A float as an exact decimal (shortest round-trip digits), then rounded half
// to even to `places` and normalised. Non-finite values give 0.
[[nodiscard]] core::Decimal demo_decimal(double x, std::uint32_t places);
// std::round (halves away from zero) without the library call, which is a
// tenth of a generation: below 2^52 the whole part is exact as an int64 and
// the fraction v - whole is exact; from 2^52 up, and for NaN and infinities,
// std::round itself. Keeps the sign of zero like std::round.
[[nodiscard]] inline double round_half_away(double v) {
  if (!(std::abs(v) < 0x1p52)) return std::round(v);
  const double whole = static_cast<double>(static_cast<std::int64_t>(v));
  const double fraction = v - whole;
  double r = whole;
  if (fraction >= 0.5) {
    r = whole + 1.0;
  } else if (fraction <= -0.5) {
    r = whole - 1.0;
  }
  return std::copysign(r, v);
}
// x * 10^places to the nearest whole number (halves away from zero), / 10^places.
[[nodiscard]] double demo_round(double x, std::uint32_t places);
// A hold of exp(normal) seconds in whole milliseconds: truncated, saturating,
// NaN as 0.
[[nodiscard]] std::int64_t demo_hold_ms(double seconds);

struct DemoActivity {
  std::vector<db::Execution> executions;
  std::vector<db::LevelEvent> levels;
  std::vector<db::LedgerEntry> ledger;
};

[[nodiscard]] db::Execution demo_execution(std::string external_id, const core::Instrument& instrument, core::Side side,
                                           std::optional<core::EntryKind> entry, core::Decimal qty,
                                           core::Decimal price, core::Decimal fee, std::string_view fee_asset,
                                           std::int64_t time, std::optional<std::string> position_id,
                                           std::optional<core::Decimal> realized_pnl,
                                           std::optional<core::Decimal> swap);

// Appends to `out` (after the caller's "dep-1" and "wd-1").
void synthesize_crypto_trades(DemoRng& rng, const std::vector<PricePath>& paths,
                              const std::vector<core::Instrument>& instruments, std::int64_t crypto_start,
                              std::int64_t now_ms, DemoActivity& out);
// Appends to `out`; the caller adds "fee-1".
void synthesize_prop_trades(DemoRng& rng, const std::vector<PricePath>& paths,
                            const std::vector<core::Instrument>& instruments, std::int64_t prop_start,
                            std::int64_t now_ms, DemoActivity& out);

struct DemoAccountData {
  std::vector<core::Instrument> instruments;
  std::vector<PricePath> paths;  // paired with instruments
  DemoActivity activity;
};

struct DemoData {
  std::int64_t crypto_start = 0;
  std::int64_t prop_start = 0;
  DemoAccountData crypto;
  DemoAccountData prop;
};

// Every random part of a generation, drawn in its fixed order.
[[nodiscard]] DemoData build_demo_data(std::int64_t now_ms);

}  // namespace kavro::app::demo
