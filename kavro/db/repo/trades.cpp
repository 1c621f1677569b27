// Trade rows and lookups, the rebuild write, the trade marks, and the legs,
// realisations, ledger links and warnings stored beside each trade.
#include "kavro/db/repo/trades.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "kavro/db/codec.hpp"

namespace kavro::db {

// ---- row utilities

ColumnIndex column_index_map(const Statement& st) {
  ColumnIndex index;
  const int n = st.column_count();
  for (int i = 0; i < n; ++i) index.emplace(std::string(st.column_name(i)), i);  // first position wins
  return index;
}

int column_index(const ColumnIndex& index, std::string_view name) {
  auto it = index.find(name);
  if (it == index.end()) {
    std::fprintf(stderr, "trade query without column %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return it->second;
}

DbResult<std::vector<std::string>> string_list_column(const Statement& row, int index) {
  KAVRO_TRY(std::optional<std::string_view> text, row.col_opt_text_view(index));
  if (!text || *text == "[]") return std::vector<std::string>{};
  return string_list_from_json(*text);
}

DbResult<TradeRealization> trade_realization_from_row(const Statement& row) {
  TradeRealization r;
  KAVRO_TRY(r.trade_id, row.col_i64(0));
  KAVRO_TRY(r.execution_id, row.col_i64(1));
  KAVRO_TRY(r.time, row.col_i64(2));
  KAVRO_TRY(r.qty, row_decimal_at(row, 3));
  KAVRO_TRY(r.gross, row_opt_decimal_at(row, 4));
  KAVRO_TRY(r.net, row_opt_decimal_at(row, 5));
  return r;
}

// ---- trade rows

namespace {

constexpr std::string_view kTradeRowSelect =
    "t.*, a.name AS account_name, a.provider AS account_provider, a.kind AS account_kind, "
    "j.strategy AS j_strategy, j.setup AS j_setup, j.rating AS j_rating, j.mistakes AS j_mistakes, "
    "j.tags AS j_tags, (j.trade_key IS NOT NULL) AS has_journal "
    "FROM trades t JOIN accounts a ON a.id = t.account_id LEFT JOIN journal_entries j ON j.trade_key = t.key";

DbResult<bool> flag(const Statement& row, int index) {
  KAVRO_TRY(std::int64_t v, row.col_i64(index));
  return v != 0;
}

}  // namespace

std::string_view trade_row_select() { return kTradeRowSelect; }

namespace {

// Positions in TradeRowReader::columns_, in the order of kTradeColumnNames.
enum TradeColumn : std::size_t {
  kId, kKey, kAccountId, kInstrumentId,
  kSymbol, kMarket, kAssetClass, kDirection,
  kStatus, kOpenTime, kCloseTime, kEntryQty,
  kExitQty, kMaxQty, kAvgEntry, kAvgExit,
  kContractSize, kGrossPnl, kCommission, kFunding,
  kSwap, kOtherFees, kNetPnl, kPnlCurrency,
  kReportedPnl, kReturnPct, kInitialSl, kInitialTp,
  kLevelSource, kRiskAmount, kRMultiple, kMae,
  kMfe, kLeverage, kOutcome, kBeStop,
  kMethod, kQuality, kQualityNotes, kFillCount,
  kPositionExternalId, kAccountName, kAccountProvider, kAccountKind,
  kOutcomeAuto, kOutcomeManual, kBeStopAuto, kBeStopManual,
  kJStrategy, kJSetup, kJRating, kJMistakes,
  kJTags, kHasJournal, kTradeColumnCount
};
static_assert(kTradeColumnCount == TradeRowReader::kColumns);

// The names of the columns the reader takes.
constexpr std::array<std::string_view, TradeRowReader::kColumns> kTradeColumnNames = {
    "id", "key", "account_id", "instrument_id",
    "symbol", "market", "asset_class", "direction",
    "status", "open_time", "close_time", "entry_qty",
    "exit_qty", "max_qty", "avg_entry", "avg_exit",
    "contract_size", "gross_pnl", "commission", "funding",
    "swap", "other_fees", "net_pnl", "pnl_currency",
    "reported_pnl", "return_pct", "initial_sl", "initial_tp",
    "level_source", "risk_amount", "r_multiple", "mae",
    "mfe", "leverage", "outcome", "be_stop",
    "method", "quality", "quality_notes", "fill_count",
    "position_external_id", "account_name", "account_provider", "account_kind",
    "outcome_auto", "outcome_manual", "be_stop_auto", "be_stop_manual",
    "j_strategy", "j_setup", "j_rating", "j_mistakes",
    "j_tags", "has_journal",
};

}  // namespace

TradeRowReader::TradeRowReader(const ColumnIndex& index) {
  for (std::size_t i = 0; i < kColumns; ++i) columns_[i] = column_index(index, kTradeColumnNames[i]);
}

DbResult<Trade> TradeRowReader::read(const Statement& row) const {
  const auto& c = columns_;
  Trade t;
  KAVRO_TRY(t.id, row.col_i64(c[kId]));
  KAVRO_TRY(t.key, row.col_text(c[kKey]));
  KAVRO_TRY(t.account_id, row_account_id_at(row, c[kAccountId]));
  KAVRO_TRY(t.instrument_id, row.col_i64(c[kInstrumentId]));
  KAVRO_TRY(t.symbol, row.col_text(c[kSymbol]));
  KAVRO_TRY(t.market, row_market_at(row, c[kMarket]));
  KAVRO_TRY(t.asset_class, row_asset_class_at(row, c[kAssetClass]));
  KAVRO_TRY(t.direction, row_direction_at(row, c[kDirection]));
  KAVRO_TRY(t.status, row_trade_status_at(row, c[kStatus]));
  KAVRO_TRY(t.open_time, row.col_i64(c[kOpenTime]));
  KAVRO_TRY(t.close_time, row.col_opt_i64(c[kCloseTime]));
  KAVRO_TRY(t.entry_qty, row_decimal_at(row, c[kEntryQty]));
  KAVRO_TRY(t.exit_qty, row_decimal_at(row, c[kExitQty]));
  KAVRO_TRY(t.max_qty, row_decimal_at(row, c[kMaxQty]));
  KAVRO_TRY(t.avg_entry, row_decimal_at(row, c[kAvgEntry]));
  KAVRO_TRY(t.avg_exit, row_opt_decimal_at(row, c[kAvgExit]));
  KAVRO_TRY(t.contract_size, row_decimal_at(row, c[kContractSize]));
  KAVRO_TRY(t.gross_pnl, row_opt_decimal_at(row, c[kGrossPnl]));
  KAVRO_TRY(t.commission, row_decimal_at(row, c[kCommission]));
  KAVRO_TRY(t.funding, row_decimal_at(row, c[kFunding]));
  KAVRO_TRY(t.swap, row_decimal_at(row, c[kSwap]));
  KAVRO_TRY(t.other_fees, row_decimal_at(row, c[kOtherFees]));
  KAVRO_TRY(t.net_pnl, row_opt_decimal_at(row, c[kNetPnl]));
  KAVRO_TRY(t.pnl_currency, row.col_text(c[kPnlCurrency]));
  KAVRO_TRY(t.reported_pnl, row_opt_decimal_at(row, c[kReportedPnl]));
  KAVRO_TRY(t.return_pct, row_opt_decimal_at(row, c[kReturnPct]));
  KAVRO_TRY(t.initial_sl, row_opt_decimal_at(row, c[kInitialSl]));
  KAVRO_TRY(t.initial_tp, row_opt_decimal_at(row, c[kInitialTp]));
  KAVRO_TRY(t.level_source, row_opt_level_source(row, c[kLevelSource]));
  KAVRO_TRY(t.risk_amount, row_opt_decimal_at(row, c[kRiskAmount]));
  KAVRO_TRY(t.r_multiple, row_opt_decimal_at(row, c[kRMultiple]));
  KAVRO_TRY(t.mae, row_opt_decimal_at(row, c[kMae]));
  KAVRO_TRY(t.mfe, row_opt_decimal_at(row, c[kMfe]));
  KAVRO_TRY(t.leverage, row_opt_decimal_at(row, c[kLeverage]));
  KAVRO_TRY(t.outcome, row_opt_outcome(row, c[kOutcome]));
  KAVRO_TRY(t.be_stop, flag(row, c[kBeStop]));
  KAVRO_TRY(t.method, row_method_at(row, c[kMethod]));
  KAVRO_TRY(t.quality, row_quality_at(row, c[kQuality]));
  KAVRO_TRY(t.quality_notes, row_string_list_at(row, c[kQualityNotes]));
  {
    KAVRO_TRY(std::int64_t n, row.col_i64(c[kFillCount]));
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(DbError::binding("fill_count out of range: " + std::to_string(n)));
    }
    t.fill_count = static_cast<std::uint32_t>(n);
  }
  KAVRO_TRY(t.position_external_id, row.col_opt_text(c[kPositionExternalId]));
  KAVRO_TRY(t.account_name, row.col_text(c[kAccountName]));
  KAVRO_TRY(t.provider, row_provider_at(row, c[kAccountProvider]));
  KAVRO_TRY(t.account_kind, row_account_kind_at(row, c[kAccountKind]));
  KAVRO_TRY(t.outcome_auto, row_opt_outcome(row, c[kOutcomeAuto]));
  KAVRO_TRY(t.outcome_manual, flag(row, c[kOutcomeManual]));
  KAVRO_TRY(t.be_stop_auto, flag(row, c[kBeStopAuto]));
  KAVRO_TRY(t.be_stop_manual, flag(row, c[kBeStopManual]));
  KAVRO_TRY(t.strategy, row.col_opt_text(c[kJStrategy]));
  KAVRO_TRY(t.setup, row.col_opt_text(c[kJSetup]));
  {
    KAVRO_TRY(std::optional<std::int64_t> r, row.col_opt_i64(c[kJRating]));
    if (r) {
      if (*r < 0 || *r > 255) return std::unexpected(DbError::binding("j_rating out of range: " + std::to_string(*r)));
      t.rating = static_cast<std::uint8_t>(*r);
    }
  }
  KAVRO_TRY(t.mistakes, string_list_column(row, c[kJMistakes]));
  KAVRO_TRY(t.tags, string_list_column(row, c[kJTags]));
  KAVRO_TRY(t.has_journal, flag(row, c[kHasJournal]));
  return t;
}

DbResult<Trade> trade_from_row(const Statement& row, const ColumnIndex& ix) { return TradeRowReader(ix).read(row); }

DbResult<std::vector<Trade>> trades_by_ids(Connection& conn, std::span<const std::int64_t> ids) {
  if (ids.empty()) return std::vector<Trade>{};
  std::string sql = "SELECT ";
  sql.append(kTradeRowSelect).append(" WHERE t.id IN (");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) sql += ',';
    sql += std::to_string(ids[i]);
  }
  sql += ')';
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  const TradeRowReader reader(column_index_map(*st));
  std::unordered_map<std::int64_t, Trade> by_id;
  for (;;) {
    KAVRO_TRY(bool row, st->step());
    if (!row) break;
    KAVRO_TRY(Trade t, reader.read(*st));
    const std::int64_t id = t.id;
    by_id.emplace(id, std::move(t));
  }
  std::vector<Trade> out;
  out.reserve(by_id.size());
  for (std::int64_t id : ids) {
    auto node = by_id.extract(id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  return out;
}

DbResult<Trade> trade_by_key(Connection& conn, std::string_view key) {
  std::string sql = "SELECT ";
  sql.append(kTradeRowSelect).append(" WHERE t.key = ?1");
  KAVRO_TRY(Statement st, conn.prepare(sql));
  KAVRO_TRY_VOID(st.bind_text(1, key));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::not_found("trade " + std::string(key)));
  return trade_from_row(st, column_index_map(st));
}

DbResult<std::int64_t> trades_count(Connection& conn) {
  return conn.query_row("SELECT count(*) FROM trades", [](const Statement& s) { return s.col_i64(0); });
}

DbResult<std::vector<std::pair<std::string, std::int64_t>>> symbol_counts(Connection& conn) {
  KAVRO_TRY(Statement st, conn.prepare("SELECT symbol, count(*) FROM trades GROUP BY symbol ORDER BY count(*) DESC, symbol"));
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    KAVRO_TRY(bool row, st.step());
    if (!row) break;
    KAVRO_TRY(std::string symbol, st.col_text(0));
    KAVRO_TRY(std::int64_t n, st.col_i64(1));
    out.emplace_back(std::move(symbol), n);
  }
  return out;
}

DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> trades_time_span(Connection& conn) {
  return conn.query_row(
      // Each part through its own index: the latest close, and the latest
      // open among the trades without a close (no scan of every row).
      "SELECT (SELECT min(open_time) FROM trades), (SELECT max(v) FROM (SELECT max(close_time) AS v FROM trades "
      "UNION ALL SELECT max(open_time) FROM trades WHERE close_time IS NULL))",
      [](const Statement& s) -> DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> {
        KAVRO_TRY(auto first, s.col_opt_i64(0));
        KAVRO_TRY(auto last, s.col_opt_i64(1));
        return std::pair{first, last};
      });
}

// ---- rebuild write

namespace {

constexpr std::string_view kTradeInsert =
    "INSERT INTO trades (key, account_id, instrument_id, symbol, market, asset_class, direction, status, "
    "open_time, close_time, duration_ms, entry_qty, exit_qty, max_qty, avg_entry, avg_exit, contract_size, "
    "gross_pnl, commission, funding, swap, other_fees, net_pnl, net_pnl_f, fees_f, pnl_currency, reported_pnl, "
    "return_pct, initial_sl, initial_tp, level_source, risk_amount, r_multiple, r_multiple_f, mae, mfe, leverage, "
    "outcome, method, quality, quality_notes, fill_count, position_external_id, outcome_auto, outcome_manual, "
    "be_stop, be_stop_auto, be_stop_manual) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, "
    "?37, "
    "CASE WHEN ?8 = 'closed' THEN coalesce((SELECT m.outcome FROM trade_marks m WHERE m.trade_key = ?1), ?38) "
    "ELSE ?38 END, "
    "?39, ?40, ?41, ?42, ?43, ?38, "
    "(?8 = 'closed' AND EXISTS (SELECT 1 FROM trade_marks m WHERE m.trade_key = ?1 AND m.outcome IS NOT NULL)), "
    "CASE WHEN ?8 = 'closed' THEN coalesce((SELECT m.be_stop FROM trade_marks m WHERE m.trade_key = ?1), ?44) "
    "ELSE ?44 END, "
    "?44, "
    "(?8 = 'closed' AND EXISTS (SELECT 1 FROM trade_marks m WHERE m.trade_key = ?1 AND m.be_stop IS NOT NULL)))";
constexpr std::string_view kLegInsert =
    "INSERT INTO trade_legs (trade_id, execution_id, role, qty, price, time, fee, fee_asset) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kRealizationInsert =
    "INSERT INTO trade_realizations (trade_id, execution_id, time, qty, gross, net) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kLedgerInsert = "INSERT OR IGNORE INTO trade_ledger (trade_id, ledger_id) VALUES (?1, ?2)";

std::optional<double> opt_double(const std::optional<core::Decimal>& d) {
  if (!d) return std::nullopt;
  return d->to_double();
}

DbResult<void> bind_trade(Statement& st, const std::string& account, std::int64_t instrument_id,
                          const RebuiltTrade& t) {
  std::optional<core::Decimal> fees = core::Decimal::checked_add(t.commission, t.funding);
  if (fees) fees = fees->checked_add(t.swap);
  if (fees) fees = fees->checked_add(t.other_fees);
  if (!fees) return std::unexpected(DbError::invalid_data("fees of trade " + t.key + " exceed the decimal range"));
  std::optional<std::int64_t> duration;
  if (t.close_time) duration = *t.close_time - t.open_time;

  KAVRO_TRY_VOID(st.bind_text(1, t.key));
  KAVRO_TRY_VOID(st.bind_text(2, account));
  KAVRO_TRY_VOID(st.bind_i64(3, instrument_id));
  KAVRO_TRY_VOID(st.bind_text(4, t.symbol));
  KAVRO_TRY_VOID(bind_code(st, 5, t.market));
  KAVRO_TRY_VOID(bind_code(st, 6, t.asset_class));
  KAVRO_TRY_VOID(bind_code(st, 7, t.direction));
  KAVRO_TRY_VOID(bind_code(st, 8, t.status));
  KAVRO_TRY_VOID(st.bind_i64(9, t.open_time));
  KAVRO_TRY_VOID(st.bind(10, t.close_time));
  KAVRO_TRY_VOID(st.bind(11, duration));
  KAVRO_TRY_VOID(bind_decimal(st, 12, t.entry_qty));
  KAVRO_TRY_VOID(bind_decimal(st, 13, t.exit_qty));
  KAVRO_TRY_VOID(bind_decimal(st, 14, t.max_qty));
  KAVRO_TRY_VOID(bind_decimal(st, 15, t.avg_entry));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 16, t.avg_exit));
  KAVRO_TRY_VOID(bind_decimal(st, 17, t.contract_size));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 18, t.gross_pnl));
  KAVRO_TRY_VOID(bind_decimal(st, 19, t.commission));
  KAVRO_TRY_VOID(bind_decimal(st, 20, t.funding));
  KAVRO_TRY_VOID(bind_decimal(st, 21, t.swap));
  KAVRO_TRY_VOID(bind_decimal(st, 22, t.other_fees));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 23, t.net_pnl));
  KAVRO_TRY_VOID(st.bind(24, opt_double(t.net_pnl)));
  KAVRO_TRY_VOID(st.bind_f64(25, fees->to_double()));
  KAVRO_TRY_VOID(st.bind_text(26, t.pnl_currency));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 27, t.reported_pnl));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 28, t.return_pct));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 29, t.initial_sl));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 30, t.initial_tp));
  KAVRO_TRY_VOID(bind_opt_code(st, 31, t.level_source));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 32, t.risk_amount));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 33, t.r_multiple));
  KAVRO_TRY_VOID(st.bind(34, opt_double(t.r_multiple)));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 35, t.mae));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 36, t.mfe));
  KAVRO_TRY_VOID(bind_opt_decimal(st, 37, t.leverage));
  KAVRO_TRY_VOID(bind_opt_code(st, 38, t.outcome));
  KAVRO_TRY_VOID(bind_code(st, 39, t.method));
  KAVRO_TRY_VOID(bind_code(st, 40, t.quality));
  KAVRO_TRY_VOID(st.bind_text(41, string_list_to_json(t.quality_notes)));
  KAVRO_TRY_VOID(st.bind_i64(42, t.fill_count));
  KAVRO_TRY_VOID(st.bind(43, t.position_external_id));
  KAVRO_TRY_VOID(st.bind(44, t.be_stop_auto));
  return {};
}

}  // namespace

