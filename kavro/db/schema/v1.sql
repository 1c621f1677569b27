CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  provider TEXT NOT NULL,
  connection TEXT NOT NULL,
  kind TEXT NOT NULL,
  base_currency TEXT NOT NULL,
  markets TEXT NOT NULL DEFAULT '[]',
  position_mode TEXT,
  external_ref TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  color TEXT,
  nominal_capital TEXT,
  status TEXT NOT NULL DEFAULT 'idle',
  last_sync_at INTEGER,
  last_sync_error TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  credential_target TEXT,
  created_at INTEGER NOT NULL,
  settings TEXT NOT NULL DEFAULT '{}',
  notes TEXT,
  is_demo INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE account_groups (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  color TEXT
);

CREATE TABLE account_group_members (
  group_id INTEGER NOT NULL REFERENCES account_groups(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  PRIMARY KEY (group_id, account_id)
);

CREATE TABLE instruments (
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  namespace TEXT NOT NULL DEFAULT '',
  symbol TEXT NOT NULL,
  market TEXT NOT NULL,
  asset_class TEXT NOT NULL,
  base TEXT,
  quote TEXT,
  settle TEXT,
  contract_size TEXT NOT NULL DEFAULT '1',
  inverse INTEGER NOT NULL DEFAULT 0,
  tick_size TEXT,
  price_decimals INTEGER,
  qty_step TEXT,
  expiry INTEGER,
  display TEXT NOT NULL,
  description TEXT,
  updated_at INTEGER NOT NULL,
  UNIQUE (provider, namespace, symbol, market)
);

CREATE TABLE import_batches (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  importer TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  rows_total INTEGER NOT NULL DEFAULT 0,
  rows_imported INTEGER NOT NULL DEFAULT 0,
  rows_duplicate INTEGER NOT NULL DEFAULT 0,
  rows_rejected INTEGER NOT NULL DEFAULT 0,
  report TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE INDEX ix_import_batches_account ON import_batches(account_id, created_at);

CREATE TABLE executions (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  stream TEXT NOT NULL,
  external_id TEXT NOT NULL,
  order_external_id TEXT,
  position_external_id TEXT,
  side TEXT NOT NULL,
  position_side TEXT NOT NULL,
  entry TEXT,
  qty TEXT NOT NULL,
  price TEXT NOT NULL,
  quote_qty TEXT,
  fee TEXT,
  fee_asset TEXT,
  is_maker INTEGER,
  realized_pnl TEXT,
  pnl_asset TEXT,
  swap TEXT,
  sl TEXT,
  tp TEXT,
  time INTEGER NOT NULL,
  source TEXT NOT NULL,
  quality TEXT NOT NULL,
  import_batch_id INTEGER REFERENCES import_batches(id) ON DELETE SET NULL,
  raw BLOB,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, stream, external_id)
);
CREATE INDEX ix_executions_account_instrument_time ON executions(account_id, instrument_id, time);
CREATE INDEX ix_executions_time ON executions(time);
CREATE INDEX ix_executions_position ON executions(account_id, position_external_id);

CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  stream TEXT NOT NULL,
  external_id TEXT NOT NULL,
  position_external_id TEXT,
  side TEXT NOT NULL,
  position_side TEXT NOT NULL,
  order_type TEXT NOT NULL,
  status TEXT NOT NULL,
  qty TEXT NOT NULL,
  filled_qty TEXT,
  price TEXT,
  avg_price TEXT,
  stop_price TEXT,
  sl TEXT,
  tp TEXT,
  reduce_only INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER,
  source TEXT NOT NULL,
  raw BLOB,
  UNIQUE (account_id, stream, external_id)
);
CREATE INDEX ix_orders_account_instrument_time ON orders(account_id, instrument_id, created_at);

