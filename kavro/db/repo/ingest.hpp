// The ingest stores: instruments and their per-job resolution, fills, orders,
// ledger rows, stop and target level events, open positions, and balance and
// equity snapshots.
//
// Plain functions over one open connection. None of them opens a
// transaction: the sync flush, the import store and the demo generator call
// the writers on the writer connection inside one transaction of their own
// and roll it back on the first error, so a failed call may leave rows of the
// same call behind inside that transaction. Deliveries repeat: a fill, order
// or ledger row is identified by (account, stream, external id) and a
// repeated one is never stored twice (fills and ledger rows are skipped and
// counted as duplicates; orders are merged, see orders_upsert).
//
// Every decimal is written as its normalised text (decimal_text in
// kavro/db/codec.hpp); account ids as 36-character lower-case UUID text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kavro/core/enums.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db {

// (inserted, duplicates) of the batch writers; (changed, unchanged) for orders.
using IngestCounts = std::pair<std::uint64_t, std::uint64_t>;

// ---- instruments --------------------------------------------------------------

// '' for the seven exchanges (their instrument metadata is shared by every
// account of the exchange); the account's UUID text for every other provider,
// whose contract specifications differ per broker server or imported file.
[[nodiscard]] std::string instrument_namespace(core::ProviderId provider, const core::Uuid& account);
[[nodiscard]] bool is_exchange_provider(core::ProviderId provider);
// The asset class given to an instrument nobody described.
[[nodiscard]] core::AssetClass default_asset_class(core::ProviderId provider, core::MarketType market);

// Stores one instrument under (provider, namespace, symbol, market). With
// `update` true an existing row gets every metadata column from `inst`
// (absent values replace stored ones with NULL); with false an existing row is
// left untouched. Returns the row's id, read back by its unique key.
[[nodiscard]] DbResult<std::int64_t> instrument_upsert(Connection& conn, core::ProviderId provider,
                                                       std::string_view ns, const core::Instrument& inst,
                                                       bool update);
// NotFound "instrument <id>" when there is no such row.
[[nodiscard]] DbResult<StoredInstrument> instrument_by_id(Connection& conn, std::int64_t id);

// Turns the instrument keys of one job (a sync run, an import, a demo
// generation) into row ids for one account. Owned by that job, never shared
// between jobs or threads. Ids are cached, so each distinct key costs at most
// one lookup (plus one insert for a default instrument) per job; only ids
// read or written successfully are cached.
class InstrumentResolver {
 public:
  InstrumentResolver(core::ProviderId provider, const core::Uuid& account);

  // Stores the metadata a provider reported (update flag true) and caches
  // the ids. The first error ends the call.
  [[nodiscard]] DbResult<void> upsert_all(Connection& conn, std::span<const core::Instrument> instruments);
  // The row id of `key`; an instrument never stored gets a default row
  // (Instrument::make with default_asset_class) that never overwrites
  // metadata already stored.
  [[nodiscard]] DbResult<std::int64_t> resolve(Connection& conn, const core::InstrumentKey& key);

  [[nodiscard]] core::ProviderId provider() const { return provider_; }
  [[nodiscard]] const std::string& ns() const { return namespace_; }

 private:
  struct KeyHash {
    std::size_t operator()(const core::InstrumentKey& k) const noexcept {
      return std::hash<std::string>{}(k.symbol) * 31U + static_cast<std::size_t>(k.market);
    }
  };
  core::ProviderId provider_;
  std::string namespace_;
  std::unordered_map<core::InstrumentKey, std::int64_t, KeyHash> cache_;
};

// ---- raw payloads ------------------------------------------------------------

// The provider's record as stored in the `raw` BLOB of fills, orders and
// ledger rows: compact JSON text (object keys in ascending byte order)
// compressed with zstd at level 3 into one standard frame. Absent stays
// absent; a payload that cannot be encoded is stored as absent, silently.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> raw_compress(const std::optional<JsonValue>& raw);
// InvalidData "raw payload: <zstd error>" for bytes that are not zstd data;
// Serialization when the text is not JSON.
[[nodiscard]] DbResult<JsonValue> raw_decompress(std::span<const std::uint8_t> bytes);

// ---- fills ----------------------------------------------------------------

// The select list of every fill reader (alias e for executions, i for instruments).
inline constexpr std::string_view kExecutionColumns =
    "e.id, e.account_id, e.instrument_id, e.external_id, e.stream, i.symbol, i.market, e.order_external_id, "
    "e.position_external_id, e.side, e.position_side, e.entry, e.qty, e.price, e.quote_qty, e.fee, e.fee_asset, "
    "e.is_maker, e.realized_pnl, e.pnl_asset, e.swap, e.sl, e.tp, e.time, e.source, e.quality, e.closed_by_stop";

// Stores new fills; a fill whose (stream, external_id) the account already
// has is a duplicate and changes nothing, except that a stated
// closed_by_stop fills in a stored NULL (and only a NULL). Returns
// (inserted, duplicates).
[[nodiscard]] DbResult<IngestCounts> executions_insert(Connection& conn, const core::Uuid& account,
                                                       InstrumentResolver& resolver,
                                                       std::span<const Execution> executions,
                                                       std::optional<std::int64_t> import_batch_id);

