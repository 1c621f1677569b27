// OKX vocabulary and the pure readers that turn OKX reply rows (the `data`
// list of the envelope) into records. Every reader takes a page whole or not
// at all: the first malformed row fails the call and nothing of the page is
// returned. Rows a reader does not want (zero sizes or amounts, bills that
// belong to trading itself) are skipped silently, before anything else of
// them is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/run_context.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::okx {

using core::json::Value;
using Rows = core::json::Array;

// ---- instrument types, instruments, bars ------------------------------------

// "SPOT" spot, "MARGIN" margin, "SWAP" perpetual, "FUTURES" futures,
// "OPTION" options, anything else other (case-sensitive).
[[nodiscard]] core::MarketType okx_market_type(std::string_view inst_type);
// "spot", "margin", "swap", "futures", "option", anything else "trading".
[[nodiscard]] std::string_view okx_inst_type_label(std::string_view inst_type);
// The `bar` text of OKX's candle endpoint: 1H, 6Hutc, 1Dutc, …
[[nodiscard]] std::string_view okx_bar(core::Timeframe timeframe);

struct InstIdParts {
  std::string base;
  std::optional<std::string> quote;
};
// BTC-USDT → BTC, USDT; BTC-USD-240329 → BTC, USD; BTC → BTC, none.
[[nodiscard]] InstIdParts split_okx_inst_id(std::string_view inst_id);

// One page of /api/v5/public/instruments. A contract size whose product
// does not fit the decimal skips that instrument (the run then treats it as
// unknown) rather than storing a wrong size.
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> okx_instruments_to_records(
    const Rows& rows, std::string_view requested_type);

// ---- candles --------------------------------------------------------------------

// Rows [ts, o, h, l, c, vol, …] as texts, sorted oldest first.
[[nodiscard]] std::expected<std::vector<Candle>, ConnectorError> okx_candle_rows(const Rows& rows);

// ---- account configuration ------------------------------------------------------

struct OkxAccountConfig {
  KeyPermissions permissions;
  std::vector<std::string> warnings;
  std::optional<std::string> uid;
  std::optional<std::string> acct_lv;
  std::optional<core::PositionMode> position_mode;
};

[[nodiscard]] std::string okx_permission_label(std::string_view word);
// Refuses a key that can do more than read (NotReadOnly) or cannot read (MissingPermission).
[[nodiscard]] std::expected<OkxAccountConfig, ConnectorError> okx_account_config(const Rows& rows);

// ---- bills (trading account ledger) ---------------------------------------------

struct OkxBillTypeNames {
  CodeLabels types;      // bill type code → typeDesc
  CodeLabels sub_types;  // subtype code → subTypeDesc
};

[[nodiscard]] OkxBillTypeNames okx_bill_type_names(const Rows& rows);
// The readers of record pages take the page over: each row becomes the raw
// payload of its record.
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_bills_to_ledger(
    Rows rows, const OkxBillTypeNames& names);

// The one builder of OKX ledger rows; the asset is ASCII upper-cased.
[[nodiscard]] db::LedgerEntry okx_ledger_row(std::string external_id, std::string_view stream, core::LedgerKind kind,
                                             std::string_view asset, core::Decimal amount, std::int64_t time,
                                             std::optional<core::InstrumentKey> instrument, std::string description,
                                             Value raw);

// ---- funding account ------------------------------------------------------------

[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_funding_bills_to_ledger(Rows rows);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> okx_funding_balances(
    const Rows& rows, std::int64_t snapshot_time);

// ---- fills ----------------------------------------------------------------------------

[[nodiscard]] std::expected<std::vector<db::Execution>, ConnectorError> okx_fills_to_executions(
    Rows rows, const KnownInstruments& instruments);

// ---- orders and algo orders ----------------------------------------------------

struct OrderRecords {
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  // Appends another page's records (rows read one at a time).
  void merge(OrderRecords&& more) {
    orders.insert(orders.end(), std::make_move_iterator(more.orders.begin()), std::make_move_iterator(more.orders.end()));
    levels.insert(levels.end(), std::make_move_iterator(more.levels.begin()), std::make_move_iterator(more.levels.end()));
  }
};

[[nodiscard]] std::expected<OrderRecords, ConnectorError> okx_orders_to_records(Rows rows);
[[nodiscard]] std::expected<OrderRecords, ConnectorError> okx_algo_orders_to_records(Rows rows);
// An order's own trigger price `member` when above zero, else the first such
// value among its attachAlgoOrds.
[[nodiscard]] std::expected<std::optional<core::Decimal>, ConnectorError> okx_attached_tp_sl(
    const Value& row, std::string_view member);

// ---- balances and positions ----------------------------------------------------

struct TradingBalances {
  std::vector<db::BalanceSnapshot> balances;
  std::optional<db::EquitySnapshot> equity;
};

[[nodiscard]] std::expected<TradingBalances, ConnectorError> okx_trading_balances(const Rows& rows,
                                                                                  std::int64_t snapshot_time);

struct StreamPosition {
  std::string stream;
  db::OpenPosition position;
};

struct PositionRecords {
  std::vector<StreamPosition> positions;
  std::vector<db::LevelEvent> levels;
};

[[nodiscard]] std::expected<PositionRecords, ConnectorError> okx_positions(const Rows& rows);

// ---- closed positions ----------------------------------------------------------

[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_positions_history_to_ledger(Rows rows);

// ---- shared reading helpers (readers only) ------------------------------------

namespace detail {
// A decimal that counts only when it is above zero.
[[nodiscard]] std::expected<std::optional<core::Decimal>, ConnectorError> positive_decimal(const Value& row,
                                                                                          std::string_view key);
[[nodiscard]] std::expected<core::Side, ConnectorError> read_side(const Value& row);
[[nodiscard]] core::PositionSide read_position_side(const Value& row);
[[nodiscard]] ConnectorError missing(std::string_view key);
[[nodiscard]] ConnectorError missing_or_invalid(std::string_view key);
[[nodiscard]] std::string ascii_upper(std::string_view text);
}  // namespace detail

}  // namespace kavro::connectors::okx
