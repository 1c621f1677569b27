-- Accounts whose stored history changed after their trades were last
-- rebuilt. Written in the transaction that stores the rows, so a program
-- stopped before the rebuild finishes it at the next start. `mark` grows with
-- every write: a rebuild removes the row only when no write came after the
-- one it read.
CREATE TABLE rebuild_due (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  mark INTEGER NOT NULL
) WITHOUT ROWID;

-- The values a batch delivered for a fill that another batch had stored with
-- other values. When the storing batch is undone and the fill passes to this
-- one, the fill takes these values.
CREATE TABLE import_batch_fill_values (
  row_id INTEGER NOT NULL,
  batch_id INTEGER NOT NULL REFERENCES import_batches(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL,
  order_external_id TEXT,
  position_external_id TEXT,
  side TEXT NOT NULL,
  position_side TEXT NOT NULL,
  entry TEXT,
  qty TEXT NOT NULL,
  price TEXT NOT NULL,
  quote_qty TEXT,
  fee TEXT,
  fee_asset TEXT,
  is_maker INTEGER,
  realized_pnl TEXT,
  pnl_asset TEXT,
  swap TEXT,
  sl TEXT,
  tp TEXT,
  time INTEGER NOT NULL,
  source TEXT NOT NULL,
  quality TEXT NOT NULL,
  raw BLOB,
  PRIMARY KEY (row_id, batch_id)
) WITHOUT ROWID;
CREATE INDEX ix_import_batch_fill_values_batch ON import_batch_fill_values(batch_id);
