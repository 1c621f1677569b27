CREATE TABLE trade_realizations (
  trade_id INTEGER NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
  execution_id INTEGER NOT NULL,
  time INTEGER NOT NULL,
  qty TEXT NOT NULL,
  gross TEXT,
  net TEXT
);
CREATE INDEX ix_trade_realizations_trade ON trade_realizations(trade_id);
CREATE INDEX ix_trade_realizations_time ON trade_realizations(time);

CREATE TABLE trade_ledger (
  trade_id INTEGER NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
  ledger_id INTEGER NOT NULL,
  PRIMARY KEY (trade_id, ledger_id)
) WITHOUT ROWID;
CREATE INDEX ix_trade_ledger_ledger ON trade_ledger(ledger_id);

CREATE TABLE reconstruction_warnings (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL,
  code TEXT NOT NULL,
  message TEXT NOT NULL,
  execution_id INTEGER
);
CREATE INDEX ix_reconstruction_warnings_account ON reconstruction_warnings(account_id);
