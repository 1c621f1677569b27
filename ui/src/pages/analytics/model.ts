// Tab choice, cost shares, confidence interval texts, the correlation matrix
// and the Monte Carlo form of the analytics page.
import { currencySymbol, formatNumber, formatPercent, NONE } from '../../format';
import { readPositiveAmount } from '../../format/amount';

export const TABS = ['time', 'instruments', 'costs', 'stats', 'breakeven'] as const;
export type Tab = (typeof TABS)[number];

export function readTab(v: string | null): Tab {
  return (TABS as readonly string[]).includes(v ?? '') ? (v as Tab) : 'time';
}

/** The address after choosing a tab: `time` drops the parameter. */
export function tabParams(q: URLSearchParams, tab: Tab): URLSearchParams {
  const n = new URLSearchParams(q);
  if (tab === 'time') n.delete('tab');
  else n.set('tab', tab);
  return n;
}

export const TIME_DIMENSIONS = ['hour_of_day', 'weekday', 'session', 'duration_bucket', 'iso_week', 'month', 'quarter', 'year'];
export const INSTRUMENT_DIMENSIONS = ['symbol', 'asset_class', 'market', 'direction'];

export function sampleOf(result: { dimension: string; groups: { trades: number }[] }[] | undefined, dimension: string): number {
  const d = result?.find((r) => r.dimension === dimension);
  return d ? d.groups.reduce((n, g) => n + g.trades, 0) : 0;
}

/** Share of fills in percent with one decimal; "—" when there are none. */
export function fillShare(n: number, total: number): string {
  return total > 0 ? formatPercent((n / total) * 100, { decimals: 1, alreadyPercent: true }) : NONE;
}

export interface Interval {
  estimate: number | null;
  lo: number | null;
  hi: number | null;
  confidence: number;
}

/** "estimate [lo – hi]" with the confidence level, or "—" when the estimate is missing. */
export function intervalText(iv: Interval | null | undefined, fmt: (v: number) => string): string {
  if (!iv || iv.estimate === null || !Number.isFinite(iv.estimate)) return NONE;
  const range = iv.lo !== null && iv.hi !== null && Number.isFinite(iv.lo) && Number.isFinite(iv.hi) ? ` [${fmt(iv.lo)} – ${fmt(iv.hi)}]` : '';
  return `${fmt(iv.estimate)}${range}`;
}

export function confidenceLabel(c: number): string {
  return `${formatNumber(c * 100, { decimals: 0 })} %`;
}

export interface Correlation {
  accountIds: string[];
  labels: string[];
  r: (number | null)[][];
  commonDays: number[][];
  minOverlap: number;
}

/** Off-diagonal cells of the matrix; too few common days read as no value. */
export function correlationCells(c: Correlation): { i: number; j: number; r: number | null; days: number }[] {
  const out: { i: number; j: number; r: number | null; days: number }[] = [];
  for (let i = 0; i < c.labels.length; i++)
    for (let j = 0; j < c.labels.length; j++) {
      const days = c.commonDays[i]?.[j] ?? 0;
      const r = c.r[i]?.[j];
      out.push({ i, j, r: typeof r === 'number' && Number.isFinite(r) && (i === j || days >= c.minOverlap) ? r : null, days });
    }
  return out;
}

/** Time from the breakeven exit to the level the price reached after it; none unless both are known. */
export function afterExitMs(closeTime: number | null | undefined, reachedAt: number | null | undefined): number | null {
  if (typeof closeTime !== 'number' || typeof reachedAt !== 'number' || !Number.isFinite(closeTime) || !Number.isFinite(reachedAt)) return null;
  return reachedAt >= closeTime ? reachedAt - closeTime : null;
}

export const WINDOW_TRADES = [10, 20, 30, 50, 100] as const;
export const WINDOW_DAYS = [7, 14, 30, 60, 90] as const;
export const CONFIDENCES = [0.9, 0.95, 0.99] as const;

export interface StatsChoice {
  windowTrades: number;
  windowDays: number;
  confidence: number;
}
export const STATS_DEFAULT: StatsChoice = { windowTrades: 30, windowDays: 30, confidence: 0.95 };

/** What `stats_report` is asked with: the chosen windows and level, resamples and seed fixed. */
export function statsOptions(c: StatsChoice): StatsChoice & { resamples: number; seed: number } {
  const pick = (v: number, allowed: readonly number[], fallback: number) => (allowed.includes(v) ? v : fallback);
  return {
    windowTrades: pick(c.windowTrades, WINDOW_TRADES, STATS_DEFAULT.windowTrades),
    windowDays: pick(c.windowDays, WINDOW_DAYS, STATS_DEFAULT.windowDays),
    confidence: pick(c.confidence, CONFIDENCES, STATS_DEFAULT.confidence),
    resamples: 2000,
    seed: 42,
  };
}

export interface McForm {
  source: 'net_pnl' | 'r_multiple';
  paths: string;
  tradesPerPath: string;
  seed: string;
  initialCapital: string;
  ddThreshold: string;
  drawdownPct: string;
}

export const MC_DEFAULT: McForm = { source: 'net_pnl', paths: '2000', tradesPerPath: '', seed: '42', initialCapital: '', ddThreshold: '', drawdownPct: '' };

export interface McOptions {
  source: McForm['source'];
  paths: number;
  tradesPerPath: number | null;
  seed: number;
  initialCapital: string | null;
  drawdownThreshold: string | null;
  drawdownThresholdPct: number | null;
}

const DIGITS = /^\d+$/;

/** The options the form sends, or null when a field is out of its range. */
export function mcOptions(f: McForm): McOptions | null {
  const paths = f.paths.trim();
  const perPath = f.tradesPerPath.trim();
  const seed = f.seed.trim();
  if (!DIGITS.test(paths) || Number(paths) < 1 || Number(paths) > 50_000) return null;
  if (perPath !== '' && (!DIGITS.test(perPath) || Number(perPath) < 1 || !Number.isSafeInteger(Number(perPath)))) return null;
  if (!DIGITS.test(seed) || !Number.isSafeInteger(Number(seed))) return null;
  const pnl = f.source === 'net_pnl';
  // Read with the interface language's separators ("20.000" is 20000 in Italian).
  const amount = (text: string): string | null | false => (text.trim() === '' ? null : (readPositiveAmount(text) ?? false));
  const capital = pnl ? amount(f.initialCapital) : null;
  const threshold = amount(f.ddThreshold);
  if (capital === false || threshold === false) return null;
  let pct: number | null = null;
  if (pnl && capital !== null && f.drawdownPct.trim() !== '') {
    const d = f.drawdownPct.trim().replace(',', '.');
    if (!/^\d+(\.\d+)?$/.test(d) || Number(d) <= 0 || Number(d) >= 100) return null;
    pct = Number(d);
  }
  return { source: f.source, paths: Number(paths), tradesPerPath: perPath === '' ? null : Number(perPath), seed: Number(seed), initialCapital: capital, drawdownThreshold: threshold, drawdownThresholdPct: pct };
}

/** The figure of a result: 2 decimals and "R" for R multiples, no decimals from 1,000 up in money. */
export function mcValueText(v: number | null | undefined, unit: string, r: boolean): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return NONE;
  const decimals = r || Math.abs(v) < 1000 ? 2 : 0;
  // Money with the sign the other amounts of the page use ("$", not "USD").
  return `${formatNumber(v, { decimals })} ${r ? unit : currencySymbol(unit)}`;
}
