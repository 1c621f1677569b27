// Readers of Kraken Futures replies: the account log, the execution, order
// and trigger histories, contracts, mark prices, open orders, positions,
// wallets, the API-key check, server time and error replies. Pure: one
// reply or element in, records or a ConnectorError out.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::kraken {

using core::json::Value;

// Trimmed, ASCII upper case, "XBT" read as "BTC".
[[nodiscard]] std::string normalize_futures_asset(std::string_view text);
// Trimmed, ASCII upper case.
[[nodiscard]] std::string futures_symbol(std::string_view text);

// ---- account log -------------------------------------------------------------------

struct FuturesFillAnnotation {
  std::string execution_id;
  std::string asset;
  std::optional<core::Decimal> fee;
  std::optional<core::Decimal> realized_pnl;
  std::int64_t time = 0;  // the log entry's, UTC milliseconds
};

struct FuturesLogRows {
  std::vector<db::LedgerEntry> rows;
  std::optional<FuturesFillAnnotation> annotation;
};

[[nodiscard]] bool is_futures_trade_log(std::string_view info);
[[nodiscard]] core::LedgerKind futures_log_kind(std::string_view info, bool negative);
[[nodiscard]] std::expected<FuturesLogRows, ConnectorError> parse_futures_log_entry(const Value& entry);

// ---- contracts -------------------------------------------------------------------------

struct ContractInfo {
  std::optional<std::string> base;
  std::optional<std::string> quote;
  std::optional<std::string> settle;
  bool inverse = false;
  core::MarketType market = core::MarketType::Perpetual;
};

using FuturesContractMap = std::unordered_map<std::string, ContractInfo>;
using FuturesMarkPrices = std::unordered_map<std::string, core::Decimal>;

[[nodiscard]] bool is_dated_futures_symbol(std::string_view symbol);
// The contract, and whether the map knew it; an unknown symbol gets its market from its shape.
[[nodiscard]] std::pair<ContractInfo, bool> futures_contract_info(const FuturesContractMap& map,
                                                                  std::string_view symbol);
[[nodiscard]] std::expected<std::optional<core::Instrument>, ConnectorError> parse_futures_instrument(
    const Value& entry);
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> parse_futures_instruments(
    const Value& reply);
[[nodiscard]] FuturesContractMap index_futures_contracts(const std::vector<core::Instrument>& contracts);
[[nodiscard]] std::expected<FuturesMarkPrices, ConnectorError> parse_futures_mark_prices(const Value& reply);

// ---- history events ---------------------------------------------------------------------

[[nodiscard]] std::expected<core::Side, ConnectorError> parse_futures_direction(std::string_view text);
[[nodiscard]] core::OrderType futures_event_order_type(std::optional<std::string_view> text);
// The execution object of a fill element, under `execution` or `Execution`.
[[nodiscard]] const Value* futures_execution_object(const Value& element);
// A fill of either shape Kraken has used: with `order`, `executionType` and
// `orderData`, or with `makerOrder`/`takerOrder`, the own side found by the
// reply's account uid. Nothing for an element of neither shape.
[[nodiscard]] std::expected<std::optional<db::Execution>, ConnectorError> parse_futures_fill_event(
    const Value& element, const FuturesContractMap& contracts, const FuturesFillAnnotation* annotation,
    std::optional<std::string_view> account_uid);
[[nodiscard]] std::expected<std::optional<db::Order>, ConnectorError> parse_futures_order_event(
    const Value& element, const FuturesContractMap& contracts);
[[nodiscard]] std::expected<std::optional<db::LevelEvent>, ConnectorError> parse_futures_trigger_event(
    const Value& element);

// ---- snapshots ----------------------------------------------------------------------------

struct FuturesOpenOrder {
  db::Order order;
  std::optional<db::LevelEvent> level;
};

struct FuturesAccountsSnapshot {
  std::vector<db::BalanceSnapshot> balances;
  std::optional<db::EquitySnapshot> equity;
};

[[nodiscard]] core::OrderType futures_open_order_type(std::string_view text);
[[nodiscard]] std::expected<FuturesOpenOrder, ConnectorError> parse_futures_open_order(
    const Value& entry, const FuturesContractMap& contracts);
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_futures_open_positions(
    const Value& reply, const FuturesContractMap& contracts, const FuturesMarkPrices& marks, std::int64_t time);
[[nodiscard]] std::expected<FuturesAccountsSnapshot, ConnectorError> parse_futures_accounts(const Value& reply,
                                                                                          std::int64_t time);

// ---- key, time, errors ---------------------------------------------------------------------

struct FuturesKeyReply {
  std::string general;
  std::string transfer;
  std::optional<std::string> account_uid;
  std::size_t allowed_cidrs = 0;
};

[[nodiscard]] std::expected<std::int64_t, ConnectorError> parse_futures_server_time(const Value& reply);
[[nodiscard]] std::expected<FuturesKeyReply, ConnectorError> parse_futures_key_reply(const Value& reply);
[[nodiscard]] std::expected<KeyPermissions, ConnectorError> futures_key_permissions(const FuturesKeyReply& key);
[[nodiscard]] std::optional<ConnectorError> futures_reply_error(const Value& reply);
[[nodiscard]] ConnectorError futures_error_from_code(std::string_view code);

}  // namespace kavro::connectors::kraken
