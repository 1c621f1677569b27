ALTER TABLE trades ADD COLUMN outcome_auto TEXT;
ALTER TABLE trades ADD COLUMN outcome_manual INTEGER NOT NULL DEFAULT 0;
-- Trades reconstructed before this version keep their outcome as the computed one.
UPDATE trades SET outcome_auto = outcome;
ALTER TABLE trades ADD COLUMN be_stop INTEGER NOT NULL DEFAULT 0;
ALTER TABLE trades ADD COLUMN be_stop_auto INTEGER NOT NULL DEFAULT 0;
ALTER TABLE trades ADD COLUMN be_stop_manual INTEGER NOT NULL DEFAULT 0;

CREATE TABLE trade_marks (
  trade_key TEXT PRIMARY KEY,
  outcome TEXT CHECK (outcome IN ('win', 'loss', 'breakeven')),
  be_stop INTEGER CHECK (be_stop IN (0, 1)),
  updated_at INTEGER NOT NULL
);

ALTER TABLE journal_entries ADD COLUMN emotions TEXT NOT NULL DEFAULT '[]';

CREATE TABLE day_notes (
  day TEXT PRIMARY KEY CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  plan TEXT,
  review TEXT,
  lessons TEXT,
  mood INTEGER CHECK (mood BETWEEN 1 AND 5),
  rules_followed INTEGER CHECK (rules_followed IN (0, 1)),
  tags TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE day_note_attachments (
  id INTEGER PRIMARY KEY,
  day TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  data BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX ix_day_note_attachments_day ON day_note_attachments(day);
