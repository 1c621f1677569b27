#include "kavro/db/statement_figures.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/db/statement_snapshots.hpp"

namespace kavro::db {

namespace {

std::optional<core::Decimal> decimal_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return core::Decimal::parse(*text);
}

// Whether a statement's figures say nothing was open: no floating P&L, or an
// equity equal to the balance where the floating P&L is not stated.
bool nothing_open(const std::optional<std::string>& balance, const std::optional<std::string>& equity,
                  const std::optional<std::string>& unrealized) {
  if (auto u = decimal_of(unrealized)) return u->is_zero();
  const auto b = decimal_of(balance);
  const auto e = decimal_of(equity);
  return b && e && *b == *e;
}

struct Candidate {
  std::int64_t batch = 0;
  std::string account;
  std::string importer;
  std::optional<std::int64_t> reported_to;
};

}  // namespace

DbResult<void> keep_statement_figures(Connection& conn) {
  for (std::string_view column : {"currency", "balance", "equity", "margin_used", "unrealized_pnl", "quality"}) {
    KAVRO_TRY_VOID(add_column(conn, "import_batch_snapshots", column, "TEXT"));
  }
  // The stored figures are the newest surely linked batch's.
  KAVRO_TRY_VOID(conn.execute_batch(
      "UPDATE import_batch_snapshots SET (currency, balance, equity, margin_used, unrealized_pnl, quality) = ("
      "SELECT s.currency, s.balance, s.equity, s.margin_used, s.unrealized_pnl, s.quality FROM equity_snapshots s "
      "WHERE s.id = import_batch_snapshots.snapshot_id) "
      "WHERE certain = 1 AND batch_id = (SELECT max(o.batch_id) FROM import_batch_snapshots o "
      "WHERE o.snapshot_id = import_batch_snapshots.snapshot_id AND o.certain = 1) "
      "AND NOT EXISTS (SELECT 1 FROM import_batch_snapshots o WHERE o.snapshot_id = import_batch_snapshots.snapshot_id "
      "AND o.currency IS NOT NULL)"));
  // Another batch of the same file (imported again) reported the same figures.
  KAVRO_TRY_VOID(conn.execute_batch(
      "UPDATE import_batch_snapshots SET (currency, balance, equity, margin_used, unrealized_pnl, quality) = ("
      "SELECT k.currency, k.balance, k.equity, k.margin_used, k.unrealized_pnl, k.quality FROM import_batch_snapshots k "
      "JOIN import_batches kb ON kb.id = k.batch_id JOIN import_batches b ON b.id = import_batch_snapshots.batch_id "
      "WHERE k.snapshot_id = import_batch_snapshots.snapshot_id AND k.currency IS NOT NULL "
      "AND kb.account_id = b.account_id AND kb.file_hash = b.file_hash LIMIT 1) "
      "WHERE certain = 1 AND currency IS NULL AND EXISTS (SELECT 1 FROM import_batch_snapshots k "
      "JOIN import_batches kb ON kb.id = k.batch_id JOIN import_batches b ON b.id = import_batch_snapshots.batch_id "
      "WHERE k.snapshot_id = import_batch_snapshots.snapshot_id AND k.currency IS NOT NULL "
      "AND kb.account_id = b.account_id AND kb.file_hash = b.file_hash)"));

  // Statement batches that saved no positions and have not said whether
  // anything was open.
  KAVRO_TRY(auto candidates,
            conn.query_map(
                "SELECT b.id, b.account_id, b.importer, b.reported_to FROM import_batches b "
                "WHERE b.importer IN ('mt4-statement', 'mt5-report', 'ibkr-flex-xml') "
                "AND NOT EXISTS (SELECT 1 FROM import_batch_positions p WHERE p.batch_id = b.id) "
                "AND NOT EXISTS (SELECT 1 FROM import_batch_nothing_open n WHERE n.batch_id = b.id) ORDER BY b.id",
                [](const Statement& r) -> DbResult<Candidate> {
                  Candidate c;
                  KAVRO_TRY(c.batch, r.col_i64(0));
                  KAVRO_TRY(c.account, r.col_text(1));
                  KAVRO_TRY(c.importer, r.col_text(2));
                  KAVRO_TRY(c.reported_to, r.col_opt_i64(3));
                  return c;
                }));
  std::vector<std::string> marked_accounts;
  for (const Candidate& c : candidates) {
    // Its own snapshot: a MetaTrader statement's at its report time, a Flex
    // statement's last day; the latest it kept figures of.
    const bool flex = c.importer == "ibkr-flex-xml";
    KAVRO_TRY(auto own,
              conn.query_optional(
                  "SELECT s.time, l.balance, l.equity, l.unrealized_pnl FROM import_batch_snapshots l "
                  "JOIN equity_snapshots s ON s.id = l.snapshot_id WHERE l.batch_id = ?1 AND l.certain = 1 "
                  "AND l.currency IS NOT NULL AND s.source = 'official_report' AND (?2 IS NULL OR ?3 = 1 OR s.time = ?2) "
                  "ORDER BY s.time DESC LIMIT 1",
                  [](const Statement& r)
                      -> DbResult<std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                                             std::optional<std::string>>> {
                    KAVRO_TRY(auto time, r.col_i64(0));
                    KAVRO_TRY(auto balance, r.col_opt_text(1));
                    KAVRO_TRY(auto equity, r.col_opt_text(2));
                    KAVRO_TRY(auto unrealized, r.col_opt_text(3));
                    return std::tuple{time, balance, equity, unrealized};
                  },
                  c.batch, c.reported_to, std::int64_t{flex ? 1 : 0}));
    if (!own) continue;
    const auto& [time, balance, equity, unrealized] = *own;
    if (!nothing_open(balance, equity, unrealized)) continue;
    const std::int64_t as_of = flex && c.reported_to ? *c.reported_to : time;
    // The rebuilt trades agree: none of the account's still open from before.
    KAVRO_TRY(auto open_before,
              conn.query_row("SELECT count(*) FROM trades WHERE account_id = ?1 AND status = 'open' AND open_time <= ?2",
                             [](const Statement& r) { return r.col_i64(0); }, c.account, as_of));
    if (open_before > 0) continue;
    KAVRO_TRY_VOID(conn.execute(
        "INSERT INTO import_batch_nothing_open (batch_id, account_id, stream, as_of) VALUES (?1, ?2, 'import', ?3)",
        c.batch, c.account, as_of));
    marked_accounts.push_back(c.account);
  }

  // Where such a statement is now the account's latest, nothing imported is open.
  for (const std::string& account : marked_accounts) {
    KAVRO_TRY(auto latest,
              conn.query_optional(
                  "SELECT batch_id, kind FROM ("
                  "SELECT p.batch_id, 'p' AS kind, coalesce(max(b.reported_to), max(p.updated_at)) AS at "
                  "FROM import_batch_positions p JOIN import_batches b ON b.id = p.batch_id "
                  "WHERE p.account_id = ?1 AND p.stream = 'import' GROUP BY p.batch_id "
                  "UNION ALL SELECT n.batch_id, 'n', coalesce(b.reported_to, n.as_of) FROM import_batch_nothing_open n "
                  "JOIN import_batches b ON b.id = n.batch_id WHERE n.account_id = ?1 AND n.stream = 'import') "
                  "ORDER BY at DESC, batch_id DESC LIMIT 1",
                  [](const Statement& r) { return r.col_text(1); }, account));
    if (latest && *latest == "n") {
      KAVRO_TRY_VOID(
          conn.execute("DELETE FROM open_positions WHERE account_id = ?1 AND stream = 'import'", account));
    }
  }
  return {};
}

}  // namespace kavro::db
