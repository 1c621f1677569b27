// Readers of KuCoin replies: each turns one reply item (or one reply's
// data) into the journal's records, or fails with the first malformed
// member. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/providers/kucoin/common.hpp"

namespace kavro::connectors::kucoin {

// Ledger: classic items (bizType, createdAt) or unified ones (businessType, ts).
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_kucoin_ledger_item(const Value& item,
                                                                                                   bool unified);
// The symbol named inside a classic ledger item's `context` text.
[[nodiscard]] std::optional<std::string> ledger_context_symbol(const Value& item);

// An empty optional means the funding amount was zero, which is settled before the other members
// are required; an error means a malformed row.
[[nodiscard]] std::expected<std::optional<db::LedgerEntry>, ConnectorError> parse_kucoin_funding_item(
    const Value& item);
// The external id is built from the symbol and the settlement time in milliseconds, not from the
// row's own `id`.
[[nodiscard]] std::expected<std::optional<db::LedgerEntry>, ConnectorError> parse_kucoin_uta_funding_item(
    const Value& item);

// Zero balances are left out, and data that is not a list gives an empty vector, not an error.
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kucoin_balances(const Value& data,
                                                                                                    std::int64_t time);
// `balance` takes precedence over `equity`, so a row with balance 0 and equity 5 is dropped.
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kucoin_uta_balances(
    const Value& data, std::int64_t time);
// Empty when the account equity is zero or absent.
[[nodiscard]] std::expected<std::optional<db::BalanceSnapshot>, ConnectorError> parse_kucoin_futures_overview(
    const Value& data, std::int64_t time);

[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> parse_kucoin_spot_symbols(const Value& data);
// A contract counts as dated only when its type is exactly FFICSX; otherwise it is perpetual and
// its expiry stays empty.
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> parse_kucoin_contracts(const Value& data);

[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_kucoin_spot_fill(const Value& row);
[[nodiscard]] std::expected<db::Order, ConnectorError> parse_kucoin_spot_order(const Value& row);
[[nodiscard]] std::expected<db::Order, ConnectorError> parse_kucoin_stop_order(const Value& row);

struct KucoinFuturesOrderRecords {
  db::Order order;
  // Set only when the order reduces or closes a position and its stop direction is recognised.
  std::optional<db::LevelEvent> level;
};
// `map` gives the market and settlement currency; a symbol it lacks is taken as perpetual.
[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_kucoin_futures_fill(const Value& row,
                                                                                   const KucoinContractMap& map);
[[nodiscard]] std::expected<KucoinFuturesOrderRecords, ConnectorError> parse_kucoin_futures_order(
    const Value& row, const KucoinContractMap& map);
// Zero and closed positions are skipped, but an unreadable quantity fails the whole reply.
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kucoin_futures_positions(
    const Value& data, const KucoinContractMap& map, std::int64_t time);

struct KucoinUtaOrderRecords {
  db::Order order;
  // Stop loss first, then take profit; empty when neither trigger price is set.
  std::vector<db::LevelEvent> levels;
};
// `category` picks the stream and, for spot and margin, the market; a spot fill drops its reported
// PnL.
[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_kucoin_uta_fill(const Value& row,
                                                                               std::string_view category,
                                                                               const KucoinContractMap& map);
[[nodiscard]] std::expected<KucoinUtaOrderRecords, ConnectorError> parse_kucoin_uta_order(
    const Value& row, std::string_view category, const KucoinContractMap& map);
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kucoin_uta_positions(
    std::span<const Value> rows, const KucoinContractMap& map, std::int64_t time);

}  // namespace kavro::connectors::kucoin
