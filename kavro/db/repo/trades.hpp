// The trades repository: the derived trades of every account with their legs,
// realisations, ledger links and reconstruction warnings; the user's outcome
// and stop-at-breakeven marks that survive every rebuild; and the filtered,
// sorted, paged query behind the trade explorer.
//
// Derived rows are thrown away and written again by each account rebuild,
// which runs trades_delete_account, then trades_replace_instrument and
// reconstruction_warnings_replace per instrument, inside one transaction of
// its own; none of these operations begins or ends a transaction. User data
// (marks, journal) is keyed by the stable trade key and has no foreign key to
// trades, so it outlives every rebuild.
//
// Explorer statements use the aliases t (trades), a (accounts, joined on
// a.id = t.account_id) and j (journal_entries, left-joined on j.trade_key =
// t.key). Every value taken from a filter is bound as a parameter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// ---- records

// One trade as every reader above the database sees it: the trades row with
// its account's name, provider and kind and the main journal fields.
struct Trade {
  std::int64_t id = 0;
  std::string key;
  core::Uuid account_id;
  std::int64_t instrument_id = 0;
  std::string symbol;
  core::MarketType market = core::MarketType::Spot;
  core::AssetClass asset_class = core::AssetClass::Crypto;
  core::Direction direction = core::Direction::Long;
  core::TradeStatus status = core::TradeStatus::Open;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  core::Decimal entry_qty;
  core::Decimal exit_qty;
  core::Decimal max_qty;
  core::Decimal avg_entry;
  std::optional<core::Decimal> avg_exit;
  core::Decimal contract_size;
  std::optional<core::Decimal> gross_pnl;
  core::Decimal commission;
  core::Decimal funding;
  core::Decimal swap;
  core::Decimal other_fees;
  std::optional<core::Decimal> net_pnl;
  std::string pnl_currency;
  std::optional<core::Decimal> reported_pnl;
  std::optional<core::Decimal> return_pct;
  std::optional<core::Decimal> initial_sl;
  std::optional<core::Decimal> initial_tp;
  std::optional<core::LevelSource> level_source;
  std::optional<core::Decimal> risk_amount;
  std::optional<core::Decimal> r_multiple;
  std::optional<core::Decimal> mae;
  std::optional<core::Decimal> mfe;
  std::optional<core::Decimal> leverage;
  std::optional<core::Outcome> outcome;  // effective: a manual mark wins
  bool be_stop = false;                  // effective
  core::ReconstructionMethod method = core::ReconstructionMethod::PositionId;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> quality_notes;
  std::uint32_t fill_count = 0;
  std::optional<std::string> position_external_id;
  std::string account_name;
  core::ProviderId provider = core::ProviderId::Binance;
  core::AccountKind account_kind = core::AccountKind::Personal;
  std::optional<core::Outcome> outcome_auto;
  bool outcome_manual = false;
  bool be_stop_auto = false;
  bool be_stop_manual = false;
  std::optional<std::string> strategy;
  std::optional<std::string> setup;
  std::optional<std::uint8_t> rating;
  std::vector<std::string> mistakes;
  std::vector<std::string> tags;
  bool has_journal = false;

  friend bool operator==(const Trade&, const Trade&) = default;
};

// One fill of a trade.
struct TradeLeg {
  std::int64_t execution_id = 0;
  core::LegRole role = core::LegRole::Entry;
  core::Decimal qty;
  core::Decimal price;
  std::int64_t time = 0;
  std::optional<core::Decimal> fee;
  std::optional<std::string> fee_asset;
  friend bool operator==(const TradeLeg&, const TradeLeg&) = default;
};

// Realised P&L of one exit leg, as stored.
struct TradeRealization {
  std::int64_t trade_id = 0;
  std::int64_t execution_id = 0;
  std::int64_t time = 0;
  core::Decimal qty;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> net;
  friend bool operator==(const TradeRealization&, const TradeRealization&) = default;
};

struct ReconstructionWarning {
  std::string code;
  std::string message;
  std::optional<std::int64_t> execution_id;
  friend bool operator==(const ReconstructionWarning&, const ReconstructionWarning&) = default;
};

// A realisation as the rebuild hands it over (the trade id comes from the insert).
struct RebuiltRealization {
  std::int64_t execution_id = 0;
  std::int64_t time = 0;
  core::Decimal qty;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> net;
};

