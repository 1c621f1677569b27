/*
 * Builds the rows of the account list and the reconstruction warnings of one account from stored
 * data. list_account_views reads the accounts once, then asks read_account_summary for the numbers
 * of each account it shows and joins them with the connector catalogue and the sync state. Counts
 * that change only with the data go through the figure cache, while positions, equity and balances
 * are read again on each call. A failed database read ends the whole call with an error, except
 * for the symbol lookup of a warning.
 */
#include "kavro/app/accounts/account_list.hpp"

#include <algorithm>
#include <map>

#include "kavro/app/figure_cache.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trade_figures.hpp"

namespace kavro::app {

// Runs on the caller's connection without the cache. The text id selects the trade figures and
// open positions, account.id the executions and snapshots, so both must name the same account.
// KAVRO_TRY returns at the first failure, so a partly filled summary never reaches the caller.
db::DbResult<AccountSummary> account_summary(db::Connection& conn, std::string_view account_id,
                                             const db::Account& account) {
  AccountSummary s;
  const std::string id(account_id);
  // The trade figures every write of the account's trades keeps.
  KAVRO_TRY(const db::AccountTradeFigures figures, db::figure_account(conn, id));
  s.trade_count = figures.trades;
  s.open_trade_count = figures.open_trades;
  s.first_trade_at = figures.first;
  s.last_trade_at = figures.last;
  KAVRO_TRY(s.open_positions, conn.query_row("SELECT count(*) FROM open_positions WHERE account_id = ?1",
                                             [](const db::Statement& st) { return st.col_i64(0); }, id));
  KAVRO_TRY(s.execution_count, db::executions_count(conn, account.id));
  KAVRO_TRY(s.latest_equity, db::equity_snapshot_latest(conn, account.id));
  KAVRO_TRY(s.balances, db::balance_snapshot_latest(conn, account.id));
  return s;
}

// Fills the same fields as account_summary in two separate reader accesses: the cached counts
// first, then the values read fresh. The two halves are therefore not one snapshot of the
// database.
db::DbResult<AccountSummary> read_account_summary(AppContext& ctx, const db::Account& account) {
  const std::string id = account.id.to_string();
  // The trade figures are kept; the execution count walks the account's
  // execution index: read once per data version. Positions and snapshots are read each time.
  struct Counts {
    std::int64_t trades = 0;
    std::int64_t open_trades = 0;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    std::int64_t executions = 0;
  };
  // The account id is part of the key, so accounts do not share an entry. The lambda reaches the
  // database only when the cache calls it.
  auto counts = cached_figure<Counts>(ctx, "account-counts:" + id, [&]() -> db::DbResult<Counts> {
    return pool_read(ctx, [&](db::Connection& c) -> db::DbResult<Counts> {
      Counts n;
      KAVRO_TRY(const db::AccountTradeFigures figures, db::figure_account(c, id));
      n.trades = figures.trades;
      n.open_trades = figures.open_trades;
      n.first = figures.first;
      n.last = figures.last;
      KAVRO_TRY(n.executions, db::executions_count(c, account.id));
      return n;
    });
  });
  if (!counts) return std::unexpected(counts.error());
  return pool_read(ctx, [&](db::Connection& c) -> db::DbResult<AccountSummary> {
    AccountSummary s;
    s.trade_count = (*counts)->trades;
    s.open_trade_count = (*counts)->open_trades;
    s.first_trade_at = (*counts)->first;
    s.last_trade_at = (*counts)->last;
    s.execution_count = (*counts)->executions;
    KAVRO_TRY(s.open_positions, c.query_row("SELECT count(*) FROM open_positions WHERE account_id = ?1",
                                            [](const db::Statement& st) { return st.col_i64(0); }, id));
    KAVRO_TRY(s.latest_equity, db::equity_snapshot_latest(c, account.id));
    KAVRO_TRY(s.balances, db::balance_snapshot_latest(c, account.id));
    return s;
  });
}

std::expected<std::vector<AccountListItem>, AppError> list_account_views(AppContext& ctx, bool include_archived) {
  auto accounts = read_all_accounts(ctx);
  if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
  const auto catalogue = connectors::all_connectors();

  std::vector<AccountListItem> out;
  // The slot advances for skipped archived accounts too. With three accounts and the second
  // archived, the visible ones get slots 0 and 2, and they keep them when archived accounts are
  // shown.
  for (std::size_t slot = 0; slot < accounts->size(); ++slot) {
    auto& account = (*accounts)[slot];
    if (account.archived && !include_archived) continue;
    auto summary = read_account_summary(ctx, account);
    if (!summary) return std::unexpected(AppError::from_db(summary.error()));

    AccountListItem item;
    item.color_slot = static_cast<std::uint32_t>(slot);
    // A missing or non-string connectorId leaves both fields unset. An id that the catalogue does
    // not hold keeps the id and leaves the name unset.
    if (const auto* id = account.settings.find("connectorId"); id != nullptr && id->is_string()) {
      item.connector_id = *id->as_string();
      for (const auto& d : catalogue) {
        if (d.get().connector_id == *item.connector_id) {
          item.connector_name = std::string(d.get().display_name);
          break;
        }
      }
    }
    // Zero totals take no place under the limit: of 60 balances with 20 zeros, 40 are kept. The
    // order of the summary is preserved.
    for (auto& b : summary->balances) {
      if (item.balances.size() == kAccountListBalances) break;
      if (!b.total.is_zero()) item.balances.push_back(std::move(b));
    }
    item.latest_equity = std::move(summary->latest_equity);
    item.trade_count = summary->trade_count;
    item.open_trade_count = summary->open_trade_count;
    item.execution_count = summary->execution_count;
    item.open_positions = summary->open_positions;
    item.first_trade_at = summary->first_trade_at;
    item.last_trade_at = summary->last_trade_at;
    item.sync_running = is_sync_running(ctx, account.id);
    // Moved last, because the sync check and the settings lookup above still read from account.
    item.account = std::move(account);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<std::vector<ReconstructionWarningRow>, AppError> list_reconstruction_warnings(AppContext& ctx,
                                                                                           const core::Uuid& account,
                                                                                           std::size_t limit) {
  if (auto a = read_account(ctx, account); !a) return std::unexpected(AppError::from_db(a.error()));
  auto warnings = read_reconstruction_warnings(ctx, account);
  if (!warnings) return std::unexpected(AppError::from_db(warnings.error()));

  // One lookup per instrument. A failed read is remembered as an empty symbol, so further warnings
  // of that instrument do not repeat it.
  std::map<std::int64_t, std::optional<std::string>> symbols;
  std::vector<ReconstructionWarningRow> out;
  for (std::size_t i = 0; i < warnings->size() && i < limit; ++i) {
    auto& [instrument_id, w] = (*warnings)[i];
    auto it = symbols.find(instrument_id);
    if (it == symbols.end()) {
      auto inst = read_instrument(ctx, instrument_id);
      it = symbols.emplace(instrument_id, inst ? std::optional<std::string>(inst->symbol) : std::nullopt).first;
    }
    // The symbol is copied because later rows may need it again; code and message are moved out of
    // the local warning list.
    out.push_back({it->second, std::move(w.code), std::move(w.message), w.execution_id});
  }
  return out;
}

}  // namespace kavro::app
