// Trade reconstruction: one account's history of one instrument (executions,
// cost ledger rows, stop and target level events, orders with protective
// prices) becomes that instrument's round-trip trades with legs,
// realisations, costs, warnings and quality levels.
//
// reconstruct_trades is the entry point. It is pure and deterministic (no
// clock, no storage, no randomness): the same input gives the same trades in
// the same order with the same stable keys. It never fails: problems in the
// data become warnings or quality notes. When the exact decimal arithmetic
// leaves its range the instrument yields no trade at all and one
// `arithmetic_overflow` warning, never a partly computed trade.
//
// Order of the stages: filtering, sorting and method choice; the execution
// walk per position group (walk.hpp); finalisation of every segment into a
// TradeDraft; attribution of ledger costs to the drafts; trade building.
// The stage functions are declared here for the tests and benchmarks; they
// may throw detail::DecimalOverflow (arith.hpp), which reconstruct_trades
// catches, and are not meant to be called from outside the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/reconstruct/records.hpp"
#include "kavro/engine/reconstruct/text.hpp"

namespace kavro::engine {

[[nodiscard]] ReconstructionOutput reconstruct_trades(const ReconstructionInput& input);

// binance, bybit, okx, kraken, coinbase, bitget, kucoin.
[[nodiscard]] bool is_crypto_exchange(core::ProviderId provider);

// Interactive Brokers Flex statements (stream "flex", from the file importer
// and the Flex Web Service alike) report a realised P&L net of commissions.
inline constexpr std::string_view kNetOfCommissionStream = "flex";
// The execution's reported realised P&L already has the commissions taken
// off, so it cannot serve as a gross: the gross comes from prices and the
// reported figure is only compared with the computed net.
[[nodiscard]] bool reports_pnl_net_of_commissions(const Execution& execution);

// Binance's isolated margin: every isolated pair is a wallet of its own,
// apart from the cross-margin wallet ("margin") that trades the same symbol.
inline constexpr std::string_view kIsolatedMarginStream = "margin_isolated";
// The wallet a fill's position lives in: fills of different wallets never
// net against each other, even on one instrument. Empty for the one shared
// wallet of every other stream.
[[nodiscard]] std::string position_scope(const Execution& execution);

// ---- stages -------------------------------------------------------------------

// Filtering (instrument, account), the (time, id) sort and the removal of
// non-positive prices on inverse contracts; warnings appended.
[[nodiscard]] std::vector<const Execution*> select_executions(const ReconstructionInput& input,
                                                              std::vector<ReconstructionWarning>& warnings);
[[nodiscard]] core::ReconstructionMethod choose_method(const ReconstructionInput& input, ExecutionList executions);
// The method's position groups, formed within each wallet (position_scope).
[[nodiscard]] std::vector<PositionGroup> form_groups(const ReconstructionInput& input, ExecutionList executions,
                                                     core::ReconstructionMethod method);

// What costing an amount needs (one per draft).
struct FeeContext {
  std::string_view pnl_currency;
  const FxConverter* fx = nullptr;
  std::optional<std::string_view> base;
  std::optional<std::string_view> quote;
  // A cost without currency is already in the P&L currency (the provider is
  // not a crypto exchange).
  bool no_currency_is_pnl = false;
  // The account's own broker rates, when it has any.
  const FxRateMap* own_fx = nullptr;
};
[[nodiscard]] FeeContext fee_context(const ReconstructionInput& input, const TradeDraft& draft);

// One amount in the P&L currency: exact, converted at a stored rate
// (estimated) or missing.
[[nodiscard]] CostEntry account_trade_fees(const FeeContext& ctx, const Decimal& amount,
                                           std::optional<std::string_view> asset, std::optional<Decimal> price,
                                           std::int64_t time_ms);
[[nodiscard]] CostEntry fee_note_text(const FeeContext& ctx, const Decimal& amount, std::string_view asset,
                                      std::int64_t time_ms);
void merge_cost_item(CostBucket& bucket, CostEntry entry);

[[nodiscard]] TradeDraft finalize_trade(const ReconstructionInput& input, ExecutionList executions,
                                        WalkedSegment segment, const std::optional<std::string>& position_key);

// The walk of every group and the finalisation of every segment, the drafts
// in the order of their first execution.
[[nodiscard]] std::vector<TradeDraft> walk_and_finalize(const ReconstructionInput& input, ExecutionList executions,
                                                        core::ReconstructionMethod method,
                                                        std::vector<ReconstructionWarning>& warnings);

// Ledger attribution over the finalised drafts (hash maps and a time sweep).
// Appends ids to the drafts' ledger_ids and to `unattributed`, costs to their
// buckets, and the ambiguous / unattributed warnings.
void attribute_ledger(const ReconstructionInput& input, ExecutionList executions, std::vector<TradeDraft>& drafts,
                      std::vector<ReconstructionWarning>& warnings, std::vector<std::int64_t>& unattributed);

// The attribution of one ledger entry decided by attribute_ledger's rules.
inline constexpr std::string_view kAmbiguousFundingNote =
    "Funding/swap non attribuibile con certezza (più posizioni aperte)";

// Average price of legs: quantity-weighted, harmonic on inverse contracts;
// none for a zero total quantity or a failing division.
[[nodiscard]] std::optional<Decimal> average_fill_price(std::span<const WalkLeg* const> legs,
                                                        ExecutionList executions, bool inverse);

// One Trade per draft, in draft order. A second trade whose stable key is
// already taken in this output gets a unique key (the `duplicate_trade_key`
// warning says so).
[[nodiscard]] std::vector<Trade> build_trades(const ReconstructionInput& input, ExecutionList executions,
                                              core::ReconstructionMethod method, std::vector<TradeDraft> drafts,
                                              std::vector<ReconstructionWarning>& warnings);

}  // namespace kavro::engine
