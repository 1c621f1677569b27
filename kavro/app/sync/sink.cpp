/*
 * Collects what a connector delivers during one sync run and writes it in batches, each in a
 * single transaction. The add and set methods only fill buffers, commit and finish both go through
 * flush, and the run's counts grow only once a batch is committed. Progress reports, warnings and
 * the cancel flag bypass the buffers and the database transaction. The sink takes no lock around
 * its own buffers.
 */
#include "kavro/app/sync/sink.hpp"

#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/sync.hpp"

namespace kavro::app {

using connectors::ConnectorError;
using Ok = std::expected<void, ConnectorError>;

// The steady clock does not follow changes of the system time. Its origin is arbitrary, so only
// differences between two readings mean something.
std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
template <class T>
void append(std::vector<T>& to, std::vector<T>&& rows) {
  // An empty buffer takes over the incoming vector whole; otherwise the rows are moved one by one
  // behind those already waiting, which keeps arrival order.
  if (to.empty()) {
    to = std::move(rows);
  } else {
    to.insert(to.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
}
}  // namespace

// Members are initialised in declaration order, so account_ is filled before resolver_ reads it.
// The initialiser must read account_, not the account parameter, which has been moved from by
// then.
RunSink::RunSink(AppContext& ctx, db::Account account, std::int64_t run_id,
                 std::shared_ptr<std::atomic<bool>> cancel, SteadyMs clock)
    : ctx_(ctx),
      account_(std::move(account)),
      resolver_(account_.provider, account_.id),
      cancel_(std::move(cancel)),
      run_id_(run_id),
      clock_(std::move(clock)) {}

Ok RunSink::add_instruments(std::vector<core::Instrument> rows) {
  append(instruments_, std::move(rows));
  return {};
}
Ok RunSink::add_executions(std::vector<db::Execution> rows) {
  append(executions_, std::move(rows));
  return {};
}
Ok RunSink::add_orders(std::vector<db::Order> rows) {
  append(orders_, std::move(rows));
  return {};
}
Ok RunSink::add_ledger(std::vector<db::LedgerEntry> rows) {
  append(ledger_, std::move(rows));
  return {};
}
Ok RunSink::add_balances(std::vector<db::BalanceSnapshot> rows) {
  append(balances_, std::move(rows));
  return {};
}
Ok RunSink::add_equity(db::EquitySnapshot snapshot) {
  equity_.push_back(std::move(snapshot));
  return {};
}
Ok RunSink::set_positions(std::string stream, std::vector<db::OpenPosition> rows) {
  // A stream's positions are a full picture, not an addition: two calls for "spot" before a commit
  // leave only the second. An empty rows vector still keeps its entry, so flush calls the replace
  // for that stream with no rows.
  std::erase_if(positions_, [&](const auto& p) { return p.first == stream; });
  positions_.emplace_back(std::move(stream), std::move(rows));
  return {};
}
Ok RunSink::add_level_events(std::vector<db::LevelEvent> rows) {
  append(level_events_, std::move(rows));
  return {};
}
Ok RunSink::add_fx_rates(std::vector<db::FxRate> rows) {
  // A statement's rates are the synced account's own.
  for (auto& r : rows) r.source = db::fx_source_of_account(r.source, account_.id);
  append(fx_rates_, std::move(rows));
  return {};
}

std::optional<core::json::Value> RunSink::cursor(std::string_view key) {
  // Reads the stored value, not anything buffered: a cursor handed to commit shows up here only
  // after its transaction went through.
  auto v = ctx_.with_reader([&](db::Connection& c) { return db::sync_cursor_get(c, account_.id, key); });
  if (!v) return std::nullopt;  // an unreadable cursor reads as none
  return std::move(*v);
}

std::expected<void, AppError> RunSink::flush(std::optional<std::pair<std::string, core::json::Value>> cursor) {
  auto instruments = std::move(instruments_);
  auto executions = std::move(executions_);
  auto orders = std::move(orders_);
  auto ledger = std::move(ledger_);
  auto balances = std::move(balances_);
  auto equity = std::move(equity_);
  auto positions = std::move(positions_);
  auto levels = std::move(level_events_);
  auto fx = std::move(fx_rates_);
  auto aside = std::move(aside_fills_);
  // A moved-from vector is valid but its content is unspecified, so each buffer is cleared
  // explicitly before new rows can arrive.
  instruments_.clear();
  executions_.clear();
  orders_.clear();
  ledger_.clear();
  balances_.clear();
  equity_.clear();
  positions_.clear();
  level_events_.clear();
  fx_rates_.clear();
  aside_fills_.clear();

  const auto& id = account_.id;
  // Filled inside the transaction but added to stored_ only after the commit, so a batch that
  // rolls back leaves the totals as they were.
  Stored batch;
  auto written = ctx_.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    // Instruments go first, because the inserts further down are handed the same resolver_ for the
    // rows that refer to them.
    KAVRO_TRY_VOID(resolver_.upsert_all(c, instruments));
    KAVRO_TRY(auto fills, db::executions_insert(c, id, resolver_, executions, std::nullopt));
    KAVRO_TRY(auto merged, db::orders_upsert(c, id, resolver_, orders));
    KAVRO_TRY(auto entries, db::ledger_insert(c, id, resolver_, ledger, std::nullopt));
    batch = {fills.first, merged.first, entries.first};
    KAVRO_TRY_VOID(db::balance_snapshots_insert(c, id, balances));
    for (const auto& e : equity) KAVRO_TRY_VOID(db::equity_snapshots_put(c, id, e));
    for (const auto& [stream, rows] : positions) KAVRO_TRY_VOID(db::open_positions_replace(c, id, resolver_, stream, rows));
    KAVRO_TRY_VOID(db::level_events_insert(c, id, resolver_, levels));
    KAVRO_TRY_VOID(db::fx_rates_upsert(c, fx));
    // The cursor shares the transaction with the rows it covers. If any step fails both roll back,
    // so the stored cursor never moves past records that were not kept.
    if (cursor) KAVRO_TRY_VOID(db::sync_cursor_set(c, id, cursor->first, cursor->second));
    // Rows the trades are built from: a stop before the run's rebuild leaves
    // the account marked, and the next start rebuilds it.
    KAVRO_TRY_VOID(db::set_aside_fills_put(c, id, aside));
    // Tests what was delivered, not what was new: a batch of already known executions still marks
    // the account, while one with only balances, equity, positions, instruments or FX rates does
    // not.
    if (!executions.empty() || !orders.empty() || !ledger.empty() || !levels.empty() || !aside.empty()) {
      KAVRO_TRY_VOID(mark_rebuild_due(ctx_, c, id));
    }
    return txn.commit();  // the guard rolls back on every earlier return
  });
  if (!written) return std::unexpected(AppError::from_db(written.error()));
  stored_.executions += batch.executions;
  stored_.orders += batch.orders;
  stored_.ledger += batch.ledger;
  return {};
}

