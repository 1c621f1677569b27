CREATE TABLE journal_field_times (
  scope TEXT NOT NULL CHECK (scope IN ('journal', 'day')),
  key TEXT NOT NULL,
  field TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (scope, key, field)
) WITHOUT ROWID;
