CREATE TABLE web_sync (
  label TEXT PRIMARY KEY,
  blob_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  schema INTEGER NOT NULL,
  gen INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  size INTEGER NOT NULL,
  rows INTEGER NOT NULL DEFAULT 0,
  uploaded_at INTEGER NOT NULL,
  verified_at INTEGER
);

CREATE TABLE web_sync_images (
  source TEXT NOT NULL CHECK (source IN ('journal', 'day')),
  attachment INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (source, attachment)
);