DbResult<void> trades_delete_account(Connection& conn, const core::Uuid& account_id) {
  KAVRO_TRY_VOID(conn.execute("DELETE FROM trades WHERE account_id = ?1", account_id.to_string()));
  return {};
}

DbResult<void> trades_replace_instrument(Connection& conn, const core::Uuid& account_id, std::int64_t instrument_id,
                                         std::span<const RebuiltTrade> trades) {
  const std::string account = account_id.to_string();
  KAVRO_TRY_VOID(conn.execute("DELETE FROM trades WHERE account_id = ?1 AND instrument_id = ?2", account,
                              instrument_id));
  KAVRO_TRY(auto realization_st, conn.prepare_cached(kRealizationInsert));
  KAVRO_TRY(auto ledger_st, conn.prepare_cached(kLedgerInsert));
  KAVRO_TRY(auto trade_st, conn.prepare_cached(kTradeInsert));
  KAVRO_TRY(auto leg_st, conn.prepare_cached(kLegInsert));

  for (const RebuiltTrade& t : trades) {
    {
      DbResult<void> r = bind_trade(*trade_st, account, instrument_id, t);
      if (r) r = trade_st->run();
      (void)trade_st->reset();
      if (!r) {
        // Only a refused row is the caller's data problem; disk, I/O and
        // other engine failures keep their own kind.
        if (r.error().kind == DbError::Kind::Sqlite && (r.error().code & 0xff) == SQLITE_CONSTRAINT) {
          return std::unexpected(DbError::constraint("trade " + t.key + ": " + r.error().text));
        }
        return r;
      }
    }
    const std::int64_t trade_id = conn.last_insert_rowid();
    for (const TradeLeg& leg : t.legs) {
      KAVRO_TRY_VOID(leg_st->bind_i64(1, trade_id));
      KAVRO_TRY_VOID(leg_st->bind_i64(2, leg.execution_id));
      KAVRO_TRY_VOID(bind_code(*leg_st, 3, leg.role));
      KAVRO_TRY_VOID(bind_decimal(*leg_st, 4, leg.qty));
      KAVRO_TRY_VOID(bind_decimal(*leg_st, 5, leg.price));
      KAVRO_TRY_VOID(leg_st->bind_i64(6, leg.time));
      KAVRO_TRY_VOID(bind_opt_decimal(*leg_st, 7, leg.fee));
      KAVRO_TRY_VOID(leg_st->bind(8, leg.fee_asset));
      KAVRO_TRY_VOID(leg_st->run());
      KAVRO_TRY_VOID(leg_st->reset());
    }
    for (const RebuiltRealization& rz : t.realizations) {
      KAVRO_TRY_VOID(realization_st->bind_i64(1, trade_id));
      KAVRO_TRY_VOID(realization_st->bind_i64(2, rz.execution_id));
      KAVRO_TRY_VOID(realization_st->bind_i64(3, rz.time));
      KAVRO_TRY_VOID(bind_decimal(*realization_st, 4, rz.qty));
      KAVRO_TRY_VOID(bind_opt_decimal(*realization_st, 5, rz.gross));
      KAVRO_TRY_VOID(bind_opt_decimal(*realization_st, 6, rz.net));
      KAVRO_TRY_VOID(realization_st->run());
      KAVRO_TRY_VOID(realization_st->reset());
    }
    for (std::int64_t ledger_id : t.ledger_ids) {
      KAVRO_TRY_VOID(ledger_st->bind_i64(1, trade_id));
      KAVRO_TRY_VOID(ledger_st->bind_i64(2, ledger_id));
      KAVRO_TRY_VOID(ledger_st->run());
      KAVRO_TRY_VOID(ledger_st->reset());
    }
  }
  return {};
}

