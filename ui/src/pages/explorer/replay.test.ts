import { describe, expect, it } from 'vitest';
import { candleAt, carryCursor, compareSteps, eventIndices, levelAt, nextEvent, pnlCurve, nextDue, positionAt, prevEvent, replayEvents, replayFills, tickMs, TF_MS, type ReplayFill } from './replayModel';
import type { Candle, Fill } from './types';

const f = (executionId: number, role: 'entry' | 'exit', time: number, price: number, qty: number): ReplayFill => ({ executionId, role, time, price, qty, side: role === 'entry' ? 'buy' : 'sell' });
const candles = (n: number, start = 0, tf = 60_000): Candle[] => Array.from({ length: n }, (_, i) => ({ time: start + i * tf, open: 100, high: 101, low: 99, close: 100 + i }));

describe('position at a moment', () => {
  const fills = [f(1, 'entry', 10, 100, 1), f(2, 'entry', 20, 110, 1), f(3, 'exit', 30, 120, 1)];
  it('an add at 110 averages 105; the exit at 120 realises 15 and leaves 1 open', () => {
    expect(positionAt(fills, 25, 1, 1, false)).toEqual({ qty: 2, avg: 105, realized: 0 });
    expect(positionAt(fills, 31, 1, 1, false)).toEqual({ qty: 1, avg: 105, realized: 15 });
    expect(positionAt(fills, 5, 1, 1, false)).toEqual({ qty: 0, avg: null, realized: 0 });
  });

  it('an inverse short of 100 from 50,000 to 40,000 realises 0.0005', () => {
    const p = positionAt([f(1, 'entry', 1, 50_000, 100), f(2, 'exit', 2, 40_000, 100)], 3, -1, 1, true);
    expect(p.realized).toBeCloseTo(0.0005, 12);
    expect(p.qty).toBe(0);
    expect(p.avg).toBeNull();
  });

  it('an inverse add uses the harmonic mean; an oversized exit never goes below zero', () => {
    const p = positionAt([f(1, 'entry', 1, 100, 1), f(2, 'entry', 2, 200, 1)], 3, 1, 1, true);
    expect(p.avg).toBeCloseTo(2 / (1 / 100 + 1 / 200), 9);
    const q = positionAt([f(1, 'entry', 1, 100, 1), f(2, 'exit', 2, 110, 3)], 3, 1, 2, false);
    expect(q).toEqual({ qty: 0, avg: null, realized: 20 });
  });
});

describe('events', () => {
  const fill = (id: number, role: 'entry' | 'exit', time: number, price: string): Fill => ({
    leg: { executionId: id, role, qty: '1', price, time, fee: null, feeAsset: null },
    execution: { id, externalId: '', side: role === 'entry' ? 'buy' : 'sell', qty: '1', price, realizedPnl: null, pnlAsset: null, source: 'api', quality: 'complete', time },
  });
  it('kinds and the order of ties; unparsable fills dropped', () => {
    const fills = replayFills([fill(2, 'exit', 100, '12'), fill(1, 'entry', 0, '10'), fill(5, 'entry', 50, 'x'), fill(3, 'exit', 200, '13')]);
    expect(fills.map((x) => x.executionId)).toEqual([1, 2, 3]);
    const ev = replayEvents(fills, [{ time: 0, kind: 'take_profit', price: '20', source: 'broker' }, { time: 0, kind: 'stop_loss', price: '9', source: 'manual' }, { time: 100, kind: 'stop_loss', price: null, source: 'broker' }], true);
    expect(ev.map((e) => e.kind)).toEqual(['open', 'sl', 'tp', 'sl_removed', 'partial', 'close']);
    expect(replayEvents(fills, [], false).map((e) => e.kind)).toEqual(['open', 'partial', 'partial']);
    expect(levelAt(ev, 'sl', 50)).toEqual({ price: 9, source: 'manual' });
    expect(levelAt(ev, 'sl', 150)).toBeNull();
  });

  it('event candles, jumps and the candle lookup', () => {
    const cs = candles(10);
    expect(candleAt(cs, -1)).toBe(-1);
    expect(candleAt(cs, 59_999)).toBe(0);
    expect(candleAt(cs, 60_000)).toBe(1);
    expect(candleAt(cs, 10 ** 9)).toBe(9);
    const idx = eventIndices([{ time: 130_000, kind: 'open', price: 1, qty: 1, source: 'exec' }, { time: 125_000, kind: 'sl', price: 1, qty: null, source: 'broker' }, { time: 500_000, kind: 'close', price: 1, qty: 1, source: 'exec' }], cs);
    expect(idx).toEqual([2, 8]);
    expect(nextEvent(idx, 2)).toBe(8);
    expect(nextEvent(idx, 8)).toBeNull();
    expect(prevEvent(idx, 8)).toBe(2);
  });
});

describe('timing and cursor', () => {
  it.each([
    [0.5, 'normal', 1200],
    [1, 'normal', 600],
    [10, 'normal', 60],
    [10, 'events', 180],
  ])('speed %s in %s ticks every %d ms', (s, m, ms) => expect(tickMs(s, m)).toBe(ms));

  it.each([
    ['on time', 60, 60, 120],
    ['drawn late by 15 ms: the next comes 15 ms sooner', 60, 75, 120],
    ['late by just under a step', 60, 119, 120],
    ['held up past the next step: starts again from now', 60, 130, 190],
  ])('next step %s', (_, due, now, next) => expect(nextDue(due, 60, now)).toBe(next));

  it('steps drawn late by up to 40 ms still average one every 60 ms over 500 steps', () => {
    // Each timer fires when due, plus the time the step before took to draw.
    let seed = 7;
    const late = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 40;
    let due = 60;
    const fired: number[] = [];
    for (let i = 0; i < 500; i++) {
      const now = due + late();
      fired.push(now);
      due = nextDue(due, 60, now);
    }
    const gaps = fired.slice(1).map((t, i) => t - fired[i]);
    expect((fired[499] - fired[0]) / 499).toBeGreaterThan(59.9);
    expect((fired[499] - fired[0]) / 499).toBeLessThan(60.1);
    expect(Math.max(...gaps)).toBeLessThan(100);
    expect(Math.min(...gaps)).toBeGreaterThan(20);
  });

  it('switching from 1h to 15m keeps the moment', () => {
    const hours = candles(5, 0, TF_MS['1h']);
    const quarters = candles(20, 0, TF_MS['15m']);
    expect(carryCursor(hours, TF_MS['1h'], 2, quarters)).toBe(11);
  });

  it('compare: 1h A over 10 h and 15m B over 2 h give a 15 min step and 45 positions', () => {
    const r = compareSteps({ tfMs: TF_MS['1h'], life: 10 * 3_600_000 }, { tfMs: TF_MS['15m'], life: 2 * 3_600_000 });
    expect(r).toEqual({ step: 900_000, span: 11 * 3_600_000, steps: 44 });
    expect(r.steps + 1).toBe(45);
    expect(compareSteps({ tfMs: null, life: 0 }, null)).toEqual({ step: 900_000, span: 3_600_000, steps: 4 });
  });

  it('no curve when the trade opened before the candles; otherwise one point per candle', () => {
    const cs = candles(5);
    expect(pnlCurve(cs, 60_000, [], -1, 4, 1, 1, false)).toEqual([]);
    const pts = pnlCurve(cs, 60_000, [f(1, 'entry', 1000, 100, 1), f(2, 'exit', 130_000, 105, 1)], 0, 2, 1, 1, false);
    expect(pts.map((p) => p.total)).toEqual([0, 1, 5]);
    expect(pts[2].realized).toBe(5);
  });
});
