// The cTrader Open API message layer: the read-only request kinds and their
// JSON frames, the allow-list that refuses every other payload type before
// anything is built, incoming frames, error replies and their translation,
// and the readers that turn reply payloads into the connector's records.
//
// Every function here is pure: nothing is sent or stored.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/error.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::ctrader {

using core::Decimal;
using core::json::Value;

// ---- frames

namespace payload {
inline constexpr std::uint32_t kErrorRes = 50;
inline constexpr std::uint32_t kHeartbeat = 51;
inline constexpr std::uint32_t kApplicationAuth = 2100;
inline constexpr std::uint32_t kAccountAuth = 2102;
inline constexpr std::uint32_t kAssetList = 2112;
inline constexpr std::uint32_t kSymbolsList = 2114;
inline constexpr std::uint32_t kSymbolsById = 2116;
inline constexpr std::uint32_t kTrader = 2121;
inline constexpr std::uint32_t kReconcile = 2124;
inline constexpr std::uint32_t kDealList = 2133;
inline constexpr std::uint32_t kTrendbars = 2137;
inline constexpr std::uint32_t kOaErrorRes = 2142;
inline constexpr std::uint32_t kCashFlowHistory = 2143;
inline constexpr std::uint32_t kTokenInvalidated = 2147;
inline constexpr std::uint32_t kClientDisconnect = 2148;
inline constexpr std::uint32_t kAccountsByToken = 2149;
inline constexpr std::uint32_t kAccountDisconnect = 2164;
inline constexpr std::uint32_t kOrderList = 2175;
inline constexpr std::uint32_t kUnrealizedPnl = 2187;
}  // namespace payload

// One request: its payload type and the payload object. Built by the
// functions below; any other type is refused at encoding.
struct CtraderRequest {
  std::uint32_t payload_type = 0;
  Value payload = Value::object();
  // DealList, OrderList, CashFlowHistory and Trendbars: spaced wider apart.
  [[nodiscard]] bool is_history() const;
  [[nodiscard]] bool is_auth() const {
    return payload_type == payload::kApplicationAuth || payload_type == payload::kAccountAuth;
  }
};

[[nodiscard]] CtraderRequest heartbeat_request();
[[nodiscard]] CtraderRequest application_auth_request(std::string_view client_id, std::string_view client_secret);
[[nodiscard]] CtraderRequest account_auth_request(std::int64_t account, std::string_view access_token);
[[nodiscard]] CtraderRequest asset_list_request(std::int64_t account);
[[nodiscard]] CtraderRequest symbols_list_request(std::int64_t account, bool include_archived);
[[nodiscard]] CtraderRequest symbols_by_id_request(std::int64_t account, const std::vector<std::int64_t>& ids);
[[nodiscard]] CtraderRequest trader_request(std::int64_t account);
[[nodiscard]] CtraderRequest reconcile_request(std::int64_t account);
[[nodiscard]] CtraderRequest deal_list_request(std::int64_t account, std::int64_t from, std::int64_t to);
[[nodiscard]] CtraderRequest order_list_request(std::int64_t account, std::int64_t from, std::int64_t to);
[[nodiscard]] CtraderRequest cash_flow_request(std::int64_t account, std::int64_t from, std::int64_t to);
[[nodiscard]] CtraderRequest trendbars_request(std::int64_t account, std::int64_t symbol, std::uint32_t period,
                                               std::int64_t from, std::int64_t to);
[[nodiscard]] CtraderRequest accounts_by_token_request(std::string_view access_token);
[[nodiscard]] CtraderRequest unrealized_pnl_request(std::int64_t account);

// Nothing for the fourteen read-only types; Network(PolicyViolation) otherwise.
[[nodiscard]] std::expected<void, ConnectorError> check_read_only_payload_type(std::uint32_t type);
// Compact JSON text of the frame, or the allow-list's refusal.
[[nodiscard]] std::expected<std::string, ConnectorError> encode_ctrader_request(
    const CtraderRequest& request, std::optional<std::string_view> client_msg_id);

struct CtraderFrame {
  std::optional<std::uint32_t> payload_type;
  std::optional<std::string> client_msg_id;
  Value payload = Value::object();
};
[[nodiscard]] std::expected<CtraderFrame, ConnectorError> decode_ctrader_frame(std::string_view text);

struct CtraderErrorReply {
  std::string code;  // the table's name for a known numeric code
  std::string description;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::int64_t> maintenance_end_ms;
};
[[nodiscard]] std::optional<CtraderErrorReply> parse_ctrader_error_reply(const Value& payload);
[[nodiscard]] ConnectorError ctrader_error_to_connector_error(const CtraderErrorReply& reply);

// ---- lenient field readers