DbResult<void> reconstruction_warnings_replace(Connection& conn, const core::Uuid& account_id,
                                               std::int64_t instrument_id,
                                               std::span<const ReconstructionWarning> warnings) {
  const std::string account = account_id.to_string();
  KAVRO_TRY_VOID(conn.execute("DELETE FROM reconstruction_warnings WHERE account_id = ?1 AND instrument_id = ?2",
                              account, instrument_id));
  for (const ReconstructionWarning& w : warnings) {
    KAVRO_TRY_VOID(conn.execute(
        "INSERT INTO reconstruction_warnings (account_id, instrument_id, code, message, execution_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        account, instrument_id, w.code, w.message, w.execution_id));
  }
  return {};
}

// ---- marks

namespace {

// The four statements of a mark, inside a savepoint so that the stored mark
// and the trades row never disagree after a failure.
template <typename Mark>
DbResult<void> apply_mark(Connection& conn, std::string_view key, const Mark& mark, std::string_view column,
                          std::string_view not_closed) {
  KAVRO_TRY(auto status, conn.query_optional("SELECT status FROM trades WHERE key = ?1",
                                             [](const Statement& s) { return s.col_text(0); }, key));
  if (!status) return std::unexpected(DbError::not_found("trade " + std::string(key)));
  if (*status != "closed") return std::unexpected(DbError::constraint(std::string(not_closed)));

  const std::string col(column);
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  KAVRO_TRY_VOID(conn.execute("INSERT INTO trade_marks (trade_key, " + col + ", updated_at) VALUES (?1, ?2, ?3) "
                              "ON CONFLICT(trade_key) DO UPDATE SET " + col + " = excluded." + col +
                                  ", updated_at = excluded.updated_at",
                              key, mark, core::now_ms()));
  KAVRO_TRY_VOID(conn.execute("DELETE FROM trade_marks WHERE trade_key = ?1 AND outcome IS NULL AND be_stop IS NULL",
                              key));
  KAVRO_TRY_VOID(conn.execute("UPDATE trades SET " + col + " = coalesce(?2, " + col + "_auto), " + col +
                                  "_manual = (?2 IS NOT NULL) WHERE key = ?1",
                              key, mark));
  return sp.release();
}

}  // namespace

DbResult<void> trade_mark_outcome(Connection& conn, std::string_view key, std::optional<core::Outcome> outcome) {
  std::optional<std::string> code;
  if (outcome) code = std::string(core::as_str(*outcome));
  return apply_mark(conn, key, code, "outcome", "solo un'operazione chiusa ha un esito da correggere");
}

DbResult<void> trade_mark_be_stop(Connection& conn, std::string_view key, std::optional<bool> be_stop) {
  return apply_mark(conn, key, be_stop, "be_stop", "solo un'operazione chiusa può essere uscita sullo stop");
}

// ---- legs, realisations, ledger links, warnings

DbResult<std::vector<TradeLeg>> trade_legs(Connection& conn, std::int64_t trade_id) {
  return conn.query_map(
      "SELECT * FROM trade_legs WHERE trade_id = ?1 ORDER BY time, rowid",
      [](const Statement& s) -> DbResult<TradeLeg> {
        TradeLeg leg;
        KAVRO_TRY(int exec_ix, s.index_of("execution_id"));
        KAVRO_TRY(leg.execution_id, s.col_i64(exec_ix));
        KAVRO_TRY(leg.role, row_leg_role(s, "role"));
        KAVRO_TRY(leg.qty, row_decimal(s, "qty"));
        KAVRO_TRY(leg.price, row_decimal(s, "price"));
        KAVRO_TRY(int time_ix, s.index_of("time"));
        KAVRO_TRY(leg.time, s.col_i64(time_ix));
        KAVRO_TRY(leg.fee, row_opt_decimal(s, "fee"));
        KAVRO_TRY(int asset_ix, s.index_of("fee_asset"));
        KAVRO_TRY(leg.fee_asset, s.col_opt_text(asset_ix));
        return leg;
      },
      trade_id);
}

namespace {
// The statement's rows of the wanted trades (ascending ids), then grouped
// by trade and ordered by time; a stable sort, so rows of one instant keep
// the statement's order.
DbResult<void> read_wanted_realizations(Statement& st, std::span<const std::int64_t> wanted,
                                        std::vector<TradeRealization>& out) {
  for (;;) {
    KAVRO_TRY(bool row, st.step());
    if (!row) break;
    KAVRO_TRY(std::int64_t id, st.col_i64(0));
    if (!std::binary_search(wanted.begin(), wanted.end(), id)) continue;
    KAVRO_TRY(TradeRealization r, trade_realization_from_row(st));
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const TradeRealization& a, const TradeRealization& b) {
    if (a.trade_id != b.trade_id) return a.trade_id < b.trade_id;
    return a.time < b.time;
  });
  return {};
}
}  // namespace

DbResult<std::vector<TradeRealization>> trade_realizations(Connection& conn, std::span<const std::int64_t> trade_ids) {
  std::vector<TradeRealization> out;
  if (trade_ids.empty()) return out;
  if (trade_ids.size() <= 512) {
    KAVRO_TRY(auto st, conn.prepare_cached(
                           "SELECT trade_id, execution_id, time, qty, gross, net FROM trade_realizations "
                           "WHERE trade_id = ?1 ORDER BY time"));
    for (std::int64_t id : trade_ids) {
      KAVRO_TRY_VOID(st->reset());
      KAVRO_TRY_VOID(st->bind_i64(1, id));
      for (;;) {
        KAVRO_TRY(bool row, st->step());
        if (!row) break;
        KAVRO_TRY(TradeRealization r, trade_realization_from_row(*st));
        out.push_back(std::move(r));
      }
    }
    return out;
  }
  // Many trades: one pass over the table in its stored order, sorted here by
  // trade and time (a stable sort, so rows of one instant keep that order).
  std::vector<std::int64_t> wanted(trade_ids.begin(), trade_ids.end());
  std::sort(wanted.begin(), wanted.end());
  KAVRO_TRY(auto st, conn.prepare_cached("SELECT trade_id, execution_id, time, qty, gross, net FROM trade_realizations"));
  KAVRO_TRY_VOID(read_wanted_realizations(*st, wanted, out));
  return out;
}

DbResult<std::vector<TradeRealization>> trade_realizations_in_range(Connection& conn,
                                                                    std::span<const std::int64_t> ascending_ids,
                                                                    TradeIdRange range) {
  std::vector<TradeRealization> out;
  if (ascending_ids.empty()) return out;
  // The trade-id index gives each trade's rows in their stored order; the
  // stable sort then orders them by time as the whole-table read does.
  KAVRO_TRY(auto st, conn.prepare_cached("SELECT trade_id, execution_id, time, qty, gross, net FROM trade_realizations "
                                         "WHERE trade_id BETWEEN ?1 AND ?2 ORDER BY trade_id"));
  KAVRO_TRY_VOID(st->bind_i64(1, range.first));
  KAVRO_TRY_VOID(st->bind_i64(2, range.last));
  out.reserve(ascending_ids.size());
  KAVRO_TRY_VOID(read_wanted_realizations(*st, ascending_ids, out));
  return out;
}

DbResult<std::vector<std::int64_t>> trade_ledger_ids(Connection& conn, std::int64_t trade_id) {
  return conn.query_map("SELECT ledger_id FROM trade_ledger WHERE trade_id = ?1",
                        [](const Statement& s) { return s.col_i64(0); }, trade_id);
}

DbResult<std::set<std::int64_t>> ledger_ids_of_account_trades(Connection& conn, const core::Uuid& account_id) {
  KAVRO_TRY(auto ids, conn.query_map("SELECT tl.ledger_id FROM trade_ledger tl JOIN trades t ON t.id = tl.trade_id "
                                     "WHERE t.account_id = ?1",
                                     [](const Statement& s) { return s.col_i64(0); }, account_id.to_string()));
  return std::set<std::int64_t>(ids.begin(), ids.end());
}

DbResult<std::vector<std::pair<std::int64_t, ReconstructionWarning>>> reconstruction_warnings_list(
    Connection& conn, const core::Uuid& account_id) {
  return conn.query_map(
      "SELECT instrument_id, code, message, execution_id FROM reconstruction_warnings WHERE account_id = ?1",
      [](const Statement& s) -> DbResult<std::pair<std::int64_t, ReconstructionWarning>> {
        KAVRO_TRY(std::int64_t instrument, s.col_i64(0));
        ReconstructionWarning w;
        KAVRO_TRY(w.code, s.col_text(1));
        KAVRO_TRY(w.message, s.col_text(2));
        KAVRO_TRY(w.execution_id, s.col_opt_i64(3));
        return std::pair{instrument, std::move(w)};
      },
      account_id.to_string());
}

}  // namespace kavro::db