// The (stream, external id) of every fill an account had stored when it was
// loaded, with its row id: read in one pass over the account's key index,
// where a large delivery that is mostly known would otherwise search that
// index once per fill.
class StoredExecutionKeys {
 public:
  [[nodiscard]] static DbResult<StoredExecutionKeys> load(Connection& conn, const core::Uuid& account);
  // The row id stored under the key when the set was loaded.
  [[nodiscard]] std::optional<std::int64_t> find(std::string_view stream, std::string_view external_id) const;
  // The same for a fill whose id is unique only within `scope` (Execution::id_scope).
  [[nodiscard]] std::optional<std::int64_t> find(std::string_view stream, std::string_view scope,
                                                 std::string_view external_id) const;
  [[nodiscard]] std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // into text_: stream, '\0', external id
    std::uint32_t stream_len = 0;
    std::uint32_t id_len = 0;
    std::int64_t row_id = 0;
    bool used = false;
  };
  void insert(std::string_view stream, std::string_view external_id, std::int64_t row_id);
  static std::string scoped_stream(std::string_view stream, std::string_view scope);
  void grow();
  std::string text_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// How executions_insert_known is helped: the keys loaded before (fills not
// among them are looked up one by one, as executions_insert does), and where
// the row ids of the duplicates go, in the order met.
struct KnownFills {
  const StoredExecutionKeys* keys = nullptr;
  std::vector<std::int64_t>* duplicate_rows = nullptr;
  // With duplicate_rows: the position of each duplicate in the fills given.
  std::vector<std::size_t>* duplicate_at = nullptr;
  // When not empty, one per fill given: its raw payload compressed before
  // (raw_compress), so that the writer does not compress it itself.
  std::span<const std::optional<std::vector<std::uint8_t>>> raw_frames = {};
};

// executions_insert, also giving the row id of each duplicate.
[[nodiscard]] DbResult<IngestCounts> executions_insert_known(Connection& conn, const core::Uuid& account,
                                                             InstrumentResolver& resolver,
                                                             std::span<const Execution> executions,
                                                             std::optional<std::int64_t> import_batch_id,
                                                             const KnownFills& known);
// Of fills delivered again by batch `batch_id` (executions[at[k]] is stored
// as row rows[k]): counts those whose stored values differ from the delivered
// ones (the raw payload and closed_by_stop aside), and for each one another
// batch stored keeps the delivered values as this batch's, which the fill
// takes when that batch is undone while this one holds it. A sync's fill is
// counted, never changed.
[[nodiscard]] DbResult<std::uint64_t> executions_note_corrections(Connection& conn, const core::Uuid& account,
                                                                  InstrumentResolver& resolver,
                                                                  std::span<const Execution> executions,
                                                                  std::span<const std::size_t> at,
                                                                  std::span<const std::int64_t> rows,
                                                                  std::int64_t batch_id);
// The raw payload of one fill; absent for no row or a NULL column.
[[nodiscard]] DbResult<std::optional<JsonValue>> execution_raw_json(Connection& conn, std::int64_t id);
// Maps one row of a statement selecting kExecutionColumns.
[[nodiscard]] DbResult<StoredExecution> execution_from_row(const Statement& row);
// The fills found, in the order of the ids given (missing ids skipped, a
// repeated id repeated).
[[nodiscard]] DbResult<std::vector<StoredExecution>> execution_by_id(Connection& conn, std::span<const std::int64_t> ids);
// Ordered by time, then row id.
[[nodiscard]] DbResult<std::vector<StoredExecution>> executions_for_instrument(Connection& conn,
                                                                               const core::Uuid& account,
                                                                               std::int64_t instrument_id);
// In no defined order.
[[nodiscard]] DbResult<std::vector<std::int64_t>> execution_instrument_ids(Connection& conn, const core::Uuid& account);
[[nodiscard]] DbResult<std::int64_t> executions_count(Connection& conn, const std::optional<core::Uuid>& account);

// ---- rows a commit would store ----------------------------------------------

// Counts, reading only, the rows of a file that a commit into the account
// would store: fills whose key (stream, id scope, external id) and ledger
// rows whose (stream, external id) the account does not hold. A key met
// again in the same file counts once, as the commit stores it once.
class UnstoredRows {
 public:
  explicit UnstoredRows(const core::Uuid& account);
  // One delivery of fills; a large one reads the account's keys once.
  [[nodiscard]] DbResult<void> add_executions(Connection& conn, std::span<const Execution> executions);
  [[nodiscard]] DbResult<void> add_ledger(Connection& conn, std::span<const LedgerEntry> entries);
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  // Deliveries at least this large read the account's fill keys at once.
  static constexpr std::size_t kKeysAtOnce = 1024;
  core::Uuid account_;
  std::string account_text_;
  std::optional<StoredExecutionKeys> keys_;
  std::unordered_set<std::string> met_;  // the keys counted so far
  std::uint64_t count_ = 0;
};

