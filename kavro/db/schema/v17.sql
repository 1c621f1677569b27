-- Trades of statements without contract specifications were built with a
-- stand-in contract size of 1 before the size was read from the
-- statement's own results, and a later import of the same file put a size
-- read so back to the stand-in. Their accounts are rebuilt once at the next
-- start (the start-up rebuilds every account marked due), which reads the
-- sizes again and drops every figure built on a stand-in.
INSERT INTO rebuild_due (account_id, mark)
SELECT DISTINCT e.account_id, 1 FROM executions e JOIN instruments i ON i.id = e.instrument_id
WHERE instr(i.description, 'dimensione contratto sconosciuta') > 0
ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1;
