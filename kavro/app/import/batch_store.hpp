// The writer transactions of an import batch and of a demo account's equity.
//
// Each holds the caller's writer connection for one transaction and rolls it
// back on the first failure, so nothing of a failed call stays stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kavro/connectors/importers/importer.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app {

struct StoredBatch {
  std::uint64_t executions_inserted = 0;
  std::uint64_t executions_duplicate = 0;
  std::int64_t batch_id = 0;
  std::uint64_t ledger_inserted = 0;
  std::uint64_t ledger_duplicate = 0;
  // Duplicates whose stored values differ from the file's.
  std::uint64_t executions_differing = 0;
};

// One batch being stored inside the caller's transaction, after its batch
// row: executions arrive in batches (each with the instruments it brings),
// then finish() stores the rest of the records and the counts.
class BatchWriter {
 public:
  BatchWriter(db::Connection& conn, const core::Uuid& account_id, db::InstrumentResolver& resolver,
              std::int64_t batch_id);

  // Upserts the instruments, inserts the executions tagged with the batch
  // and holds those another batch stored first. `raw_frames`, when not
  // empty, holds each execution's raw payload compressed before.
  [[nodiscard]] db::DbResult<void> add_executions(
      std::span<const core::Instrument> instruments, std::span<const db::Execution> executions,
      std::span<const std::optional<std::vector<std::uint8_t>>> raw_frames = {});
  // Orders, ledger rows, equity, positions, levels, FX rates and the counts
  // of `records` (its instruments and executions are not read).
  [[nodiscard]] db::DbResult<void> finish(const connectors::importers::ImportRecords& records);

  [[nodiscard]] const StoredBatch& stored() const { return stored_; }
  [[nodiscard]] std::uint64_t executions_seen() const { return executions_seen_; }

 private:
  struct IngestPart {
    std::uint64_t inserted = 0;
    std::uint64_t duplicates = 0;
  };
  // Fills of the first large delivery looked up one by one before deciding
  // whether the account's keys are worth reading at once.
  static constexpr std::size_t kKeysProbe = 256;

  db::Connection& conn_;
  const core::Uuid& account_id_;
  db::InstrumentResolver& resolver_;
  StoredBatch stored_;
  std::uint64_t executions_seen_ = 0;
  bool keys_decided_ = false;
  std::optional<db::StoredExecutionKeys> keys_;
};

// Batch row, instruments, executions and ledger rows tagged with the batch
// (those already stored by another batch held by this one), orders (new ones
// marked as the batch's, others held), equity snapshots, the stream
// "import"'s positions (kept as the batch's when the file has positions, and
// shown when no statement still imported is later), level events, FX rates,
// then the counts:
// imported and duplicate count executions and ledger rows only, rejected
// counts every rejected row.
[[nodiscard]] db::DbResult<StoredBatch> store_import_batch(
    db::Connection& conn, const core::Uuid& account_id, std::string_view importer_id, std::string_view file_name,
    std::string_view file_hash, const db::JsonValue& report, db::InstrumentResolver& resolver,
    const connectors::importers::ImportRecords& records);

// Every snapshot under the account's id, all or nothing.
[[nodiscard]] db::DbResult<void> write_demo_equity_txn(db::Connection& conn,
                                                       std::span<const db::EquitySnapshot> snapshots,
                                                       const db::Account& account);

}  // namespace kavro::app