// ---- orders ---------------------------------------------------------------

// Inserts new orders; a repeated (stream, external_id) updates the stored
// row: status, filled_qty, avg_price, updated_at and raw take the new values
// (NULL included), sl and tp only when the new value is present, every other
// column keeps the first store. Returns (changed, unchanged) as measured by
// the connection's total change counter around each statement.
[[nodiscard]] DbResult<IngestCounts> orders_upsert(Connection& conn, const core::Uuid& account,
                                                   InstrumentResolver& resolver, std::span<const Order> orders);
// Ordered by created_at, then row id.
[[nodiscard]] DbResult<std::vector<Order>> orders_for_instrument(Connection& conn, const core::Uuid& account,
                                                                 std::int64_t instrument_id);

// ---- ledger -------------------------------------------------------------------

// Stores new movements; a repeated (stream, external_id) is skipped untouched.
// Returns (inserted, duplicates).
[[nodiscard]] DbResult<IngestCounts> ledger_insert(Connection& conn, const core::Uuid& account,
                                                   InstrumentResolver& resolver, std::span<const LedgerEntry> entries,
                                                   std::optional<std::int64_t> import_batch_id);
// Rows with from <= time < to (absent bounds: the int64 extremes), ordered by
// time, then row id.
[[nodiscard]] DbResult<std::vector<StoredLedgerEntry>> ledger_range(Connection& conn, const core::Uuid& account,
                                                                    std::optional<std::int64_t> from,
                                                                    std::optional<std::int64_t> to);
// ledger_range of each account, merged into one (time, id) order.
[[nodiscard]] DbResult<std::vector<StoredLedgerEntry>> ledger_range_multi(Connection& conn,
                                                                          std::span<const core::Uuid> accounts,
                                                                          std::optional<std::int64_t> from,
                                                                          std::optional<std::int64_t> to);

// ---- level events ---------------------------------------------------------------

// Two events are one when account, instrument, time, kind and both external
// ids are equal (an absent id equals an empty one); a repeat is ignored and
// the first row stays. Returns (inserted, ignored).
[[nodiscard]] DbResult<IngestCounts> level_events_insert(Connection& conn, const core::Uuid& account,
                                                         InstrumentResolver& resolver,
                                                         std::span<const LevelEvent> events);
// Ordered by time (equal times in no defined order).
[[nodiscard]] DbResult<std::vector<LevelEvent>> level_events_for_instrument(Connection& conn, const core::Uuid& account,
                                                                            std::int64_t instrument_id);

// ---- open positions ---------------------------------------------------------------

// Replaces every stored position of (account, stream) with `positions`; an
// empty list only deletes.
[[nodiscard]] DbResult<void> open_positions_replace(Connection& conn, const core::Uuid& account,
                                                    InstrumentResolver& resolver, std::string_view stream,
                                                    std::span<const OpenPosition> positions);
// Keeps `positions` as the batch's own copy of (account, stream), whether or
// not they are the ones shown.
[[nodiscard]] DbResult<void> import_batch_positions_insert(Connection& conn, std::int64_t batch_id,
                                                           const core::Uuid& account, InstrumentResolver& resolver,
                                                           std::string_view stream,
                                                           std::span<const OpenPosition> positions);
// The accounts' positions, account by account in the order given.
[[nodiscard]] DbResult<std::vector<StoredOpenPosition>> open_positions_list(Connection& conn,
                                                                            std::span<const core::Uuid> accounts);

// ---- balance and equity snapshots -----------------------------------------------------

// One snapshot per (account, time, source): a second one replaces the first.
[[nodiscard]] DbResult<void> equity_snapshots_put(Connection& conn, const core::Uuid& account,
                                                  const EquitySnapshot& snapshot);
// The same, except that a second snapshot updates the first in place (its row
// id, which import batches link to, stays); returns the row id.
[[nodiscard]] DbResult<std::int64_t> equity_snapshot_upsert(Connection& conn, const core::Uuid& account,
                                                            const EquitySnapshot& snapshot);
// from <= time < to (absent bounds: the int64 extremes), ascending by time.
[[nodiscard]] DbResult<std::vector<EquitySnapshot>> equity_snapshots_range(Connection& conn, const core::Uuid& account,
                                                                           std::optional<std::int64_t> from,
                                                                           std::optional<std::int64_t> to);
[[nodiscard]] DbResult<std::optional<EquitySnapshot>> equity_snapshot_latest(Connection& conn,
                                                                             const core::Uuid& account);
// Plain inserts: balance lines have no identity beyond their row.
[[nodiscard]] DbResult<void> balance_snapshots_insert(Connection& conn, const core::Uuid& account,
                                                      std::span<const BalanceSnapshot> lines);
// The lines at the account's greatest time, ordered by wallet, then asset.
[[nodiscard]] DbResult<std::vector<BalanceSnapshot>> balance_snapshot_latest(Connection& conn,
                                                                             const core::Uuid& account);

}  // namespace kavro::db