CREATE TABLE open_positions (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  stream TEXT NOT NULL,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  position_external_id TEXT,
  direction TEXT NOT NULL,
  qty TEXT NOT NULL,
  entry_price TEXT,
  mark_price TEXT,
  unrealized_pnl TEXT,
  pnl_asset TEXT,
  leverage TEXT,
  margin TEXT,
  liquidation_price TEXT,
  sl TEXT,
  tp TEXT,
  opened_at INTEGER,
  updated_at INTEGER NOT NULL,
  source TEXT NOT NULL
);
CREATE INDEX ix_open_positions_account ON open_positions(account_id, stream);

CREATE TABLE balance_snapshots (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  time INTEGER NOT NULL,
  wallet TEXT NOT NULL,
  asset TEXT NOT NULL,
  total TEXT NOT NULL,
  available TEXT,
  locked TEXT,
  source TEXT NOT NULL
);
CREATE INDEX ix_balance_snapshots_account_time ON balance_snapshots(account_id, time);

CREATE TABLE equity_snapshots (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  time INTEGER NOT NULL,
  currency TEXT NOT NULL,
  balance TEXT,
  equity TEXT,
  margin_used TEXT,
  unrealized_pnl TEXT,
  source TEXT NOT NULL,
  quality TEXT NOT NULL,
  UNIQUE (account_id, time, source)
);

CREATE TABLE ledger (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  stream TEXT NOT NULL,
  external_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  asset TEXT NOT NULL,
  amount TEXT NOT NULL,
  amount_f REAL NOT NULL,
  time INTEGER NOT NULL,
  instrument_id INTEGER REFERENCES instruments(id),
  related_execution_external_id TEXT,
  related_position_external_id TEXT,
  description TEXT,
  source TEXT NOT NULL,
  import_batch_id INTEGER REFERENCES import_batches(id) ON DELETE SET NULL,
  raw BLOB,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, stream, external_id)
);
CREATE INDEX ix_ledger_account_time ON ledger(account_id, time);
CREATE INDEX ix_ledger_kind_time ON ledger(kind, time);

CREATE TABLE level_events (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  time INTEGER NOT NULL,
  kind TEXT NOT NULL,
  price TEXT,
  order_external_id TEXT,
  position_external_id TEXT,
  source TEXT NOT NULL
);
CREATE UNIQUE INDEX ux_level_events ON level_events(account_id, instrument_id, time, kind, coalesce(order_external_id, ''), coalesce(position_external_id, ''));

CREATE TABLE trades (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  instrument_id INTEGER NOT NULL REFERENCES instruments(id),
  symbol TEXT NOT NULL,
  market TEXT NOT NULL,
  asset_class TEXT NOT NULL,
  direction TEXT NOT NULL,
  status TEXT NOT NULL,
  open_time INTEGER NOT NULL,
  close_time INTEGER,
  duration_ms INTEGER,
  entry_qty TEXT NOT NULL,
  exit_qty TEXT NOT NULL,
  max_qty TEXT NOT NULL,
  avg_entry TEXT NOT NULL,
  avg_exit TEXT,
  contract_size TEXT NOT NULL,
  gross_pnl TEXT,
  commission TEXT NOT NULL,
  funding TEXT NOT NULL,
  swap TEXT NOT NULL,
  other_fees TEXT NOT NULL,
  net_pnl TEXT,
  net_pnl_f REAL,
  fees_f REAL NOT NULL DEFAULT 0,
  pnl_currency TEXT NOT NULL,
  reported_pnl TEXT,
  return_pct TEXT,
  initial_sl TEXT,
  initial_tp TEXT,
  level_source TEXT,
  risk_amount TEXT,
  r_multiple TEXT,
  r_multiple_f REAL,
  mae TEXT,
  mfe TEXT,
  leverage TEXT,
  outcome TEXT,
  method TEXT NOT NULL,
  quality TEXT NOT NULL,
  quality_notes TEXT NOT NULL DEFAULT '[]',
  fill_count INTEGER NOT NULL,
  position_external_id TEXT
);
CREATE INDEX ix_trades_account_close ON trades(account_id, close_time);
CREATE INDEX ix_trades_account_open ON trades(account_id, open_time);
CREATE INDEX ix_trades_close ON trades(close_time);
CREATE INDEX ix_trades_open ON trades(open_time);
CREATE INDEX ix_trades_symbol ON trades(symbol);
CREATE INDEX ix_trades_instrument ON trades(instrument_id);

