// The records the explorer, the trade sheet and the journal read from the core.

export interface TradeRow {
  id: number;
  key: string;
  accountId: string;
  accountName: string;
  provider: string;
  accountKind?: string;
  assetClass: string;
  symbol: string;
  market: string;
  direction: 'long' | 'short';
  status: 'open' | 'closed';
  openTime: number;
  closeTime: number | null;
  entryQty: string;
  exitQty?: string;
  maxQty?: string;
  avgEntry: string;
  avgExit: string | null;
  contractSize?: string;
  initialSl: string | null;
  initialTp: string | null;
  levelSource: 'broker' | 'manual' | null;
  leverage: string | null;
  grossPnl: string | null;
  netPnl: string | null;
  commission: string;
  swap: string;
  funding: string;
  otherFees: string;
  pnlCurrency: string;
  reportedPnl?: string | null;
  riskAmount?: string | null;
  rMultiple: string | null;
  returnPct: string | null;
  outcome: 'win' | 'loss' | 'breakeven' | null;
  outcomeAuto: 'win' | 'loss' | 'breakeven' | null;
  outcomeManual: boolean;
  beStop: boolean;
  beStopAuto?: boolean;
  beStopManual: boolean;
  method?: string;
  hasJournal: boolean;
  strategy: string | null;
  setup: string | null;
  rating: number | null;
  mistakes: string[];
  tags: string[];
  fillCount: number;
  quality: string;
  qualityNotes: string[];
  positionExternalId?: string | null;
}

export interface TradePageResult {
  rows: TradeRow[];
  total: number;
  offset: number;
}

export interface Instrument {
  priceDecimals: number | null;
  tickSize: string | null;
  inverse: boolean;
  quote: string | null;
  contractSize?: string | null;
  description?: string | null;
}

export interface Leg {
  executionId: number;
  role: 'entry' | 'exit';
  qty: string;
  price: string;
  time: number;
  fee: string | null;
  feeAsset: string | null;
}

export interface ExecutionRow {
  id: number;
  externalId: string;
  side: 'buy' | 'sell';
  qty: string;
  price: string;
  realizedPnl: string | null;
  pnlAsset: string | null;
  source: string;
  quality: string;
  time: number;
}

export interface Fill {
  leg: Leg;
  execution: ExecutionRow;
}

export interface CostRow {
  id: number;
  externalId: string;
  kind: string;
  asset: string;
  amount: string;
  time: number;
  source: string;
}

export interface LevelEvent {
  time: number;
  kind: 'stop_loss' | 'take_profit';
  price: string | null;
  source: 'broker' | 'manual';
}

export interface OrderRow {
  externalId: string;
  stream: string;
  side: 'buy' | 'sell';
  orderType: string;
  status: string;
  qty: string;
  price: string | null;
  avgPrice: string | null;
  stopPrice: string | null;
  sl: string | null;
  tp: string | null;
  createdAt: number;
}

export interface JournalAttachment {
  id: number;
  fileName: string;
  mime: string;
  size: number;
  createdAt: number;
}

export interface JournalEntry {
  tradeKey: string;
  notes: string | null;
  strategy: string | null;
  setup: string | null;
  rating: number | null;
  entryReason: string | null;
  exitReason: string | null;
  mistakes: string[];
  lessons: string | null;
  tags: string[];
  emotions: string[];
  manualSl: string | null;
  manualTp: string | null;
  attachments: JournalAttachment[];
  createdAt: number;
  updatedAt: number;
}

export interface TradeDetail {
  row: TradeRow;
  instrument: Instrument;
  fills: Fill[];
  costs: CostRow[];
  levelEvents: LevelEvent[];
  orders: OrderRow[];
  journal: JournalEntry | null;
  warnings: string[];
}

export interface ValueCount {
  value: string;
  count: number;
}

export interface BreakdownGroup {
  key: string;
  label: string;
  trades: number;
  net: string;
  fees: string;
  expectancy: string | null;
  winRate: string | null;
  profitFactor: string | null;
  avgDurationMs: number | null;
}

export interface JournalStats {
  byStrategy: { dimension: string; groups: BreakdownGroup[] };
  byTag: { dimension: string; groups: BreakdownGroup[] };
  strategies: ValueCount[];
  tags: ValueCount[];
  mistakes: ValueCount[];
  emotions: ValueCount[];
  /** Closed trades of the view left out of the groups for want of a rate. */
  excludedTrades?: number;
  missingRates?: { from: string; to: string }[];
}

export interface JournalListItem {
  entry: JournalEntry;
  orphan: boolean;
  trade: TradeRow | null;
}

export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface CandleSet {
  candles: Candle[];
  timeframe: string;
  availableTimeframes: string[];
  source: string | null;
  attribution: string;
  quality: string;
  unavailableReason: string | null;
}

export interface WhatIf {
  after: 'target' | 'stop' | 'neither' | 'ambiguous' | null;
  reachedAt: number | null;
  plannedR: string | null;
  hypotheticalGross: string | null;
  stop: string | null;
  target: string | null;
  horizonEnd: number;
  candlesUsed: number;
  quality: string;
  notesIt: string[];
}

export interface Excursion {
  currency: string;
  timeframe: string | null;
  source: string | null;
  attribution: string;
  excursion: {
    candlesUsed: number;
    maePrice: number | null;
    mfePrice: number | null;
    mae: string | null;
    mfe: string | null;
    exitEfficiency: number | null;
    entryEfficiency: number | null;
    mfeCapture: number | null;
    quality: string;
    notesIt: string[];
  };
}
