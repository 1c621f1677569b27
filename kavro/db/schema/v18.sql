-- Trades hold their costs converted with the rules of the build that made
-- them: costs in another currency converted at a statement's rates that
-- belong to another account, or left out where a chain of rates reaches
-- now. Every account whose trades converted a cost (estimated at a stored
-- rate, or left out for want of one) is rebuilt once at the next start
-- (the start-up rebuilds every account marked due), which converts them
-- with the rules of this build. Journal entries, outcomes set by hand and
-- tags stay on their trades, as in every rebuild.
INSERT INTO rebuild_due (account_id, mark)
SELECT DISTINCT account_id, 1 FROM trades
WHERE quality_notes LIKE '%Costo in % convertito in % con prezzo storico del %'
   OR quality_notes LIKE '%Costo in % non convertibile in %'
ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1;

-- A MetaTrader statement reports one balance, at its report time, which
-- lies at or after the last of its own rows. Snapshots of statements
-- imported before the links were given to every old statement of their
-- account; each goes back to the statement that reported it: of the
-- statements (batches of one file) it is linked to, the one whose rows end
-- latest at or before its time; where several end there, the oldest import
-- takes the earliest snapshot, and so on. One that no statement can be
-- told for stays with the newest import only, so that undoing the newest
-- statement never leaves its balance as the account's current one.
CREATE TEMP TABLE shared_snapshots AS
SELECT s.id, s.account_id, s.time FROM equity_snapshots s
WHERE s.source = 'official_report'
  AND (SELECT count(DISTINCT b.file_hash) FROM import_batch_snapshots l JOIN import_batches b ON b.id = l.batch_id
       WHERE l.snapshot_id = s.id AND b.importer IN ('mt4-statement', 'mt5-report')) > 1
  AND NOT EXISTS (SELECT 1 FROM import_batch_snapshots l JOIN import_batches b ON b.id = l.batch_id
                  WHERE l.snapshot_id = s.id AND b.importer NOT IN ('mt4-statement', 'mt5-report'));
-- The statements each such snapshot is linked to: first import and the
-- time of the last row any of its batches stored or holds.
CREATE TEMP TABLE statement_rows AS
SELECT b.account_id, b.file_hash, min(b.id) AS first_batch,
  (SELECT max(r.time) FROM (
     SELECT e.time FROM executions e WHERE e.import_batch_id IN
       (SELECT o.id FROM import_batches o WHERE o.account_id = b.account_id AND o.file_hash = b.file_hash)
     UNION ALL SELECT e.time FROM import_batch_holds h JOIN executions e ON e.id = h.row_id AND h.kind = 'e'
     WHERE h.batch_id IN (SELECT o.id FROM import_batches o WHERE o.account_id = b.account_id AND o.file_hash = b.file_hash)
     UNION ALL SELECT g.time FROM ledger g WHERE g.import_batch_id IN
       (SELECT o.id FROM import_batches o WHERE o.account_id = b.account_id AND o.file_hash = b.file_hash)
     UNION ALL SELECT g.time FROM import_batch_holds h JOIN ledger g ON g.id = h.row_id AND h.kind = 'l'
     WHERE h.batch_id IN (SELECT o.id FROM import_batches o WHERE o.account_id = b.account_id AND o.file_hash = b.file_hash)
   ) r) AS last_time
FROM import_batches b
WHERE b.id IN (SELECT l.batch_id FROM import_batch_snapshots l JOIN temp.shared_snapshots s ON s.id = l.snapshot_id)
GROUP BY b.account_id, b.file_hash;
CREATE TEMP TABLE snapshot_candidates AS
SELECT DISTINCT s.id AS snapshot_id, s.account_id, s.time, f.file_hash, f.first_batch, f.last_time
FROM temp.shared_snapshots s
JOIN import_batch_snapshots l ON l.snapshot_id = s.id
JOIN import_batches b ON b.id = l.batch_id
JOIN temp.statement_rows f ON f.account_id = b.account_id AND f.file_hash = b.file_hash;
-- The latest end of rows at or before each snapshot, the statements ending
-- there in import order, and the snapshots meeting the same end in time order.
CREATE TEMP TABLE snapshot_ends AS
SELECT s.id AS snapshot_id, s.account_id, s.time,
  (SELECT max(c.last_time) FROM temp.snapshot_candidates c WHERE c.snapshot_id = s.id AND c.last_time <= s.time) AS last_end
FROM temp.shared_snapshots s;
CREATE TEMP TABLE snapshot_turns AS
SELECT snapshot_id, account_id, last_end,
  row_number() OVER (PARTITION BY account_id, last_end ORDER BY time, snapshot_id) AS turn
FROM temp.snapshot_ends WHERE last_end IS NOT NULL;
CREATE TEMP TABLE snapshot_owners AS
SELECT t.snapshot_id, t.account_id, c.file_hash FROM temp.snapshot_turns t
JOIN (SELECT snapshot_id, file_hash, last_time,
        row_number() OVER (PARTITION BY snapshot_id, last_time ORDER BY first_batch) AS turn
      FROM temp.snapshot_candidates) c
  ON c.snapshot_id = t.snapshot_id AND c.last_time = t.last_end AND c.turn = t.turn;
INSERT INTO temp.snapshot_owners (snapshot_id, account_id, file_hash)
SELECT s.id, s.account_id,
  (SELECT c.file_hash FROM temp.snapshot_candidates c WHERE c.snapshot_id = s.id ORDER BY c.first_batch DESC LIMIT 1)
FROM temp.shared_snapshots s
WHERE NOT EXISTS (SELECT 1 FROM temp.snapshot_owners o WHERE o.snapshot_id = s.id);
DELETE FROM import_batch_snapshots
WHERE snapshot_id IN (SELECT snapshot_id FROM temp.snapshot_owners)
  AND batch_id NOT IN (SELECT b.id FROM import_batches b JOIN temp.snapshot_owners o
                       ON o.snapshot_id = import_batch_snapshots.snapshot_id
                       AND b.account_id = o.account_id AND b.file_hash = o.file_hash);
INSERT OR IGNORE INTO import_batch_snapshots (batch_id, snapshot_id)
SELECT b.id, o.snapshot_id FROM temp.snapshot_owners o
JOIN import_batches b ON b.account_id = o.account_id AND b.file_hash = o.file_hash
WHERE b.importer IN ('mt4-statement', 'mt5-report');
DROP TABLE temp.snapshot_owners;
DROP TABLE temp.snapshot_turns;
DROP TABLE temp.snapshot_ends;
DROP TABLE temp.snapshot_candidates;
DROP TABLE temp.statement_rows;
DROP TABLE temp.shared_snapshots;
