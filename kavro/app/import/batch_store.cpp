#include "kavro/app/import/batch_store.hpp"

#include "kavro/core/result.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/statement_figures.hpp"
#include "kavro/engine/reconstruct/levels.hpp"

namespace kavro::app {

namespace {
// The stream under which imported positions are kept, so a sync's positions
// are never replaced by a file's.
constexpr std::string_view kImportStream = "import";

// The contract size a rebuild read from the statement's own results for the
// stored instrument of `inst`, when it holds one.
db::DbResult<std::optional<core::Decimal>> size_read_from_results(db::Connection& conn,
                                                                   const db::InstrumentResolver& resolver,
                                                                   const core::Instrument& inst) {
  KAVRO_TRY(auto size, conn.query_optional(
                           "SELECT contract_size FROM instruments WHERE provider = ?1 AND namespace = ?2 AND "
                           "symbol = ?3 AND market = ?4 AND description = ?5",
                           [](const db::Statement& st) { return st.col_text(0); },
                           std::string(core::as_str(resolver.provider())), resolver.ns(), inst.symbol,
                           std::string(core::as_str(inst.market)), std::string(engine::kReportedContractSizeText)));
  if (!size) return std::optional<core::Decimal>();
  return core::Decimal::parse(*size);
}

}  // namespace

BatchWriter::BatchWriter(db::Connection& conn, const core::Uuid& account_id, db::InstrumentResolver& resolver,
                         std::int64_t batch_id)
    : conn_(conn), account_id_(account_id), resolver_(resolver) {
  stored_.batch_id = batch_id;
}

db::DbResult<void> BatchWriter::add_executions(std::span<const core::Instrument> instruments,
                                               std::span<const db::Execution> executions,
                                               std::span<const std::optional<std::vector<std::uint8_t>>> raw_frames) {
  // A statement without contract specifications brings its stand-in size
  // again with every import: the size a rebuild read from the statement's
  // results stays, so a file imported again changes no figure.
  std::vector<core::Instrument> kept;
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    if (!engine::contract_size_stand_in(instruments[i].description)) continue;
    KAVRO_TRY(auto size, size_read_from_results(conn_, resolver_, instruments[i]));
    if (!size) continue;
    if (kept.empty()) kept.assign(instruments.begin(), instruments.end());
    kept[i].contract_size = *size;
    kept[i].description = std::string(engine::kReportedContractSizeText);
  }
  KAVRO_TRY_VOID(resolver_.upsert_all(conn_, kept.empty() ? instruments : std::span<const core::Instrument>(kept)));
  std::vector<std::int64_t> duplicates;
  std::vector<std::size_t> duplicate_at;
  auto insert = [&](std::span<const db::Execution> part) -> db::DbResult<IngestPart> {
    const std::size_t before = duplicates.size();
    duplicate_at.clear();
    const std::size_t from = static_cast<std::size_t>(part.data() - executions.data());
    const db::KnownFills known{keys_ ? &*keys_ : nullptr, &duplicates, &duplicate_at,
                               raw_frames.empty() ? raw_frames : raw_frames.subspan(from, part.size())};
    KAVRO_TRY(auto counts,
              db::executions_insert_known(conn_, account_id_, resolver_, part, stored_.batch_id, known));
    stored_.executions_inserted += counts.first;
    stored_.executions_duplicate += counts.second;
    // A fill stored before with other values: a correcting statement.
    KAVRO_TRY(const std::uint64_t differing,
              db::executions_note_corrections(conn_, account_id_, resolver_, part, duplicate_at,
                                              std::span(duplicates).subspan(before), stored_.batch_id));
    stored_.executions_differing += differing;
    return IngestPart{counts.first, counts.second};
  };
  std::span<const db::Execution> rest = executions;
  // A large file that starts with fills already stored is most likely one
  // imported before: the account's keys are then read once, instead of its
  // key index being searched for every fill. Its first fills decide.
  if (!keys_decided_ && rest.size() >= kKeysProbe * 4) {
    keys_decided_ = true;
    KAVRO_TRY(const IngestPart probe, insert(rest.first(kKeysProbe)));
    rest = rest.subspan(kKeysProbe);
    if (probe.duplicates * 2 >= kKeysProbe) {
      KAVRO_TRY(auto keys, db::StoredExecutionKeys::load(conn_, account_id_));
      keys_ = std::move(keys);
    }
  }
  KAVRO_TRY_VOID(insert(rest));
  executions_seen_ += executions.size();
  // Duplicates are rows this file shares with another: the batch holds them,
  // so undoing the batch that stored them keeps them.
  return db::import_batch_hold_execution_rows(conn_, stored_.batch_id, std::move(duplicates));
}

