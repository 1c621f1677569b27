// The plain records of the ingest, market-data, sync and account stores.
//
// Connectors, importers, the demo generator and the reconstruction engine
// build and read these types without touching the database, so this header
// pulls in no SQLite. The repositories in kavro/db/repo/ turn them into rows
// and back. Money, prices and quantities are exact decimals; times are UTC
// milliseconds; account ids are UUIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::db {

using core::Decimal;
using core::InstrumentKey;
using core::Uuid;
using JsonValue = core::json::Value;

// ---- instruments ----------------------------------------------------------

// What instrument_by_id returns: the stored metadata with its row id and
// provider (the namespace is not carried).
struct StoredInstrument {
  std::int64_t id = 0;
  core::ProviderId provider{};
  std::string symbol;
  core::MarketType market{};
  core::AssetClass asset_class{};
  std::optional<std::string> base;
  std::optional<std::string> quote;
  std::optional<std::string> settle;
  Decimal contract_size;
  bool inverse = false;
  std::optional<Decimal> tick_size;
  std::optional<std::uint32_t> price_decimals;
  std::optional<Decimal> qty_step;
  std::optional<std::int64_t> expiry;
  std::string display;
  std::optional<std::string> description;
};

// ---- fills ------------------------------------------------------------------

// A fill as a connector or importer delivers it. Unique per account by
// (stream, id_scope, external_id).
struct Execution {
  std::string external_id;
  std::string stream;
  // What external_id is unique within: empty where the venue's ids are
  // unique in the whole stream, the venue's symbol where it numbers fills
  // per instrument (the same id on two symbols is two fills).
  std::string id_scope;
  InstrumentKey instrument;
  std::optional<std::string> order_external_id;
  std::optional<std::string> position_external_id;
  core::Side side{};
  core::PositionSide position_side{};
  std::optional<core::EntryKind> entry;
  Decimal qty;
  Decimal price;
  std::optional<Decimal> quote_qty;
  std::optional<Decimal> fee;
  std::optional<std::string> fee_asset;
  std::optional<bool> is_maker;
  std::optional<Decimal> realized_pnl;
  std::optional<std::string> pnl_asset;
  std::optional<Decimal> swap;
  std::optional<Decimal> sl;  // stop loss in force at the fill
  std::optional<Decimal> tp;  // take profit in force at the fill
  // true: the broker says its stop loss closed the fill; false: something
  // else did; absent: not stated.
  std::optional<bool> closed_by_stop;
  std::int64_t time = 0;
  core::SourceKind source{};
  core::DataQuality quality{};
  std::optional<JsonValue> raw;  // the provider's record as received
};

// A stored fill as the readers return it (no raw payload, batch or insert time).
struct StoredExecution {
  std::int64_t id = 0;
  Uuid account_id;
  std::int64_t instrument_id = 0;
  std::string external_id;
  std::string stream;
  std::string symbol;
  core::MarketType market{};
  std::optional<std::string> order_external_id;
  std::optional<std::string> position_external_id;
  core::Side side{};
  core::PositionSide position_side{};
  std::optional<core::EntryKind> entry;
  Decimal qty;
  Decimal price;
  std::optional<Decimal> quote_qty;
  std::optional<Decimal> fee;
  std::optional<std::string> fee_asset;
  std::optional<bool> is_maker;
  std::optional<Decimal> realized_pnl;
  std::optional<std::string> pnl_asset;
  std::optional<Decimal> swap;
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
  std::optional<bool> closed_by_stop;
  std::int64_t time = 0;
  core::SourceKind source{};
  core::DataQuality quality{};
};

// ---- orders -----------------------------------------------------------------

// An order as delivered and as read back (on reading, `instrument` comes from
// the joined instrument row and `raw` is always absent).
struct Order {
  std::string external_id;
  std::string stream;
  InstrumentKey instrument;
  std::optional<std::string> position_external_id;
  core::Side side{};
  core::PositionSide position_side{};
  core::OrderType order_type{};
  core::OrderStatus status{};
  Decimal qty;
  std::optional<Decimal> filled_qty;
  std::optional<Decimal> price;      // limit price
  std::optional<Decimal> avg_price;  // average fill price
  std::optional<Decimal> stop_price; // trigger price
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
  std::optional<bool> reduce_only;
  std::int64_t created_at = 0;  // the provider's creation time
  std::optional<std::int64_t> updated_at;
  core::SourceKind source{};
  std::optional<JsonValue> raw;
};

// ---- ledger -------------------------------------------------------------------

// A money movement that is not a fill (fees, funding, transfers, ...).
struct LedgerEntry {
  std::string external_id;
  std::string stream;
  core::LedgerKind kind{};
  std::string asset;
  Decimal amount;  // signed as the provider reports it
  std::int64_t time = 0;
  std::optional<InstrumentKey> instrument;
  std::optional<std::string> related_execution_external_id;
  std::optional<std::string> related_position_external_id;
  std::optional<std::string> description;
  core::SourceKind source{};
  std::optional<JsonValue> raw;
};

