-- A fill's identity: where a venue numbers its fills per instrument (the
-- same trade id on two symbols of one stream), the id alone does not name
-- one fill. `id_scope` holds what the id is unique within (the venue's
-- symbol; empty where the id is unique in the whole stream), and the key is
-- (account, stream, scope, id). SQLite cannot change a table's key in
-- place: the table is copied whole, row ids kept, so every trade leg,
-- batch hold and link that names a fill by its row id stays valid.
CREATE TABLE executions_v12 (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  stream TEXT NOT NULL,
  external_id TEXT NOT NULL,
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
  import_batch_id INTEGER REFERENCES import_batches(id) ON DELETE SET NULL,
  raw BLOB,
  created_at INTEGER NOT NULL,
  closed_by_stop INTEGER,
  id_scope TEXT NOT NULL DEFAULT '',
  UNIQUE (account_id, stream, id_scope, external_id)
);
-- Binance numbers trades per symbol on every stream the connector reads.
INSERT INTO executions_v12 (id, account_id, instrument_id, stream, external_id, order_external_id,
  position_external_id, side, position_side, entry, qty, price, quote_qty, fee, fee_asset, is_maker, realized_pnl,
  pnl_asset, swap, sl, tp, time, source, quality, import_batch_id, raw, created_at, closed_by_stop, id_scope)
SELECT e.id, e.account_id, e.instrument_id, e.stream, e.external_id, e.order_external_id, e.position_external_id,
  e.side, e.position_side, e.entry, e.qty, e.price, e.quote_qty, e.fee, e.fee_asset, e.is_maker, e.realized_pnl,
  e.pnl_asset, e.swap, e.sl, e.tp, e.time, e.source, e.quality, e.import_batch_id, e.raw, e.created_at,
  e.closed_by_stop,
  CASE WHEN e.stream IN ('spot', 'margin', 'margin_isolated', 'usdm', 'coinm')
        AND (SELECT a.provider FROM accounts a WHERE a.id = e.account_id) = 'binance'
       THEN coalesce((SELECT i.symbol FROM instruments i WHERE i.id = e.instrument_id), '') ELSE '' END
FROM executions e;
DROP TABLE executions;
ALTER TABLE executions_v12 RENAME TO executions;
CREATE INDEX ix_executions_account_instrument_time ON executions(account_id, instrument_id, time);
CREATE INDEX ix_executions_time ON executions(time);
CREATE INDEX ix_executions_position ON executions(account_id, position_external_id);

-- A set-aside fill keeps the stream it came from and its market, so its
-- gap is placed on its own instrument only; what stands for the fill's
-- scope (as above) lets a stored fill lift the mark only when it is the
-- same fill.
ALTER TABLE set_aside_fills ADD COLUMN stream TEXT;
ALTER TABLE set_aside_fills ADD COLUMN market TEXT;
ALTER TABLE set_aside_fills ADD COLUMN id_scope TEXT;

-- The old key refused a Binance fill whose trade id another symbol of the
-- same stream already had, while that symbol's cursor moved on past it.
-- Where a stream holds fills of more than one symbol, its symbols' fill
-- cursors go, so the next sync reads them again from their start and
-- stores what was refused.
DELETE FROM sync_cursors
WHERE account_id IN (SELECT a.id FROM accounts a WHERE a.provider = 'binance')
  AND (key LIKE 'spot:trades:%' OR key LIKE 'margin:trades:%' OR key LIKE 'isolated:trades:%'
       OR key LIKE 'usdm:trades:%' OR key LIKE 'coinm:trades:%')
  AND EXISTS (SELECT 1 FROM sync_cursors o WHERE o.account_id = sync_cursors.account_id
              AND o.key <> sync_cursors.key
              AND substr(o.key, 1, instr(o.key, ':trades:') + 7)
                  = substr(sync_cursors.key, 1, instr(sync_cursors.key, ':trades:') + 7));
-- A set-aside fill kept until now knows no stream, so its gap would be
-- placed by name alone: an account holding one reads its history again
-- from the start at the next sync, which sets each such row aside again
-- (under the same label) with its stream, market and scope.
DELETE FROM sync_cursors WHERE account_id IN (SELECT s.account_id FROM set_aside_fills s);
