#include "kavro/db/repo/trade_figures.hpp"

#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {

DbResult<void> trade_figures_refresh(Connection& conn, const core::Uuid& account_id) {
  const std::string account = account_id.to_string();
  KAVRO_TRY_VOID(conn.execute("DELETE FROM trade_figures WHERE account_id = ?1", account));
  KAVRO_TRY_VOID(conn.execute(
      "INSERT INTO trade_figures (account_id, symbol, market, asset_class, trades, open_trades, first_time, "
      "last_time) SELECT account_id, symbol, market, asset_class, count(*), sum(close_time IS NULL), min(open_time), "
      "max(coalesce(close_time, open_time)) FROM trades WHERE account_id = ?1 "
      "GROUP BY symbol, market, asset_class",
      account));
  return {};
}

DbResult<std::vector<FigureKey>> figure_keys_of_instrument(Connection& conn, const core::Uuid& account_id,
                                                           std::int64_t instrument_id) {
  return conn.query_map(
      "SELECT DISTINCT symbol, market, asset_class FROM trades WHERE account_id = ?1 AND instrument_id = ?2",
      [](const Statement& s) -> DbResult<FigureKey> {
        FigureKey k;
        KAVRO_TRY(k.symbol, s.col_text(0));
        KAVRO_TRY(k.market, s.col_text(1));
        KAVRO_TRY(k.asset_class, s.col_text(2));
        return k;
      },
      account_id.to_string(), instrument_id);
}

DbResult<void> trade_figures_refresh_keys(Connection& conn, const core::Uuid& account_id,
                                          std::span<const FigureKey> keys) {
  const std::string account = account_id.to_string();
  for (const FigureKey& k : keys) {
    KAVRO_TRY_VOID(conn.execute(
        "DELETE FROM trade_figures WHERE account_id = ?1 AND symbol = ?2 AND market = ?3 AND asset_class = ?4",
        account, k.symbol, k.market, k.asset_class));
    // Found through the symbol: the account's other symbols are not read.
    KAVRO_TRY_VOID(conn.execute(
        "INSERT INTO trade_figures (account_id, symbol, market, asset_class, trades, open_trades, first_time, "
        "last_time) SELECT account_id, symbol, market, asset_class, count(*), sum(close_time IS NULL), "
        "min(open_time), max(coalesce(close_time, open_time)) FROM trades WHERE symbol = ?2 AND account_id = ?1 "
        "AND market = ?3 AND asset_class = ?4 GROUP BY account_id, symbol, market, asset_class",
        account, k.symbol, k.market, k.asset_class));
  }
  return {};
}

DbResult<std::vector<std::pair<std::string, std::int64_t>>> figure_symbol_counts(Connection& conn) {
  return conn.query_map(
      "SELECT symbol, sum(trades) AS n FROM trade_figures GROUP BY symbol ORDER BY n DESC, symbol",
      [](const Statement& s) -> DbResult<std::pair<std::string, std::int64_t>> {
        KAVRO_TRY(std::string symbol, s.col_text(0));
        KAVRO_TRY(std::int64_t n, s.col_i64(1));
        return std::pair{std::move(symbol), n};
      });
}

DbResult<FigureCodes> figure_codes(Connection& conn) {
  const auto text = [](const Statement& s) { return s.col_text(0); };
  FigureCodes out;
  KAVRO_TRY(out.markets, conn.query_map("SELECT DISTINCT market FROM trade_figures ORDER BY market", text));
  KAVRO_TRY(out.asset_classes,
            conn.query_map("SELECT DISTINCT asset_class FROM trade_figures ORDER BY asset_class", text));
  return out;
}

DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> figure_time_span(Connection& conn) {
  return conn.query_row(
      "SELECT min(first_time), max(last_time) FROM trade_figures",
      [](const Statement& s) -> DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> {
        KAVRO_TRY(auto first, s.col_opt_i64(0));
        KAVRO_TRY(auto last, s.col_opt_i64(1));
        return std::pair{first, last};
      });
}

DbResult<AccountTradeFigures> figure_account(Connection& conn, const std::string& account_id) {
  return conn.query_row(
      "SELECT coalesce(sum(trades), 0), coalesce(sum(open_trades), 0), min(first_time), max(last_time) "
      "FROM trade_figures WHERE account_id = ?1",
      [](const Statement& s) -> DbResult<AccountTradeFigures> {
        AccountTradeFigures f;
        KAVRO_TRY(f.trades, s.col_i64(0));
        KAVRO_TRY(f.open_trades, s.col_i64(1));
        KAVRO_TRY(f.first, s.col_opt_i64(2));
        KAVRO_TRY(f.last, s.col_opt_i64(3));
        return f;
      },
      account_id);
}

DbResult<std::int64_t> figure_trade_count(Connection& conn) {
  return conn.query_row("SELECT coalesce(sum(trades), 0) FROM trade_figures",
                        [](const Statement& s) { return s.col_i64(0); });
}

namespace {

// True when the filter's conditions read no column the figures lack: what
// remains once the account, market, asset class and symbol choices are
// cleared is the filter that selects every trade.
bool selects_by_figure_columns(core::TradeFilter f) {
  f.account_ids.clear();
  f.group_ids.clear();
  f.providers.clear();
  f.account_kinds.clear();
  f.markets.clear();
  f.asset_classes.clear();
  f.symbols.clear();
  f.include_archived = false;
  f.include_demo = false;
  // A basis without a window and a blank text select nothing out.
  if (!f.from && !f.to) f.time_basis.reset();
  if (f.text && core::trim_white_space(*f.text).empty()) f.text.reset();
  return f == core::TradeFilter{};
}

}  // namespace

DbResult<std::optional<std::int64_t>> figure_filter_count(Connection& conn, const core::TradeFilter& filter) {
  if (!selects_by_figure_columns(filter)) return std::optional<std::int64_t>{};
  // The figures carry the trades' own column names under the alias t, so the
  // explorer's conditions read them as they stand.
  KAVRO_TRY(TradeWhere w, trade_filter_where(conn, filter));
  std::string sql = "SELECT coalesce(sum(t.trades), 0) FROM trade_figures t JOIN accounts a ON a.id = t.account_id";
  for (std::size_t i = 0; i < w.conditions.size(); ++i) {
    sql.append(i == 0 ? " WHERE " : " AND ").append(w.conditions[i]);
  }
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(bind_sql_values(*st, w.params));
  KAVRO_TRY(bool row, st->step());
  if (!row) return std::unexpected(DbError::no_row());
  KAVRO_TRY(std::int64_t n, st->col_i64(0));
  return std::optional<std::int64_t>(n);
}

}  // namespace kavro::db
