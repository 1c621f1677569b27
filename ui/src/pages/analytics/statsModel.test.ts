import { describe, expect, it } from 'vitest';
import { binTone, bucketWinRate, distValue, intervalMarks, rollingLabel, rollingValue, strategyChartHeight } from './statsModel';

const fmt = (v: number, d: number) => v.toFixed(d);

describe('statistics charts', () => {
  it.each([
    ['net', 150.4, '150'],
    ['net', -100, '-100'],
    ['net', 99.994, '99.99'],
    ['ret', 1.234, '1.23 %'],
    ['r', -0.5, '-0.50 R'],
  ] as const)('%s value %d reads %s', (kind, v, want) => {
    expect(distValue(kind, v, fmt)).toBe(want);
  });

  it.each([
    [-20, 0, 'neg'],
    [0, 15, 'pos'],
    [-5, 5, 'neutral'],
  ] as const)('bin %d…%d is %s', (lo, hi, tone) => {
    expect(binTone({ lo, hi, count: 3 })).toBe(tone);
  });

  it('draws the interval only with both bounds and the dot only with an estimate', () => {
    expect(intervalMarks({ estimate: 2, lo: -1, hi: 5 })).toEqual({ line: [-1, 5], dot: 2 });
    expect(intervalMarks({ estimate: 2, lo: null, hi: 5 })).toEqual({ line: null, dot: 2 });
    expect(intervalMarks({ estimate: null, lo: 0, hi: 1 })).toEqual({ line: [0, 1], dot: null });
    expect(intervalMarks(null)).toEqual({ line: null, dot: null });
    expect([strategyChartHeight(1), strategyChartHeight(5)]).toEqual([120, 250]);
  });

  it('breaks rolling lines at missing values and labels points by date, else by the time in the zone', () => {
    const p = { time: Date.UTC(2024, 0, 1, 23, 30), winRate: '55.5', profitFactor: null, sharpe: Number.NaN, maxDrawdown: '-120.5' };
    expect([rollingValue(p, 'winRate'), rollingValue(p, 'profitFactor'), rollingValue(p, 'sharpe'), rollingValue(p, 'maxDrawdown')]).toEqual([55.5, null, null, -120.5]);
    expect(rollingLabel(p, () => '2024-01-02')).toBe('2024-01-02');
    expect(rollingLabel({ ...p, date: '2023-12-31' }, () => 'never')).toBe('2023-12-31');
  });

  it('gives an empty duration bucket no win rate', () => {
    expect(bucketWinRate(0, 0)).toBeNull();
    expect(bucketWinRate(1, 4)).toBe(25);
  });
});
