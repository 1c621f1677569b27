-- What the filter lists, the account list and the unfiltered counts need of
-- the trades, kept per account, symbol, market and asset class: how many
-- trades and how many of them are open (no close time), the earliest opening
-- time and the latest closing time (the opening time of a trade still open). Every write of an account's trades rewrites its rows in the
-- same transaction, so these figures never scan the trades table; an
-- account's deletion takes its rows with it.
CREATE TABLE trade_figures (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  symbol TEXT NOT NULL,
  market TEXT NOT NULL,
  asset_class TEXT NOT NULL,
  trades INTEGER NOT NULL,
  open_trades INTEGER NOT NULL,
  first_time INTEGER NOT NULL,
  last_time INTEGER NOT NULL,
  PRIMARY KEY (account_id, symbol, market, asset_class)
) WITHOUT ROWID;
INSERT INTO trade_figures (account_id, symbol, market, asset_class, trades, open_trades, first_time, last_time)
SELECT account_id, symbol, market, asset_class, count(*), sum(close_time IS NULL), min(open_time),
  max(coalesce(close_time, open_time))
FROM trades GROUP BY account_id, symbol, market, asset_class;
