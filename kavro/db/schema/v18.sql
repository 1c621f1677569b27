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

-- This step once also gave each MetaTrader snapshot that two statements
-- were linked to back to one of them, by the end of their rows alone. That
-- took the second link from one statement imported from two files (both
-- reported the snapshot), and gave two statements ending at the same time
-- each other's. Step 20 relinks them by what the statements say; a folder
-- that has not taken this step yet keeps its links for it.
