-- A contract size read from a statement's own results was read once, from
-- the trades of the statements imported then, and kept: it outlived the
-- statement it came from once that was undone, and of two statements
-- showing other sizes the one imported first decided. The rebuild now reads
-- it again every time from the fills stored, starting from the stand-in.
-- Every account whose fills, trades or warnings lie on an instrument of its
-- own carrying such a size is rebuilt once at the next start (the start-up
-- rebuilds every account marked due); nothing stored tells which statements
-- a size was read from, so each is read again.
INSERT INTO rebuild_due (account_id, mark)
SELECT a.id, 1 FROM accounts a
WHERE EXISTS (
  SELECT 1 FROM instruments i
  WHERE i.namespace = a.id AND i.description = 'Dimensione del contratto ricavata dal P&L del report'
    AND (EXISTS (SELECT 1 FROM executions e WHERE e.account_id = a.id AND e.instrument_id = i.id)
         OR EXISTS (SELECT 1 FROM trades t WHERE t.account_id = a.id AND t.instrument_id = i.id)
         OR EXISTS (SELECT 1 FROM reconstruction_warnings w WHERE w.account_id = a.id AND w.instrument_id = i.id)))
ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1;

-- Such a size on an account's own instrument that no fill, trade or warning
-- of the account lies on any longer came from statements all undone: the
-- instrument stays, with the stand-in size its statements give it.
UPDATE instruments
SET contract_size = '1', description = 'Specifiche non presenti nel report (dimensione contratto sconosciuta)'
WHERE description = 'Dimensione del contratto ricavata dal P&L del report'
  AND EXISTS (SELECT 1 FROM accounts a WHERE a.id = instruments.namespace)
  AND NOT EXISTS (SELECT 1 FROM executions e WHERE e.account_id = instruments.namespace
                                              AND e.instrument_id = instruments.id)
  AND NOT EXISTS (SELECT 1 FROM trades t WHERE t.account_id = instruments.namespace AND t.instrument_id = instruments.id)
  AND NOT EXISTS (SELECT 1 FROM reconstruction_warnings w WHERE w.account_id = instruments.namespace
                                                            AND w.instrument_id = instruments.id);
