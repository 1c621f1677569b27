import { describe, expect, it } from 'vitest';
import { allocation, byNet, curveUnion, largestShare } from './model';

describe('portfolio', () => {
  it('names the group with the largest share first, an account by its name', () => {
    const groups = [
      { key: 'BTCUSDT', pnlSharePct: '0.6' },
      { key: 'ETHUSDT', pnlSharePct: null },
      { key: 'XAUUSD', pnlSharePct: '95.4' },
      { key: 'acc-2', pnlSharePct: '4' },
    ];
    expect(largestShare(groups)).toEqual({ label: 'XAUUSD', pnlSharePct: '95.4' });
    const names = new Map([['acc-1', 'DEMO — Crypto Futures'], ['acc-2', 'DEMO — Prop 100K Challenge']]);
    const accounts = [{ key: 'acc-1', pnlSharePct: '12.5' }, { key: 'acc-2', pnlSharePct: '87.5' }];
    expect(largestShare(accounts, (k) => names.get(k))).toEqual({ label: 'DEMO — Prop 100K Challenge', pnlSharePct: '87.5' });
    expect(largestShare([{ key: 'acc-9', pnlSharePct: '100' }], (k) => names.get(k))?.label).toBe('acc-9');  // unknown: its key
    expect(largestShare([{ key: 'A', pnlSharePct: null }])).toEqual({ label: 'A', pnlSharePct: null });  // shares unknown
    expect(largestShare([])).toBeNull();
  });


  it('sorts contributions by net, highest first', () => {
    expect(byNet([{ net: '-5' }, { net: '100.5' }, { net: '20' }]).map((r) => r.net)).toEqual(['100.5', '20', '-5']);
  });

  it('unions the curve dates; an account is absent before its first point and holds its value after', () => {
    const { dates, lines } = curveUnion([
      { accountId: 'a', points: [{ date: '2024-01-02', cumulative: '10' }, { date: '2024-01-05', cumulative: '30' }] },
      { accountId: 'b', points: [{ date: '2024-01-03', cumulative: '-4' }] },
    ]);
    expect(dates).toEqual(['2024-01-02', '2024-01-03', '2024-01-05']);
    expect(lines.get('a')).toEqual([10, 10, 30]);
    expect(lines.get('b')).toEqual([null, -4, -4]);
  });

  it('allocates over personal accounts with a value, equity before balance', () => {
    const a = allocation([
      { accountId: 'a', name: 'A', kind: 'personal', balanceView: '100', equityView: '300' },
      { accountId: 'b', name: 'B', kind: 'personal', balanceView: '100', equityView: null },
      { accountId: 'c', name: 'C', kind: 'personal', balanceView: null, equityView: null },
      { accountId: 'p', name: 'P', kind: 'prop_challenge', balanceView: '100000', equityView: null },
    ]);
    expect(a.map((x) => [x.accountId, x.share])).toEqual([
      ['a', 75],
      ['b', 25],
    ]);
    expect(allocation([])).toEqual([]);
  });
});
