import type { Metric } from '../../metricFormat';

export type MetricKey =
  | 'totalTrades' | 'closedTrades' | 'openTrades' | 'wins' | 'losses' | 'breakevens' | 'winRate' | 'winRateExBe'
  | 'avgWin' | 'avgLoss' | 'profitFactor' | 'expectancy' | 'payoffRatio' | 'avgR' | 'bestTrade' | 'worstTrade'
  | 'maxWinStreak' | 'maxLossStreak' | 'grossPnl' | 'netPnl' | 'totalCommission' | 'totalFunding' | 'totalSwap'
  | 'totalOtherFees' | 'totalFees' | 'longTrades' | 'shortTrades' | 'longPnl' | 'shortPnl' | 'avgHoldingMs'
  | 'avgHoldingWinMs' | 'avgHoldingLossMs' | 'maxDrawdown' | 'maxDrawdownPct' | 'currentDrawdown' | 'recoveryFactor'
  | 'sharpe' | 'sortino';

export type Metrics = { quality?: string; excludedTrades?: number; notesIt?: string[] } & Partial<Record<MetricKey, Metric>>;

export interface CapitalLine {
  accountId: string;
  name: string;
  kind: string;
  currency: string;
  balance: string | null;
  equity: string | null;
  unrealizedPnl: string | null;
  balanceView: string | null;
  equityView: string | null;
  nominalCapital: string | null;
  asOf: number | null;
  quality?: string;
  note?: string | null;
}

export interface Capital {
  currency: string;
  ownedBalance: string | null;
  ownedEquity: string | null;
  propNominal: string | null;
  propEquity: string | null;
  unrealizedPnl: string | null;
  deposits: string | null;
  withdrawals: string | null;
  payouts: string | null;
  challengeFees: string | null;
  lines: CapitalLine[];
  quality?: string;
  notesIt?: string[];
}

export interface PeriodRow {
  key: string;
  net: string;
  gross: string;
  fees: string;
  trades: number;
  wins: number;
  losses: number;
}

export interface Dashboard {
  currency: string;
  metrics: Metrics;
  capital: Capital;
  cumulative: { time: number; value: string; delta: string }[];
  drawdown: { time: number; equity: string; peak: string; drawdown: string; drawdownPct?: string | null }[];
  daily: PeriodRow[];
  monthly: PeriodRow[];
  accounts: {
    accountId: string;
    name: string;
    color?: string | null;
    colorSlot?: number | null;
    contributionPct?: string | null;
    stats: { net: string; trades: number; winRate?: string | null; profitFactor?: string | null };
  }[];
  distribution: { bins: { lo: string; hi: string; count: number }[]; binWidth: string };
  winLoss: { wins: number; losses: number; breakevens: number; winTotal: string; lossTotal: string; breakevenTotal: string };
  durations: { key: string; label: string; count: number; wins: number; net: string }[];
  heatmap: { weekday: number; hour: number; trades: number; net: string }[];
  missingRates: { from: string; to: string }[];
  openTrades: number;
}
