// Readers of Bybit V5 reply pages. Each is a pure function of one page's
// "result": the first malformed required field fails the whole page, rows
// that do not count are skipped without a word. Mind "kept only when > 0":
// Bybit sends 0 for an unset level, and a negative value is dropped too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::bybit {

using core::json::Value;

struct BybitInstrumentInfo {
  std::optional<std::string> base;
  std::optional<std::string> quote;
  std::optional<std::string> settle;
  core::MarketType market{};
};

struct CategorySymbolHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const;
};

// (category, symbol), compared exactly.
using BybitInstrumentMap =
    std::unordered_map<std::pair<std::string, std::string>, BybitInstrumentInfo, CategorySymbolHash>;
// orderId → positionIdx, for the fills of one window.
using PositionIdxByOrder = std::unordered_map<std::string, std::int64_t>;

void bybit_remember_instrument(BybitInstrumentMap& map, std::string_view category, const core::Instrument& instrument);
[[nodiscard]] const BybitInstrumentInfo* bybit_instrument_info(const BybitInstrumentMap& map, std::string_view category,
                                                               std::string_view symbol);
[[nodiscard]] core::MarketType bybit_market_of(const BybitInstrumentMap& map, std::string_view category,
                                               std::string_view symbol);
[[nodiscard]] std::optional<std::string> bybit_settle_coin(const BybitInstrumentMap& map, std::string_view category,
                                                           std::string_view symbol);
// "Buy", "BUY", "buy", "Sell", "SELL", "sell"; "lato sconosciuto: {}" otherwise.
[[nodiscard]] std::expected<core::Side, ConnectorError> bybit_side(std::string_view text);
[[nodiscard]] db::LedgerEntry bybit_ledger_entry(std::string external_id, std::string_view stream,
                                                 core::LedgerKind kind, std::string_view asset, core::Decimal amount,
                                                 std::int64_t time, std::optional<core::InstrumentKey> instrument,
                                                 std::optional<std::string> description, const Value& row);

struct OrderPage {
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  PositionIdxByOrder position_idx;
  // Appends another page's records (rows read one at a time).
  void merge(OrderPage&& more) {
    orders.insert(orders.end(), std::make_move_iterator(more.orders.begin()), std::make_move_iterator(more.orders.end()));
    levels.insert(levels.end(), std::make_move_iterator(more.levels.begin()), std::make_move_iterator(more.levels.end()));
    for (auto& [id, idx] : more.position_idx) position_idx.insert_or_assign(id, idx);
  }
};
[[nodiscard]] std::expected<OrderPage, ConnectorError> bybit_order_rows(const Value& result, std::string_view category,
                                                                        const BybitInstrumentMap& map);

struct ExecutionPage {
  std::vector<db::Execution> executions;
  std::vector<db::LedgerEntry> ledger;  // pre-upgrade funding only
  void merge(ExecutionPage&& more) {
    executions.insert(executions.end(), std::make_move_iterator(more.executions.begin()),
                      std::make_move_iterator(more.executions.end()));
    ledger.insert(ledger.end(), std::make_move_iterator(more.ledger.begin()), std::make_move_iterator(more.ledger.end()));
  }
};
[[nodiscard]] std::expected<ExecutionPage, ConnectorError> bybit_execution_rows(const Value& result,
                                                                                std::string_view category,
                                                                                const BybitInstrumentMap& map,
                                                                                const PositionIdxByOrder& positions,
                                                                                bool pre_upgrade);
[[nodiscard]] std::string bybit_spot_fee_coin(core::Side side, std::optional<bool> is_maker,
                                              std::optional<core::Decimal> fee_rate, const std::string& base,
                                              const std::string& quote);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_closed_pnl_rows(
    const Value& result, std::string_view category, const BybitInstrumentMap& map);

struct PositionPage {
  std::vector<db::OpenPosition> positions;
  std::vector<db::LevelEvent> levels;
};
[[nodiscard]] std::expected<PositionPage, ConnectorError> bybit_position_rows(const Value& result,
                                                                              std::string_view category,
                                                                              const BybitInstrumentMap& map);
struct WalletPage {
  std::vector<db::BalanceSnapshot> balances;
  std::optional<db::EquitySnapshot> equity;
};
[[nodiscard]] std::expected<WalletPage, ConnectorError> bybit_wallet_balance_rows(const Value& result,
                                                                                  std::int64_t time,
                                                                                  std::string_view wallet);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> bybit_fund_balance_rows(
    const Value& result, std::int64_t time);

[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_transaction_log_rows(
    const Value& result, const BybitInstrumentMap& map, bool pre_upgrade);
[[nodiscard]] std::optional<std::string> bybit_transfer_stream(std::string_view account_type);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_transfer_rows(const Value& result);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_deposit_rows(const Value& result);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_internal_deposit_rows(
    const Value& result);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_withdrawal_rows(const Value& result);

[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> bybit_instrument_rows(
    const Value& result, std::string_view category);

}  // namespace kavro::connectors::bybit
