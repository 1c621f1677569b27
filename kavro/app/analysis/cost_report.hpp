// The cost report of a view: the trading costs its closed trades carry in
// the view's currency, by account, symbol and market, the fees of their
// fills split by liquidity role, and the account charges no trade carries.
// Every amount is an exact decimal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::app {

struct CostGroup {
  std::string key;
  std::string label;
  std::uint32_t trades = 0;
  core::Decimal gross, commission, funding, swap, other_fees, fees, net;
  std::optional<core::Decimal> cost_drag_pct;
  std::optional<core::Decimal> volume;
  std::optional<core::Decimal> volume_coverage_pct;
  std::optional<core::Decimal> fees_bps;
};

struct MakerTakerSplit {
  std::uint32_t maker_fills = 0;
  std::uint32_t taker_fills = 0;
  std::uint32_t unknown_fills = 0;
  core::Decimal maker_fees, taker_fees, unknown_fees;
  std::uint32_t unconverted_fills = 0;
};

struct OtherCharge {
  core::LedgerKind kind = core::LedgerKind::Commission;
  std::uint32_t count = 0;
  core::Decimal amount;
  std::uint32_t unconverted = 0;
};

struct CostReport {
  std::string currency;
  CostGroup total;
  std::vector<CostGroup> by_account;
  std::vector<CostGroup> by_symbol;
  std::vector<CostGroup> by_market;
  MakerTakerSplit maker_taker;
  std::vector<OtherCharge> other_charges;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

// One fill leg of a trade with its fee.
struct TradeFeeLeg {
  std::optional<bool> is_maker;
  std::optional<std::string> fee;
  std::optional<std::string> fee_asset;
  std::int64_t time = 0;
};

// The most trade ids one fee-leg statement binds.
inline constexpr std::size_t kFeeLegChunk = 500;

// The fee legs of the trades, read with at most 500 bound ids per statement
// (the placeholder list is built from the count alone), rows of all chunks
// in order.
[[nodiscard]] db::DbResult<std::vector<TradeFeeLeg>> read_trade_fee_legs(db::Connection& conn,
                                                                       std::span<const std::int64_t> trade_ids);
// Fee-leg statements run so far in this process (checks of the chunking).
[[nodiscard]] std::uint64_t fee_leg_statements();

// Sums, ratios and coverage of the rows (absent amounts count as zero).
[[nodiscard]] CostGroup build_cost_group(std::string key, std::string label,
                                         std::span<const engine::AnalysisTrade* const> rows);

// The account set of the other charges leaves provider-demo accounts out
// unless demoMode is on, as every analysis of a view does.
[[nodiscard]] std::expected<CostReport, AppError> build_cost_report(AppContext& ctx, const core::ViewContext& view);

}  // namespace kavro::app
