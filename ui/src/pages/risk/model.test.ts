import { describe, expect, it } from 'vitest';
import { setLocale } from '../../format';
import { byDepth, byLargestShare, capitalProblem, hhiLevel, readCapital, RUIN_DEFAULT, ruinRequest } from './model';

describe('risk inputs', () => {
  it.each([
    ['it', '10.000,5', '10000.5', null],
    ['it', '20.000', '20000', null],
    ['it', '10000,5', '10000.5', null],
    ['it', '20.5', null, 'ambiguous'],
    ['en', '20,000.50', '20000.50', null],
    ['en', '20,5', null, 'ambiguous'],
    ['it', ' 2500 ', '2500', null],
    ['it', '0', null, 'invalid'],
    ['it', '0,0', null, 'invalid'],
    ['it', '-5', null, 'invalid'],
    ['it', '', null, null],
    ['en', '1e4', null, 'invalid'],
  ] as const)('%s capital %j reads %j (%s)', (lang, text, want, problem) => {
    setLocale(lang);
    expect(readCapital(text)).toBe(want);
    expect(capitalProblem(text)).toBe(problem);
    setLocale('it');
  });

  it.each([
    [1499, 'low'],
    [1500, 'mid'],
    [2500, 'mid'],
    [2501, 'high'],
    [0, 'low'],
  ] as const)('HHI %i is %s', (v, want) => {
    expect(hhiLevel(v)).toBe(want);
  });

  it.each([
    [{ paths: '99' }, false],
    [{ paths: '100' }, true],
    [{ paths: '50000' }, true],
    [{ paths: '50001' }, false],
    [{ threshold: '0' }, false],
    [{ threshold: '100' }, true],
    [{ threshold: '100,5' }, false],
    [{ horizon: '0' }, false],
    [{ horizon: '250' }, true],
    [{ model: 'fixed_fractional' as const, risk: '1,5' }, true],
    [{ model: 'fixed_fractional' as const, risk: '0' }, false],
  ])('ruin form %j valid: %s', (patch, ok) => {
    expect(ruinRequest({ ...RUIN_DEFAULT, ...patch }, '10000') !== null).toBe(ok);
  });

  it('needs a capital and sends the numbers', () => {
    expect(ruinRequest(RUIN_DEFAULT, null)).toBeNull();
    expect(ruinRequest({ ...RUIN_DEFAULT, model: 'fixed_fractional', risk: '1,5', horizon: '100' }, '10000')).toEqual({
      capital: '10000',
      ruinThresholdPct: 50,
      model: 'fixed_fractional',
      riskPerTradePct: 1.5,
      horizonTrades: 100,
      paths: 5000,
      seed: 42,
    });
  });

  it('orders episodes deepest first', () => {
    expect(byDepth([{ depth: '5', startTime: 1 }, { depth: '50', startTime: 2 }, { depth: '5', startTime: 0 }]).map((e) => e.startTime)).toEqual([2, 0, 1]);
  });

  it('lists accounts by name, largest share first, the same whatever their ids', () => {
    // Shaped as risk_report's concentrationAccount groups: keys are account ids.
    const group = (key: string, pnlSharePct: string | null) => ({ key, trades: 4, net: '12.5', pnlSharePct, volume: '900', volumeSharePct: null });
    const folder = (ids: Record<string, string>) => {
      const names = new Map(Object.entries(ids).map(([name, id]) => [id, name]));
      const groups = [group(ids.Crypto, '20'), group(ids.Prop, '60.00000001'), group(ids.Forex, '20'), group(ids.Vecchio, null), group(ids.Azioni, '20')];
      // The id of a deleted account is not in the list: it stays a key.
      return byLargestShare([...groups, group('7d1a8f00-0000-4000-8000-000000000000', null)], (id) => (names.get(id) === 'Vecchio' ? undefined : names.get(id)));
    };
    const a = folder({ Crypto: '3155e907-d3ef-4c1a-9d1e-000000000001', Prop: 'ffffffff-0000-4000-8000-000000000002', Forex: '00000000-0000-4000-8000-000000000003', Vecchio: 'aaaaaaaa-0000-4000-8000-000000000004', Azioni: 'c0000000-0000-4000-8000-000000000005' });
    const b = folder({ Crypto: '00000000-0000-4000-8000-00000000000a', Prop: '10000000-0000-4000-8000-00000000000b', Forex: 'f0000000-0000-4000-8000-00000000000c', Vecchio: '0aaaaaaa-0000-4000-8000-00000000000d', Azioni: '80000000-0000-4000-8000-00000000000e' });
    const want = ['Prop', 'Azioni', 'Crypto', 'Forex'];
    expect(a.slice(0, 4).map((g) => g.label)).toEqual(want);
    expect(b.slice(0, 4).map((g) => g.label)).toEqual(want);
    // Unknown shares last, by key; the figures ride along unchanged.
    expect(a.slice(4).map((g) => g.label)).toEqual(['7d1a8f00-0000-4000-8000-000000000000', 'aaaaaaaa-0000-4000-8000-000000000004']);
    expect(a[0]).toMatchObject({ key: 'ffffffff-0000-4000-8000-000000000002', trades: 4, net: '12.5', pnlSharePct: '60.00000001' });
  });

  it('two accounts of one name keep one order, by id', () => {
    const g = (key: string) => ({ key, pnlSharePct: '50' });
    const name = () => 'Binance';
    expect(byLargestShare([g('b'), g('a')], name).map((x) => x.key)).toEqual(['a', 'b']);
    expect(byLargestShare([g('a'), g('b')], name).map((x) => x.key)).toEqual(['a', 'b']);
  });
});
