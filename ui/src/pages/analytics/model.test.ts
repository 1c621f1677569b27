import { describe, expect, it } from 'vitest';
import { afterExitMs, correlationCells, fillShare, intervalText, MC_DEFAULT, mcOptions, mcValueText, readTab, sampleOf, STATS_DEFAULT, statsOptions, tabParams } from './model';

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
    [{ paths: '0' }, false],
    [{ paths: '1' }, true],
    [{ paths: '50000' }, true],
    [{ paths: '50001' }, false],
    [{ paths: '1e3' }, false],
    [{ tradesPerPath: '0' }, false],
    [{ tradesPerPath: '12.5' }, false],
    [{ tradesPerPath: '250' }, true],
    [{ initialCapital: '10000', drawdownPct: '100' }, false],
    [{ initialCapital: '10000', drawdownPct: '99,9' }, true],
    [{ initialCapital: '10000', drawdownPct: '0' }, false],
    [{ initialCapital: '10000,5' }, true],
    [{ initialCapital: '0' }, false],
    [{ ddThreshold: '0' }, false],
    [{ ddThreshold: 'abc' }, false],
    [{ seed: '-1' }, false],
  ])('%j valid: %s', (patch, ok) => {
    expect(mcOptions({ ...MC_DEFAULT, ...patch }) !== null).toBe(ok);
  });
  it('sends the first simulation with the defaults, every key present', () => {
    expect(mcOptions(MC_DEFAULT)).toEqual({ source: 'net_pnl', paths: 2000, tradesPerPath: null, seed: 42, initialCapital: null, drawdownThreshold: null, drawdownThresholdPct: null });
    expect(mcOptions({ ...MC_DEFAULT, tradesPerPath: '120', initialCapital: '12,5', ddThreshold: '1.500', drawdownPct: '20' })).toEqual({
      source: 'net_pnl',
      paths: 2000,
      tradesPerPath: 120,
      seed: 42,
      initialCapital: '12.5',
      drawdownThreshold: '1500',
      drawdownThresholdPct: 20,
    });
  });
  it('sends no capital nor % threshold on the R basis, even when typed before', () => {
    const o = mcOptions({ ...MC_DEFAULT, source: 'r_multiple', initialCapital: '10000', ddThreshold: '3', drawdownPct: '20' });
    expect(o).toMatchObject({ source: 'r_multiple', initialCapital: null, drawdownThreshold: '3', drawdownThresholdPct: null });
    // A % threshold without a capital has nothing to be a share of.
    expect(mcOptions({ ...MC_DEFAULT, drawdownPct: '20' })?.drawdownThresholdPct).toBeNull();
  });
  it.each([
    [1234.5, 'USD', false, '1.235 $'],
    [-12.345, 'USD', false, '−12,35 $'],
    [377.92, 'CHF', false, '377,92 CHF'],
    [1234.5, 'R', true, '1.234,50 R'],
    [null, 'USD', false, '—'],
  ])('value text of %s %s', (v, unit, r, want) => {
    expect(mcValueText(v, unit, r)).toBe(want);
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
