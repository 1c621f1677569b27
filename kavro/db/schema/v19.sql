-- Binance's cross and isolated margin wallets are separate positions even on
-- one symbol, but their fills were walked as one position per instrument:
-- the two wallets' fills netted against each other. Accounts holding fills
-- of both wallets on one symbol are rebuilt once at the next start (the
-- start-up rebuilds every account marked due); trades whose first entry
-- fill stays the same keep their keys, and with them their journal.
INSERT INTO rebuild_due (account_id, mark)
SELECT DISTINCT e.account_id, 1 FROM executions e JOIN instruments i ON i.id = e.instrument_id
WHERE e.stream IN ('margin', 'margin_isolated')
GROUP BY e.account_id, upper(i.symbol)
HAVING count(DISTINCT e.stream) = 2
ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1;
-- Averages of inverse contracts were harmonic means of rounded quotients and
-- carried their residue (a one-fill trade at 91000 stored
-- 91000.000000000000000000091): accounts with fills of inverse contracts are
-- rebuilt once as well, so the stored averages become exact.
INSERT INTO rebuild_due (account_id, mark)
SELECT DISTINCT e.account_id, 1 FROM executions e JOIN instruments i ON i.id = e.instrument_id
WHERE i.inverse <> 0
ON CONFLICT (account_id) DO UPDATE SET mark = mark + 1;
