// Coinbase replies into the shared records: products, fills, orders and their
// bracket levels, balances, portfolio equity, US futures positions, key
// permissions and Coinbase App transactions. Pure: no network, no clock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::connectors::coinbase {

using core::json::Value;

struct ProductInfo {
  std::optional<std::string> base;
  std::optional<std::string> quote;
  core::MarketType market{};
};

// Product id → base, quote and market, for the run.
using CoinbaseProductTable = std::map<std::string, ProductInfo, std::less<>>;

struct CoinbaseProductKey {
  std::optional<std::string> base;
  std::optional<std::string> quote;
  core::MarketType market{};
  bool known = false;
};

// The strict optional decimal, zero counting as absent.
[[nodiscard]] std::expected<std::optional<core::Decimal>, ConnectorError> json_field_decimal_nonzero_opt(
    const Value& object, std::string_view key);

// ---- products ------------------------------------------------------------------

[[nodiscard]] std::expected<core::Instrument, ConnectorError> coinbase_product_to_instrument(const Value& product);
[[nodiscard]] CoinbaseProductKey coinbase_product_key(std::string_view product_id,
                                                      const CoinbaseProductTable& table);

// ---- fills and orders ------------------------------------------------------------

[[nodiscard]] std::expected<core::Side, ConnectorError> coinbase_side(std::string_view text);
[[nodiscard]] core::OrderStatus coinbase_order_status(std::string_view status, const core::Decimal& filled);
// The first member (ascending name) of `object[field]` whose value is an object.
[[nodiscard]] std::optional<std::pair<std::string_view, const Value*>> first_object_member(const Value& object,
                                                                                         std::string_view field);

// Nothing: an adjusted fill (trade_type other than FILL), skipped.
[[nodiscard]] std::expected<std::optional<db::Execution>, ConnectorError> coinbase_fill_to_execution(
    const Value& fill, const CoinbaseProductTable& table);
// The later of sequence_timestamp and trade_time.
[[nodiscard]] std::optional<std::int64_t> coinbase_fill_cursor_time(const Value& fill);

struct OrderRecord {
  db::Order order;
  std::vector<db::LevelEvent> levels;  // stop loss, then take profit
};
[[nodiscard]] std::expected<OrderRecord, ConnectorError> coinbase_order_to_record(const Value& order,
                                                                                  const CoinbaseProductTable& table);

// ---- balances, equity, positions, key ---------------------------------------------

[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> coinbase_accounts_to_balances(
    const Value& reply, std::int64_t time);
[[nodiscard]] std::expected<std::optional<db::EquitySnapshot>, ConnectorError> coinbase_portfolio_equity(
    const Value& breakdown, const Value* balance_summary, std::int64_t time);
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> coinbase_positions_to_records(
    const Value& reply, const CoinbaseProductTable& table, std::int64_t time);

struct CoinbaseKeyPermissions {
  bool can_view = false;
  bool can_trade = false;
  bool can_transfer = false;
  std::optional<std::string> portfolio_uuid;
  std::optional<std::string> portfolio_type;
};

struct CoinbaseKeyCheck {
  std::vector<std::string> permissions;
  std::vector<std::string> notes;
};

[[nodiscard]] CoinbaseKeyPermissions coinbase_key_permissions(const Value& reply);
[[nodiscard]] std::expected<CoinbaseKeyCheck, ConnectorError> coinbase_key_permission_check(
    const CoinbaseKeyPermissions& permissions);

// ---- Coinbase App -------------------------------------------------------------------

[[nodiscard]] std::optional<core::LedgerKind> coinbase_app_transaction_kind(std::string_view type, bool negative);
// Nothing: not completed, a kind the fills cover, or a zero amount.
[[nodiscard]] std::expected<std::optional<db::LedgerEntry>, ConnectorError> coinbase_app_transaction_to_ledger(
    const Value& transaction);
// `starting_after` of pagination.next_uri, percent-decoded; nothing when absent or empty.
[[nodiscard]] std::optional<std::string> coinbase_next_starting_after(const Value& reply);

}  // namespace kavro::connectors::coinbase
