import { describe, expect, it } from 'vitest';
import { orderSlots, rotateLabels, measureText, measureValue } from './Breakdown';
import { whatIfText } from './model';
import { suggestB } from './replayModel';
import { levelLine } from './PriceChart';
import { exT } from './dict';
import type { BreakdownGroup, TradeDetail, TradeRow, WhatIf } from './types';

const g = (key: string, net: string, profitFactor: string | null = '1.5', trades = 3): BreakdownGroup => ({ key, label: key, trades, net, fees: '1', expectancy: net, winRate: '50', profitFactor, avgDurationMs: null });

describe('breakdown card', () => {
  it('hours always give 24 slots, the empty ones named by their hour', () => {
    const slots = orderSlots('hour_of_day', [g('09', '5'), g('14', '-2')], 'net', false, 'it');
    expect(slots).toHaveLength(24);
    expect(slots[9].group?.key).toBe('09');
    expect(slots[10]).toEqual({ label: '10:00', group: undefined });
  });

  it('horizontal cards sort by the measure, missing values last; vertical ones keep the order', () => {
    const groups = [g('a', '1', null), g('b', '5', '2'), g('c', '-3', '0.5')];
    expect(orderSlots('symbol', groups, 'net', true, 'it').map((s) => s.group?.key)).toEqual(['b', 'a', 'c']);
    expect(orderSlots('symbol', groups, 'pf', true, 'it').map((s) => s.group?.key)).toEqual(['b', 'c', 'a']);
    expect(orderSlots('symbol', groups, 'net', false, 'it').map((s) => s.group?.key)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['month', 13, false, true],
    ['month', 12, false, false],
    ['hour_of_day', 24, false, false],
    ['symbol', 30, true, false],
  ])('%s with %d categories (horizontal %s) rotates: %s', (dim, n, h, want) => expect(rotateLabels(dim as string, n as number, h as boolean)).toBe(want));

  it('a group without losses reads "nessuna perdita" for the profit factor', () => {
    expect(measureValue(g('a', '1', null), 'pf')).toBeNull();
    expect(measureText(g('a', '1', null), 'pf', 'EUR', 'nessuna perdita')).toBe('nessuna perdita');
  });
});

describe('breakeven what-if text', () => {
  const w = (after: WhatIf['after'], extra: Partial<WhatIf> = {}): WhatIf => ({ after, reachedAt: 7_200_000, plannedR: '2', hypotheticalGross: null, stop: '64900', target: '65200.50', horizonEnd: 86_400_000, candlesUsed: 10, quality: 'estimated', notesIt: [], ...extra });
  const t = exT;
  it.each([
    ['target', /take profit originale \(65.200,5\) in 1h 0m: con lo stop iniziale avresti ottenuto \+2,00 R/],
    ['stop', /stop loss originale \(64.900\) in 1h 0m/],
    ['neither', /Fino a 23h 0m dopo l'uscita/],
    ['ambiguous', /stessa candela/],
  ])('%s', (after, re) => expect(whatIfText(w(after as WhatIf['after']), 3_600_000, 2, t)).toMatch(re));

  it('no known case gives no text; a reach before the close counts as zero', () => {
    expect(whatIfText(w(null), 0, 2, t)).toBeNull();
    expect(whatIfText(w('stop', { reachedAt: 0 }), 3_600_000, 2, t)).toMatch(/in 0s/);
  });
});

describe('comparison proposal and level lines', () => {
  const row = (key: string, symbol: string, openTime: number, status: 'open' | 'closed' = 'closed') => ({ key, symbol, openTime, status }) as TradeRow;
  it('the latest earlier closed trade, same symbol first', () => {
    const self = row('x', 'BTC', 100);
    const rows = [row('x', 'BTC', 100), row('a', 'ETH', 90), row('b', 'BTC', 50), row('c', 'BTC', 95, 'open'), row('d', 'BTC', 200)];
    expect(suggestB(self, rows)?.key).toBe('b');
    expect(suggestB(self, [row('a', 'ETH', 90), row('d', 'BTC', 200)])?.key).toBe('a');
    expect(suggestB(self, [row('d', 'BTC', 200)])?.key).toBe('d');
    expect(suggestB(self, [self])).toBeNull();
  });

  it('a stop line holds the level in force at each candle end, with a gap where removed', () => {
    const d = { levelEvents: [{ time: 50, kind: 'stop_loss', price: '10', source: 'broker' }, { time: 150, kind: 'stop_loss', price: null, source: 'broker' }, { time: 250, kind: 'stop_loss', price: '12', source: 'manual' }] } as unknown as TradeDetail;
    const candles = [0, 100, 200, 300].map((time) => ({ time }));
    expect(levelLine(d, 'stop_loss', candles, 100, 3)).toEqual([
      { time: 0, value: 10 },
      { time: 100, value: null },
      { time: 200, value: 12 },
      { time: 300, value: 12 },
    ]);
    expect(levelLine(d, 'take_profit', candles, 100, 3)).toEqual([]);
  });
});
