#include "kavro/app/import/batch_store.hpp"

#include "kavro/core/result.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/sync.hpp"

namespace kavro::app {

namespace {
// The stream under which imported positions are kept, so a sync's positions
// are never replaced by a file's.
constexpr std::string_view kImportStream = "import";
}  // namespace

db::DbResult<StoredBatch> store_import_batch(db::Connection& conn, const core::Uuid& account_id,
                                             std::string_view importer_id, std::string_view file_name,
                                             std::string_view file_hash, const db::JsonValue& report,
                                             db::InstrumentResolver& resolver,
                                             const connectors::importers::ImportRecords& records) {
  // The transaction rolls back when it goes out of scope uncommitted.
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  StoredBatch out;
  KAVRO_TRY(out.batch_id, db::import_batch_insert(conn, account_id, importer_id, file_name, file_hash, report));
  KAVRO_TRY_VOID(resolver.upsert_all(conn, records.instruments));
  KAVRO_TRY(auto executions, db::executions_insert(conn, account_id, resolver, records.executions, out.batch_id));
  out.executions_inserted = executions.first;
  out.executions_duplicate = executions.second;
  KAVRO_TRY_VOID(db::orders_upsert(conn, account_id, resolver, records.orders));
  KAVRO_TRY(auto ledger, db::ledger_insert(conn, account_id, resolver, records.ledger, out.batch_id));
  out.ledger_inserted = ledger.first;
  out.ledger_duplicate = ledger.second;
  for (const auto& snapshot : records.equity) {
    KAVRO_TRY_VOID(db::equity_snapshots_put(conn, account_id, snapshot));
  }
  if (!records.positions.empty()) {
    KAVRO_TRY_VOID(db::open_positions_replace(conn, account_id, resolver, kImportStream, records.positions));
  }
  KAVRO_TRY_VOID(db::level_events_insert(conn, account_id, resolver, records.level_events));
  KAVRO_TRY_VOID(db::fx_rates_upsert(conn, records.fx_rates));
  KAVRO_TRY_VOID(db::import_batch_set_counts(
      conn, out.batch_id, static_cast<std::int64_t>(records.rows_total),
      static_cast<std::int64_t>(out.executions_inserted + out.ledger_inserted),
      static_cast<std::int64_t>(out.executions_duplicate + out.ledger_duplicate),
      static_cast<std::int64_t>(records.rejected.size())));
  KAVRO_TRY_VOID(txn.commit());
  return out;
}

db::DbResult<void> write_demo_equity_txn(db::Connection& conn, std::span<const db::EquitySnapshot> snapshots,
                                         const db::Account& account) {
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  for (const auto& snapshot : snapshots) {
    KAVRO_TRY_VOID(db::equity_snapshots_put(conn, account.id, snapshot));
  }
  return txn.commit();
}

}  // namespace kavro::app
