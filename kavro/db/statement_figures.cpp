/*
 * Derives from a statement's stored figures whether it had nothing open, and fills in the import
 * tables that hold such answers. keep_statement_figures adds and fills the figure columns of
 * import_batch_snapshots; statement_nothing_open_by_figures reads them;
 * statements_follow_their_rows calls that for batches with neither positions nor a word, then
 * refreshes what each account shows. The columns must therefore exist before the other two run. An
 * error returns at once and leaves earlier writes to the caller's transaction.
 */
#include "kavro/db/statement_figures.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/statement_snapshots.hpp"

namespace kavro::db {

namespace {

// Missing text and text that does not parse both give none, so an unreadable figure counts as one
// not stated.
std::optional<core::Decimal> decimal_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return core::Decimal::parse(*text);
}

// Whether a statement's figures say nothing was open: no floating P&L, or an
// equity equal to the balance where the floating P&L is not stated.
bool nothing_open(const std::optional<std::string>& balance, const std::optional<std::string>& equity,
                  const std::optional<std::string>& unrealized) {
  // A readable floating P&L decides alone: with 0, a balance of 1000 and an equity of 990 still
  // mean nothing open, and with -10 even equal figures do not.
  if (auto u = decimal_of(unrealized)) return u->is_zero();
  const auto b = decimal_of(balance);
  const auto e = decimal_of(equity);
  // Both figures are needed; if either is missing the answer is false, so a lack of figures is
  // never taken as nothing open.
  return b && e && *b == *e;
}

}  // namespace

// Finds the batch, then its own snapshot, then judges the figures. An empty optional covers an
// unknown id, another importer, no fitting snapshot, and figures that do not say nothing was open;
// only a failed query is an error.
DbResult<std::optional<std::int64_t>> statement_nothing_open_by_figures(Connection& conn, std::int64_t batch_id) {
  KAVRO_TRY(auto batch, conn.query_optional(
                            "SELECT importer, reported_to FROM import_batches WHERE id = ?1 AND importer IN "
                            "('mt4-statement', 'mt5-report', 'ibkr-flex-xml')",
                            [](const Statement& r) -> DbResult<std::pair<std::string, std::optional<std::int64_t>>> {
                              KAVRO_TRY(auto importer, r.col_text(0));
                              KAVRO_TRY(auto reported_to, r.col_opt_i64(1));
                              return std::pair{std::move(importer), reported_to};
                            },
                            batch_id));
  if (!batch) return std::optional<std::int64_t>();
  const auto& [importer, reported_to] = *batch;
  // Its own snapshot: a MetaTrader statement's at its report time, a Flex
  // statement's last day; the latest it kept figures of.
  const bool flex = importer == "ibkr-flex-xml";
  // Only surely linked official_report snapshots with kept figures count, a non-NULL currency
  // being the sign of those. The time must equal reported_to unless the batch is undated or Flex.
  // With reported_to 500 and a single snapshot at 400, a MetaTrader batch finds nothing while a
  // Flex batch takes the 400.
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
                  // The three figures are read as optional, since a row with a currency may still
                  // lack any of them; nothing_open deals with the gaps.
                  KAVRO_TRY(auto balance, r.col_opt_text(1));
                  KAVRO_TRY(auto equity, r.col_opt_text(2));
                  KAVRO_TRY(auto unrealized, r.col_opt_text(3));
                  return std::tuple{time, balance, equity, unrealized};
                },
                batch_id, reported_to, std::int64_t{flex ? 1 : 0}));
  if (!own) return std::optional<std::int64_t>();
  const auto& [time, balance, equity, unrealized] = *own;
  if (!nothing_open(balance, equity, unrealized)) return std::optional<std::int64_t>();
  // A Flex snapshot may be earlier than the report, so the report time is preferred: snapshot 400
  // and reported_to 500 give 500. An undated batch of either kind gets the snapshot's time.
  return std::optional<std::int64_t>(flex && reported_to ? *reported_to : time);
}