// One trade of the reconstruction's output, to be stored. Account and
// instrument come from the write's arguments; the row id from the insert.
struct RebuiltTrade {
  std::string key;
  std::string symbol;
  core::MarketType market = core::MarketType::Spot;
  core::AssetClass asset_class = core::AssetClass::Crypto;
  core::Direction direction = core::Direction::Long;
  core::TradeStatus status = core::TradeStatus::Open;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  core::Decimal entry_qty;
  core::Decimal exit_qty;
  core::Decimal max_qty;
  core::Decimal avg_entry;
  std::optional<core::Decimal> avg_exit;
  core::Decimal contract_size;
  std::optional<core::Decimal> gross_pnl;
  core::Decimal commission;
  core::Decimal funding;
  core::Decimal swap;
  core::Decimal other_fees;
  std::optional<core::Decimal> net_pnl;
  std::string pnl_currency;
  std::optional<core::Decimal> reported_pnl;
  std::optional<core::Decimal> return_pct;
  std::optional<core::Decimal> initial_sl;
  std::optional<core::Decimal> initial_tp;
  std::optional<core::LevelSource> level_source;
  std::optional<core::Decimal> risk_amount;
  std::optional<core::Decimal> r_multiple;
  std::optional<core::Decimal> mae;
  std::optional<core::Decimal> mfe;
  std::optional<core::Decimal> leverage;
  std::optional<core::Outcome> outcome;  // computed by the breakeven rule
  core::ReconstructionMethod method = core::ReconstructionMethod::PositionId;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> quality_notes;
  std::uint32_t fill_count = 0;
  std::optional<std::string> position_external_id;
  bool be_stop_auto = false;
  std::vector<TradeLeg> legs;
  std::vector<RebuiltRealization> realizations;
  std::vector<std::int64_t> ledger_ids;
};

// ---- filter to SQL

// A positional SQL parameter.
using SqlValue = std::variant<std::int64_t, double, std::string>;

struct TradeWhere {
  std::vector<std::string> conditions;  // each a complete boolean expression
  std::vector<SqlValue> params;         // bound to ?1 … ?N
};

// The conditions and parameters selecting the filter's trades. Runs one
// lookup (the archived and demo accounts to leave out) unless both
// includeArchived and includeDemo are set. The hour, weekday and session
// fields are not turned into SQL (TradeFilter::matches_time applies them).
[[nodiscard]] DbResult<TradeWhere> trade_filter_where(Connection& conn, const core::TradeFilter& filter);

// Binds params to ?1 … ?N of st.
[[nodiscard]] DbResult<void> bind_sql_values(Statement& st, std::span<const SqlValue> params);

// ---- explorer pages

enum class SortKey {
  OpenTime,
  CloseTime,
  NetPnl,
  Symbol,
  Account,
  Duration,
  RMultiple,
  Fees,
  Direction,
  GrossPnl,
  ReturnPct,
  Market,
  AssetClass,
  Provider,
  EntryQty,
  Leverage,
  Outcome,
  Status,
  Quality,
  Strategy,
};

// The key accepting the name (exact, case-sensitive); any other name is
// Constraint "ordinamento non supportato: <name>".
[[nodiscard]] DbResult<SortKey> sort_key_from_str(std::string_view name);
// The SQL expression the key sorts by.
[[nodiscard]] std::string_view sort_key_sql(SortKey key);

struct TradePage {
  std::vector<Trade> trades;
  std::int64_t total = 0;  // all trades matching the filter
};

// The statements trades_page runs when the filter has no hour, weekday or
// session window: the counts, summed for the total, and the id statements,
// one read in its order, or two (trades with a close time by close time and
// id, trades without one by id) merged on the close-time key.
struct PageStatement {
  std::string sql;
  std::vector<SqlValue> params;
};
struct PagePlan {
  std::vector<PageStatement> counts;
  std::vector<PageStatement> ids;
};
[[nodiscard]] DbResult<PagePlan> trades_page_plan(Connection& conn, const core::TradeFilter& filter, SortKey key,
                                                  bool descending, std::uint64_t offset, std::uint64_t limit);

// One page of the filter's trades in the key's order (ties by row id in the
// same direction). The caller bounds limit; an offset past the end gives an
// empty page with the full total. A known total (trades_page_total's, for
// data unchanged since) is given as it is instead of being counted again.
[[nodiscard]] DbResult<TradePage> trades_page(Connection& conn, const core::TradeFilter& filter,
                                              const core::TimeZone& zone, SortKey key, bool descending,
                                              std::uint64_t offset, std::uint64_t limit,
                                              std::optional<std::int64_t> known_total = std::nullopt);
