-- The equity snapshots each import batch delivered. Undoing a batch removes
-- the snapshots no other batch delivered too, so the balance and equity an
-- undone file reported stop counting. Snapshots of a sync have no batch.
CREATE TABLE import_batch_snapshots (
  batch_id INTEGER NOT NULL REFERENCES import_batches(id) ON DELETE CASCADE,
  snapshot_id INTEGER NOT NULL REFERENCES equity_snapshots(id) ON DELETE CASCADE,
  PRIMARY KEY (batch_id, snapshot_id)
) WITHOUT ROWID;
CREATE INDEX ix_import_batch_snapshots_snapshot ON import_batch_snapshots(snapshot_id);
