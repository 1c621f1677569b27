// The records that the stages of trade reconstruction hand to each other.
//
// One reconstruction run covers one account and one instrument: a
// ReconstructionInput (borrowed from the caller for the call) goes in, a
// ReconstructionOutput (owned trades, warnings, unattributed ledger ids) comes
// out. In between, the execution walk produces WalkedSegments, finalisation
// turns each into a TradeDraft, ledger attribution adds ledger costs to the
// drafts, and trade building turns every draft into one Trade.
//
// Amounts are exact decimals, times UTC milliseconds. A figure that cannot be
// computed is absent (std::nullopt), never zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::engine {

using core::Decimal;
using core::DataQuality;

// The input records, as the ingest readers load them.
using Execution = db::StoredExecution;
using LedgerEntry = db::StoredLedgerEntry;
using Instrument = db::StoredInstrument;
using db::Account;
using db::Candle;
using db::FxRate;
using db::LevelEvent;
// {mode, amount, r}; its JSON codec lives with the other application records.
using core::BreakevenMode;
using core::BreakevenRule;

class FxConverter;  // kavro/engine/reconstruct/fx.hpp

// The instrument's executions after filtering and sorting (time, then id);
// every WalkLeg's execution_index points into this list.
using ExecutionList = std::span<const Execution* const>;

