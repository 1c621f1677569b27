-- fx_rates declared `rate` between two of its key columns. SQLite 3.40.0 to
-- 3.41.0 (Debian 12 ships 3.40.1) then reports "NULL value in fx_rates.rate"
-- from integrity_check for every row of such a WITHOUT ROWID table, so a
-- sound file looked damaged. The table is copied whole with its key columns
-- declared first, in key order, which those versions check correctly; every
-- other WITHOUT ROWID table already has that shape.
CREATE TABLE fx_rates_v15 (
  date TEXT NOT NULL,
  base TEXT NOT NULL,
  quote TEXT NOT NULL,
  source TEXT NOT NULL,
  rate TEXT NOT NULL,
  PRIMARY KEY (date, base, quote, source)
) WITHOUT ROWID;
INSERT INTO fx_rates_v15 (date, base, quote, source, rate)
SELECT date, base, quote, source, rate FROM fx_rates;
DROP TABLE fx_rates;
ALTER TABLE fx_rates_v15 RENAME TO fx_rates;
CREATE INDEX ix_fx_rates_pair ON fx_rates(base, quote, date);
