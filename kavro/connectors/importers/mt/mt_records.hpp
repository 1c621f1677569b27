// MetaTrader row records and the builders that turn them into ingest records,
// shared by the MetaTrader 4 statement and MetaTrader 5 report importers: the
// server clock conversion, the decimal cell rule, the MT4 operation codes,
// and the MT4 order and MT5 deal, order and position builders. All pure;
// times arrive already in UTC milliseconds, except in server_time_to_utc.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavro/connectors/importers/server_timezone.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::connectors::importers::mt {

using core::Decimal;
using OptDecimal = std::optional<Decimal>;

// A server wall-clock time to UTC ms. A repeated local time takes the earlier
// instant; one inside a daylight-saving gap is read one hour later and moved
// back one hour; failing that, the time is read as UTC.
[[nodiscard]] std::int64_t server_time_to_utc(const ServerTimezone& zone, const core::NaiveDateTime& t);

// The offset (seconds east of UTC) the server clock has at a UTC instant.
[[nodiscard]] std::int32_t server_offset_at(const ServerTimezone& zone, std::int64_t utc_ms);

// "UTC±HH:MM" of an offset in seconds ("+" for zero); seconds are dropped.
[[nodiscard]] std::string format_utc_offset(std::int32_t seconds);

// The server clocks that have `observed_offset_sec` (rounded to 15 minutes)
// at the instant, presets first, then always the fixed form.
[[nodiscard]] std::vector<std::string> server_timezone_suggestions(double observed_offset_sec, std::int64_t at_ms);

// An offset in seconds rounded to the nearest quarter hour, halves away from
// zero, the quotient held in the signed 32-bit range.
[[nodiscard]] std::int32_t round_offset_to_quarter_hour(double seconds);

struct MtSymbolClass {
  core::MarketType market = core::MarketType::Cfd;
  core::AssetClass asset_class = core::AssetClass::Other;
};
// Market type and asset class of a MetaTrader symbol from its calculation
// mode (MT5 name or MT4 number), its path in the terminal's tree and its base currency.
[[nodiscard]] MtSymbolClass classify_mt_symbol(std::optional<std::string_view> calc_mode,
                                               std::optional<std::string_view> path,
                                               std::optional<std::string_view> base_currency);

// None for an absent, empty or "-" cell; else a decimal as people write it, or
// "numero non valido: '{}'".
[[nodiscard]] std::expected<OptDecimal, std::string> parse_optional_decimal_cell(std::optional<std::string_view> cell);

// Trimmed, ASCII upper case, blanks, "-" and "/" as "_", then `prefix` removed once from the start.
[[nodiscard]] std::string normalize_mt_code(std::string_view text, std::string_view prefix);

[[nodiscard]] core::LedgerKind mt_ledger_kind(std::string_view name, const Decimal& amount);

struct MtConvertContext {
  std::string currency;  // may be empty
  std::string stream;
  std::map<std::string, core::Instrument, std::less<>> instruments;
  core::SourceKind source = core::SourceKind::OfficialReport;
  core::DataQuality quality = core::DataQuality::Complete;
  // MT4 ledger descriptions name the operation in lower case ("balance:
  // Deposit") for the bridge; the statement importer keeps MetaTrader's "BALANCE".
  bool lower_case_mt4_operation = false;
};

struct MtRecordBatch {
  std::vector<db::Execution> executions;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::Order> orders;
  std::optional<db::OpenPosition> position;
};

// ---- MetaTrader 4 -------------------------------------------------------------

struct Mt4OrderRow {
  std::string type;  // operation number "0".."7" or its text
  std::string ticket;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> open_time;
  std::optional<std::int64_t> close_time;
  OptDecimal lots, open_price, close_price, sl, tp, commission, taxes, swap, profit;
  std::optional<std::string> comment;
  core::json::Value raw;
};

struct Mt4Trade {
  core::Side side;
};
struct Mt4Pending {
  core::Side side;
  core::OrderType order_type;  // Limit or Stop
};
struct Mt4Other {
  std::string name;  // normalised, e.g. "BALANCE"
};
using Mt4Op = std::variant<Mt4Trade, Mt4Pending, Mt4Other>;

[[nodiscard]] Mt4Op parse_mt4_op_type(const Mt4OrderRow& row);

// A closed-history row: entry and exit executions (plus a taxes row), a
// cancelled pending order, or a ledger row; or the row's error text.
[[nodiscard]] std::expected<MtRecordBatch, std::string> mt4_history_to_records(const Mt4OrderRow& row,
                                                                               const MtConvertContext& ctx);
// An open-trades row: entry execution and open position as of `as_of`, a new
// pending order, or nothing for other kinds.
[[nodiscard]] std::expected<MtRecordBatch, std::string> mt4_open_trade_to_position(const Mt4OrderRow& row,
                                                                                   const MtConvertContext& ctx,
                                                                                   std::int64_t as_of);

// ---- MetaTrader 5 -------------------------------------------------------------

struct Mt5DealRow {
  std::string ticket;
  std::optional<std::string> order;
  std::optional<std::string> position;
  std::int64_t time = 0;
  std::string type;
  std::optional<std::string> entry;
  std::optional<std::string> symbol;
  OptDecimal volume, price, commission, fee, swap, profit, sl, tp;
  std::optional<std::string> reason;
  std::optional<std::string> comment;
  core::json::Value raw;
};

struct Mt5OrderRow {
  std::string ticket;
  std::int64_t setup_time = 0;
  std::optional<std::int64_t> done_time;
  std::string type;
  std::optional<std::string> state;
  std::string symbol;
  Decimal initial_volume;
  OptDecimal current_volume;
  OptDecimal price, stop_limit_price, sl, tp;
  std::optional<std::string> position;
  core::json::Value raw;
};

struct Mt5PositionRow {
  std::string id;
  std::optional<std::int64_t> open_time;
  std::optional<std::int64_t> update_time;
  std::string symbol;
  std::string type;
  Decimal volume;
  OptDecimal open_price, sl, tp, market_price, swap, profit;
};

struct MtSkipNote {
  std::string text;
};
using MtDealOutcome = std::variant<db::Execution, db::LedgerEntry, MtSkipNote>;

[[nodiscard]] std::expected<MtDealOutcome, std::string> mt5_deal_to_records(const Mt5DealRow& row,
                                                                            const MtConvertContext& ctx);
struct Mt5OrderRecords {
  db::Order order;
  std::vector<db::LevelEvent> levels;  // stop loss, then take profit, of a (partly) filled order with a position
};
[[nodiscard]] Mt5OrderRecords mt5_order_to_record(const Mt5OrderRow& row, const MtConvertContext& ctx);
[[nodiscard]] db::OpenPosition mt5_position_to_record(const Mt5PositionRow& row, const MtConvertContext& ctx,
                                                      std::int64_t snapshot_time);

}  // namespace kavro::connectors::importers::mt
