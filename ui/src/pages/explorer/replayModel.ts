// The replay's arithmetic. Positions and P&L here are estimates from executed
// prices and candles, in plain numbers; the exact result stays the core's.
import type { Candle, Fill, LevelEvent, TradeRow } from './types';

export const TF_MS: Record<string, number> = {
  '1m': 60_000,
  '3m': 180_000,
  '5m': 300_000,
  '15m': 900_000,
  '30m': 1_800_000,
  '1h': 3_600_000,
  '2h': 7_200_000,
  '4h': 14_400_000,
  '6h': 21_600_000,
  '12h': 43_200_000,
  '1d': 86_400_000,
  '1w': 604_800_000,
};

export const SPEEDS = [0.5, 1, 2, 5, 10] as const;

/** Index of the last candle starting at or before `t`; -1 before the first. */
export function candleAt(candles: { time: number }[], t: number): number {
  let lo = 0;
  let hi = candles.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid].time <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export interface ReplayFill {
  executionId: number;
  time: number;
  price: number;
  qty: number;
  role: 'entry' | 'exit';
  side: 'buy' | 'sell';
}

export function replayFills(fills: Fill[]): ReplayFill[] {
  return fills
    .map((f) => ({ executionId: f.leg.executionId, time: f.leg.time, price: Number(f.leg.price), qty: Number(f.leg.qty), role: f.leg.role, side: f.execution.side }))
    .filter((f) => Number.isFinite(f.price) && Number.isFinite(f.qty))
    .sort((a, b) => a.time - b.time || a.executionId - b.executionId);
}

export type EventKind = 'open' | 'add' | 'partial' | 'close' | 'sl' | 'tp' | 'sl_removed' | 'tp_removed';
export interface ReplayEvent {
  time: number;
  kind: EventKind;
  price: number | null;
  qty: number | null;
  source: 'exec' | 'broker' | 'manual';
}

const TIE: Record<EventKind, number> = { open: 0, sl: 1, tp: 2, sl_removed: 3, tp_removed: 4, add: 5, partial: 6, close: 7 };

export function replayEvents(fills: ReplayFill[], levels: LevelEvent[], closed: boolean): ReplayEvent[] {
  const out: ReplayEvent[] = [];
  let entries = 0;
  const exits = fills.filter((f) => f.role === 'exit');
  const last = closed ? exits[exits.length - 1] : undefined;
  for (const f of fills) {
    const kind: EventKind = f.role === 'entry' ? (entries++ === 0 ? 'open' : 'add') : f === last ? 'close' : 'partial';
    out.push({ time: f.time, kind, price: f.price, qty: f.qty, source: 'exec' });
  }
  for (const l of levels) {
    const sl = l.kind === 'stop_loss';
    const p = l.price === null ? null : Number(l.price);
    const kind: EventKind = p === null ? (sl ? 'sl_removed' : 'tp_removed') : sl ? 'sl' : 'tp';
    out.push({ time: l.time, kind, price: p !== null && Number.isFinite(p) ? p : null, qty: null, source: l.source });
  }
  return out.map((e, i) => [e, i] as const).sort((a, b) => a[0].time - b[0].time || TIE[a[0].kind] - TIE[b[0].kind] || a[1] - b[1]).map((x) => x[0]);
}

export function eventIndices(events: ReplayEvent[], candles: Candle[]): number[] {
  const set = new Set<number>();
  for (const e of events) {
    const i = candleAt(candles, e.time);
    if (i >= 0) set.add(i);
  }
  return [...set].sort((a, b) => a - b);
}

export interface Position {
  qty: number;
  avg: number | null;
  realized: number;
}

export function pnlOf(q: number, entry: number, exit: number, sign: number, size: number, inverse: boolean): number {
  if (inverse) return entry > 0 && exit > 0 ? sign * q * size * (1 / entry - 1 / exit) : 0;
  return sign * q * size * (exit - entry);
}

/** The position from the fills before `moment`. */
export function positionAt(fills: ReplayFill[], moment: number, sign: number, size: number, inverse: boolean): Position {
  let qty = 0;
  let avg: number | null = null;
  let realized = 0;
  for (const f of fills) {
    if (f.time >= moment) break;
    if (f.role === 'entry') {
      if (avg === null || qty <= 0) avg = f.price;
      else if (inverse) avg = (qty + f.qty) / (qty / avg + f.qty / f.price);
      else avg = (qty * avg + f.qty * f.price) / (qty + f.qty);
      qty += f.qty;
    } else {
      const closed = Math.min(f.qty, qty);
      if (avg !== null && closed > 0) realized += pnlOf(closed, avg, f.price, sign, size, inverse);
      qty = Math.max(0, qty - f.qty);
      if (qty <= 1e-12) qty = 0;
    }
  }
  return { qty, avg: qty > 0 ? avg : null, realized };
}

