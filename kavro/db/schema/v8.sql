-- Batch ids only grow: an undone batch's id is never given to a later one,
-- so the audit trail's "#N" names one import for good.
CREATE TABLE import_batch_seq (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  high INTEGER NOT NULL
);
INSERT INTO import_batch_seq (id, high) VALUES (1, coalesce((SELECT max(id) FROM import_batches), 0));

-- Rows that a batch delivered but another batch had stored first (kind 'e'
-- executions, 'l' ledger rows, 'o' orders). When the storing batch is undone
-- such a row passes to a batch that still holds it instead of being deleted.
CREATE TABLE import_batch_holds (
  kind TEXT NOT NULL CHECK (kind IN ('e', 'l', 'o')),
  row_id INTEGER NOT NULL,
  batch_id INTEGER NOT NULL REFERENCES import_batches(id) ON DELETE CASCADE,
  PRIMARY KEY (kind, row_id, batch_id)
) WITHOUT ROWID;
CREATE INDEX ix_import_batch_holds_batch ON import_batch_holds(batch_id);

-- The batch that stored an order (orders are upserted, so the first one).
ALTER TABLE orders ADD COLUMN import_batch_id INTEGER REFERENCES import_batches(id) ON DELETE SET NULL;
CREATE INDEX ix_orders_import_batch ON orders(import_batch_id) WHERE import_batch_id IS NOT NULL;

-- The open positions each batch brought. An import replaces the account's
-- imported positions; undoing the batch whose positions are shown brings
-- back those of the newest batch left that had any.
CREATE TABLE import_batch_positions (
  batch_id INTEGER NOT NULL REFERENCES import_batches(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  stream TEXT NOT NULL,
  instrument_id INTEGER NOT NULL,
  position_external_id TEXT,
  direction TEXT NOT NULL,
  qty TEXT NOT NULL,
  entry_price TEXT,
  mark_price TEXT,
  unrealized_pnl TEXT,
  pnl_asset TEXT,
  leverage TEXT,
  margin TEXT,
  liquidation_price TEXT,
  sl TEXT,
  tp TEXT,
  opened_at INTEGER,
  updated_at INTEGER NOT NULL,
  source TEXT NOT NULL
);
CREATE INDEX ix_import_batch_positions_batch ON import_batch_positions(batch_id);
