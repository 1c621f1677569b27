// Valuation of stored open positions into the exposure figure: notional in
// the quote currency and in the reference currency, long/short/net/gross
// totals, groups by asset, market, currency and account, the positions that
// could not be valued with their reason. Pure; decimal overflow is returned
// as DecimalOverflowError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/risk/risk_figures.hpp"
#include "kavro/engine/risk_records.hpp"

namespace kavro::engine {

struct PositionValuationInput {
  const db::StoredOpenPosition* position = nullptr;  // must not be null
  const core::Instrument* instrument = nullptr;      // none when unknown
};

struct ExposureGroup {
  std::string key;
  std::uint32_t positions = 0;
  core::Decimal long_total, short_total, net, gross;
  std::optional<core::Decimal> gross_share_pct;
};

struct ExposurePosition {
  core::Uuid account_id;
  std::string symbol;
  std::string asset;
  core::MarketType market = core::MarketType::Other;
  core::Direction direction = core::Direction::Long;
  core::Decimal notional_native;
  std::string native_currency;
  core::Decimal notional;
  core::DataQuality quality = core::DataQuality::Complete;
};

struct Exposure {
  std::string currency;
  core::Decimal long_total, short_total, net, gross;
  std::vector<ExposureGroup> by_asset, by_market, by_currency, by_account;
  std::vector<ExposurePosition> positions;
  std::vector<MissingPrice> missing;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

[[nodiscard]] std::expected<Exposure, DecimalOverflowError> value_open_positions(std::span<const PositionValuationInput> inputs, const FxConverter& fx,
                                            std::string_view currency, std::int64_t now_ms);

}  // namespace kavro::engine