export interface CurvePoint {
  index: number;
  total: number;
  realized: number;
}

export function pnlCurve(candles: Candle[], tfMs: number, fills: ReplayFill[], openIndex: number, closeIndex: number, sign: number, size: number, inverse: boolean): CurvePoint[] {
  if (openIndex < 0) return [];
  const out: CurvePoint[] = [];
  for (let i = openIndex; i <= closeIndex && i < candles.length; i++) {
    const end = candles[i].time + tfMs;
    const p = positionAt(fills, end, sign, size, inverse);
    const open = p.avg !== null ? pnlOf(p.qty, p.avg, candles[i].close, sign, size, inverse) : 0;
    out.push({ index: i, total: p.realized + open, realized: p.realized });
  }
  return out;
}

/** The level in force at `t`: the last event of the kind before it; null when removed or never set. */
export function levelAt(events: ReplayEvent[], kind: 'sl' | 'tp', t: number): { price: number; source: string } | null {
  let cur: { price: number; source: string } | null = null;
  for (const e of events) {
    if (e.time >= t) break;
    if (e.kind === kind && e.price !== null) cur = { price: e.price, source: e.source };
    else if (e.kind === `${kind}_removed`) cur = null;
  }
  return cur;
}

export function tickMs(speed: number, mode: string): number {
  const base = Math.round(600 / speed);
  return mode === 'events' ? base * 3 : base;
}

/**
 * When the step after one due at `due` falls, the step having run at `now`.
 * Steps keep to a grid laid from the start, so a step drawn late is followed
 * sooner and the pace holds; a player held up longer than a step (a hidden
 * window, a long task) starts the grid again from `now` instead of rushing
 * through the steps it missed.
 */
export function nextDue(due: number, tick: number, now: number): number {
  const next = due + tick;
  return next < now ? now + tick : next;
}

/** The cursor after another timeframe arrived: the candle holding the moment just before the old cursor's end. */
export function carryCursor(oldCandles: Candle[], oldTfMs: number, oldCursor: number, next: Candle[]): number {
  if (next.length === 0) return 0;
  if (oldCursor < 0 || oldCursor >= oldCandles.length) return 0;
  const moment = oldCandles[oldCursor].time + oldTfMs - 1;
  return Math.max(0, candleAt(next, moment));
}

export function nextEvent(indices: number[], cursor: number): number | null {
  for (const i of indices) if (i > cursor) return i;
  return null;
}

export function prevEvent(indices: number[], cursor: number): number | null {
  for (let k = indices.length - 1; k >= 0; k--) if (indices[k] < cursor) return indices[k];
  return null;
}

/** Step, span and step count of the comparison of two trades. */
export function compareSteps(a: { tfMs: number | null; life: number }, b: { tfMs: number | null; life: number } | null): { step: number; span: number; steps: number } {
  const tfs = [a.tfMs, b?.tfMs ?? null].filter((x): x is number => typeof x === 'number' && x > 0);
  const step = tfs.length ? Math.min(...tfs) : 900_000;
  const span = Math.max(a.life, b?.life ?? 0) + 4 * step;
  return { step, span, steps: Math.max(1, Math.ceil(span / step)) };
}

/** Replay price decimals: instrument, tick size, else the fills' own decimals within 2 to 8. */
export function replayPrecision(priceDecimals: number | null | undefined, tickDecimals: number | null, fillDecimals: number[]): number {
  if (typeof priceDecimals === 'number' && priceDecimals >= 0) return priceDecimals;
  if (tickDecimals !== null) return tickDecimals;
  return Math.min(8, Math.max(2, ...fillDecimals));
}

/** Candle start in whole seconds, as the chart library takes it. */
export function chartTime(ms: number): number {
  return Math.floor(ms / 1000);
}

/** The comparison proposed while none is chosen: the latest closed trade opened before this one, same symbol first. */
export function suggestB(self: TradeRow, rows: TradeRow[]): TradeRow | null {
  const closed = rows.filter((r) => r.key !== self.key && r.status === 'closed');
  const before = closed.filter((r) => r.openTime <= self.openTime).sort((a, b) => b.openTime - a.openTime);
  return before.find((r) => r.symbol === self.symbol) ?? before[0] ?? closed[0] ?? null;
}