// The worse of two qualities (complete < partial < estimated < unavailable).
[[nodiscard]] constexpr DataQuality worse_quality(DataQuality a, DataQuality b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// ---- input ----------------------------------------------------------------

// An order of the instrument that carries a stop price, a stop-loss or a
// take-profit; the caller keeps the orders' creation order.
struct OrderLevel {
  std::string order_external_id;
  std::optional<std::string> position_external_id;
  std::int64_t created_at = 0;
  std::optional<Decimal> stop_price;
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
};

// A fill of the instrument that a sync could not read and set aside: its
// place in time when the row told it, and how the row was named in the
// run's warning ("id 123", "del 2024-01-02 03:04:05 UTC").
struct SetAsideFill {
  std::string label;
  std::optional<std::int64_t> time;
};

// Everything known about one account and one instrument. The spans and
// pointers are borrowed for the duration of the call; `fx`, `account` and
// `instrument` must not be null.
struct ReconstructionInput {
  std::span<const Execution> executions;       // as loaded (time, id order); foreign ones are dropped with warnings
  std::span<const LedgerEntry> ledger_entries; // the account's ledger rows of the instrument
  std::span<const LevelEvent> level_events;    // time order
  std::span<const OrderLevel> order_levels;    // creation order
  std::span<const SetAsideFill> set_aside;     // fills missing from the history, any order
  const FxConverter* fx = nullptr;
  const Account* account = nullptr;
  const Instrument* instrument = nullptr;
  Decimal pnl_abs_tolerance = Decimal::from_scaled(1, 2);  // 0.01
  Decimal pnl_pct_tolerance = Decimal::from_scaled(5, 1);  // 0.5 (per cent)
  BreakevenRule breakeven;
};

// ---- warnings ---------------------------------------------------------------

// A problem met while reconstructing: a stable code, an Italian message and,
// where one execution is concerned, its row id.
struct ReconstructionWarning {
  std::string code;
  std::string message;
  std::optional<std::int64_t> execution_id;
  friend bool operator==(const ReconstructionWarning&, const ReconstructionWarning&) = default;
};

// Warning codes and their messages.
struct WarningText {
  std::string_view code;
  std::string_view message;
};
namespace warning {
inline constexpr WarningText kForeignAccount{"foreign_account", "Eseguiti di un altro conto ignorati"};
inline constexpr WarningText kForeignInstrument{"foreign_instrument", "Eseguiti di un altro strumento ignorati"};
inline constexpr WarningText kInversePriceNotPositive{"inverse_price_not_positive",
                                                      "Eseguito ignorato: prezzo non positivo su contratto inverso"};
inline constexpr WarningText kAmbiguousLedger{
    "ambiguous_ledger", "Movimento di funding/swap non attribuibile: più posizioni aperte sullo strumento"};
inline constexpr WarningText kUnattributedLedger{
    "unattributed_ledger", "Movimenti di funding/swap/commissione non attribuiti ad alcuna operazione"};
inline constexpr WarningText kQtyNotPositive{"qty_not_positive", "Eseguito ignorato: quantità non positiva"};
inline constexpr WarningText kExitIncreasesPosition{
    "exit_increases_position", "Eseguito di chiusura che aumenta la posizione: trattato come ingresso"};
inline constexpr WarningText kEntryReducesPosition{
    "entry_reduces_position", "Eseguito di apertura che riduce la posizione: trattato come uscita"};
inline constexpr WarningText kInoutWhileFlat{
    "inout_while_flat", "Eseguito di inversione (in/out) con posizione nulla: trattato come apertura"};
inline constexpr WarningText kInoutWithoutReversal{"inout_without_reversal",
                                                   "Eseguito di inversione (in/out) che non inverte la posizione"};
inline constexpr WarningText kExitExceedsPosition{
    "exit_exceeds_position", "Chiusura superiore alla posizione aperta: eccedenza trattata come storico incompleto"};
// A fill of the instrument was set aside by a sync: the trades next to it
// are incomplete, and no trade is carried across its place in time.
inline constexpr WarningText kSetAsideFill{
    "set_aside_fill", "Eseguito non letto dalla sincronizzazione: operazioni vicine incomplete"};
// Two trades of the instrument would share one stable key (a provider gave
// two fills the same external id); the later trade's key is made unique.
inline constexpr WarningText kDuplicateTradeKey{
    "duplicate_trade_key", "Chiave operazione duplicata (id eseguito ripetuto): resa univoca"};
// The exact decimal arithmetic left its range; no trade of the instrument is
// returned rather than a partly computed one.
inline constexpr WarningText kArithmeticOverflow{
    "arithmetic_overflow",
    "Ricostruzione dello strumento non riuscita: valori fuori dall'intervallo dei decimali esatti"};
}  // namespace warning

[[nodiscard]] ReconstructionWarning make_warning(const WarningText& text,
                                                 std::optional<std::int64_t> execution_id = std::nullopt);

// ---- groups and walk ----------------------------------------------------------

enum class DirectionRestriction { Any, LongOnly, ShortOnly };

// Executions walked together.
struct PositionGroup {
  std::vector<std::size_t> indices;  // into the sorted execution list, ascending
  DirectionRestriction restriction = DirectionRestriction::Any;
  std::optional<std::string> position_key;
};

struct WalkParams {
  std::optional<std::string> base_asset;   // spot only
  std::optional<Decimal> dust_threshold;   // spot only, > 0
  DirectionRestriction restriction = DirectionRestriction::Any;
};

// One execution's share in one segment.
struct WalkLeg {
  Decimal qty;          // raw quantity of this leg
  Decimal counted_qty;  // quantity that moves the position
  std::size_t execution_index = 0;
  std::optional<Decimal> fee;
  std::optional<Decimal> realized_pnl;  // exits only
  std::optional<Decimal> swap;
  core::LegRole role = core::LegRole::Entry;
};

struct WalkedSegment {
  std::vector<WalkLeg> legs;
  std::vector<std::string> notes;
  Decimal max_qty;
  core::Direction direction = core::Direction::Long;
  bool closed = false;
  bool opened_before_history = false;
  // Its opening is a fill the sync set aside (a gap inside the history, not
  // before it): `opened_before_history` is set too, so nothing is priced
  // from an entry that is not there.
  bool opened_at_gap = false;
};

// ---- drafts and costs -----------------------------------------------------------

enum class PnlSource { FromPrices = 0, Reported = 1, Incomplete = 2 };

// Costs of one kind, in the P&L currency.
struct CostBucket {
  std::vector<std::string> notes;
  Decimal total;
  std::optional<DataQuality> mark;  // only partial or estimated
};

// The result of costing one amount.
struct CostExact {
  Decimal amount;
};
struct CostEstimated {
  std::string note;
  Decimal amount;
};
struct CostMissing {
  std::string note;
};
using CostEntry = std::variant<CostExact, CostEstimated, CostMissing>;

struct TradeDraft {
  std::optional<std::int64_t> close_time;
  WalkedSegment segment;
  std::string pnl_currency;
  std::vector<std::optional<Decimal>> leg_pnl;  // one per leg
  CostBucket commission;
  CostBucket funding;
  CostBucket swap;
  CostBucket other_fees;
  std::vector<std::string> quality_notes;
  std::vector<std::int64_t> ledger_ids;
  std::optional<std::string> position_external_id;
  std::int64_t open_time = 0;
  std::optional<Decimal> gross_pnl;
  std::optional<Decimal> reported_pnl;
  PnlSource pnl_source = PnlSource::FromPrices;
  DataQuality quality = DataQuality::Complete;
};

// ---- output ---------------------------------------------------------------------

struct TradeLeg {
  std::int64_t execution_id = 0;
  core::LegRole role = core::LegRole::Entry;
  Decimal qty;
  Decimal price;
  std::int64_t time = 0;
  std::optional<Decimal> fee;
  std::optional<std::string> fee_asset;
  friend bool operator==(const TradeLeg&, const TradeLeg&) = default;
};

// One exit of a trade.
struct TradeRealization {
  std::int64_t execution_id = 0;
  std::int64_t time = 0;
  Decimal qty;
  std::optional<Decimal> gross;
  std::optional<Decimal> net;
  friend bool operator==(const TradeRealization&, const TradeRealization&) = default;
};

// A round-trip trade as reconstruction builds it (the row id is assigned when
// stored). Decimal figures are normalised except contract_size.
struct Trade {
  std::int64_t id = 0;
  std::string key;  // stable trade key, 32 lower-case hex characters
  core::Uuid account_id;
  std::int64_t instrument_id = 0;
  std::string symbol;
  core::MarketType market{};
  core::AssetClass asset_class{};
  core::Direction direction{};
  core::TradeStatus status{};
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  Decimal entry_qty;
  Decimal exit_qty;
  Decimal max_qty;
  Decimal avg_entry;  // 0 without entry legs
  std::optional<Decimal> avg_exit;
  Decimal contract_size;
  std::optional<Decimal> gross_pnl;
  Decimal commission;
  Decimal funding;
  Decimal swap;
  Decimal other_fees;
  std::optional<Decimal> net_pnl;
  std::string pnl_currency;
  std::optional<Decimal> reported_pnl;
  std::optional<Decimal> return_pct;
  std::optional<Decimal> initial_sl;
  std::optional<Decimal> initial_tp;
  std::optional<core::LevelSource> level_source;
  std::optional<Decimal> risk_amount;
  std::optional<Decimal> r_multiple;
  std::optional<Decimal> mae;
  std::optional<Decimal> mfe;
  std::optional<Decimal> leverage;
  std::optional<core::Outcome> outcome;
  bool be_stop_auto = false;
  core::ReconstructionMethod method{};
  DataQuality quality = DataQuality::Complete;
  std::vector<std::string> quality_notes;
  std::uint32_t fill_count = 0;
  std::optional<std::string> position_external_id;
  std::vector<TradeLeg> legs;
  std::vector<TradeRealization> realizations;
  std::vector<std::int64_t> ledger_ids;  // ascending, duplicates kept
  friend bool operator==(const Trade&, const Trade&) = default;
};

struct ReconstructionOutput {
  std::vector<Trade> trades;  // ordered by their first execution
  std::vector<ReconstructionWarning> warnings;  // in the order raised
  std::vector<std::int64_t> unattributed_ledger_ids;  // in processing order
  core::ReconstructionMethod method = core::ReconstructionMethod::NetFlatToFlat;
};

// Nothing when the rule is valid, else the Italian reason: a negative amount
// or r, then an r above 1.
[[nodiscard]] std::optional<std::string> validate_breakeven_rule(const BreakevenRule& rule);

}  // namespace kavro::engine