// The text of the statements and values that count the filter's trades for
// trades_page's total, the same for every page, sort and offset: what a
// caller keeps a counted total under. None when the total is not counted
// (an hour, weekday or session window: trades_page reads every trade then).
[[nodiscard]] DbResult<std::optional<std::string>> trades_page_total_key(Connection& conn,
                                                                         const core::TradeFilter& filter);
// That total, counted.
[[nodiscard]] DbResult<std::int64_t> trades_page_total(Connection& conn, const core::TradeFilter& filter);
// The account's trades (archived and demo alike) in trades_matching's order
// with only what a prop rule evaluation reads filled in: id, account,
// status, open and close time, largest quantity, net P&L and its currency,
// quality. A trade row is wide: the rest is not read.
[[nodiscard]] DbResult<std::vector<Trade>> trades_for_rule_evaluation(Connection& conn, const core::Uuid& account);
// Every matching trade, ascending by effective close time (close, or open
// while open), then row id.
[[nodiscard]] DbResult<std::vector<Trade>> trades_matching(Connection& conn, const core::TradeFilter& filter,
                                                           const core::TimeZone& zone);

// The same read in parts, for callers that read several parts at once on
// their own connections: the stored trades' count and row-id bounds (last <
// first when there are none), the matching trades of one inclusive row-id
// range in no particular order, with room reserved for `room` rows, and the
// order trades_matching gives, applied to the joined parts.
struct TradeIdSpan {
  std::int64_t count = 0;
  std::int64_t first = 0;
  std::int64_t last = -1;
};
struct TradeIdRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
[[nodiscard]] DbResult<TradeIdSpan> trade_id_span(Connection& conn);
[[nodiscard]] DbResult<std::vector<Trade>> trades_matching_in_range(Connection& conn, const core::TradeFilter& filter,
                                                                    const core::TimeZone& zone, TradeIdRange range,
                                                                    std::size_t room);
void sort_trades_by_close_then_id(std::vector<Trade>& trades);

// What a view's analyses read of a stored trade, no more: a row of Trade is
// wide (most of it the explorer's texts and marks), and a view loads every
// trade of its filter. The fields mean what Trade's of the same name do.
struct ViewTradeRow {
  std::int64_t id = 0;
  std::string key;
  core::Uuid account_id;
  std::int64_t instrument_id = 0;
  std::string symbol;
  core::MarketType market = core::MarketType::Spot;
  core::AssetClass asset_class = core::AssetClass::Crypto;
  core::Direction direction = core::Direction::Long;
  core::TradeStatus status = core::TradeStatus::Open;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  core::Decimal entry_qty;
  core::Decimal avg_entry;
  core::Decimal contract_size;
  std::optional<core::Decimal> gross_pnl;
  core::Decimal commission;
  core::Decimal funding;
  core::Decimal swap;
  core::Decimal other_fees;
  std::optional<core::Decimal> net_pnl;
  std::string pnl_currency;
  std::optional<core::Decimal> return_pct;
  std::optional<core::Decimal> risk_amount;
  std::optional<core::Decimal> r_multiple;
  std::optional<core::Outcome> outcome;  // effective
  bool be_stop = false;                  // effective
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> quality_notes;
  core::ProviderId provider = core::ProviderId::Binance;
  core::AccountKind account_kind = core::AccountKind::Personal;
  std::optional<std::string> strategy;
  std::vector<std::string> tags;

  friend bool operator==(const ViewTradeRow&, const ViewTradeRow&) = default;
};
// trades_matching and its read in parts, for those fields only; the rows of
// either come in no particular order (see close_then_id_order).
[[nodiscard]] DbResult<std::vector<ViewTradeRow>> view_rows_matching(Connection& conn, const core::TradeFilter& filter,
                                                                     const core::TimeZone& zone);
[[nodiscard]] DbResult<std::vector<ViewTradeRow>> view_rows_matching_in_range(Connection& conn,
                                                                              const core::TradeFilter& filter,
                                                                              const core::TimeZone& zone,
                                                                              TradeIdRange range, std::size_t room);
