-- Fills a sync could not read and set aside, per account: how the run's
-- warning named the row, and what the row still told of its id, its
-- instrument (the venue's symbol) and its time. Written with the run's
-- stored rows; the trades built around such a fill are marked incomplete
-- until a fill with the same id is stored.
CREATE TABLE set_aside_fills (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  row_id TEXT,
  symbol TEXT,
  time INTEGER,
  PRIMARY KEY (account_id, label)
) WITHOUT ROWID;
