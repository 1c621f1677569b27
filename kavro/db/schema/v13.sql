-- A batch's own rows found by its id: its undo deletes them, and the batch
-- row's deletion clears the link of rows another batch now holds, without
-- reading the account's whole history. Rows a sync stored carry no batch.
CREATE INDEX ix_executions_import_batch ON executions(import_batch_id) WHERE import_batch_id IS NOT NULL;
CREATE INDEX ix_ledger_import_batch ON ledger(import_batch_id) WHERE import_batch_id IS NOT NULL;
