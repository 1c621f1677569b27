-- What each statement file told of its own, kept with its batch.
--
-- A statement whose open-positions section is there and empty (or, where
-- its format writes none, whose floating P&L is zero) is the account's
-- latest word that nothing is open: it takes part in the choice of the
-- positions shown (import_batch_nothing_open, as a batch whose positions
-- are none), and its undo brings back those of the latest statement left.
--
-- Two files reporting the same time (a corrected statement) share one
-- snapshot row; each link to it now keeps its file's own figures
-- (import_batch_snapshots.currency ... quality, none where not known), so
-- undoing either leaves the other's. The row shows the latest statement's.
--
-- The columns, the figures kept for what is stored and the statements whose
-- snapshot says nothing was open are the step's code (statement_figures.cpp),
-- run in this step's transaction.
CREATE TABLE IF NOT EXISTS import_batch_nothing_open (
  batch_id INTEGER PRIMARY KEY REFERENCES import_batches(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  stream TEXT NOT NULL,
  as_of INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_import_batch_nothing_open_account ON import_batch_nothing_open(account_id, stream);