// Passing no cursor leaves the stored one where the last successful commit put it, so the history
// dropped here is not skipped by the next run.
std::expected<void, AppError> RunSink::finish() {
  executions_.clear();
  orders_.clear();
  ledger_.clear();
  level_events_.clear();
  aside_fills_.clear();  // their page is read again, with its cursor
  return flush(std::nullopt);
}

// Connectors only know ConnectorError, so a failed write reaches them as a storage error carrying
// the message text.
Ok RunSink::commit(std::optional<std::pair<std::string, core::json::Value>> cursor) {
  auto r = flush(std::move(cursor));
  if (!r) return std::unexpected(ConnectorError::storage(r.error().message()));
  return {};
}

void RunSink::progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) {
  const std::int64_t now = clock_();
  // The first report goes out because last_progress_ is still empty. After one sent at 1000 ms, a
  // call at 1200 is dropped, not kept for later, and one at 1250 passes, since 250 is not below
  // the interval.
  if (last_progress_ && now - *last_progress_ < kSyncProgressIntervalMs) return;
  last_progress_ = now;
  SyncProgress p;
  p.account_id = account_.id;
  p.run_id = run_id_;
  p.status = "running";
  p.stage = std::move(stage);
  p.done = done;
  p.total = total;
  send_sync_progress(ctx_, p);
}

void RunSink::warn(std::string text) { warnings_.push_back(std::move(text)); }

void RunSink::set_aside_fill(connectors::AsideFill fill) {
  db::SetAsideRow row{std::move(fill.label), std::move(fill.id), std::move(fill.symbol), fill.time};
  row.stream = std::move(fill.stream);
  if (fill.market) row.market = std::string(core::as_str(*fill.market));
  // The id scope is carried over only together with a stream; without one the row keeps its
  // default.
  if (row.stream) row.id_scope = std::move(fill.id_scope);
  aside_fills_.push_back(std::move(row));
}

void RunSink::notice(std::string text) {
  // Copied here and moved on the next line. The order matters, as the text is empty or unspecified
  // after the move. A notice therefore also appears among the warnings.
  notices_.push_back(text);
  warnings_.push_back(std::move(text));
}

// A sink built with a null flag can't be cancelled and answers false.
bool RunSink::is_cancelled() { return cancel_ && cancel_->load(std::memory_order_relaxed); }

}  // namespace kavro::app