struct EnumRow {
  std::int64_t value;
  std::string_view name;
};
[[nodiscard]] std::optional<std::int64_t> ctrader_field_i64(const Value& object, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> ctrader_field_enum(const Value& object, std::string_view key,
                                                             std::span<const EnumRow> table);
// A decimal from a JSON number or numeric text; none otherwise. Never fails.
[[nodiscard]] std::optional<Decimal> ctrader_field_decimal(const Value& object, std::string_view key);
// v × 10^-min(d, 28), trailing zeros removed; none for an absent or non-integer field.
[[nodiscard]] std::optional<Decimal> ctrader_money_field(const Value& object, std::string_view key,
                                                         std::uint32_t digits);

// ---- reference data and records

struct TokenAccount {
  std::int64_t ctid_trader_account_id = 0;
  std::optional<bool> is_live;
  std::optional<std::int64_t> trader_login;
  std::optional<std::string> broker_title_short;
  friend bool operator==(const TokenAccount&, const TokenAccount&) = default;
};

struct TraderInfo {
  Decimal balance;
  std::uint32_t money_digits = 2;
  bool money_digits_given = false;
  std::optional<std::int64_t> deposit_asset_id;
  std::optional<std::int64_t> account_type;   // 0 HEDGED, 1 NETTED, 2 SPREAD_BETTING
  std::optional<std::int64_t> access_rights;  // 0 FULL_ACCESS … 3 NO_LOGIN
  std::optional<Decimal> leverage;
  std::optional<std::int64_t> registration_timestamp;
  std::optional<std::int64_t> trader_login;
  std::optional<std::string> broker_name;
};

struct CtraderSymbol {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::int64_t> base_asset_id;
  std::optional<std::int64_t> quote_asset_id;
  std::optional<std::string> description;
};

struct CtraderSymbolDetails {
  std::int64_t id = 0;
  std::optional<std::uint32_t> digits;  // 0..12
  std::optional<std::int64_t> lot_size;  // > 0
  std::optional<std::int64_t> step_volume;
};

struct CtraderContext {
  std::string currency;  // empty when unknown
  std::map<std::int64_t, std::string> asset_names;
  std::map<std::int64_t, CtraderSymbol> symbols;
  std::map<std::int64_t, CtraderSymbolDetails> details;
  std::uint32_t default_money_digits = 2;

  [[nodiscard]] std::optional<Decimal> quantity(std::int64_t symbol, std::int64_t volume) const;
  [[nodiscard]] Decimal price_to_digits(std::int64_t symbol, Decimal price) const;
  [[nodiscard]] std::optional<core::Instrument> instrument(std::int64_t symbol) const;
};

// A price field: zero counts as absent; rounded to the symbol's digits.
[[nodiscard]] std::optional<Decimal> price_field(const Value& record, std::string_view key, std::int64_t symbol,
                                                 const CtraderContext& ctx);

struct ParsedDeal {
  db::Execution execution;
  std::vector<db::LedgerEntry> ledger;
  std::optional<db::EquitySnapshot> balance_point;
};
// A record reader's outcome: the record, a drop message, or (deals only) skipped.
template <class T>
struct ReadOutcome {
  std::optional<T> record;
  std::string message;  // set when dropped
  bool skipped = false;
  // Deals only, set when dropped: what the deal still tells, so the trades
  // around the missing fill are marked.
  std::optional<AsideFill> aside = std::nullopt;
};

struct ParsedCashMovement {
  db::LedgerEntry entry;
  std::optional<db::EquitySnapshot> balance_point;
};

[[nodiscard]] std::expected<std::vector<TokenAccount>, ConnectorError> parse_token_accounts(const Value& payload);
[[nodiscard]] std::expected<TraderInfo, ConnectorError> parse_trader_info(const Value& payload);
[[nodiscard]] std::map<std::int64_t, std::string> parse_asset_names(const Value& payload);
[[nodiscard]] std::vector<CtraderSymbol> parse_symbol_list(const Value& payload);
[[nodiscard]] std::vector<CtraderSymbolDetails> parse_symbol_details(const Value& payload);
[[nodiscard]] std::map<std::int64_t, Decimal> parse_unrealized_pnl(const Value& payload);
[[nodiscard]] std::vector<Candle> parse_trend_bars(const Value& payload, std::optional<std::uint32_t> digits);
[[nodiscard]] ReadOutcome<ParsedDeal> parse_ctrader_deal(Value deal, const CtraderContext& ctx);
[[nodiscard]] ReadOutcome<db::Order> parse_ctrader_order(Value order, const CtraderContext& ctx);
[[nodiscard]] ReadOutcome<db::OpenPosition> parse_ctrader_position(const Value& position, const CtraderContext& ctx,
                                                                   const std::map<std::int64_t, Decimal>& pnl,
                                                                   std::int64_t fallback_time);
[[nodiscard]] ReadOutcome<ParsedCashMovement> parse_cash_movement(Value movement, const CtraderContext& ctx);
[[nodiscard]] core::LedgerKind cash_operation_kind(std::string_view name);
// The name of an operationType value of the table, or nothing.
[[nodiscard]] std::optional<std::string_view> cash_operation_name(std::int64_t value);

// ---- credentials and account choice

struct CtraderCredentials {
  security::SecretString client_id;
  security::SecretString client_secret;
  security::SecretString access_token;
};
[[nodiscard]] std::expected<CtraderCredentials, ConnectorError> read_ctrader_credentials(const SyncRequest& request);
[[nodiscard]] std::expected<TokenAccount, ConnectorError> choose_ctrader_account(
    const std::vector<TokenAccount>& accounts, const SyncRequest& request);
[[nodiscard]] std::string ctrader_account_label(const TokenAccount& account);

// "demo" when settings.environment is the text demo, ASCII case ignored.
[[nodiscard]] bool ctrader_settings_demo(const Value& settings);

}  // namespace kavro::connectors::ctrader