CREATE TABLE trade_legs (
  trade_id INTEGER NOT NULL REFERENCES trades(id) ON DELETE CASCADE,
  execution_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  qty TEXT NOT NULL,
  price TEXT NOT NULL,
  time INTEGER NOT NULL,
  fee TEXT,
  fee_asset TEXT
);
CREATE INDEX ix_trade_legs_trade ON trade_legs(trade_id);
CREATE INDEX ix_trade_legs_execution ON trade_legs(execution_id);

CREATE TABLE journal_entries (
  trade_key TEXT PRIMARY KEY,
  notes TEXT,
  strategy TEXT,
  setup TEXT,
  rating INTEGER CHECK (rating IS NULL OR rating BETWEEN 1 AND 5),
  entry_reason TEXT,
  exit_reason TEXT,
  mistakes TEXT NOT NULL DEFAULT '[]',
  lessons TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  manual_sl TEXT,
  manual_tp TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX ix_journal_strategy ON journal_entries(strategy);

CREATE TABLE trade_tags (
  trade_key TEXT NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (trade_key, tag)
) WITHOUT ROWID;
CREATE INDEX ix_trade_tags_tag ON trade_tags(tag);

CREATE TABLE journal_attachments (
  id INTEGER PRIMARY KEY,
  trade_key TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  data BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX ix_journal_attachments_trade ON journal_attachments(trade_key);

CREATE TABLE strategies (
  name TEXT PRIMARY KEY,
  description TEXT,
  color TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);

CREATE TABLE prop_rule_sets (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  valid_from INTEGER NOT NULL,
  rules TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id, version)
);

CREATE TABLE candles (
  source TEXT NOT NULL,
  symbol TEXT NOT NULL,
  timeframe TEXT NOT NULL,
  time INTEGER NOT NULL,
  open REAL NOT NULL,
  high REAL NOT NULL,
  low REAL NOT NULL,
  close REAL NOT NULL,
  volume REAL,
  PRIMARY KEY (source, symbol, timeframe, time)
) WITHOUT ROWID;

CREATE TABLE candle_coverage (
  source TEXT NOT NULL,
  symbol TEXT NOT NULL,
  timeframe TEXT NOT NULL,
  from_time INTEGER NOT NULL,
  to_time INTEGER NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE INDEX ix_candle_coverage ON candle_coverage(source, symbol, timeframe, from_time);

CREATE TABLE fx_rates (
  date TEXT NOT NULL,
  base TEXT NOT NULL,
  quote TEXT NOT NULL,
  rate TEXT NOT NULL,
  source TEXT NOT NULL,
  PRIMARY KEY (date, base, quote, source)
) WITHOUT ROWID;
CREATE INDEX ix_fx_rates_pair ON fx_rates(base, quote, date);

CREATE TABLE sync_runs (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  trigger TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  status TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '{}',
  error TEXT,
  warnings TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX ix_sync_runs_account ON sync_runs(account_id, started_at);

CREATE TABLE sync_cursors (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, key)
);

CREATE TABLE filter_presets (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  filter TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE dashboard_layouts (
  id TEXT PRIMARY KEY,
  layout TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  category TEXT NOT NULL,
  message TEXT NOT NULL,
  account_id TEXT
);
CREATE INDEX ix_audit_log_time ON audit_log(time);

CREATE TABLE ai_conversations (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE ai_messages (
  id INTEGER PRIMARY KEY,
  conversation_id INTEGER NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX ix_ai_messages_conversation ON ai_messages(conversation_id, id);
