-- The re-read of what the old fill key refused came with the fill key's
-- own step, and a folder that had taken that step before the re-read was
-- added to it never ran it: its Binance streams of several symbols still
-- miss the fills whose trade id another symbol already had, and its
-- set-aside fills still know no stream. The same resets run here, for
-- every folder; where the step had already run them, the next sync only
-- reads again what is stored (the key keeps every fill once).
--
-- The fill cursors of a Binance stream holding more than one symbol go:
-- the next sync reads those symbols again from their start.
DELETE FROM sync_cursors
WHERE account_id IN (SELECT a.id FROM accounts a WHERE a.provider = 'binance')
  AND (key LIKE 'spot:trades:%' OR key LIKE 'margin:trades:%' OR key LIKE 'isolated:trades:%'
       OR key LIKE 'usdm:trades:%' OR key LIKE 'coinm:trades:%')
  AND EXISTS (SELECT 1 FROM sync_cursors o WHERE o.account_id = sync_cursors.account_id
              AND o.key <> sync_cursors.key
              AND substr(o.key, 1, instr(o.key, ':trades:') + 7)
                  = substr(sync_cursors.key, 1, instr(sync_cursors.key, ':trades:') + 7));
-- A set-aside fill kept without its stream is placed by its symbol alone,
-- on every market that trades that symbol. Which stream it came from is
-- not stored anywhere (its label names only the row), so the account's
-- cursors go: the next sync reads its history again, sets each such row
-- aside again under the same label, now with its stream, market and
-- scope, and its gap stays on its own market.
DELETE FROM sync_cursors WHERE account_id IN (SELECT s.account_id FROM set_aside_fills s WHERE s.stream IS NULL);

-- The equity snapshots a statement delivered before each batch's snapshots
-- were linked to it belong to no batch: undoing the batch that imported
-- them kept them, and undoing a later import of the same statement
-- removed them while the older batches stayed. Imported snapshots are the
-- statements' own (source official_report: no sync writes that source);
-- only the statement importers deliver any.
--
-- Batches stored before the links: no link of their own and older than
-- every linked batch (batch ids are never reused).
CREATE TEMP TABLE unlinked_batches AS
SELECT b.id, b.account_id, b.file_hash FROM import_batches b
WHERE b.importer IN ('mt4-statement', 'mt5-report', 'ibkr-flex-xml')
  AND NOT EXISTS (SELECT 1 FROM import_batch_snapshots l WHERE l.batch_id = b.id)
  AND b.id < coalesce((SELECT min(l.batch_id) FROM import_batch_snapshots l), 9223372036854775807);
-- A batch of the same file as a linked batch of its account delivered the
-- same snapshots.
CREATE TEMP TABLE told_batches AS
SELECT DISTINCT u.id, l.snapshot_id FROM unlinked_batches u
JOIN import_batches o ON o.account_id = u.account_id AND o.file_hash = u.file_hash AND o.id <> u.id
JOIN import_batch_snapshots l ON l.batch_id = o.id;
-- The imported snapshots no batch is linked to came from the account's
-- batches stored before the links; which of them cannot be told when the
-- account holds more than one statement, so each such snapshot goes to
-- every one of them (not to those told above: they delivered theirs).
CREATE TEMP TABLE unlinked_snapshots AS
SELECT s.id, s.account_id FROM equity_snapshots s
WHERE s.source = 'official_report'
  AND NOT EXISTS (SELECT 1 FROM import_batch_snapshots l WHERE l.snapshot_id = s.id);
INSERT OR IGNORE INTO import_batch_snapshots (batch_id, snapshot_id)
SELECT id, snapshot_id FROM told_batches;
INSERT OR IGNORE INTO import_batch_snapshots (batch_id, snapshot_id)
SELECT u.id, s.id FROM unlinked_batches u JOIN unlinked_snapshots s ON s.account_id = u.account_id
WHERE NOT EXISTS (SELECT 1 FROM told_batches t WHERE t.id = u.id);
DROP TABLE temp.unlinked_snapshots;
DROP TABLE temp.told_batches;
DROP TABLE temp.unlinked_batches;
