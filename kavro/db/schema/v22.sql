-- Imported open positions of the latest statement.
--
-- An import used to show the positions of the file imported last, so an
-- account whose older statement was imported after a newer one shows the
-- older one's. Each batch keeps its own positions (import_batch_positions):
-- every (account, stream) is given those of its latest statement still
-- imported, by the report time kept with its batch (reported_to), else by
-- the time its positions are as of; of equal times the newest batch. Only
-- where the shown rows differ from that batch's are they replaced.
CREATE TEMP TABLE v22_latest AS
SELECT account_id, stream, batch_id FROM (
  SELECT p.account_id, p.stream, p.batch_id,
         row_number() OVER (PARTITION BY p.account_id, p.stream
                            ORDER BY coalesce(max(b.reported_to), max(p.updated_at)) DESC, p.batch_id DESC) AS n
  FROM import_batch_positions p JOIN import_batches b ON b.id = p.batch_id
  GROUP BY p.account_id, p.stream, p.batch_id
) WHERE n = 1;

CREATE TEMP TABLE v22_mend AS
SELECT l.account_id, l.stream, l.batch_id FROM v22_latest l
WHERE EXISTS (
    SELECT instrument_id, position_external_id, direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset,
           leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source
    FROM open_positions o WHERE o.account_id = l.account_id AND o.stream = l.stream
    EXCEPT
    SELECT instrument_id, position_external_id, direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset,
           leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source
    FROM import_batch_positions q WHERE q.batch_id = l.batch_id)
  OR EXISTS (
    SELECT instrument_id, position_external_id, direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset,
           leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source
    FROM import_batch_positions q WHERE q.batch_id = l.batch_id
    EXCEPT
    SELECT instrument_id, position_external_id, direction, qty, entry_price, mark_price, unrealized_pnl, pnl_asset,
           leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source
    FROM open_positions o WHERE o.account_id = l.account_id AND o.stream = l.stream)
  OR (SELECT count(*) FROM open_positions o WHERE o.account_id = l.account_id AND o.stream = l.stream)
     <> (SELECT count(*) FROM import_batch_positions q WHERE q.batch_id = l.batch_id);

DELETE FROM open_positions
WHERE EXISTS (SELECT 1 FROM v22_mend m WHERE m.account_id = open_positions.account_id
                                         AND m.stream = open_positions.stream);

INSERT INTO open_positions (account_id, stream, instrument_id, position_external_id, direction, qty, entry_price,
                            mark_price, unrealized_pnl, pnl_asset, leverage, margin, liquidation_price, sl, tp,
                            opened_at, updated_at, source)
SELECT q.account_id, q.stream, q.instrument_id, q.position_external_id, q.direction, q.qty, q.entry_price,
       q.mark_price, q.unrealized_pnl, q.pnl_asset, q.leverage, q.margin, q.liquidation_price, q.sl, q.tp,
       q.opened_at, q.updated_at, q.source
FROM import_batch_positions q JOIN v22_mend m ON m.batch_id = q.batch_id
ORDER BY q.rowid;

DROP TABLE temp.v22_mend;
DROP TABLE temp.v22_latest;
