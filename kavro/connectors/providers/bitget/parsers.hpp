// Bitget replies as records: public symbol and contract lists, the futures
// catalogue, Classic fills, orders, plan orders, bills, balances, positions
// and the all-account value, and the Unified account's fills, orders,
// financial records and assets. Pure functions; a failing item gives no record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::bitget {

using core::json::Value;

inline constexpr std::string_view kProductTypes[] = {"USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES"};

struct CatalogueEntry {
  core::MarketType market = core::MarketType::Perpetual;
  std::optional<std::string> settle;
};
// Every futures contract of the run by symbol; a later one replaces an earlier one.
using FuturesCatalogue = std::unordered_map<std::string, CatalogueEntry>;

[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

[[nodiscard]] std::optional<std::string> bitget_settle_coin(std::string_view product_type,
                                                            std::optional<std::string> coin);
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> bitget_spot_instruments(const Value& data);
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> bitget_contract_instruments(
    const Value& data, std::string_view product_type);
[[nodiscard]] FuturesCatalogue bitget_futures_catalogue(std::span<const core::Instrument> instruments);

// Shared field readers and helpers.
[[nodiscard]] std::optional<std::int64_t> bitget_time_opt(const Value& item, std::string_view key);
[[nodiscard]] std::expected<std::int64_t, ConnectorError> bitget_time(const Value& item, std::string_view key);
[[nodiscard]] std::expected<std::optional<core::Decimal>, ConnectorError> json_field_decimal_nonzero(
    const Value& item, std::string_view key);
[[nodiscard]] std::expected<core::Side, ConnectorError> bitget_side(std::string_view text);
[[nodiscard]] std::expected<std::pair<core::Side, core::PositionSide>, ConnectorError> bitget_trade_side(
    std::string_view side, std::optional<std::string_view> trade_side);
[[nodiscard]] core::OrderStatus bitget_order_status(std::string_view status, const core::Decimal& filled);

struct FeeSummary {
  std::optional<std::string> coin;
  std::optional<core::Decimal> total;
  bool mixed = false;
};
[[nodiscard]] std::expected<FeeSummary, ConnectorError> bitget_fee_detail(const Value* detail,
                                                                          std::string_view amount_key, bool negate);
[[nodiscard]] std::vector<db::LevelEvent> bitget_order_levels(std::int64_t time, const db::InstrumentKey& instrument,
                                                              const std::string& order_id,
                                                              std::optional<core::Decimal> sl,
                                                              std::optional<core::Decimal> tp);

struct OrderWithLevels {
  db::Order order;
  std::vector<db::LevelEvent> levels;
};

[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_bitget_spot_fill(const Value& item);
[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_bitget_futures_fill(
    const Value& item, std::string_view product_type, const FuturesCatalogue& catalogue);
[[nodiscard]] std::expected<OrderWithLevels, ConnectorError> parse_bitget_spot_order(const Value& item);
[[nodiscard]] std::expected<OrderWithLevels, ConnectorError> parse_bitget_futures_order(
    const Value& item, std::string_view product_type, const FuturesCatalogue& catalogue);
[[nodiscard]] std::expected<std::vector<db::LevelEvent>, ConnectorError> parse_bitget_plan_order(
    const Value& item, const FuturesCatalogue& catalogue);

[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_spot_bill(const Value& item);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_futures_bill(
    const Value& item, std::string_view product_type, const FuturesCatalogue& catalogue);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_bitget_spot_assets(
    const Value& data, std::int64_t snapshot_time);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_bitget_futures_accounts(
    const Value& data, std::string_view product_type, std::int64_t snapshot_time);
[[nodiscard]] std::expected<std::optional<db::EquitySnapshot>, ConnectorError> parse_bitget_usdt_balance(
    const Value& data, std::int64_t snapshot_time);

// Market and settlement asset of a unified item from its category: SPOT and
// MARGIN by name, the futures categories through the catalogue (perpetual
// when the symbol is unknown, USDT/USDC by the category when it has no asset).
struct CategoryMarket {
  core::MarketType market = core::MarketType::Perpetual;
  std::optional<std::string> settle;
};
[[nodiscard]] CategoryMarket bitget_category_market(std::string_view category, const std::string& symbol,
                                                    const FuturesCatalogue& catalogue);

[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_bitget_uta_fill(const Value& item,
                                                                                const FuturesCatalogue& catalogue,
                                                                                bool hedge);
[[nodiscard]] std::expected<OrderWithLevels, ConnectorError> parse_bitget_uta_order(
    const Value& item, const FuturesCatalogue& catalogue);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_uta_financial_record(
    const Value& item, const FuturesCatalogue& catalogue);

struct UtaAssets {
  std::vector<db::BalanceSnapshot> balances;
  db::EquitySnapshot equity;
};
[[nodiscard]] std::expected<UtaAssets, ConnectorError> parse_bitget_uta_assets(const Value& data,
                                                                              std::int64_t snapshot_time);

enum class PositionForm { Unified, Classic };
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_bitget_positions(
    std::span<const Value> items, const FuturesCatalogue& catalogue, PositionForm form, std::int64_t snapshot_time);

}  // namespace kavro::connectors::bitget
