// Pure rules of the statistics charts: histogram labels and colours, the
// strategy interval rows, the rolling series and the duration buckets.

export interface Bin {
  lo: number;
  hi: number;
  count: number;
}
export type DistKind = 'net' | 'ret' | 'r';

/** A distribution value: net without decimals from 100 up, returns in %, R multiples with " R". */
export function distValue(kind: DistKind, v: number, fmt: (v: number, decimals: number) => string): string {
  if (kind === 'ret') return `${fmt(v, 2)} %`;
  if (kind === 'r') return `${fmt(v, 2)} R`;
  return fmt(v, Math.abs(v) >= 100 ? 0 : 2);
}

/** Bars below zero read as losses, above as gains; a bin across zero is neither. */
export function binTone(b: Bin): 'neg' | 'pos' | 'neutral' {
  if (b.hi <= 0) return 'neg';
  if (b.lo >= 0) return 'pos';
  return 'neutral';
}

export interface IntervalLike {
  estimate: number | null;
  lo: number | null;
  hi: number | null;
}

/** What a strategy row draws: the interval line only with both bounds, the dot only with an estimate. */
export function intervalMarks(iv: IntervalLike | null | undefined): { line: [number, number] | null; dot: number | null } {
  const ok = (x: number | null | undefined): x is number => typeof x === 'number' && Number.isFinite(x);
  return { line: iv && ok(iv.lo) && ok(iv.hi) ? [iv.lo, iv.hi] : null, dot: iv && ok(iv.estimate) ? iv.estimate : null };
}

export function strategyChartHeight(rows: number): number {
  return Math.max(120, 40 * rows + 50);
}

export interface RollingPoint {
  time?: number | null;
  date?: string | null;
  winRate: string | null;
  profitFactor: string | null;
  sharpe: number | null;
  maxDrawdown: string | null;
}
export type RollingKey = 'winRate' | 'profitFactor' | 'sharpe' | 'maxDrawdown';

/** A rolling value as a number; a missing or unreadable one breaks the line. */
export function rollingValue(p: RollingPoint, k: RollingKey): number | null {
  const raw = p[k];
  if (raw === null || raw === undefined || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

/** The point's label: its own date, else the date of its time in the zone. */
export function rollingLabel(p: RollingPoint, dateOf: (ms: number) => string): string {
  if (p.date) return p.date;
  return typeof p.time === 'number' ? dateOf(p.time) : '';
}

/** Wins over count as a percentage; none for an empty bucket. */
export function bucketWinRate(wins: number, count: number): number | null {
  return count > 0 ? (wins / count) * 100 : null;
}