struct StoredLedgerEntry {
  std::int64_t id = 0;
  Uuid account_id;
  std::string external_id;
  std::string stream;
  core::LedgerKind kind{};
  std::string asset;
  Decimal amount;
  std::int64_t time = 0;
  std::optional<std::int64_t> instrument_id;
  std::optional<std::string> symbol;
  std::optional<std::string> related_execution_external_id;
  std::optional<std::string> related_position_external_id;
  std::optional<std::string> description;
  core::SourceKind source{};
};

// ---- stop and target levels ---------------------------------------------------

struct LevelEvent {
  std::int64_t time = 0;
  core::LevelKind kind{};
  std::optional<Decimal> price;
  InstrumentKey instrument;
  std::optional<std::string> order_external_id;
  std::optional<std::string> position_external_id;
  core::LevelSource source{};
};

// ---- open positions -------------------------------------------------------------

struct OpenPosition {
  InstrumentKey instrument;
  std::optional<std::string> position_external_id;
  core::Direction direction{};
  Decimal qty;
  std::optional<Decimal> entry_price;
  std::optional<Decimal> mark_price;
  std::optional<Decimal> unrealized_pnl;
  std::optional<std::string> pnl_asset;
  std::optional<Decimal> leverage;
  std::optional<Decimal> margin;
  std::optional<Decimal> liquidation_price;
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
  std::optional<std::int64_t> opened_at;
  std::int64_t updated_at = 0;  // set by the connector or importer
  core::SourceKind source{};
};

struct StoredOpenPosition {
  Uuid account_id;
  std::int64_t instrument_id = 0;
  OpenPosition position;
};

// ---- snapshots ----------------------------------------------------------------

struct BalanceSnapshot {
  std::string wallet;
  std::string asset;
  std::int64_t time = 0;
  Decimal total;
  std::optional<Decimal> available;
  std::optional<Decimal> locked;
  core::SourceKind source{};
};

// At most one per (account, time, source).
struct EquitySnapshot {
  std::int64_t time = 0;
  std::string currency;
  std::optional<Decimal> balance;
  std::optional<Decimal> equity;
  std::optional<Decimal> margin_used;
  std::optional<Decimal> unrealized_pnl;
  core::SourceKind source{};
  core::DataQuality quality{};
};

// ---- market data --------------------------------------------------------------

// One daily rate: units of `quote` per unit of `base`. Identity is
// (date, base, quote, source).
struct FxRate {
  std::string date;  // "YYYY-MM-DD"
  std::string base;
  std::string quote;
  Decimal rate;
  std::string source;  // "ecb", or a text ending in "-1d-close"
};

// A cached candle; display and analysis input, hence floating point.
struct Candle {
  std::int64_t time = 0;  // start of the candle
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::optional<double> volume;
};

// ---- sync and import bookkeeping ------------------------------------------------

struct SyncRun {
  std::int64_t id = 0;
  Uuid account_id;
  std::string trigger;  // manual, initial, scheduled, bridge
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string status;  // running, then ok, partial, error or cancelled
  JsonValue summary;   // null when the stored text is not JSON
  std::optional<std::string> error;
  std::vector<std::string> warnings;
};

struct ImportBatch {
  std::int64_t id = 0;
  Uuid account_id;
  std::string importer;
  std::string file_name;
  std::string file_hash;  // SHA-256 of the file, 64 lower-case hex digits
  std::int64_t rows_total = 0;
  std::int64_t rows_imported = 0;
  std::int64_t rows_duplicate = 0;
  std::int64_t rows_rejected = 0;
  JsonValue report;  // null when the stored text is not JSON
  std::int64_t created_at = 0;
};

// ---- accounts -----------------------------------------------------------------

struct Account {
  Uuid id;
  std::string name;
  core::ProviderId provider{};
  core::ConnectionMethod connection{};
  core::AccountKind kind{};
  std::string base_currency;
  std::vector<core::MarketType> markets;
  std::optional<core::PositionMode> position_mode;
  std::optional<std::string> external_ref;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  std::optional<Decimal> nominal_capital;
  core::SyncStatus status{};
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_sync_error;
  bool archived = false;
  bool has_credentials = false;  // credential_target is not NULL
  std::int64_t created_at = 0;
  JsonValue settings;  // a JSON object
  std::optional<std::string> notes;
};

struct AccountGroup {
  std::int64_t id = 0;  // 0 or negative: not stored yet
  std::string name;
  std::vector<Uuid> account_ids;
  std::optional<std::string> color;
};

// ---- web-copy bookkeeping -------------------------------------------------------

struct WebSyncEntry {
  std::string label;
  std::string blob_id;
  std::string kind;  // trades, journal, days, meta or attach
  std::int64_t schema = 0;
  std::int64_t gen = 0;
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t rows = 0;
  std::int64_t uploaded_at = 0;
  std::optional<std::int64_t> verified_at;
};

}  // namespace kavro::db