// The rows of several such reads in trades_matching's order, as places:
// {part, row in that part}.
[[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> close_then_id_order(
    std::span<const std::vector<ViewTradeRow>> parts);

// ---- rows and lookups

// Looks names up without building a string for each lookup.
struct ColumnNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// Column name -> first position in one prepared statement.
using ColumnIndex = std::unordered_map<std::string, int, ColumnNameHash, std::equal_to<>>;
[[nodiscard]] ColumnIndex column_index_map(const Statement& st);
// A name the statement does not return is a defect of the calling code: aborts
// with "trade query without column <name>".
[[nodiscard]] int column_index(const ColumnIndex& index, std::string_view name);

// The select list and FROM of the explorer row statement.
[[nodiscard]] std::string_view trade_row_select();

[[nodiscard]] DbResult<Trade> trade_from_row(const Statement& row, const ColumnIndex& index);
// The same reading with the column positions looked up once, for a statement
// that returns many rows.
class TradeRowReader {
 public:
  static constexpr std::size_t kColumns = 54;
  explicit TradeRowReader(const ColumnIndex& index);
  [[nodiscard]] DbResult<Trade> read(const Statement& row) const;

 private:
  std::array<int, kColumns> columns_{};
};
// The trades in the order of the ids; a missing or repeated id adds nothing.
[[nodiscard]] DbResult<std::vector<Trade>> trades_by_ids(Connection& conn, std::span<const std::int64_t> ids);
// NotFound "trade <key>" when no trade has the key.
[[nodiscard]] DbResult<Trade> trade_by_key(Connection& conn, std::string_view key);
[[nodiscard]] DbResult<std::int64_t> trades_count(Connection& conn);
// Most traded first, equal counts by symbol.
[[nodiscard]] DbResult<std::vector<std::pair<std::string, std::int64_t>>> symbol_counts(Connection& conn);
// Earliest open time, latest close time (an open trade counts with its open time).
[[nodiscard]] DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> trades_time_span(
    Connection& conn);

// ---- rebuild write (inside the caller's transaction)

[[nodiscard]] DbResult<void> trades_delete_account(Connection& conn, const core::Uuid& account_id);
// Replaces the trades of (account, instrument) with `trades`, each with its
// legs, realisations and ledger links; closed trades take the user's marks.
// A failed trade insert that is a constraint failure is Constraint
// "trade <key>: <SQLite text>"; every other failure is Sqlite.
[[nodiscard]] DbResult<void> trades_replace_instrument(Connection& conn, const core::Uuid& account_id,
                                                       std::int64_t instrument_id,
                                                       std::span<const RebuiltTrade> trades);
[[nodiscard]] DbResult<void> reconstruction_warnings_replace(Connection& conn, const core::Uuid& account_id,
                                                             std::int64_t instrument_id,
                                                             std::span<const ReconstructionWarning> warnings);

// ---- marks (closed trades only)

// A present outcome sets the mark, an absent one clears it.
[[nodiscard]] DbResult<void> trade_mark_outcome(Connection& conn, std::string_view key,
                                                std::optional<core::Outcome> outcome);
[[nodiscard]] DbResult<void> trade_mark_be_stop(Connection& conn, std::string_view key,
                                                std::optional<bool> be_stop);

// ---- legs, realisations, ledger links, warnings

[[nodiscard]] DbResult<std::vector<TradeLeg>> trade_legs(Connection& conn, std::int64_t trade_id);
// Up to 512 ids: grouped by trade in the ids' order; more: by trade id.
// Within a trade by time.
[[nodiscard]] DbResult<std::vector<TradeRealization>> trade_realizations(Connection& conn,
                                                                         std::span<const std::int64_t> trade_ids);
// The same for the given ids (ascending) that fall inside one inclusive
// trade-id range, grouped by trade id: for callers that read several ranges
// at once on their own connections.
[[nodiscard]] DbResult<std::vector<TradeRealization>> trade_realizations_in_range(
    Connection& conn, std::span<const std::int64_t> ascending_ids, TradeIdRange range);
[[nodiscard]] DbResult<std::vector<std::int64_t>> trade_ledger_ids(Connection& conn, std::int64_t trade_id);
[[nodiscard]] DbResult<std::set<std::int64_t>> ledger_ids_of_account_trades(Connection& conn,
                                                                            const core::Uuid& account_id);
[[nodiscard]] DbResult<std::vector<std::pair<std::int64_t, ReconstructionWarning>>> reconstruction_warnings_list(
    Connection& conn, const core::Uuid& account_id);

// Row utilities.
[[nodiscard]] DbResult<TradeRealization> trade_realization_from_row(const Statement& row);
// A TEXT column holding a JSON array of strings: NULL and "[]" are empty.
[[nodiscard]] DbResult<std::vector<std::string>> string_list_column(const Statement& row, int index);

}  // namespace kavro::db
