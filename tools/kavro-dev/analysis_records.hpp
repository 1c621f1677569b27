// The analysis results' field tables (shell/results) and those of the seed
// file's position, rate and instrument rows, which only kavro-dev reads.
#pragma once

#include <string>
#include <tuple>

#include "kavro/core/instrument.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/records.hpp"
#include "shell/results/analysis_results.hpp"
#include "shell/results/dashboard_results.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// ---- seed rows

template <>
struct Record<core::Instrument> {
  using T = core::Instrument;
  static constexpr std::string_view name = "InstrumentMeta";
  // Each entry pairs an output key with a pointer to member, so the key is fixed here and renaming
  // a C++ member leaves it unchanged, as with asset_class under "assetClass". A tuple is needed
  // because the member pointers differ in type. A member added to the struct stays out of the
  // table until it gets an entry here, and the compiler won't point that out.
  static constexpr auto fields = std::tuple{
      field("symbol", &T::symbol),       field("market", &T::market),     field("assetClass", &T::asset_class),
      field("base", &T::base),           field("quote", &T::quote),       field("settle", &T::settle),
      field("contractSize", &T::contract_size), field("inverse", &T::inverse), field("tickSize", &T::tick_size),
      field("priceDecimals", &T::price_decimals), field("qtyStep", &T::qty_step), field("expiry", &T::expiry),
      field("display", &T::display),     field("description", &T::description),
  };
};

// A specialization has to be seen before anything uses Record for its type, so code that handles
// these rows must include this header first.
template <>
struct Record<db::OpenPosition> {
  using T = db::OpenPosition;
  static constexpr std::string_view name = "OpenPosition";
  static constexpr auto fields = std::tuple{
      field("instrument", &T::instrument),
      field("positionExternalId", &T::position_external_id),
      field("direction", &T::direction),
      field("qty", &T::qty),
      field("entryPrice", &T::entry_price),
      field("markPrice", &T::mark_price),
      field("unrealizedPnl", &T::unrealized_pnl),
      field("pnlAsset", &T::pnl_asset),
      field("leverage", &T::leverage),
      field("margin", &T::margin),
      field("liquidationPrice", &T::liquidation_price),
      field("sl", &T::sl),
      field("tp", &T::tp),
      field("openedAt", &T::opened_at),
      field("updatedAt", &T::updated_at),
      field("source", &T::source),
  };
};

template <>
struct Record<db::FxRate> {
  using T = db::FxRate;
  static constexpr std::string_view name = "FxRate";
  // The same five keys, in the same order, are written by hand in parse_ecb (app_fx_cmd.cpp); a
  // key changed here has to be changed there too if the two outputs are to stay alike.
  static constexpr auto fields = std::tuple{field("date", &T::date), field("base", &T::base), field("quote", &T::quote),
                                            field("rate", &T::rate), field("source", &T::source)};
};

}  // namespace kavro::results
