// Typed fixtures shaped as the core answers them. Dev server and unit tests only.
import type { Dashboard } from '../src/pages/overview/types';
import type { Account, AppInfo, Group, Settings } from '../src/query/shared';

const m = (id: string, value: string | null, unit: string, quality = 'complete', noteIt: string | null = null) => ({ id, value, unit, quality, noteIt });

export const appInfo: AppInfo = { onboardingCompleted: true, demoMode: true, version: '1.4.0' };

export const settings: Settings = {
  theme: 'dark',
  accessiblePnlColors: false,
  language: 'it',
  referenceCurrency: 'EUR',
  timezone: 'Europe/Rome',
  dayBasis: 'close_time',
  autoUpdateCheck: false,
};

// Every key of a list_accounts item.
export const accounts: Account[] = [
  {
    id: 'a1', name: 'Binance principale', provider: 'binance', connection: 'api_key', kind: 'personal', baseCurrency: 'USDT', markets: ['spot', 'perpetual'], positionMode: 'netting',
    externalRef: '12345678', tags: [], color: null, nominalCapital: null, status: 'ok', lastSyncAt: Date.now() - 5 * 60_000, lastSyncError: null, archived: false, hasCredentials: true,
    createdAt: Date.now() - 90 * 86_400_000, settings: { connectorId: 'binance-api' }, notes: null, connectorId: 'binance-api', connectorName: 'Binance (API di sola lettura)', colorSlot: 0,
    latestEquity: null, balances: [], tradeCount: 120, openTradeCount: 0, executionCount: 240, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
  {
    id: 'a2', name: 'FTMO 100k', provider: 'metatrader5', connection: 'local_bridge', kind: 'prop_challenge', baseCurrency: 'USD', markets: ['cfd'], positionMode: 'hedging',
    externalRef: '51234', tags: [], color: null, nominalCapital: '100000', status: 'ok', lastSyncAt: Date.now() - 3_600_000, lastSyncError: null, archived: false, hasCredentials: false,
    createdAt: Date.now() - 60 * 86_400_000, settings: { connectorId: 'mt5-bridge', server: 'FTMO-Demo' }, notes: null, connectorId: 'mt5-bridge', connectorName: 'MetaTrader 5 — Kavro Bridge (locale)', colorSlot: 1,
    latestEquity: null, balances: [], tradeCount: 42, openTradeCount: 0, executionCount: 84, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
  {
    id: 'a3', name: 'Vecchio conto <b>', provider: 'generic_import', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: ['stocks'], positionMode: null,
    externalRef: null, tags: [], color: '#9085e9', nominalCapital: null, status: 'ok', lastSyncAt: null, lastSyncError: null, archived: true, hasCredentials: false,
    createdAt: Date.now() - 400 * 86_400_000, settings: { connectorId: 'generic-table' }, notes: null, connectorId: 'generic-table', connectorName: null, colorSlot: 2,
    latestEquity: null, balances: [], tradeCount: 7, openTradeCount: 0, executionCount: 14, openPositions: 0, firstTradeAt: null, lastTradeAt: null, syncRunning: false,
  },
];

export const groups: Group[] = [{ id: 'g1', name: 'Crypto', accountIds: ['a1'] }];

export const filterOptions = {
  symbols: [
    { value: 'EUR/USD', count: 42 },
    { value: 'XAUEUR', count: 7 },
    { value: 'BTCUSDT', count: 120 },
  ],
};

export const metricCatalog = [
  { id: 'net_pnl', nameIt: 'P&L netto', nameEn: 'Net P&L', formula: 'Σ (lordo − costi)', descriptionIt: 'Somma del P&L netto delle operazioni chiuse.', limitsIt: 'Esclude le operazioni aperte.' },
  { id: 'win_rate', nameIt: 'Win rate', nameEn: 'Win rate', formula: 'vincenti ÷ chiuse × 100', descriptionIt: 'Quota di operazioni vincenti.' },
];

const day = (i: number) => {
  const d = new Date(Date.UTC(2026, 10, 1 + i));
  return d.toISOString().slice(0, 10);
};

export function dashboard(currency = 'EUR'): Dashboard {
  const daily = Array.from({ length: 30 }, (_, i) => {
    const net = ((i * 37) % 23) * 10 - 90;
    return { key: day(i), net: `${net}.25`, gross: `${net + 4}.25`, fees: '4.00', trades: 3 + (i % 4), wins: 2, losses: 1 + (i % 3) };
  });
  let acc = 0;
  const cumulative = daily.map((r, i) => {
    acc += Number(r.net);
    return { time: Date.UTC(2026, 10, 1 + i, 15), value: acc.toFixed(2), delta: r.net };
  });
  let peak = 0;
  const drawdownPts = cumulative.map((p) => {
    const v = Number(p.value);
    peak = Math.max(peak, v);
    return { time: p.time, equity: (10000 + v).toFixed(2), peak: (10000 + peak).toFixed(2), drawdown: (peak - v).toFixed(2), drawdownPct: (((peak - v) / (10000 + peak)) * 100).toFixed(4) };
  });
  return {
    currency,
    metrics: {
      quality: 'complete',
      excludedTrades: 0,
      notesIt: [],
      totalTrades: m('total_trades', '128', 'count'),
      closedTrades: m('closed_trades', '126', 'count'),
      openTrades: m('open_trades', '2', 'count'),
      wins: m('wins', '70', 'count'),
      losses: m('losses', '50', 'count'),
      breakevens: m('breakevens', '6', 'count'),
      winRate: m('win_rate', '55.5556', 'percent'),
      winRateExBe: m('win_rate_ex_be', '58.3333', 'percent'),
      avgWin: m('avg_win', '85.10', 'money'),
      avgLoss: m('avg_loss', '-61.40', 'money'),
      profitFactor: m('profit_factor', '1.94', 'ratio'),
      expectancy: m('expectancy', '22.91', 'money'),
      payoffRatio: m('payoff_ratio', '1.386', 'ratio'),
      avgR: m('avg_r', null, 'r_multiple', 'unavailable', 'Nessuno stop registrato.'),
      bestTrade: m('best_trade', '640.00', 'money'),
      worstTrade: m('worst_trade', '-410.55', 'money'),
      maxWinStreak: m('max_win_streak', '7', 'count'),
      maxLossStreak: m('max_loss_streak', '4', 'count'),
      grossPnl: m('gross_pnl', '3401.80', 'money'),
      netPnl: m('net_pnl', '1234.56', 'money'),
      totalCommission: m('total_commission', '1800.12', 'money'),
      totalFunding: m('total_funding', '312.00', 'money', 'estimated', 'Funding ricostruito.'),
      totalSwap: m('total_swap', '55.12', 'money'),
      totalOtherFees: m('total_other_fees', '0', 'money'),
      totalFees: m('total_fees', '2167.24', 'money'),
      longTrades: m('long_trades', '80', 'count'),
      shortTrades: m('short_trades', '46', 'count'),
      longPnl: m('long_pnl', '1500.00', 'money'),
      shortPnl: m('short_pnl', '-265.44', 'money'),
      avgHoldingMs: m('avg_holding_ms', '5400000', 'duration_ms'),
      avgHoldingWinMs: m('avg_holding_win_ms', '3600000', 'duration_ms'),
      avgHoldingLossMs: m('avg_holding_loss_ms', '7200000', 'duration_ms'),
      maxDrawdown: m('max_drawdown', '802.10', 'money'),
      maxDrawdownPct: m('max_drawdown_pct', '7.4', 'percent'),
      currentDrawdown: m('current_drawdown', '120.00', 'money'),
      recoveryFactor: m('recovery_factor', '1.54', 'ratio'),
      sharpe: m('sharpe', '1.21', 'ratio'),
      sortino: m('sortino', '1.80', 'ratio'),
    },
    capital: {
      currency,
      ownedBalance: '10234.56',
      ownedEquity: '10400.00',
      propNominal: '100000',
      propEquity: '101250.00',
      unrealizedPnl: '165.44',
      deposits: '10000',
      withdrawals: '0',
      payouts: '0',
      challengeFees: '540',
      lines: [
        { accountId: 'a1', name: 'Binance principale', kind: 'personal', currency: 'USDT', balance: '11000.00', equity: '11180.00', unrealizedPnl: '180.00', balanceView: '10234.56', equityView: '10400.00', nominalCapital: null, asOf: Date.UTC(2026, 11, 16, 9), quality: 'complete', note: null },
        { accountId: 'a2', name: 'FTMO 100k', kind: 'prop_challenge', currency: 'USD', balance: '101300.00', equity: '101250.00', unrealizedPnl: '-50.00', balanceView: '93000.00', equityView: '92950.00', nominalCapital: '100000', asOf: Date.UTC(2026, 11, 16, 8), quality: 'complete', note: null },
      ],
      quality: 'complete',
      notesIt: ['Saldi convertiti al tasso del 16/12.'],
    },
    cumulative,
    drawdown: drawdownPts,
    daily,
    monthly: [
      { key: '2026-10', net: '-120.00', gross: '10.00', fees: '130.00', trades: 40, wins: 18, losses: 20 },
      { key: '2026-11', net: '900.56', gross: '1600.00', fees: '699.44', trades: 60, wins: 35, losses: 22 },
      { key: '2026-12', net: '454.00', gross: '800.00', fees: '346.00', trades: 28, wins: 17, losses: 8 },
    ],
    accounts: [
      { accountId: 'a1', name: 'Binance principale', color: null, colorSlot: 0, contributionPct: '80.2', stats: { net: '990.12', trades: 90, winRate: '57.1', profitFactor: '2.10' } },
      { accountId: 'a2', name: 'FTMO 100k', color: null, colorSlot: 1, contributionPct: '19.8', stats: { net: '244.44', trades: 36, winRate: '50.0', profitFactor: '1.40' } },
    ],
    distribution: {
      binWidth: '50',
      bins: [
        { lo: '-200', hi: '-150', count: 3 },
        { lo: '-150', hi: '-100', count: 8 },
        { lo: '-100', hi: '-50', count: 14 },
        { lo: '-50', hi: '0', count: 25 },
        { lo: '0', hi: '50', count: 31 },
        { lo: '50', hi: '100', count: 22 },
        { lo: '100', hi: '150', count: 15 },
        { lo: '150', hi: '200', count: 8 },
      ],
    },
    winLoss: { wins: 70, losses: 50, breakevens: 6, winTotal: '5957.00', lossTotal: '-3070.00', breakevenTotal: '0' },
    durations: [
      { key: 'lt_1m', label: '< 1 min', count: 4, wins: 2, net: '10.00' },
      { key: '1m_5m', label: '1–5 min', count: 12, wins: 6, net: '-40.00' },
      { key: '5m_15m', label: '5–15 min', count: 20, wins: 11, net: '120.00' },
      { key: '15m_60m', label: '15–60 min', count: 30, wins: 17, net: '420.00' },
      { key: '1h_4h', label: '1–4 ore', count: 35, wins: 20, net: '520.00' },
      { key: '4h_24h', label: '4–24 ore', count: 18, wins: 10, net: '180.00' },
      { key: '1d_7d', label: '1–7 giorni', count: 7, wins: 4, net: '24.56' },
      { key: 'gt_7d', label: '> 7 giorni', count: 0, wins: 0, net: '0' },
    ],
    heatmap: Array.from({ length: 7 * 24 }, (_, i) => {
      const weekday = Math.floor(i / 24) + 1;
      const hour = i % 24;
      const trades = weekday <= 5 && hour >= 8 && hour <= 18 ? (i * 7) % 5 : 0;
      return { weekday, hour, trades, net: trades ? String((((i * 13) % 9) - 4) * 25) : '0' };
    }),
    missingRates: [],
    openTrades: 2,
  };
}
