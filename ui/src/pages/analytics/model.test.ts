import { describe, expect, it } from 'vitest';
import { afterExitMs, correlationCells, fillShare, intervalText, MC_DEFAULT, mcOptions, readTab, sampleOf, STATS_DEFAULT, statsOptions, tabParams } from './model';

describe('analytics tabs', () => {
  it.each([
    [null, 'time'],
    ['bogus', 'time'],
    ['costs', 'costs'],
    ['breakeven', 'breakeven'],
  ])('tab %s reads %s', (v, want) => {
    expect(readTab(v)).toBe(want);
  });
  it('drops the parameter for time and keeps the others', () => {
    expect(tabParams(new URLSearchParams('tab=costs&x=1'), 'time').toString()).toBe('x=1');
    expect(tabParams(new URLSearchParams('x=1'), 'stats').toString()).toBe('x=1&tab=stats');
  });
  it('samples the trades of one dimension', () => {
    const r = [
      { dimension: 'year', groups: [{ trades: 3 }, { trades: 4 }] },
      { dimension: 'month', groups: [{ trades: 100 }] },
    ];
    expect(sampleOf(r, 'year')).toBe(7);
    expect(sampleOf(r, 'direction')).toBe(0);
    expect(sampleOf(undefined, 'year')).toBe(0);
  });
});

describe('figures', () => {
  it('shares fills and writes intervals', () => {
    expect(fillShare(1, 3)).toBe('33,3 %');
    expect(fillShare(0, 0)).toBe('—');
    const f = (v: number) => v.toFixed(1);
    expect(intervalText({ estimate: 1.5, lo: 1, hi: 2, confidence: 0.95 }, f)).toBe('1.5 [1.0 – 2.0]');
    expect(intervalText({ estimate: 1.5, lo: null, hi: 2, confidence: 0.95 }, f)).toBe('1.5');
    expect(intervalText({ estimate: null, lo: 1, hi: 2, confidence: 0.95 }, f)).toBe('—');
  });
  it('hides correlations with too few common days, keeps the diagonal', () => {
    const cells = correlationCells({ accountIds: ['a', 'b'], labels: ['A', 'B'], r: [[1, 0.4], [0.4, 1]], commonDays: [[30, 5], [5, 30]], minOverlap: 20 });
    expect(cells.map((c) => c.r)).toEqual([1, null, null, 1]);
  });
});

describe('Monte Carlo form', () => {
  it.each([
    [{ paths: '99' }, false],
    [{ paths: '100' }, true],
    [{ paths: '50000' }, true],
    [{ paths: '50001' }, false],
    [{ paths: '1e3' }, false],
    [{ drawdownPct: '100' }, false],
    [{ drawdownPct: '99,9' }, true],
    [{ drawdownPct: '0' }, false],
    [{ initialCapital: '10000,5' }, true],
    [{ initialCapital: '0' }, false],
    [{ seed: '-1' }, false],
  ])('%j valid: %s', (patch, ok) => {
    expect(mcOptions({ ...MC_DEFAULT, ...patch }) !== null).toBe(ok);
  });
  it('sends the first simulation with the defaults', () => {
    expect(mcOptions(MC_DEFAULT)).toEqual({ source: 'net_pnl', paths: 2000, seed: 42 });
    expect(mcOptions({ ...MC_DEFAULT, initialCapital: '10000,5', drawdownPct: '20' })).toEqual({ source: 'net_pnl', paths: 2000, seed: 42, initialCapital: '10000.5', drawdownThresholdPct: 20 });
  });
});

describe('breakeven review', () => {
  const close = Date.UTC(2024, 2, 4, 15, 30);
  it.each([
    [close, close + 90 * 60_000, 90 * 60_000],
    [close, close, 0],
    [null, close, null],
    [close, null, null],
    [close, close - 1, null],
  ])('after the exit from %s to %s: %s ms', (c, r, want) => {
    expect(afterExitMs(c, r)).toBe(want);
  });
});

describe('statistics options', () => {
  it('asks a 30-trade and 30-day window at 95 % by default, resamples and seed fixed', () => {
    expect(statsOptions(STATS_DEFAULT)).toEqual({ windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 2000, seed: 42 });
  });
  it('follows the choices and falls back on values the selectors do not offer', () => {
    expect(statsOptions({ windowTrades: 100, windowDays: 7, confidence: 0.99 })).toMatchObject({ windowTrades: 100, windowDays: 7, confidence: 0.99 });
    expect(statsOptions({ windowTrades: 25, windowDays: 365, confidence: 0.5 })).toMatchObject({ windowTrades: 30, windowDays: 30, confidence: 0.95 });
  });
});
