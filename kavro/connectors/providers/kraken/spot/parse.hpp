// Readers of Kraken spot replies: the reply envelope and its error texts,
// times, the key's permissions, ledger, balances, trade balance, trades,
// orders, margin positions, the asset and pair listings and OHLC rows.
// Every reader is pure: one reply (or one element) in, records or a
// ConnectorError out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::kraken {

using core::json::Value;

// ---- envelope, errors, times -------------------------------------------------

// The reply's `result`, or the error its first "E…" text stands for, or
// "risposta Kraken senza 'result'".
[[nodiscard]] std::expected<const Value*, ConnectorError> kraken_envelope_result(const Value& reply);
[[nodiscard]] ConnectorError kraken_error_from_text(std::string_view text);
// Decimal seconds to milliseconds, truncated toward zero; "tempo non valido: {}".
[[nodiscard]] std::expected<std::int64_t, ConnectorError> kraken_time_from_text(std::string_view text);
// A required time member: "campo '{}' mancante" when absent.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> json_field_kraken_time(const Value& object,
                                                                                 std::string_view key);
// An integer member spelt `key` or, when absent or null, `alt`.
[[nodiscard]] std::optional<std::int64_t> json_field_i64_either(const Value& object, std::string_view key,
                                                                std::string_view alt);
// The item's time in whole seconds, rounded toward minus infinity; none when unreadable.
[[nodiscard]] std::optional<std::int64_t> kraken_item_time_secs(const Value& item, std::string_view key);

// ---- key permissions ----------------------------------------------------------

struct KrakenKeyInfo {
  std::optional<std::int64_t> query_from;
  std::optional<std::int64_t> query_to;
  std::optional<std::int64_t> valid_until;
  std::vector<std::string> permissions;
  std::vector<std::string> ip_allowlist;
  std::optional<std::string> key_name;

  [[nodiscard]] bool has(std::string_view permission) const;
};

[[nodiscard]] KrakenKeyInfo parse_kraken_key_info(const Value& result);
[[nodiscard]] KeyPermissions kraken_key_permissions(const KrakenKeyInfo& info);
[[nodiscard]] std::vector<std::string> kraken_history_warnings(const KrakenKeyInfo& info);
// "%Y-%m-%d %H:%M UTC"; a moment outside the calendar reads as the epoch.
[[nodiscard]] std::string format_limit_date(std::int64_t epoch_secs);
// NotReadOnly naming the dispositive permissions the key holds, in table order.
[[nodiscard]] std::optional<ConnectorError> kraken_dispositive_refusal(const KrakenKeyInfo& info);

// ---- assets and pairs -----------------------------------------------------------

using KrakenAssetMap = std::unordered_map<std::string, std::string>;

struct KrakenPair {
  std::string key;
  std::string altname;
  std::string base;
  std::string quote;
  std::optional<std::string> wsname;
  std::optional<std::int64_t> pair_decimals;
  std::optional<std::int64_t> lot_decimals;
  std::optional<core::Decimal> tick_size;
  bool marginable = false;
};

struct KrakenPairTable {
  KrakenAssetMap assets;
  std::unordered_map<std::string, KrakenPair> pairs;
  std::unordered_map<std::string, std::string> key_by_altname;
};

[[nodiscard]] KrakenAssetMap kraken_asset_map(const Value& plain, const Value* versioned);
[[nodiscard]] std::string kraken_asset_code(const KrakenAssetMap& map, std::string_view code);
[[nodiscard]] KrakenPairTable kraken_pair_table(const Value& result, KrakenAssetMap assets);
[[nodiscard]] const KrakenPair* kraken_pair_lookup(const KrakenPairTable& table, std::string_view text);
[[nodiscard]] std::vector<core::Instrument> kraken_instruments(const KrakenPairTable& table);
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> parse_kraken_ohlc(const Value& result,
                                                                                   std::string_view pair,
                                                                                   std::int64_t start,
                                                                                   std::int64_t end,
                                                                                   std::uint32_t limit);

// ---- money -----------------------------------------------------------------------

[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_kraken_ledger_entry(
    std::string_view id, const Value& entry, const KrakenAssetMap& assets);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kraken_balances(
    const Value& result, const KrakenAssetMap& assets, std::int64_t time);
[[nodiscard]] std::expected<db::EquitySnapshot, ConnectorError> parse_kraken_trade_balance(const Value& result,
                                                                                         std::string_view currency,
                                                                                         std::int64_t time);

// ---- trading -----------------------------------------------------------------------

struct KrakenOrderRecord {
  db::Order order;
  std::optional<db::LevelEvent> level;
};

[[nodiscard]] std::expected<core::Side, ConnectorError> kraken_side(std::string_view text);
[[nodiscard]] core::OrderStatus kraken_order_status(std::string_view status, const core::Decimal& vol_exec);
[[nodiscard]] std::expected<db::Execution, ConnectorError> parse_kraken_trade(std::string_view id,
                                                                            const Value& trade,
                                                                            const KrakenPairTable& pairs);
[[nodiscard]] std::expected<KrakenOrderRecord, ConnectorError> parse_kraken_order(std::string_view id,
                                                                                const Value& order,
                                                                                const KrakenPairTable& pairs);
[[nodiscard]] std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kraken_open_positions(
    const Value& result, const KrakenPairTable& pairs, std::int64_t updated_at);

}  // namespace kavro::connectors::kraken