// The two updates must run in this order, as the second copies from rows the first filled. Say
// batches 3, 5 and 8 are surely linked to one snapshot: 8 takes the snapshot's figures, 3 gets a
// copy if its account and file hash equal those of 8, and 5, from another file, stays NULL. The
// first update passes over a snapshot for which some batch already has figures, so kept figures
// are not overwritten.
DbResult<void> keep_statement_figures(Connection& conn) {
  for (std::string_view column : {"currency", "balance", "equity", "margin_used", "unrealized_pnl", "quality"}) {
    // Existing rows start with NULL, which the updates below and the snapshot lookup above read as
    // no figures kept.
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

  return {};
}

namespace {

// The latest time the rows a batch stored or holds show (?1 the batch).
constexpr std::string_view kBatchLatestRowTime =
    "SELECT max(t) FROM ("
    "SELECT e.time AS t FROM executions e WHERE e.import_batch_id = ?1 "
    "UNION ALL SELECT e.time FROM import_batch_holds h JOIN executions e ON e.id = h.row_id "
    "WHERE h.kind = 'e' AND h.batch_id = ?1 "
    "UNION ALL SELECT l.time FROM ledger l WHERE l.import_batch_id = ?1 "
    "UNION ALL SELECT l.time FROM import_batch_holds h JOIN ledger l ON l.id = h.row_id "
    "WHERE h.kind = 'l' AND h.batch_id = ?1 "
    "UNION ALL SELECT max(o.created_at, coalesce(o.updated_at, o.created_at)) FROM orders o "
    "WHERE o.import_batch_id = ?1 "
    "UNION ALL SELECT max(o.created_at, coalesce(o.updated_at, o.created_at)) FROM import_batch_holds h "
    "JOIN orders o ON o.id = h.row_id WHERE h.kind = 'o' AND h.batch_id = ?1 "
    "UNION ALL SELECT p.opened_at FROM import_batch_positions p WHERE p.batch_id = ?1)";

}  // namespace

// Dates and words are settled first and the positions shown last, so the display works from the
// corrected rows. The rebuild query casts quantities to REAL because as text "9" would sort after
// "10"; an entry of 2 against an exit of 5 marks the account. An account already in rebuild_due
// has its mark raised by one instead of causing a conflict.
DbResult<void> statements_follow_their_rows(Connection& conn) {
  KAVRO_TRY_VOID(add_column(conn, "import_batch_nothing_open", "by_figures", "INTEGER NOT NULL DEFAULT 0"));
  // A word that the trades contradict can only have been read from figures:
  // an open-positions section listed empty would not stand beside them.
  KAVRO_TRY_VOID(conn.execute_batch("UPDATE import_batch_nothing_open AS n SET by_figures = 1 WHERE " +
                                    std::string(kTradeOpenAtWordSql)));

  // Undated MetaTrader statements: as of the latest time their rows show.
  KAVRO_TRY(auto undated, conn.query_map("SELECT id FROM import_batches WHERE importer IN ('mt4-statement', "
                                         "'mt5-report') AND reported_to IS NULL ORDER BY id",
                                         [](const Statement& r) { return r.col_i64(0); }));
  for (const std::int64_t batch : undated) {
    // An aggregate without GROUP BY yields one row even when the batch has none, so query_row
    // finds a row and latest is empty. An order counts by the later of its two times; the coalesce
    // there is needed because SQLite's two-argument max returns NULL if either is NULL.
    KAVRO_TRY(auto latest, conn.query_row(std::string(kBatchLatestRowTime),
                                          [](const Statement& r) { return r.col_opt_i64(0); }, batch));
    // Without any row to date it by, the batch keeps the times it already has.
    if (!latest) continue;
    // Positions and word get the same time; an update whose table has no row for the batch simply
    // changes nothing.
    KAVRO_TRY_VOID(conn.execute("UPDATE import_batch_positions SET updated_at = ?2 WHERE batch_id = ?1", batch,
                                *latest));
    KAVRO_TRY_VOID(conn.execute("UPDATE import_batch_nothing_open SET as_of = ?2 WHERE batch_id = ?1", batch,
                                *latest));
  }

  // Statements that listed no positions: their figures may say none were open.
  KAVRO_TRY(auto unlisted,
            conn.query_map("SELECT b.id, b.account_id FROM import_batches b "
                           "WHERE b.importer IN ('mt4-statement', 'mt5-report', 'ibkr-flex-xml') "
                           "AND NOT EXISTS (SELECT 1 FROM import_batch_positions p WHERE p.batch_id = b.id) "
                           "AND NOT EXISTS (SELECT 1 FROM import_batch_nothing_open n WHERE n.batch_id = b.id) "
                           "ORDER BY b.id",
                           [](const Statement& r) -> DbResult<std::pair<std::int64_t, std::string>> {
                             KAVRO_TRY(auto id, r.col_i64(0));
                             KAVRO_TRY(auto account, r.col_text(1));
                             return std::pair{id, std::move(account)};
                           }));
  // The query left out batches that already have a word, so one read from an explicit listing is
  // not doubled or replaced by one from figures.
  for (const auto& [batch, account] : unlisted) {
    KAVRO_TRY(auto as_of, statement_nothing_open_by_figures(conn, batch));
    // No answer does not mean that something was open, so nothing is recorded for the batch.
    if (!as_of) continue;
    // by_figures is 1 because this word rests on figures alone, unlike the existing words, which
    // start at the column's default of 0.
    KAVRO_TRY_VOID(conn.execute("INSERT INTO import_batch_nothing_open (batch_id, account_id, stream, as_of, "
                                "by_figures) VALUES (?1, ?2, 'import', ?3, 1)",
                                batch, account, *as_of));
  }

  // A stand-in size left by an exit whose entry lies before the files: read
  // again from the complete trades at the next start's rebuild.
  KAVRO_TRY_VOID(conn.execute_batch(
      "INSERT INTO rebuild_due (account_id, mark) SELECT DISTINCT t.account_id, 1 FROM trades t "
      "JOIN instruments i ON i.id = t.instrument_id AND i.namespace = t.account_id "
      "WHERE i.description = 'Specifiche non presenti nel report (dimensione contratto sconosciuta)' "
      "AND t.status = 'closed' AND t.reported_pnl IS NOT NULL "
      "AND CAST(t.entry_qty AS REAL) < CAST(t.exit_qty AS REAL) "
      "AND EXISTS (SELECT 1 FROM accounts a WHERE a.id = t.account_id) "
      "ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1"));

  // Every account shows its latest statement's positions by the rule above.
  KAVRO_TRY(auto shown, conn.query_map(
                            "SELECT DISTINCT account_id, stream FROM import_batch_positions UNION "
                            "SELECT DISTINCT account_id, stream FROM import_batch_nothing_open ORDER BY 1, 2",
                            [](const Statement& r) -> DbResult<std::pair<std::string, std::string>> {
                              KAVRO_TRY(auto account, r.col_text(0));
                              KAVRO_TRY(auto stream, r.col_text(1));
                              return std::pair{std::move(account), std::move(stream)};
                            }));
  // The UNION drops duplicates, so an account with both positions and words in a stream is handled
  // once for that stream.
  for (const auto& [account, stream] : shown) {
    auto id = core::Uuid::parse(account);
    // An account id that is not a UUID is passed over, so one such id does not fail the whole
    // step.
    if (!id) continue;
    KAVRO_TRY_VOID(import_batch_show_latest_positions(conn, *id, stream));
  }
  return {};
}

}  // namespace kavro::db