db::DbResult<void> BatchWriter::finish(const connectors::importers::ImportRecords& records) {
  const std::int64_t batch_id = stored_.batch_id;
  KAVRO_TRY_VOID(db::import_batch_upsert_orders(conn_, batch_id, account_id_, resolver_, records.orders));
  KAVRO_TRY(auto ledger, db::ledger_insert(conn_, account_id_, resolver_, records.ledger, batch_id));
  stored_.ledger_inserted = ledger.first;
  stored_.ledger_duplicate = ledger.second;
  if (stored_.ledger_duplicate > 0) {
    KAVRO_TRY_VOID(db::import_batch_hold_ledger(conn_, batch_id, account_id_, records.ledger));
  }
  if (records.reported) {
    KAVRO_TRY_VOID(db::import_batch_set_reported(conn_, batch_id, records.reported->first, records.reported->second));
  }
  // A file that says nothing is open is as much the account's latest word on
  // its positions as one that lists some.
  const bool nothing_open = records.positions.empty() && records.nothing_open_at;
  if (!records.positions.empty() || nothing_open) {
    // The account shows the positions of its latest statement: a file older
    // than one already imported keeps its own only for when that one is undone.
    if (nothing_open) {
      KAVRO_TRY_VOID(
          db::import_batch_nothing_open(conn_, batch_id, account_id_, kImportStream, *records.nothing_open_at, false));
    } else {
      KAVRO_TRY_VOID(db::import_batch_positions_insert(conn_, batch_id, account_id_, resolver_, kImportStream,
                                                       records.positions));
    }
    KAVRO_TRY(const auto shown, db::import_batch_latest_positions(conn_, account_id_, kImportStream));
    if (shown == batch_id) {
      KAVRO_TRY_VOID(db::import_batch_show_positions(conn_, batch_id, account_id_, kImportStream));
    }
  }
  // After the report time and the positions: they decide whose figures a
  // snapshot another file reported too shows.
  KAVRO_TRY_VOID(db::import_batch_put_snapshots(conn_, batch_id, account_id_, records.equity));
  // A statement that lists no open positions may still say by its own
  // figures that none are open: that word holds while the account's trades
  // agree, judged again at every rebuild (the one that follows this import
  // included).
  if (records.positions.empty() && !records.nothing_open_at) {
    KAVRO_TRY(const auto by_figures, db::statement_nothing_open_by_figures(conn_, batch_id));
    if (by_figures) {
      KAVRO_TRY_VOID(db::import_batch_nothing_open(conn_, batch_id, account_id_, kImportStream, *by_figures, true));
      KAVRO_TRY_VOID(db::import_batch_show_latest_positions(conn_, account_id_, kImportStream));
    }
  }
  KAVRO_TRY_VOID(db::level_events_insert(conn_, account_id_, resolver_, records.level_events));
  if (!records.fx_rates.empty()) {
    // A statement's rates are its account's own, held by this batch.
    std::vector<db::FxRate> rates = records.fx_rates;
    for (auto& r : rates) r.source = db::fx_source_of_batch(r.source, batch_id);
    KAVRO_TRY_VOID(db::fx_rates_upsert(conn_, rates));
  }
  return db::import_batch_set_counts(
      conn_, batch_id, static_cast<std::int64_t>(records.rows_total),
      static_cast<std::int64_t>(stored_.executions_inserted + stored_.ledger_inserted),
      static_cast<std::int64_t>(stored_.executions_duplicate + stored_.ledger_duplicate),
      static_cast<std::int64_t>(records.rejected.size()));
}

db::DbResult<StoredBatch> store_import_batch(db::Connection& conn, const core::Uuid& account_id,
                                             std::string_view importer_id, std::string_view file_name,
                                             std::string_view file_hash, const db::JsonValue& report,
                                             db::InstrumentResolver& resolver,
                                             const connectors::importers::ImportRecords& records) {
  // The transaction rolls back when it goes out of scope uncommitted.
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  KAVRO_TRY(const std::int64_t batch_id,
            db::import_batch_insert(conn, account_id, importer_id, file_name, file_hash, report));
  BatchWriter writer(conn, account_id, resolver, batch_id);
  KAVRO_TRY_VOID(writer.add_executions(records.instruments, records.executions));
  KAVRO_TRY_VOID(writer.finish(records));
  KAVRO_TRY_VOID(txn.commit());
  return writer.stored();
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
